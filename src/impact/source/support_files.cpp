/*
 * Tells test support files apart from collected test files, and works out the module names a
 * support file may be imported by, probing directories for `__init__.py` under the root or through
 * a caller's probe.
 */
#include "impact/source/support_files.hpp"

#include "project/pytest_collection.hpp"

#include <optional>
#include <system_error>
#include <utility>

namespace pindrel::impact {

bool is_test_support_file(const std::filesystem::path& path, const std::filesystem::path& root,
                          const PytestSettings& pytest) {
  return has_py_extension(path.native(), ExtensionCase::exact) && !is_conftest(path.native()) &&
         !is_collectible_test_file(path.native(), pytest) && is_test_file(path, root, pytest);
}

std::vector<std::string> support_module_names(const std::filesystem::path& root, const std::filesystem::path& path) {
  return support_module_names(path, [&root](const std::filesystem::path& dir) {
    std::error_code ec;
    // A filesystem error counts as no `__init__.py`.
    return std::filesystem::exists(root / dir / "__init__.py", ec);
  });
}

std::vector<std::string> support_module_names(const std::filesystem::path& path, const InitFileProbe& has_init) {
  std::vector<std::string> names;
  std::optional<std::string> module = module_name_for_path(path, has_init);
  if (!module) return names;
  names.push_back(std::move(*module));
  // When the file's own directory has an `__init__.py`, only the full name is returned; otherwise
  // each tail after a dot follows, so a.b.c gives a.b.c, b.c and c.
  if (has_init(path.parent_path())) return names;
  for (auto dot = names.front().find('.'); dot != std::string::npos; dot = names.front().find('.', dot + 1)) {
    names.push_back(names.front().substr(dot + 1));
  }
  return names;
}

}  // namespace pindrel::impact
