/*
 * Tests the path rules of the project module: which paths carry a Python extension, which dotted
 * module name a source path gets from the `__init__.py` files on disk or from a supplied probe,
 * and which paths count as test files, by default and under pytest settings. Each test loops over
 * a table of cases with SCOPED_TRACE naming the case, so a failed expectation shows which path it
 * came from. The ModuleName tests build a scratch tree first, and their results depend on the
 * files written before the table is checked.
 */
#include "project/modpath.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pindrel {
namespace {

using test_support::ScratchDir;
using test_support::write_file;

// Exact matching accepts only a lowercase `.py` suffix, while any_ascii also takes `.PY` and
// `.pY`. Both reject `.pyc`, a bare `.py` name (also under a directory), a path ending in a slash
// or `..`, and a `.py` that names a directory rather than the last component. `..py` still passes.
TEST(PyExtension, ExactOrAnyAsciiCase) {
  struct Case {
    std::string_view path;
    bool exact;
    bool any_case;
  };
  const Case cases[] = {
      {"m.py", true, true},       {"pkg/a.b.py", true, true}, {"..py", true, true},    {"x.PY", false, true},
      {"x.pY", false, true},      {"m.pyc", false, false},    {"m.p", false, false},   {"py", false, false},
      {".py", false, false},      {"pkg/.py", false, false},  {"a.py/", false, false}, {"a.py/..", false, false},
      {"dir.py/m", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(has_py_extension(c.path, ExtensionCase::exact), c.exact);
    EXPECT_EQ(has_py_extension(c.path, ExtensionCase::any_ascii), c.any_case);
  }
}

// Only pkg, pkg/sub, src/lib, a/b and x/y get an `__init__.py` here, so each case below shows
// where the run of package directories above a file stops.
TEST(ModuleName, PackageChainOnDisk) {
  ScratchDir root;
  for (const char* init :
       {"pkg/__init__.py", "pkg/sub/__init__.py", "src/lib/__init__.py", "a/b/__init__.py", "x/y/__init__.py"}) {
    write_file(root.path() / init, "");
  }
  // A symbolic link counts as the file it leads to.
  write_file(root.path() / "real_init.py", "");
  std::filesystem::create_directories(root.path() / "linked");
  // A link to an existing file gives `linked` an `__init__.py`, so linked/m.py is named through a
  // package chain.
  std::filesystem::create_symlink(root.path() / "real_init.py", root.path() / "linked/__init__.py");
  std::filesystem::create_directories(root.path() / "dangling");
  // This link points at a file that is never written, so `dangling` has no `__init__.py` it can
  // use.
  std::filesystem::create_symlink(root.path() / "missing.py", root.path() / "dangling/__init__.py");

  struct Case {
    std::string_view path;
    std::optional<std::string> module;
  };
  // Suffixes must be exactly `.py`. Here `a/b/c.py` gives b.c because a has no `__init__.py`,
  // while `src/lib/mod.py` gives lib.mod because src has none yet.
  const Case cases[] = {
      {"pkg/sub/mod.py", "pkg.sub.mod"},
      {"pkg/sub/__init__.py", "pkg.sub"},
      {"pkg//sub/./mod.py", "pkg.sub.mod"},
      {"src/lib/mod.py", "lib.mod"},
      {"src/tools/run.py", "tools.run"},
      {"scripts/run.py", "scripts.run"},
      {"run.py", "run"},
      {"__init__.py", std::nullopt},
      {"src/__init__.py", std::nullopt},  // no `src/__init__.py` on disk
      {"a/b/c.py", "b.c"},                // the chain stops at a, which has no `__init__.py`
      {"x/y/z/deep.py", "x.y.z.deep"},    // z has none: no chain, so every directory counts
      {"linked/m.py", "linked.m"},
      {"dangling/m.py", "dangling.m"},  // no chain: the link leads nowhere, but the directory still counts
      {"pkg/mod.PY", std::nullopt},
      {"pkg/mod.pyi", std::nullopt},
      {"README.md", std::nullopt},
      {".py", std::nullopt},
      {"pkg/a.b.py", "pkg.a.b"},
      {"", std::nullopt},
      {"pkg/..", std::nullopt},
      {"bad\xFF/ok/m.py", "ok.m"},  // a directory name that is not UTF-8 is left out
      {"pkg/m\xFF.py", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(module_name_for_path(root.path(), std::string(c.path)), c.module);
  }

  // Once `src/__init__.py` exists, src joins the chain: the same src/lib/mod.py that gave lib.mod
  // above now gives src.lib.mod, and src/__init__.py itself names the package src.
  write_file(root.path() / "src/__init__.py", "");
  EXPECT_EQ(module_name_for_path(root.path(), "src/__init__.py"), "src");
  EXPECT_EQ(module_name_for_path(root.path(), "src/lib/mod.py"), "src.lib.mod");
}

// The probe records every directory it is asked about, so the test pins the order of probing as
// well as the result. The path is normalised first (a//b/./c becomes a/b/c). Probing climbs upward
// from the file's directory and stops at a, the first directory the probe rejects, so a is left
// out of b.c.m.
TEST(ModuleName, ProbeSeesOneSpellingPerDirectoryAndStopsAtTheFirstMiss) {
  const std::set<std::string> packages = {"a/b", "a/b/c"};
  std::vector<std::string> asked;
  const InitFileProbe probe = [&](const std::filesystem::path& dir) {
    asked.push_back(dir.native());
    return packages.contains(dir.native());
  };
  EXPECT_EQ(module_name_for_path("a//b/./c/m.py", probe), "b.c.m");
  EXPECT_EQ(asked, (std::vector<std::string>{"a/b/c", "a/b", "a"}));
}

// Under default settings a path is a test file when a component is exactly `tests` or `test` in
// lowercase, or the file is test_*.py, *_test.py (suffix in any case) or conftest.py. test.py,
// tests.py and names with bytes that are not UTF-8 are rejected.
TEST(TestFile, Rule) {
  struct Case {
    std::string_view path;
    bool test;
  };
  const Case cases[] = {
      {"tests/util.py", true},      {"pkg/test/util.py", true}, {"tests", true},         {"pkg/tests/data.json", true},
      {"pkg/Tests/util.py", false}, {"test_api.py", true},      {"api_test.py", true},   {"pkg/test_api.PY", true},
      {"pkg/test_api.pY", true},    {"test_.py", true},         {"_test.py", true},      {"test.py", false},
      {"tests.py", false},          {"testing.py", false},      {"mytest.py", false},    {"test_api.pyc", false},
      {"test_api", false},          {"pkg/.test_x", false},     {"test_\xFF.py", false}, {"\xFF_test.py", false},
      {"conftest.py", true},        {"lib/conftest.py", true},  {"conftest.pyc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A relative path does not lie under "/repo", so the whole relative path is judged.
    EXPECT_EQ(is_test_file(std::string(c.path), "/repo", PytestSettings{}), c.test);
  }
}

// Only components below the root are checked, so the tests directory above the repository does not
// make pkg/util.py a test. A doubled slash in the path, or a trailing slash on the root, still
// counts as being under it.
TEST(TestFile, OnlyThePartBelowTheRootCounts) {
  EXPECT_FALSE(is_test_file("/work/tests/repo/pkg/util.py", "/work/tests/repo", PytestSettings{}));
  EXPECT_FALSE(is_test_file("/work/tests/repo//pkg/util.py", "/work/tests/repo/", PytestSettings{}));
  EXPECT_TRUE(is_test_file("/work/tests/repo/pkg/tests/util.py", "/work/tests/repo", PytestSettings{}));
  // Not under the root: the whole path is judged.
  EXPECT_TRUE(is_test_file("/work/tests/other/util.py", "/work/tests/repo", PytestSettings{}));
  // /work/tests/repository only shares a string prefix with the root, so it is not under it, and
  // its tests component counts.
  EXPECT_TRUE(is_test_file("/work/tests/repository/util.py", "/work/tests/repo", PytestSettings{}));
  EXPECT_FALSE(is_test_file("pkg/util.py", "/work/tests/repo", PytestSettings{}));
}

// A configured python_files list makes tests.py count, which the unconfigured row rejects, and it
// matches names case-sensitively. testpaths entries, plain or glob, and suite_dir each limit where
// those names apply. With `*.py` but testpaths `tests`, pkg/mod.py is not a test because it lies
// outside tests.
TEST(TestFile, ConfiguredNamesCountWhereTheWholeSuiteLooks) {
  struct Case {
    std::string_view name;
    PytestSettings settings;
    std::string_view path;
    bool test;
  };
  // Builds settings from just the three fields these cases vary, leaving everything else default.
  const auto configured = [](std::vector<std::string> names, std::vector<std::string> testpaths = {},
                             std::string suite_dir = "") {
    PytestSettings settings;
    settings.python_files = std::move(names);
    settings.testpaths = std::move(testpaths);
    settings.suite_dir = std::move(suite_dir);
    return settings;
  };
  const Case cases[] = {
      {"an app's tests.py", configured({"tests.py", "test_*.py"}), "polls/tests.py", true},
      {"its other modules", configured({"tests.py", "test_*.py"}), "polls/views.py", false},
      {"only as pytest names it", configured({"tests.py"}), "polls/tests.PY", false},
      {"below a testpaths entry", configured({"tests.py"}, {"apps"}), "apps/polls/tests.py", true},
      {"outside every testpaths entry", configured({"tests.py"}, {"apps"}), "other/tests.py", false},
      {"below a testpaths glob", configured({"tests.py"}, {"apps/*"}), "apps/polls/tests.py", true},
      {"below where the suite starts", configured({"tests.py"}, {}, "svc"), "svc/polls/tests.py", true},
      {"outside where the suite starts", configured({"tests.py"}, {}, "svc"), "polls/tests.py", false},
      {"every module, but only in tests", configured({"*.py"}, {"tests"}), "pkg/mod.py", false},
      {"unconfigured", PytestSettings{}, "polls/tests.py", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_test_file(std::string(c.path), "/repo", c.settings), c.test);
  }
}

}  // namespace
}  // namespace pindrel
