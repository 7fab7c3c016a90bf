/*
 * Builds a reverse import index over the cache's Python files. Each module name, and each of its
 * parent packages, maps to the indices of the files that import it. Star-import sources are kept
 * apart, and a flag is set when any file appears to change sys.path. index_import_lines scans each
 * file once, in index order, which keeps every file list ascending and free of repeats.
 * files_importing then answers a lookup by merging a module's direct importers with the files that
 * star-import its parent package.
 */
#include "impact/source/import_index.hpp"

#include "pysource/imports.hpp"
#include "pysource/word.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace pindrel::impact {
namespace {

// Files are indexed in ascending order, so a repeat can only be the last entry.
void add_file(std::vector<std::size_t>& files, std::size_t file) {
  // Keeping each list ascending and unique is what the set_union in files_importing relies on.
  if (files.empty() || files.back() != file) files.push_back(file);
}

template <class Value>
Value& entry_of(ByModuleName<Value>& map, std::string_view name) {
  // Looking up first avoids building a std::string key for a name that is already present.
  if (const auto found = map.find(name); found != map.end()) return found->second;
  return map.emplace(std::string(name), Value()).first->second;
}

void file_under_packages(ImportIndex& index, std::string_view name, std::size_t file) {
  // For "a.b.c" this files the entry under "a" and "a.b", and then under "a.b.c" itself.
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    add_file(entry_of(index.by_module, name.substr(0, dot)), file);
  }
  add_file(entry_of(index.by_module, name), file);
}

// The package a file's relative imports start from: the module of an `__init__.py`, else
// the module's parent; none for a top-level module or a file without a module name.
std::optional<std::string> package_of(const std::filesystem::path& file, const std::optional<std::string>& module) {
  if (!module) return std::nullopt;
  // For example, "pkg/sub/__init__.py" with module "pkg.sub" gives "pkg.sub", and "pkg/sub/mod.py"
  // with "pkg.sub.mod" gives "pkg.sub". A top-level "mod" gives none.
  if (file.filename() == "__init__.py") return module;
  const auto dot = module->rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return module->substr(0, dot);
}

// A relative source, `levels` dots and then `rest`, resolved against `package`: each dot past
// the first one package up; none when it climbs above the top.
std::optional<std::string> resolve_relative(std::size_t levels, const std::string& rest, std::string_view package) {
  std::string_view base = package;
  // With package "a.b": level 1 with rest "x" gives "a.b.x". Level 2 gives "a.x", or "a" when rest
  // is empty. Level 3 reaches "a", finds no dot and gives none.
  for (std::size_t k = 1; k < levels; ++k) {
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    base = base.substr(0, dot);
  }
  if (rest.empty()) return std::string(base);
  return std::string(base) + "." + rest;
}

using PackageOfFile = std::function<std::optional<std::string>()>;

void index_statement(ImportIndex& index, std::size_t file, const pysource::ImportStatement& statement,
                     const PackageOfFile& package) {
  // A plain import names whole modules, so each name is filed along with its parent packages.
  if (statement.form == pysource::ImportForm::plain) {
    for (const std::string& name : statement.names) file_under_packages(index, name, file);
    return;
  }
  std::string_view from = statement.source;
  std::optional<std::string> resolved;
  if (statement.level > 0) {
    const std::optional<std::string> base = package();
    // A relative import is skipped when the file has no package or the import climbs above the
    // top.
    if (!base) return;
    resolved = resolve_relative(statement.level, statement.source, *base);
    if (!resolved) return;
    from = *resolved;
  }
  if (from.empty()) return;
  // The source module is filed with its packages. Each imported name is also filed as the possible
  // submodule "source.name", since the code cannot tell a submodule from an attribute; "*" goes to
  // star_imports instead.
  file_under_packages(index, from, file);
  std::string submodule(from);
  submodule += '.';
  for (const std::string& name : statement.names) {
    if (name == "*") {
      add_file(entry_of(index.star_imports, from), file);
      continue;
    }
    // Trims the buffer back to "source." before appending the next name, so one string is reused
    // for every name.
    submodule.resize(from.size() + 1);
    submodule += name;
    add_file(entry_of(index.by_module, submodule), file);
  }
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// Whether what follows an occurrence of `sys.path`, from `at`, changes it.
bool changes_at(std::string_view text, std::size_t at) {
  // Only spaces and tabs are skipped, so a line break after the name ends the check as no change.
  at = skip_blanks(text, at);
  if (at == text.size()) return false;
  // Subscripting is taken as a change, whether it is assigned or only read.
  if (text[at] == '[') return true;
  // "sys.path = x" assigns, but "sys.path == x" only compares.
  if (text[at] == '=') return at + 1 == text.size() || text[at + 1] != '=';
  if (text.substr(at).starts_with("+=")) return true;
  if (text[at] != '.') return false;
  at = skip_blanks(text, at + 1);
  // "sys.path.append(p)" and "sys.path.insert (0, p)" count. "sys.path.appendleft(" does not,
  // because the character after "append" is not "(", and "sys.path.index(p)" matches no method.
  for (const std::string_view method : {"insert", "append", "extend"}) {
    if (!text.substr(at).starts_with(method)) continue;
    const std::size_t open = skip_blanks(text, at + method.size());
    return open < text.size() && text[open] == '(';
  }
  return false;
}

}  // namespace

bool changes_sys_path(std::string_view text) {
  constexpr std::string_view word = "sys.path";
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    // This whole-word check rejects "mysys.path" here and "sys.paths" below. A preceding ".", as
    // in "os.sys.path", is still accepted if the dot is not a word byte.
    if (at > 0 && pysource::is_word_byte(text[at - 1])) continue;
    const std::size_t end = at + word.size();
    if (end < text.size() && pysource::is_word_byte(text[end])) continue;
    if (changes_at(text, end)) return true;
  }
  return false;
}

Result<ImportIndex> index_import_lines(SourceCache& cache, const ModuleNameOf& module_name_of) {
  ImportIndex index;
  for (std::size_t file = 0; file < cache.python_files.size(); ++file) {
    const std::filesystem::path& path = cache.python_files[file];
    // The outer optional is empty until the first lookup, and the inner one is empty when the file
    // has no package. module_name_of therefore runs only for files that have a relative import,
    // and at most once each.
    std::optional<std::optional<std::string>> package;  // looked up at the first relative import
    const PackageOfFile package_of_file = [&]() -> std::optional<std::string> {
      if (!package) package = package_of(path, module_name_of(path));
      return *package;
    };
    auto scanned = scan_source(cache, path, [&](std::string_view text) {
      // Only a file that imports sys can change sys.path; `from sys import path` is taken as
      // changing it, since the name alone no longer shows.
      bool imports_sys = false;
      pysource::for_each_import(text, [&](const pysource::ImportStatement& statement) {
        index_statement(index, file, statement, package_of_file);
        if (statement.form == pysource::ImportForm::plain) {
          imports_sys = imports_sys || std::ranges::find(statement.names, "sys") != statement.names.end();
        } else if (statement.level == 0 && statement.source == "sys") {
          imports_sys = true;
          index.changes_sys_path =
              index.changes_sys_path || std::ranges::find(statement.names, "path") != statement.names.end();
        }
      });
      // The textual search runs only for a file that imports sys while the flag is still clear.
      // Once the flag is set it stays set for the whole index, and later files skip the search.
      if (imports_sys && !index.changes_sys_path) index.changes_sys_path = changes_sys_path(text);
    });
    // The first file that fails to scan aborts the whole index.
    if (!scanned) return std::unexpected(std::move(scanned.error()));
  }
  return index;
}

std::vector<std::size_t> files_importing(const ImportIndex& index, std::string_view module) {
  std::vector<std::size_t> files;
  // Starts from a copy of the direct importers, or from empty when the module was never imported
  // directly.
  if (const auto found = index.by_module.find(module); found != index.by_module.end()) files = found->second;
  const auto dot = module.rfind('.');
  if (dot == std::string_view::npos) return files;
  // For "pkg.mod", files doing "from pkg import *" are added. An undotted module has no parent
  // package, so it gets no star merge.
  const auto star = index.star_imports.find(module.substr(0, dot));
  if (star == index.star_imports.end()) return files;
  std::vector<std::size_t> merged;
  merged.reserve(files.size() + star->second.size());
  // Both inputs are ascending and unique, so the union is too, and a file in both lists appears
  // once.
  std::ranges::set_union(files, star->second, std::back_inserter(merged));
  return merged;
}

}  // namespace pindrel::impact
