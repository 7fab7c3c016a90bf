/*
 * Checks evaluated_header, which gives an optional 64-bit value for one definition in a parse
 * tree, built from what Python evaluates when the def or class statement runs. Each case parses
 * source with outline_keeping_tree, takes its first definition and compares values. Only equality
 * is relied on, plus 0 for a header that runs nothing. A definition not found in the tree gives no
 * value at all.
 */
#include "pysource/header_evaluation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pindrel::pysource {
namespace {

TEST(HeaderEvaluation, HoldsWhatTheHeaderRunsAndNothingElse) {
  // A parse failure or a source without definitions records a failure and yields no value, so the
  // comparisons below fail rather than dereference an empty result.
  const auto header = [](std::string_view source) {
    auto outlined = outline_keeping_tree(std::string(source));
    EXPECT_TRUE(outlined.has_value() && !outlined->outline.definitions.empty());
    if (!outlined || outlined->outline.definitions.empty()) return std::optional<std::uint64_t>();
    return evaluated_header(*outlined->tree, outlined->outline.definitions.front());
  };
  // Names, parameters without defaults, bodies and `async` run nothing at import.
  EXPECT_EQ(header("def f(a, b):\n    return 1\n"), 0u);
  EXPECT_EQ(header("async def g(a, *args, c, **kw): return 2\n"), 0u);
  EXPECT_EQ(header("class C:\n    x = 1\n"), 0u);
  EXPECT_EQ(header("class C:\n    def m(self, a=1):\n        pass\n"), 0u);
  // Without a decorator, parameter names and spacing leave the value alone: both headers evaluate
  // int, 1 and str, in the same order.
  EXPECT_EQ(header("def f(a: int, b=1) -> str:\n    pass\n"), header("def g(x: int, y = 1)->str:\n    pass\n"));
  EXPECT_NE(header("def f(b=1):\n    pass\n"), header("def f(b=2):\n    pass\n"));
  EXPECT_NE(header("def f(b: int):\n    pass\n"), header("def f(b: str):\n    pass\n"));
  EXPECT_NE(header("def f() -> int:\n    pass\n"), header("def f():\n    pass\n"));
  EXPECT_NE(header("@cache\ndef f():\n    pass\n"), header("def f():\n    pass\n"));
  EXPECT_NE(header("class C(A):\n    pass\n"), header("class C(B):\n    pass\n"));
  EXPECT_NE(header("class C(A, metaclass=M):\n    pass\n"), header("class C(A):\n    pass\n"));
  // A body on the class line runs with it, and type parameters make objects as the definition runs.
  EXPECT_NE(header("class C(A): x = f()\n"), header("class C(A): x = g()\n"));
  EXPECT_NE(header("class C[T](A):\n    pass\n"), header("class C(A):\n    pass\n"));
  EXPECT_NE(header("def f[T]():\n    pass\n"), header("def f():\n    pass\n"));
  // Postponed annotations are not evaluated at all.
  EXPECT_EQ(header("from __future__ import annotations\ndef f(b: int) -> int:\n    pass\n"),
            header("from __future__ import annotations\ndef f(b: str):\n    pass\n"));
}

TEST(HeaderEvaluation, ADecoratorMayReadTheWholeSignature) {
  const auto header = [](std::string_view signature, std::string_view decorators = "@d\n") {
    // Postponed annotations keep annotation expressions from running, so each difference below
    // comes only from what the decorator @d can see of the signature.
    const std::string source =
        "from __future__ import annotations\n" + std::string(decorators) + std::string(signature) + ":\n    pass\n";
    auto outlined = outline_keeping_tree(source);
    EXPECT_TRUE(outlined.has_value() && !outlined->outline.definitions.empty());
    if (!outlined || outlined->outline.definitions.empty()) return std::optional<std::uint64_t>();
    return evaluated_header(*outlined->tree, outlined->outline.definitions.front());
  };
  struct Case {
    std::string_view before, after;
  };
  const Case differ[] = {
      {"def f(cls, v, values)", "def f(cls, v, vals)"},
      {"def f(x: list)", "def f(x: list[object])"},
      {"def f(x) -> int", "def f(x)"},
      {"def f(a, b)", "def f(a, *, b)"},
      {"def f(a, b)", "def f(a, /, b)"},
      {"def f(a)", "def f(*a)"},
      {"def f(*a)", "def f(**a)"},
      {"def f(a: int)", "def f(*a: int)"},
      {"def f(a=1)", "def f(b=1)"},
      {"def f()", "async def f()"},
  };
  for (const Case& c : differ) {
    SCOPED_TRACE(c.after);
    // Each pair differs in one thing a decorator could read: a parameter name, its kind,
    // annotation text, the return annotation or async.
    EXPECT_NE(header(c.before), header(c.after));
  }
  // A comment or blanks between the parameters are no part of the signature.
  EXPECT_EQ(header("def f(a,  # first\n      b: int = 1)"), header("def f(a, b: int = 1)"));
  // The standard library's own wrappers keep the function without reading its signature; one
  // other decorator beside them may.
  for (const std::string_view kept :
       {"@property\n", "@staticmethod\n", "@x.setter\n", "@abc.abstractmethod\n@classmethod\n"}) {
    SCOPED_TRACE(kept);
    // Under these decorators alone, a renamed parameter and changed annotation text give the same
    // value.
    EXPECT_EQ(header("def f(self, a: list)", kept), header("def f(self, b: list[object])", kept));
  }
  // With @d placed beside @classmethod, the parameter name counts again.
  EXPECT_NE(header("def f(cls, a)", "@classmethod\n@d\n"), header("def f(cls, b)", "@classmethod\n@d\n"));
}

TEST(HeaderEvaluation, OnlyADefinitionOfTheTreeIsRead) {
  auto outlined = outline_keeping_tree("def f(a=1):\n    pass\n");
  ASSERT_TRUE(outlined.has_value());
  Definition elsewhere = outlined->outline.definitions.front();
  elsewhere.line = 2;
  EXPECT_EQ(evaluated_header(*outlined->tree, elsewhere), std::nullopt);
}

}  // namespace
}  // namespace pindrel::pysource
