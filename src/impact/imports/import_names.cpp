/*
 * Works out the dotted names under which a repository module may be imported. The file's path is
 * cut into parts, and the module's own name comes first. It is followed by longer names that put
 * preceding directories in front of it, then names below relative pythonpath entries, and finally
 * every trailing run of parts when the import index reports a file changing sys.path. add_name
 * keeps the list free of repeats and empty names.
 */
#include "impact/imports/import_names.hpp"

#include <algorithm>

namespace pindrel::impact {
namespace {

// The components a module's dotted names are made of: the directories of `file`, then its
// stem unless it is a package's `__init__.py`.
std::vector<std::string> path_parts(const std::filesystem::path& file) {
  std::vector<std::string> parts;
  // "." and empty components are dropped, so "./pkg/x.py" gives the same parts as "pkg/x.py".
  for (const std::filesystem::path& part : file.parent_path()) {
    if (part != "." && !part.empty()) parts.push_back(part.string());
  }
  if (file.filename() != "__init__.py") parts.push_back(file.stem().string());
  return parts;
}

std::string joined(std::span<const std::string> parts) {
  std::string name;
  for (const std::string& part : parts) {
    if (!name.empty()) name += '.';
    name += part;
  }
  return name;
}

void add_name(std::vector<std::string>& names, std::string name) {
  if (!name.empty() && std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
}

// `module` behind each directory above it that holds no `__init__.py`, when the module's parts
// are the path's last ones.
void add_namespace_names(std::vector<std::string>& names, std::string_view module, std::span<const std::string> parts) {
  // Example: module "b.c" with parts [a, b, c] gives module_parts 2 and first 1; the tail "b.c"
  // matches, so "a.b.c" is added.
  const auto module_parts = static_cast<std::size_t>(std::ranges::count(module, '.')) + 1;
  if (module_parts > parts.size()) return;
  const std::size_t first = parts.size() - module_parts;
  if (joined(parts.subspan(first)) != module) return;
  std::string name(module);
  for (std::size_t k = first; k-- > 0;) {
    name = parts[k] + "." + name;
    add_name(names, name);
  }
}

}  // namespace

std::vector<std::string> names_below_import_paths(const std::filesystem::path& file,
                                                  std::span<const std::string> pythonpath) {
  std::vector<std::string> names;
  const std::vector<std::string> parts = path_parts(file.lexically_normal());
  for (const std::string& entry : pythonpath) {
    const std::filesystem::path directory = std::filesystem::path(entry).lexically_normal();
    if (directory.is_absolute()) continue;
    std::vector<std::string> prefix;
    bool outside = false;
    for (const std::filesystem::path& part : directory) {
      if (part == "..") outside = true;
      if (part != "." && !part.empty()) prefix.push_back(part.string());
    }
    // Example: entry "src" and file src/pkg/mod.py give "pkg.mod"; entry "." leaves an empty
    // prefix, so the whole path is named.
    if (outside || prefix.size() >= parts.size() || !std::equal(prefix.begin(), prefix.end(), parts.begin())) continue;
    add_name(names, joined(std::span(parts).subspan(prefix.size())));
  }
  return names;
}

Result<std::vector<std::string>> module_import_names(WalkState& state, std::string_view module,
                                                     const std::filesystem::path& file) {
  std::vector<std::string> names = {std::string(module)};
  const std::vector<std::string> parts = path_parts(file);
  add_namespace_names(names, module, parts);
  for (std::string& name : names_below_import_paths(file, state.pytest.pythonpath)) add_name(names, std::move(name));
  auto index = walk_import_index(state);
  if (!index) return std::unexpected(std::move(index.error()));
  // Once sys.path may change, every suffix of the parts is a name: [a, b, c] adds "a.b.c", "b.c"
  // and "c".
  if ((*index)->changes_sys_path) {
    for (std::size_t first = 0; first < parts.size(); ++first) add_name(names, joined(std::span(parts).subspan(first)));
  }
  return names;
}

}  // namespace pindrel::impact
