/*
 * Tests the pytest collection rules: fnmatch-style globs, which file, class and function names
 * pytest would collect, when doctest modules and which import mode apply, and how a conftest's
 * collect_ignore lists are read. It also tests SuiteCollection, which decides from settings,
 * command-line words, a root and listed files whether pytest would collect a path. SuiteCollection
 * tests build a scratch root first, since starts and testpaths are resolved against it, and
 * expect_collected checks each case against one built suite.
 */
#include "project/pytest_collection.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pindrel {
namespace {

// `*` crosses slashes, and `?` matches one character even when it is a multi-byte one such as é.
// `[!...]` negates a class, a `]` first in a class is literal, and an unclosed `[` matches itself.
// Case matters, and an empty pattern matches empty text.
TEST(CollectionRules, FnmatchGlobs) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {"*_tests.py", "user_tests.py", true},
      {"*_tests.py", "user_test.py", false},
      {"test_*.py", "test_.py", true},
      {"t?st.py", "tést.py", true},
      {"*", "a/b", true},
      {"check[0-9].py", "check7.py", true},
      {"check[!0-9].py", "check7.py", false},
      {"check[!0-9].py", "checkx.py", true},
      {"[]]x", "]x", true},
      {"a[b", "a[b", true},
      {"*a*b", "xaxxb", true},
      {"*a*b", "xaxxbx", false},
      {"Test*", "test_x", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
    EXPECT_EQ(fnmatch_glob(c.pattern, c.text), c.matches);
  }
}

// A pattern without a slash is matched against the file name alone, and `.PY` does not satisfy
// `*_tests.py`. conftest.py is not collectible, since it matches no configured pattern.
TEST(CollectionRules, ConfiguredFileNames) {
  PytestSettings settings;
  settings.python_files = {"*_tests.py", "checks/*.py"};
  struct Case {
    std::string_view path;
    bool collectible;
  };
  // A pattern with a "/" matches the path's end, as pytest matches it against the absolute path.
  const Case cases[] = {
      {"tests/user_tests.py", true}, {"tests/test_user.py", false}, {"checks/a.py", true},
      {"sub/checks/a.py", true},     {"a_tests.PY", false},         {"conftest.py", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_collectible_test_file(c.path, settings), c.collectible);
  }
}

// Unconfigured, classes need the `Test` prefix and functions the `test` prefix, and `test` itself
// passes. Configured lists replace those defaults: a plain entry acts as a prefix and one with `*`
// as a glob. So TestA stops being collected, and `should` fails `should_*_work`.
TEST(CollectionRules, ClassAndFunctionNamesArePrefixesOrGlobs) {
  PytestSettings settings;
  EXPECT_TRUE(collects_class_name("TestA", settings));
  EXPECT_FALSE(collects_class_name("CheckA", settings));
  EXPECT_TRUE(collects_function_name("test", settings));
  settings.python_classes = {"Check", "*Suite"};
  settings.python_functions = {"should_*_work"};
  EXPECT_TRUE(collects_class_name("CheckA", settings));
  EXPECT_TRUE(collects_class_name("UserSuite", settings));
  EXPECT_FALSE(collects_class_name("TestA", settings));
  EXPECT_TRUE(collects_function_name("should_it_work", settings));
  EXPECT_FALSE(collects_function_name("should", settings));
}

// Doctest modules are on when --doctest-modules appears in addopts or in the given words. Another
// doctest option such as --doctest-glob does not turn it on.
TEST(CollectionRules, DoctestModulesFromAddoptsOrTheWordsAfterDashes) {
  PytestSettings settings;
  EXPECT_FALSE(collects_doctest_modules(settings, {"-q", "--doctest-glob=*.txt"}));
  EXPECT_TRUE(collects_doctest_modules(settings, {"--doctest-modules"}));
  settings.addopts = {"-ra", "--doctest-modules"};
  EXPECT_TRUE(collects_doctest_modules(settings, {}));
}

struct SuiteCase {
  std::string_view path;
  bool collected;
};

// Checks each case against the same suite, tracing the path so a failure names it.
void expect_collected(const SuiteCollection& suite, std::span<const SuiteCase> cases) {
  for (const SuiteCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(suite.collects(c.path), c.collected);
  }
}

TEST(SuiteCollection, TestpathsDefaultNorecursedirsAndIgnoredPaths) {
  const test_support::ScratchDir root;
  std::filesystem::create_directories(root.path() / "tests");
  const std::vector<std::filesystem::path> files = {"tests/test_a.py", "pkg1/checks/test_c.py"};
  PytestSettings settings;
  // "missing" names nothing, so it starts nothing; a glob starts where it matches a listed file.
  settings.testpaths = {"tests", "missing", "pkg*/checks"};
  settings.addopts = {"-p", "no:cacheprovider", "--ignore=tests/legacy/", "--ignore-glob", "*_old.py"};
  const SuiteCollection suite(settings, {"-q", "--ignore", "./tests/unit/../skip"}, root.path(), files);
  const SuiteCase cases[] = {
      {"tests/test_a.py", true},       {"tests/unit/test_u.py", true},      {"tests/legacy/test_l.py", false},
      {"tests/skip/test_s.py", false}, {"tests/build/test_b.py", false},    {"tests/.hidden/test_h.py", false},
      {"tests/test_x_old.py", false},  {"benchmarks/test_bench.py", false}, {"pkg1/checks/test_c.py", true},
      {"pkgx/other/test_o.py", false},
  };
  expect_collected(suite, cases);
}

TEST(SuiteCollection, ConfiguredNorecursedirsAndStartsThatAreNeverJudged) {
  const test_support::ScratchDir root;
  // build must exist on disk for testpaths `build` to give a start.
  std::filesystem::create_directories(root.path() / "build");
  PytestSettings settings;
  // A pattern with a "/" matches the whole path; the set replaces pytest's own.
  settings.norecursedirs = {"samples", "docs/*"};
  const SuiteCase everywhere[] = {
      {"tests/samples/test_s.py", false}, {"samples/test_top.py", false},  {"docs/tests/test_d.py", false},
      {"docs/test_d.py", true},           {"build/tests/test_b.py", true}, {"test_top.py", true},
  };
  expect_collected(SuiteCollection(settings, {}, root.path(), {}), everywhere);

  // Only what lies below a start is judged: a testpath named as pytest's own patterns is entered.
  settings.testpaths = {"build"};
  // Resetting brings back pytest's own patterns. build, the start itself, is still entered, but
  // build/.cache below it is skipped.
  settings.norecursedirs.reset();
  const SuiteCase below_build[] = {
      {"build/tests/test_b.py", true}, {"build/.cache/test_c.py", false}, {"tests/test_t.py", false}};
  expect_collected(SuiteCollection(settings, {}, root.path(), {}), below_build);
  // A default-constructed suite has no rules, so it collects even a path the suites above exclude.
  EXPECT_TRUE(SuiteCollection().collects("build/.cache/test_c.py"));
}

// Only a single top-level plain assignment of a list or tuple of plain string literals is literal,
// and comments and a trailing comma in a multi-line tuple are allowed. A text without the name is
// unset, and collect_ignore_glob is another name. Everything else gives computed with no entries:
// a parenthesised lone string, a conditional, an assignment under `if`, a later append or
// reassignment, a comprehension, a backslash escape, an annotation, or `==`.
TEST(CollectionRules, IgnoreListsOfAConftest) {
  using Kind = IgnoreList::Kind;
  struct Case {
    std::string_view text;
    Kind kind;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"import pytest\n", Kind::unset, {}},
      {"collect_ignore_glob = ['*.py']\n", Kind::unset, {}},
      {"collect_ignore = [\"setup.py\", 'docs/conf.py']\n", Kind::literal, {"setup.py", "docs/conf.py"}},
      {"collect_ignore = (\n    'a.py',  # old\n    'b',\n)  # done\nx = 1\n", Kind::literal, {"a.py", "b"}},
      {"collect_ignore=[]\n", Kind::literal, {}},
      {"collect_ignore = ('a.py')\n", Kind::computed, {}},
      {"collect_ignore = [] if HAS_QT else ['test_qt.py']\n", Kind::computed, {}},
      {"if sys.platform == 'win32':\n    collect_ignore = ['test_posix.py']\n", Kind::computed, {}},
      {"collect_ignore = ['a.py']\ncollect_ignore.append('b.py')\n", Kind::computed, {}},
      {"collect_ignore = ['a.py']\ncollect_ignore = []\n", Kind::computed, {}},
      {"collect_ignore = [str(p) for p in ROOT.glob('*.py')]\n", Kind::computed, {}},
      {"collect_ignore = ['a\\\\b.py']\n", Kind::computed, {}},
      {"collect_ignore: list = ['a.py']\n", Kind::computed, {}},
      {"collect_ignore == ['a.py']\n", Kind::computed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Reads the list by its variable name, so the same reader serves collect_ignore and
    // collect_ignore_glob.
    const IgnoreList list = read_ignore_list(c.text, "collect_ignore");
    EXPECT_EQ(list.kind, c.kind);
    EXPECT_EQ(list.entries, c.entries);
  }
}

TEST(SuiteCollection, ConftestListsApplyWhereTheSuiteWalks) {
  const test_support::ScratchDir root;
  const auto literal = [](std::vector<std::string> entries) { return IgnoreList{IgnoreList::Kind::literal, entries}; };
  const auto add_lists = [&](SuiteCollection& suite) {
    suite.add_conftest("", literal({"tests/unit/test_skip.py", "tests/old"}), literal({"*/test_*_qt.py"}));
    suite.add_conftest("tests/unit", literal({"test_other.py", "../test_up.py"}), {});
    suite.add_conftest("tests/gui", IgnoreList{IgnoreList::Kind::computed, {}}, {});
  };
  PytestSettings settings;
  SuiteCollection suite(settings, {}, root.path(), {});
  add_lists(suite);
  const SuiteCase cases[] = {
      // The nearest conftest.py that sets a list hides the lists above it.
      {"tests/unit/test_skip.py", true},
      {"tests/unit/test_other.py", false},
      {"tests/test_up.py", true},
      {"tests/old/test_o.py", false},
      {"tests/test_a_qt.py", false},
      {"tests/unit/test_b_qt.py", false},
      // A computed list leaves the file in, for pytest to decide.
      {"tests/gui/test_g.py", true},
  };
  expect_collected(suite, cases);
  // undecided_dir names the directory of the conftest whose computed list governs a path,
  // subdirectories included. It gives nullopt where the nearest list is literal.
  EXPECT_EQ(suite.undecided_dir("tests/gui/test_g.py"), "tests/gui");
  EXPECT_EQ(suite.undecided_dir("tests/gui/sub/test_h.py"), "tests/gui");
  EXPECT_EQ(suite.undecided_dir("tests/unit/test_x.py"), std::nullopt);

  // No conftest.py above the configuration file's directory is loaded.
  settings.config_dir = "tests";
  // With config_dir `tests`, the root conftest no longer applies, so test_a_qt.py is collected
  // again, while tests/unit's list still does. `other` lies outside tests, so its conftest is not
  // loaded and other/test_o.py stays collected.
  SuiteCollection below(settings, {}, root.path(), {});
  add_lists(below);
  below.add_conftest("other", literal({"test_o.py"}), {});
  const SuiteCase below_cases[] = {
      {"tests/test_a_qt.py", true}, {"tests/unit/test_other.py", false}, {"other/test_o.py", true}};
  expect_collected(below, below_cases);
}

// The name is the file stem prefixed by the package directories directly above it, stopping at the
// first one that is not a package. So tests/cli/test_utils.py is plain test_utils, and
// src/my-pkg/sub/test_x.py gives sub.test_x even though is_package accepts src/my-pkg.
TEST(CollectionRules, ModuleNamesFollowTheChainOfPackages) {
  const std::vector<std::string_view> packages = {"tests/api", "tests/api/v1", "src/my-pkg", "src/my-pkg/sub"};
  const auto is_package = [&](std::string_view dir) { return std::ranges::find(packages, dir) != packages.end(); };
  struct Case {
    std::string_view path;
    std::string_view module;
  };
  const Case cases[] = {
      {"tests/cli/test_utils.py", "test_utils"},
      {"tests/api/test_utils.py", "api.test_utils"},
      {"tests/api/v1/test_utils.py", "api.v1.test_utils"},
      {"src/my-pkg/sub/test_x.py", "sub.test_x"},
      {"test_top.py", "test_top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pytest_module_name(c.path, is_package), c.module);
  }
}

// The default is prepend. Command-line words come after addopts, so their --import-mode wins, in
// either the `=` or the separate-word form. Words after `--` are not options, so there the addopts
// value stands.
TEST(CollectionRules, ImportModeIsTheLastOneGiven) {
  PytestSettings settings;
  EXPECT_EQ(import_mode(settings, {}), ImportMode::prepend);
  settings.addopts = {"--import-mode=importlib"};
  EXPECT_EQ(import_mode(settings, {}), ImportMode::importlib);
  EXPECT_EQ(import_mode(settings, {"--import-mode", "append"}), ImportMode::append);
  EXPECT_EQ(import_mode(settings, {"--", "--import-mode=append"}), ImportMode::importlib);
}

}  // namespace
}  // namespace pindrel
