/*
 * Reads repository files relative to the cache root. read_source_cached keeps a present file's
 * text as a shared entry, while scan_source lends the text to a callback through the reused scan
 * buffer and keeps nothing. Both look in entries first and record a missing file as a null entry,
 * and neither records a read error. cached_outline builds an entry's outline lazily in its slot.
 */
#include "impact/source/source_cache.hpp"

#include "project/modpath.hpp"
#include "util/utf8.hpp"

namespace pindrel::impact {

SourceCache new_source_cache(const std::filesystem::path& root, std::span<const std::string> listed_files) {
  SourceCache cache;
  cache.root = root;
  for (const std::string& file : listed_files) {
    // Kept in listing order with duplicates; nothing is read or checked for existence here.
    if (has_py_extension(file, ExtensionCase::exact)) cache.python_files.emplace_back(file);
  }
  return cache;
}

Result<std::shared_ptr<CachedSource>> read_source_cached(SourceCache& cache, const std::filesystem::path& path) {
  if (auto found = cache.entries.find(path); found != cache.entries.end()) return found->second;
  const std::filesystem::path full = cache.root / path;
  auto text = read_utf8_if_present(full);
  if (!text) return std::unexpected(std::move(text.error()).context("could not read " + display_path(full)));
  if (!*text) {
    cache.entries.emplace(path, nullptr);
    return nullptr;
  }
  // Only a test file's uses go unread; one the default rule misses is read as any module, which costs detail only.
  const auto detail = is_test_file(path, cache.root, cache.pytest) ? pysource::ImportTimeDetail::none
                                                                   : pysource::ImportTimeDetail::name_uses;
  auto entry = std::make_shared<CachedSource>(CachedSource{std::move(**text), std::nullopt, detail});
  cache.entries.emplace(path, entry);
  return entry;
}

Result<bool> scan_source(SourceCache& cache, const std::filesystem::path& path,
                         const std::function<void(std::string_view)>& scan) {
  if (auto found = cache.entries.find(path); found != cache.entries.end()) {
    if (found->second == nullptr) return false;
    scan(found->second->text);
    return true;
  }
  const std::filesystem::path full = cache.root / path;
  auto read = read_utf8_into(full, cache.scan_buffer);
  if (!read) return std::unexpected(std::move(read.error()).context("could not read " + display_path(full)));
  if (!*read) {
    cache.entries.emplace(path, nullptr);
    return false;
  }
  // The view points into scan_buffer, so it lasts only until the next scan_source reads a file;
  // nothing is entered for a present file.
  scan(cache.scan_buffer);
  return true;
}

pysource::SharedOutline cached_outline(CachedSource& source) {
  return pysource::outline_shared(source.outline, source.text, source.import_time);
}

}  // namespace pindrel::impact
