/*
 * Checks uses_first_parameter on method bodies. With its last argument false, only uses that may
 * run the class's code count: calls through the parameter, passing it on, augmented assignment,
 * comparison and formatting. Plain attribute stores do not count. With the argument true, any use
 * of the parameter counts.
 */
#include "impact/walk/class_nature.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pindrel::impact {
namespace {

TEST(UsesFirstParameter, ACallThroughItOrHandingItOnMayRunTheClasssCode) {
  struct Case {
    std::string_view body;
    bool calls;    // any_use false
    bool any_use;  // any_use true
  };
  const Case cases[] = {
      {"        self.entries = read(path)\n", false, true},
      {"        self.a = path; self.b = 2\n", false, true},
      {"        register(owner=self)\n", true, true},
      {"        self.handlers = {'start': self.on_start}\n", true, true},
      {"        self.total += 1\n", true, true},
      {"        self.ready = self == other\n", true, true},
      {"        label = f'{self}'\n", true, true},
      {"        self.entries = self._load()\n", true, true},
      {"        self.opts = self . parts . build (1)\n", true, true},
      {"        register(name, self)\n", true, true},
      {"        self.items.append(1)\n", true, true},
      {"        super().__init__()\n        myself = 1\n", false, false},
      {"        super().__init_subclass__(**kwargs)\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each body is placed inside __init__(self, path=None) of class C, so the parameter under test
    // is self.
    const std::string source = "class C:\n    def __init__(self, path=None):\n" + std::string(c.body);
    auto outline = pysource::outline_python_source(source);
    ASSERT_TRUE(outline.has_value());
    // The outline holds the class and then the method, so index 1 is __init__.
    ASSERT_EQ(outline->definitions.size(), 2u);
    // "myself = 1" is not a use, because the parameter is matched only as a whole word.
    EXPECT_EQ(uses_first_parameter(source, outline->definitions[1], false), c.calls);
    EXPECT_EQ(uses_first_parameter(source, outline->definitions[1], true), c.any_use);
  }
  // A body on the header's line is not read: it counts as using the parameter.
  const std::string one_line = "class C:\n    def __init__(self): pass\n";
  auto outline = pysource::outline_python_source(one_line);
  ASSERT_TRUE(outline.has_value());
  EXPECT_TRUE(uses_first_parameter(one_line, outline->definitions[1], false));
}

}  // namespace
}  // namespace pindrel::impact
