/*
 * Runs two table-driven checks on name rules and one on decorator roots. The first check asks
 * which method names count as called by a framework: exact listed names, prefixes that need text
 * after them, and an "Event" suffix that needs a name before it. The second check asks which
 * decorators are transparent, judged by the last dotted part of their name. The third check asks
 * for a decorator's registry root. Each case runs under SCOPED_TRACE, so a failing expectation
 * names its input.
 */
#include "impact/rules/decorator_rules.hpp"
#include "impact/rules/framework_names.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace pindrel::impact {
namespace {

// Matching is case-sensitive: "setup" is listed but "SetUp" and "Test" are not accepted, and a
// trailing underscore ("setup_") breaks an exact match.
TEST(FrameworkNames, NamesPrefixesAndEventSuffix) {
  struct Case {
    std::string_view name;
    bool called;
  };
  const Case cases[] = {
      // names from the list, first, last and scattered through it
      {"connection_lost", true},
      {"updateEditorGeometry", true},
      {"setUp", true},
      {"setup", true},
      {"tearDownClass", true},
      {"get_queryset", true},
      {"model_post_init", true},
      {"__init__", false},
      {"SetUp", false},
      {"setup_", false},
      {"cleanup", false},
      // a prefix counts only with something after it
      {"on_", false},
      {"on_x", true},
      {"on", false},
      {"test", false},
      {"tests", true},
      {"testing_helper", true},
      {"do_", false},
      {"do_help", true},
      {"watch_value", true},
      {"Test", false},
      {"visit_Name", true},
      // the "Event" suffix needs a name before it
      {"Event", false},
      {"KeyEvent", true},
      {"keyEvent", true},
      {"Events", false},
      {"event", false},
  };
  // The loop keeps going after a failed case, so one run reports every name that disagrees with
  // the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(is_framework_called_method(c.name), c.called);
  }
}

// Only the last dotted part decides: "functools.wraps.extra" fails because its last part is
// "extra", "property.x" fails for the same reason, and "Property" fails on case.
TEST(DecoratorRules, TransparentDecoratorsByLastDottedPart) {
  struct Case {
    std::string_view name;
    bool transparent;
  };
  const Case cases[] = {
      {"functools.wraps", true},
      {"x.setter", true},
      {"abc.abstractmethod", true},
      {"staticmethod", true},
      {"asynccontextmanager", true},
      {"pandas.util.cache_readonly", true},
      {"typing.final", true},
      {"app.route", false},
      {"pytest.fixture", false},
      {"Property", false},
      {"property.x", false},
      {"", false},
      {"functools.wraps.extra", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(is_transparent_decorator(c.name), c.transparent);
  }
}

// The root is the text before the first dot, so "a.b.c" gives "a" and not "a.b".
TEST(DecoratorRules, RegistryRootIsTextBeforeFirstDot) {
  EXPECT_EQ(decorator_registry_root("app.route"), "app");
  EXPECT_EQ(decorator_registry_root("a.b.c"), "a");
  // A leading dot gives an empty root, which is distinct from the nullopt returned for a name with
  // no dot at all.
  EXPECT_EQ(decorator_registry_root(".x"), "");
  EXPECT_EQ(decorator_registry_root("route"), std::nullopt);
}

}  // namespace
}  // namespace pindrel::impact
