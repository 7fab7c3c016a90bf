/*
 * Tests reading pytest's configuration from a directory: which of pytest.ini, .pytest.ini,
 * pyproject.toml, tox.ini and setup.cfg supplies the settings, how values become word lists, and
 * what parse failures report. It also tests how testpaths, pythonpath and suite_dir follow the
 * start directory and the command-line words, and the INI parser and shell-word splitter beneath
 * them. The load helper writes the given files into a fresh scratch directory and loads from
 * there, so each case sees only its own files.
 */
#include "project/config.hpp"
#include "project/pytest_ini.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pindrel {
namespace {

using test_support::ScratchDir;
using test_support::write_file;
using Files = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

Result<PytestSettings> load(const Files& files) {
  ScratchDir dir;
  for (const auto& [name, text] : files) write_file(dir.path() / name, text);
  return load_pytest_settings(dir.path());
}

// A file present without its section is passed over for the next candidate, as .pytest.ini,
// pyproject.toml (without [tool.pytest.ini_options]) and tox.ini (without [pytest]) show.
// pytest.ini is taken even without [pytest], which leaves python_files unset and shadows tox.ini.
// In setup.cfg only [tool:pytest] counts.
TEST(LoadPytestSettings, TheFilePytestWouldTake) {
  struct Case {
    std::string name;
    Files files;
    std::optional<Words> python_files;  // the winner's
  };
  const std::string tox = "[pytest]\npython_files = tox.py\n";
  const std::string cfg = "[tool:pytest]\npython_files = cfg.py\n";
  const Case cases[] = {
      {"nothing at all", {}, std::nullopt},
      {"pytest.ini wins even without its section", {{"pytest.ini", "[other]\n"}, {"tox.ini", tox}}, std::nullopt},
      {"pytest.ini with its section",
       {{"pytest.ini", "[pytest]\npython_files = ini.py\n"}, {"tox.ini", tox}},
       Words{"ini.py"}},
      {".pytest.ini only with its section", {{".pytest.ini", "[other]\n"}, {"tox.ini", tox}}, Words{"tox.py"}},
      {"pyproject.toml with the table",
       {{"pyproject.toml", "[tool.pytest.ini_options]\npython_files = [\"toml.py\", \"b c.py\"]\n"}, {"tox.ini", tox}},
       Words{"toml.py", "b c.py"}},
      {"pyproject.toml without the table", {{"pyproject.toml", "[tool.pindrel]\n"}, {"tox.ini", tox}}, Words{"tox.py"}},
      {"tox.ini without [pytest]", {{"tox.ini", "[tox]\nenvlist = py\n"}, {"setup.cfg", cfg}}, Words{"cfg.py"}},
      {"setup.cfg's [pytest] is not its section", {{"setup.cfg", "[pytest]\npython_files = x.py\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = load(c.files);
    ASSERT_TRUE(settings) << settings.error().render();
    EXPECT_EQ(settings->python_files, c.python_files);
  }
}

// INI list values are split into shell words across continuation lines, so a `#` inside a value
// just adds words, and quotes group `b c.py`. An empty value gives an empty list, and `:`
// separates a key from its value like `=`. The unused key `other` is not split, so its open quote
// causes no error. In TOML a string is split into words, while an array is taken as it is.
TEST(LoadPytestSettings, ListValuesAreWords) {
  auto ini = load({{"tox.ini",
                    "[pytest]\n"
                    "python_files =\n    a_*.py\n\n    'b c.py'  # not a comment\n"
                    "python_classes: Check\n"
                    "python_functions =\n"
                    "usefixtures = env \"db\"\n"
                    "addopts = -p no:cacheprovider --doctest-modules\n"
                    "pythonpath = lib 'packages/a b/src'\n"
                    "other = 'unclosed\n"}});
  ASSERT_TRUE(ini) << ini.error().render();
  EXPECT_EQ(ini->python_files, (Words{"a_*.py", "b c.py", "#", "not", "a", "comment"}));
  EXPECT_EQ(ini->python_classes, Words{"Check"});
  EXPECT_EQ(ini->python_functions, Words{});
  EXPECT_EQ(ini->usefixtures, (Words{"env", "db"}));
  EXPECT_EQ(ini->addopts, (Words{"-p", "no:cacheprovider", "--doctest-modules"}));
  EXPECT_EQ(ini->pythonpath, (Words{"lib", "packages/a b/src"}));

  auto toml = load({{"pyproject.toml",
                     "[tool.pytest.ini_options]\nusefixtures = \"env db\"\naddopts = [\"-q\"]\npythonpath = [\"src\"]\n"
                     "minversion = 7.0\n"}});
  ASSERT_TRUE(toml) << toml.error().render();
  EXPECT_EQ(toml->usefixtures, (Words{"env", "db"}));
  EXPECT_EQ(toml->addopts, Words{"-q"});
  EXPECT_EQ(toml->pythonpath, Words{"src"});
}

// Every message reads "cannot parse <dir>/" followed by the file name and, for INI files, the
// line. An open quote in a used key fails the word split after parsing, and a TOML type error
// brings its own caret display.
TEST(LoadPytestSettings, WhatCannotBeReadIsAnError) {
  struct Case {
    Files files;
    std::string message;  // after the path
  };
  const Case cases[] = {
      {{{"tox.ini", "[pytest]\noops\n"}}, "tox.ini: line 2: unexpected line: 'oops'"},
      {{{"tox.ini", "key = 1\n"}}, "tox.ini: line 1: no section header defined"},
      {{{"tox.ini", "[a]\n  more\n"}}, "tox.ini: line 2: unexpected value continuation"},
      {{{"tox.ini", "[a]\n[a]\n"}}, "tox.ini: line 2: duplicate section 'a'"},
      {{{"tox.ini", "[a]\nk = 1\nk = 2\n"}}, "tox.ini: line 3: duplicate name 'k'"},
      {{{"tox.ini", "[]\n"}}, "tox.ini: line 1: empty section name"},
      {{{"setup.cfg", "[tool:pytest]\naddopts = \"-q\n"}}, "setup.cfg: `addopts`: No closing quotation"},
      {{{"pyproject.toml", "[tool.pytest.ini_options]\npython_files = 5\n"}},
       "pyproject.toml: TOML parse error at line 2, column 16\n  |\n2 | python_files = 5\n  |"
       "                ^\ninvalid type: integer `5`, expected a string or a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDir dir;
    for (const auto& [name, text] : c.files) write_file(dir.path() / name, text);
    auto settings = load_pytest_settings(dir.path());
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().render(), "cannot parse " + dir.path().native() + "/" + c.message);
  }
  // A file that never comes to be read changes nothing.
  EXPECT_TRUE(load({{"pytest.ini", ""}, {"tox.ini", "oops\n"}}));
}

// The top pyproject.toml has no pytest table, so svc/pytest.ini is the only configuration. Started
// in svc, all three testpaths entries normalise to svc/tests, and `.` and `../lib` become svc and
// lib. Started in svc/sub, testpaths are dropped. A path argument, or -c, finds the file from the
// top. With --rootdir=. the relative entries resolve from the top to `tests`, and the absolute one
// stays svc/tests. The value of -k is not taken as a path.
TEST(LoadPytestSettings, TheFileOfTheWholeSuiteAndItsPaths) {
  // A service folder with its own configuration inside a larger repository.
  ScratchDir dir;
  const std::filesystem::path top = dir.path();
  write_file(top / "pyproject.toml", "[tool.pindrel]\n");
  write_file(top / "svc/pytest.ini",
             "[pytest]\ntestpaths = tests tests/../tests " + top.native() + "/svc/tests\npythonpath = . ../lib\n");
  write_file(top / "svc/tests/test_a.py", "");
  write_file(top / "svc/sub/x.py", "");
  struct Case {
    std::string name;
    std::string start;
    Words args;
    Words testpaths;
    Words pythonpath;
    std::string suite_dir;
  };
  const Words svc_paths = {"svc", "lib"};
  const Case cases[] = {
      {"started in the folder", "svc", {}, {"svc/tests", "svc/tests", "svc/tests"}, svc_paths, "svc"},
      {"started below its rootdir: no testpaths", "svc/sub", {}, {}, svc_paths, "svc/sub"},
      {"started at the top", "", {}, {}, {}, ""},
      {"a path given looks from there", "", {"-x", "svc/tests/test_a.py::test_a"}, {}, svc_paths, ""},
      {"-c names the file, its folder the rootdir", "", {"-c", "svc/pytest.ini"}, {}, svc_paths, ""},
      {"--rootdir makes the start its rootdir",
       "",
       {"-csvc/pytest.ini", "--rootdir=."},
       {"tests", "tests", "svc/tests"},
       svc_paths,
       ""},
      {"an option's value is no path", "", {"-k", "svc"}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = load_pytest_settings(top, c.start.empty() ? top : top / c.start, c.args);
    ASSERT_TRUE(settings) << settings.error().render();
    EXPECT_EQ(settings->testpaths, c.testpaths);
    EXPECT_EQ(settings->pythonpath, c.pythonpath);
    EXPECT_EQ(settings->suite_dir, c.suite_dir);
  }
  // A file named by -c that cannot be opened is a read error, not a parse error.
  auto missing = load_pytest_settings(top, top, Words{"-c", "none.ini"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().render(),
            "cannot read " + top.native() + "/none.ini: No such file or directory (os error 2)");
}

// `;` and `#` start comments on their own line and after a header. Only the first `=` or `:`
// splits the key from its value. Continuation lines join with a newline once blank and comment
// lines and leading whitespace are dropped, and a trailing `\r` is removed.
TEST(PytestIni, SectionsKeysAndContinuations) {
  auto sections = parse_ini(
      "; comment\n[a] # header comment\nk1 = v = w\nk2: x = y\nk3 =\n\n  # skipped\n  one\n"
      "\ttwo\r\n[b]\nempty =\n");
  ASSERT_TRUE(sections) << sections.error().render();
  const IniSections expected = {{"a", {{"k1", "v = w"}, {"k2", "x = y"}, {"k3", "one\ntwo"}}}, {"b", {{"empty", ""}}}};
  EXPECT_EQ(*sections, expected);
}

TEST(PytestIni, ShellWords) {
  EXPECT_EQ(split_shell_words(R"(a 'b c' "d \"e\" \x" f\ g '')"), (Words{"a", "b c", R"(d "e" \x)", "f g", ""}));
  EXPECT_EQ(split_shell_words("  \n "), Words{});
  EXPECT_EQ(split_shell_words("a\\").error().render(), "No escaped character");
}

}  // namespace
}  // namespace pindrel
