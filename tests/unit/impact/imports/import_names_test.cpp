/*
 * Checks how a Python file's path maps to the dotted names it can be imported by. One name comes
 * from each pythonpath entry that holds the file. A separate check decides whether source text
 * changes sys.path. module_import_names adds trailing-component names only once some file changes
 * sys.path. The last test reads the files through a new SourceCache and WalkState built after
 * conftest.py is written.
 */
#include "impact/imports/import_names.hpp"
#include "impact/source/import_index.hpp"
#include "impact/walk_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pindrel::impact {
namespace {

using Lines = std::vector<std::string>;

TEST(ImportNames, BelowEachPythonpathEntryThatHoldsTheFile) {
  struct Case {
    std::string file;
    Lines pythonpath;
    Lines names;
  };
  // Entries are normalised, so "./lib/" matches as "lib" and "." as the root, and names follow
  // pythonpath order. "li" is only a text prefix of "lib" and is not a directory holding the file,
  // so it gives no name. An `__init__.py` names its package, so packages/core/src gives "core",
  // while packages/web/src does not hold the file.
  const Case cases[] = {
      {"lib/textkit/slug.py", {"lib"}, {"textkit.slug"}},
      {"lib/textkit/slug.py", {"./lib/", "."}, {"textkit.slug", "lib.textkit.slug"}},
      {"packages/core/src/core/__init__.py", {"packages/web/src", "packages/core/src"}, {"core"}},
      {"lib/__init__.py", {"lib"}, {}},  // the entry itself is no module
      {"lib/textkit/slug.py", {"../lib", "/abs/lib", "li"}, {}},
      {"src/pkg/mod.py", {"src", "src/pkg"}, {"pkg.mod", "mod"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(names_below_import_paths(c.file, c.pythonpath), c.names);
  }
}

TEST(ImportNames, ChangesToSysPath) {
  struct Case {
    std::string_view text;
    bool changes;
  };
  // Mutating calls, slice assignment, rebinding and `+=` count as changes. Reading, comparing,
  // `.index` and `sys.path_hooks` do not. "os.sys.path" counts but "mysys.path" does not, so `sys`
  // must begin at a name boundary.
  const Case cases[] = {
      {"sys.path.insert(0, 'scripts')", true},
      {"sys.path .append (here)", true},
      {"sys.path.extend(dirs)", true},
      {"sys.path[:0] = [here]", true},
      {"sys.path = [here] + sys.path", true},
      {"sys.path += [here]", true},
      {"print(sys.path)", false},
      {"if sys.path == old:", false},
      {"sys.path.index(here)", false},
      {"sys.path_hooks.append(hook)", false},
      {"os.sys.path.insert(0, x)", true},
      {"mysys.path.insert(0, x)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(changes_sys_path(c.text), c.changes);
  }
}

class ModuleImportNames : public test_support::WalkFixture {};

TEST_F(ModuleImportNames, TrailingComponentsOnlyOnceSomeFileChangesSysPath) {
  write("ns/pkg/__init__.py", "");
  write("ns/pkg/mod.py", "X = 1\n");
  write("tests/test_mod.py", "import sys\n\nprint(sys.path)\n");
  state().pytest.pythonpath = {"ns"};
  // Only reading sys.path here, so no trailing-component name such as "mod" is added.
  EXPECT_EQ(module_import_names(state(), "pkg.mod", "ns/pkg/mod.py").value(), (Lines{"pkg.mod", "ns.pkg.mod"}));

  write("tests/conftest.py", "import sys\nsys.path.insert(0, 'ns/pkg')\n");
  SourceCache cache = new_source_cache(root(), listed_);
  WalkState fresh(references_, cache, config_, limits_, clock_);
  // Once conftest.py inserts into sys.path, the trailing component "mod" is appended after the
  // names found before.
  EXPECT_EQ(module_import_names(fresh, "pkg.mod", "ns/pkg/mod.py").value(), (Lines{"pkg.mod", "ns.pkg.mod", "mod"}));
}

}  // namespace
}  // namespace pindrel::impact
