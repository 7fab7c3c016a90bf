/*
 * Writes many small Python files into a scratch directory and lists them in a source cache. It
 * then builds an import-line index and asks which files import a given module. The index is given
 * a function that maps each file to its module name, and relative imports are resolved against
 * that name. files_importing answers with positions in the cache's file listing, so each test
 * keeps its listing order in step with its expectations. The cases cover statement spellings,
 * tokenizer details, strings and comments that must not count, and relative imports from nested
 * packages.
 */
#include "impact/source/import_index.hpp"
#include "project/modpath.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pindrel::impact {
namespace {

// One file per source, each asked whether it imports pkg.mod. The relative lines stand in
// files whose module name they resolve against: pkg has an `__init__.py`, so does pkg/tests.
TEST(ImportIndex, LinesThatImportAModule) {
  // Each case writes its source to its own file. The file's path matters for relative imports,
  // because pkg/ and pkg/tests/ are packages.
  struct Case {
    std::string file;
    std::string line;
    bool imports;
  };
  // Expectations are all about pkg.mod. A submodule such as pkg.mod.sub counts, and a longer name
  // such as pkg.modx does not.
  const std::vector<Case> cases = {
      {"a/import_plain.py", "import pkg.mod", true},
      {"a/import_list.py", "import os, pkg.mod as m", true},
      {"a/import_indented.py", "def f():\n    import pkg.mod", true},
      {"a/import_sub.py", "import pkg.mod.sub", true},
      {"a/from_mod.py", "from pkg.mod import x", true},
      {"a/from_sub.py", "from pkg.mod.sub import y", true},
      {"a/from_parent.py", "from pkg import mod as m", true},
      {"a/from_parent_list.py", "from pkg import other, mod", true},
      {"a/from_parent_paren.py", "from pkg import (\n    mod,\n)", true},
      {"a/from_parent_hanging.py", "from pkg import (other,\n                 mod)", true},
      {"a/from_parent_backslash.py", "from pkg import \\\n    mod", true},
      {"a/import_backslash.py", "import os, \\\n    pkg.mod", true},
      {"a/after_semicolon.py", "import os; import pkg.mod", true},
      {"a/from_no_space.py", "from pkg import(mod)", true},
      {"a/from_tab.py", "from\tpkg.mod\timport x", true},
      {"a/from_parent_star.py", "from pkg import *", true},
      {"a/from_parent_closed.py", "from pkg import (other)", false},
      {"a/from_parent_comment.py", "from pkg import other  # (mod", false},
      {"a/import_word.py", "import_mod = pkg.mod", false},
      {"a/from_word.py", "from_pkg = (\n    mod,\n)", false},
      {"a/import_longer.py", "import pkg.modx", false},
      {"a/import_parent.py", "import pkg", false},
      {"a/from_parent_other.py", "from pkg import other", false},
      {"a/from_parent_longer.py", "from pkg import modx", false},
      // A statement on its compound statement's line is one Python runs like any other.
      {"a/guarded.py", "if TYPE_CHECKING: import pkg.mod", true},
      {"a/in_def.py", "def f(): import pkg.mod", true},
      {"a/in_class.py", "class A(B): from pkg import mod", true},
      {"a/after_assignment.py", "if x: y = 1; import pkg.mod", true},
      {"a/subscript_header.py", "if d[1:2]: import pkg.mod", true},
      {"a/after_lambda.py", "f = lambda: 0; import pkg.mod", true},
      {"a/after_bracket.py", "x = (\n    1); import pkg.mod", true},
      // Spellings of the tokenizer's: a byte-order mark, line ends, blanks around dots.
      {"a/bom.py", "\xEF\xBB\xBFimport pkg.mod", true},
      {"a/lone_cr.py", "import os\rimport pkg.mod\r", true},
      {"a/lone_cr_from.py", "x = 1\rfrom pkg import mod", true},
      {"a/crlf.py", "import os\r\nfrom pkg import (\r\n    mod,\r\n)", true},
      {"a/form_feed.py", "\fimport pkg.mod", true},
      {"a/blank_dots.py", "import pkg. mod", true},
      {"a/blank_dots_before.py", "import pkg .mod as m", true},
      {"a/from_blank_dots.py", "from pkg . mod import X", true},
      {"a/from_continued.py", "from pkg \\\n  . mod import X", true},
      {"a/list_comment.py", "from pkg import (other,  # closes with )\n    mod)", true},
      {"a/comment_backslash.py", "import os  # \\\nimport pkg.mod", true},
      {"a/comment_paren.py", "x = 1  # (\nimport pkg.mod", true},
      {"a/raw_quote.py", "x = rb\"\\\"\"; import pkg.mod", true},
      {"a/from_alias.py", "from pkg import other as mod", false},
      // Strings and comments import nothing.
      {"a/docstring.py", "\"\"\"Usage:\n\nimport pkg.mod\n\"\"\"", false},
      {"a/triple_single.py", "x = '''a\nfrom pkg import mod'''", false},
      {"a/string_continued.py", "x = \"a\\\nimport pkg.mod\"", false},
      {"a/string_on_line.py", "print('x'); 'import pkg.mod'", false},
      {"a/fstring.py", "x = f\"{a}\" '''\nimport pkg.mod'''", false},
      {"a/unfinished.py", "from pkg.mod", false},
      {"a/comment.py", "# import pkg.mod", false},
      // Relative imports, resolved against the importing file's own module.
      {"pkg/rel_dot.py", "from . import mod", true},
      {"pkg/rel_mod.py", "from .mod import x", true},
      {"pkg/rel_sub.py", "from .mod.sub import x", true},
      {"pkg/rel_other.py", "from .modx import x", false},
      {"pkg/tests/test_up.py", "from ..mod import LIMIT", true},
      {"pkg/tests/test_up_dot.py", "from .. import mod", true},
      {"pkg/tests/test_up_no_space.py", "from..mod import LIMIT", true},
      {"pkg/tests/test_up_blank.py", "from .. mod import LIMIT", true},
      {"pkg/rel_no_space.py", "from.mod import x", true},
      {"pkg/rel_import_no_space.py", "from .import mod", true},
      {"pkg/tests/test_beside.py", "from .mod import x", false},  // pkg.tests.mod
      {"pkg/sub/__init__.py", "from .. import mod", true},
      {"pkg/too_high.py", "from ... import mod", false},
      {"top.py", "from . import mod", false},  // a top-level module has no package
  };
  const pindrel::test_support::ScratchDir scratch;
  // The two package markers are listed first, so the case at position k sits at listing index k +
  // 2.
  std::vector<std::string> listed = {"pkg/__init__.py", "pkg/tests/__init__.py"};
  // Both markers are written empty; they only need to exist for pkg and pkg.tests to be packages.
  pindrel::test_support::write_file(scratch.path() / "pkg/__init__.py", "");
  pindrel::test_support::write_file(scratch.path() / "pkg/tests/__init__.py", "");
  for (const Case& c : cases) {
    pindrel::test_support::write_file(scratch.path() / c.file, c.line + "\n");
    listed.push_back(c.file);
  }
  SourceCache cache = new_source_cache(scratch.path(), listed);
  // module_name_for_path gives each file its dotted module name under the scratch root. For
  // example, pkg/tests/test_up.py maps to pkg.tests.test_up, so "from ..mod" there resolves to
  // pkg.mod.
  auto index = index_import_lines(
      cache, [&](const std::filesystem::path& file) { return module_name_for_path(scratch.path(), file); });
  // If indexing fails, the test stops here and prints the rendered error.
  ASSERT_TRUE(index) << index.error().render();

  // The query is a dotted module name. The result holds listing indices, not paths.
  const std::vector<std::size_t> importing = files_importing(*index, "pkg.mod");
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].file + ": " + cases[k].line);
    // Counting k + 2 expects a file to appear at most once. For example, the first case,
    // a/import_plain.py, is at index 2 and must be counted exactly once.
    EXPECT_EQ(std::ranges::count(importing, k + 2), cases[k].imports ? 1 : 0);
  }
}

// A top-level module has no parent package to import it from.
TEST(ImportIndex, TopLevelModule) {
  const pindrel::test_support::ScratchDir scratch;
  const std::vector<std::string> listed = {"a.py", "b.py", "c.py", "d.py"};
  pindrel::test_support::write_file(scratch.path() / "a.py", "import util.text\n");
  pindrel::test_support::write_file(scratch.path() / "b.py", "from util import x\n");
  pindrel::test_support::write_file(scratch.path() / "c.py", "from x import util\n");
  pindrel::test_support::write_file(scratch.path() / "d.py", "import utility\n");
  SourceCache cache = new_source_cache(scratch.path(), listed);
  // Every file is given no module name. Absolute imports still resolve without one; only relative
  // imports would need it.
  auto index = index_import_lines(cache, [](const std::filesystem::path&) { return std::nullopt; });
  ASSERT_TRUE(index) << index.error().render();
  // Only a.py and b.py import util: a.py through its submodule util.text and b.py through "from
  // util import". c.py imports a name util from package x, and d.py's "utility" only shares a
  // prefix. The answer comes back in listing order.
  EXPECT_EQ(files_importing(*index, "util"), (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace pindrel::impact
