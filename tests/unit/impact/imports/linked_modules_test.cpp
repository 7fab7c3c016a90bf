/*
 * Checks that add_linked_module_seeds repeats seeds through symlinks. A listed file that links to
 * a seeded file, possibly through other links, gets copies of that file's seeds under its own path
 * and module name. The copies are appended after the existing seeds.
 */
#include "impact/imports/linked_modules.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

namespace pindrel::impact {
namespace {

TEST(LinkedModuleSeeds, ALinkToASeededFileSeedsItsOwnModule) {
  pindrel::test_support::ScratchDir dir;
  const std::filesystem::path& root = dir.path();
  pindrel::test_support::write_file(root / "pkg/__init__.py", "");
  pindrel::test_support::write_file(root / "pkg/_py3.py", "def greet():\n    pass\n");
  pindrel::test_support::write_file(root / "pkg/other.py", "");
  // The link target is relative to the link's directory, so "_py3.py" resolves to pkg/_py3.py.
  std::filesystem::create_symlink("_py3.py", root / "pkg/compat.py");
  std::filesystem::create_symlink("compat.py", root / "pkg/again.py");  // a link to the link
  std::filesystem::create_symlink("other.py", root / "pkg/alias.py");   // to a file not seeded
  std::filesystem::create_symlink("missing.py", root / "pkg/broken.py");
  const SourceCache cache =
      new_source_cache(root, std::vector<std::string>{"pkg/__init__.py", "pkg/_py3.py", "pkg/again.py", "pkg/alias.py",
                                                      "pkg/broken.py", "pkg/compat.py", "pkg/other.py"});

  std::vector<Seed> seeds = {
      {{"pkg._py3:greet", "greet", "pkg/_py3.py", 1, 5}, SeedKind::changed},
      {{"pkg._py3", "pkg._py3", "pkg/_py3.py", 0, 0}, SeedKind::module},
  };
  add_linked_module_seeds(cache, seeds);
  const std::vector<Seed> expected = {
      seeds[0],
      seeds[1],
      {{"pkg.again:greet", "greet", "pkg/again.py", 1, 5}, SeedKind::changed},
      {{"pkg.again", "pkg.again", "pkg/again.py", 0, 0}, SeedKind::module},
      {{"pkg.compat:greet", "greet", "pkg/compat.py", 1, 5}, SeedKind::changed},
      {{"pkg.compat", "pkg.compat", "pkg/compat.py", 0, 0}, SeedKind::module},
  };
  // again.py reaches _py3.py through compat.py and is seeded. alias.py points at the unseeded
  // other.py and broken.py at a missing file, so neither adds seeds. New seeds come in path order,
  // again before compat. Each repeats the changed/module pair with the same symbol name and span.
  EXPECT_EQ(seeds, expected);
}

}  // namespace
}  // namespace pindrel::impact
