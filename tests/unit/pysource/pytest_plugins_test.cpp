/*
 * Checks pytest_plugins_entries, which lists the strings assigned or added to a top-level
 * pytest_plugins name in module source, splitting a string that holds commas into its entries.
 */
#include "pysource/pytest_plugins.hpp"

#include <gtest/gtest.h>

namespace pindrel::pysource {
namespace {

TEST(PytestPluginsEntries, EveryStringOfTheValue) {
  struct Case {
    std::string_view text;
    std::vector<std::string> entries;
  };
  // Only a bare pytest_plugins target counts. A comparison, another name or an attribute gives
  // nothing, and so does a value that is a name rather than a string.
  const Case cases[] = {
      {"pytest_plugins = [\"tests.plugins.markers\", 'plugins.db']\n", {"tests.plugins.markers", "plugins.db"}},
      {"pytest_plugins = \"a, b,\"\n", {"a", "b"}},
      {"pytest_plugins = (\n    \"a\",  # the first\n    \"b\",\n)\nNAME = \"c\"\n", {"a", "b"}},
      {"pytest_plugins: list[str] = [\"a\"]\npytest_plugins += [\"b\"]; x = \"c\"\n", {"a", "b"}},
      {"pytest_plugins = \\\n    \"a\"\n", {"a"}},
      {"pytest_plugins = \"\"\"a,\nb\"\"\"\n", {"a", "b"}},
      {"if pytest_plugins == [\"a\"]: pass\nmy_pytest_plugins = [\"b\"]\nx.pytest_plugins = [\"c\"]\n", {}},
      {"pytest_plugins = PLUGINS\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pytest_plugins_entries(c.text), c.entries);
  }
}

}  // namespace
}  // namespace pindrel::pysource
