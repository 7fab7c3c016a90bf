/*
 * For each symbolic link among the cached Python files that resolves inside the canonical
 * repository root, copies every seed placed on the link's target file to the link's path, renamed
 * under the link's module name.
 */
#include "impact/imports/linked_modules.hpp"

#include "project/modpath.hpp"

#include <system_error>

namespace pindrel::impact {

void add_linked_module_seeds(const SourceCache& cache, std::vector<Seed>& seeds) {
  if (seeds.empty()) return;
  std::error_code failed;
  const std::filesystem::path root = std::filesystem::canonical(cache.root, failed);
  if (failed) return;
  // Only the seeds present before the loop are matched; the copies appended below are never
  // themselves copied.
  const std::size_t seeded = seeds.size();
  for (const std::filesystem::path& link : cache.python_files) {
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(cache.root / link, failed)) || failed) continue;
    const std::filesystem::path target = std::filesystem::canonical(cache.root / link, failed);
    if (failed) continue;
    const std::filesystem::path file = target.lexically_relative(root);
    if (file.empty() || *file.begin() == "..") continue;
    const std::optional<std::string> module = module_name_for_path(cache.root, link);
    if (!module) continue;
    for (std::size_t i = 0; i < seeded; ++i) {
      if (seeds[i].file != file) continue;
      Seed copy = seeds[i];
      const auto colon = copy.name.find(':');
      // With the header's example, "pkg._py3:func" becomes "pkg.compat:func", and a name without a
      // colon becomes the module name.
      copy.name = colon == std::string::npos ? *module : *module + copy.name.substr(colon);
      if (copy.kind == SeedKind::module) copy.qualname = *module;
      copy.file = link;
      seeds.push_back(std::move(copy));
    }
  }
}

}  // namespace pindrel::impact
