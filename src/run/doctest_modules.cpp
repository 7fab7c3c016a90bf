#include "run/doctest_modules.hpp"

#include "impact/rules/decorator_rules.hpp"
#include "impact/source/support_files.hpp"
#include "impact/source/word_search.hpp"
#include "project/modpath.hpp"
#include "pysource/imports.hpp"
#include "util/utf8.hpp"

#include <string.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace pindrel::run {
namespace {

std::string_view module_of(std::string_view symbol) { return symbol.substr(0, symbol.find(':')); }

class DoctestCollector {
 public:
  DoctestCollector(impact::SourceCache& cache, const PytestSettings& settings) : cache_(cache), settings_(settings) {}

  void add_file(const std::string& file, const ReferenceChain& chain) {
    if (seen_.contains(file)) return;
    if (is_test_file(file, cache_.root, settings_) && !impact::is_test_support_file(file, cache_.root, settings_)) {
      seen_.insert(file);
      return;
    }
    const auto source = impact::read_source_cached(cache_, file);
    if (!source || *source == nullptr) {
      seen_.insert(file);
      return;
    }
    add_doctest_file(file, (*source)->text, chain);
  }

  // Keeps the symbol, with its first chain, for add_files_naming_symbols.
  void remember_symbol(std::string_view symbol, const ReferenceChain& chain) {
    if (names_.try_emplace(std::string(symbol), chain).second) symbols_.emplace_back(symbol);
  }

  void add_symbol(std::string_view symbol, const ReferenceChain& chain) {
    remember_symbol(symbol, chain);
    const auto file = file_of_module(module_of(symbol));
    if (file) add_file(*file, chain);
  }

  // Every Python file whose doctests name one of the symbols added so far by its last name
  // part, or import its module, with the first such symbol's chain: a doctest may use what its
  // module's code never imports, such as a package's `__init__.py` showing its API. Files that
  // are in already keep their chain.
  void add_files_naming_symbols() {
    if (symbols_.empty()) return;
    impact::WordSet words;
    std::map<std::string, std::size_t, std::less<>> modules;  // the first symbol of each module
    for (std::size_t id = 0; id < symbols_.size(); ++id) {
      const std::string_view symbol = symbols_[id];
      const auto colon = symbol.find(':');
      if (colon != std::string_view::npos) words.add(impact::last_name_part(symbol.substr(colon + 1)), id);
      modules.try_emplace(std::string(module_of(symbol)), id);
    }
    std::string doctests;
    for (const std::filesystem::path& path : cache_.python_files) {
      const std::string& file = path.native();
      if (seen_.contains(file)) continue;
      std::size_t first = symbols_.size();
      const auto named = [&](std::size_t id) { first = std::min(first, id); };
      const auto imported = [&](std::string_view module) {
        if (const auto found = modules.find(module); found != modules.end()) named(found->second);
      };
      auto scanned = impact::scan_source(cache_, path, [&](std::string_view text) {
        if (::memmem(text.data(), text.size(), ">>>", 3) == nullptr) return;
        doctest_source(text, doctests);
        words.search(doctests, named);
        pysource::for_each_import(doctests, [&](const pysource::ImportStatement& statement) {
          if (statement.level > 0) return;
          // Importing a module imports each package above it.
          const auto each_package = [&](std::string_view name) {
            for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
              imported(name.substr(0, dot));
            }
            imported(name);
          };
          if (statement.form == pysource::ImportForm::plain) {
            for (const std::string& name : statement.names) each_package(name);
            return;
          }
          each_package(statement.source);
          for (const std::string& name : statement.names) imported(statement.source + "." + name);
        });
      });
      if (!scanned || !*scanned || first == symbols_.size()) continue;
      const auto source = impact::read_source_cached(cache_, path);
      if (!source || *source == nullptr) continue;
      add_doctest_file(file, (*source)->text, names_.at(symbols_[first]));
    }
  }

  std::vector<DoctestFile> take() { return std::move(files_); }

 private:
  void add_doctest_file(const std::string& file, std::string_view text, const ReferenceChain& chain) {
    seen_.insert(file);
    // pytest's doctest plugin passes over these, and a path given to it would run them as modules.
    const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1);
    const bool setup_script = name == "setup.py" && (text.find("setuptools") != std::string_view::npos ||
                                                     text.find("distutils") != std::string_view::npos);
    if (name == "__main__.py" || setup_script) return;
    files_.push_back({file, chain});
  }

  // The source lines of the text's doctest examples, prompts removed, into `out`: each line
  // that starts with ">>>" after blanks, and the "..." lines that continue it.
  static void doctest_source(std::string_view text, std::string& out) {
    out.clear();
    bool in_example = false;
    for (std::size_t start = 0; start < text.size();) {
      const auto newline = text.find('\n', start);
      const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      const auto blanks = line.find_first_not_of(" \t");
      line.remove_prefix(blanks == std::string_view::npos ? line.size() : blanks);
      const bool example = line.starts_with(">>>");
      if (!example && !(in_example && line.starts_with("..."))) {
        in_example = false;
        continue;
      }
      in_example = true;
      line.remove_prefix(3);
      if (line.starts_with(' ')) line.remove_prefix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      out.append(line);
      out += '\n';
    }
  }

  // The source file of a module, among the cache's files; the map is made on first need.
  std::optional<std::string> file_of_module(std::string_view module) {
    if (!modules_) {
      modules_.emplace();
      std::unordered_map<std::filesystem::path, bool> has_init;
      const InitFileProbe probe = remembering_init_file_probe(cache_.root, has_init);
      for (const auto& path : cache_.python_files) {
        if (auto name = module_name_for_path(path, probe)) modules_->try_emplace(std::move(*name), path.native());
      }
    }
    const auto found = modules_->find(module);
    if (found == modules_->end()) return std::nullopt;
    return found->second;
  }

  impact::SourceCache& cache_;
  const PytestSettings& settings_;
  std::set<std::string, std::less<>> seen_;
  // The symbols added, each once, in order, with the first chain that named it.
  std::vector<std::string> symbols_;
  std::map<std::string, ReferenceChain, std::less<>> names_;
  std::optional<std::map<std::string, std::string, std::less<>>> modules_;
  std::vector<DoctestFile> files_;
};

}  // namespace

std::vector<DoctestFile> doctest_files(const impact::ImpactReport& report, std::span<const ChangedDefinition> changed,
                                       const std::map<std::string, impact::VisitedEntry>& reached,
                                       impact::SourceCache& cache, const PytestSettings& settings) {
  DoctestCollector collector(cache, settings);
  for (const ChangedDefinition& definition : changed) {
    collector.remember_symbol(definition.symbol, {{}, definition.symbol});
    collector.add_file(definition.file, {{}, definition.symbol});
  }
  for (const impact::ImpactedTest& test : report.impacted_tests) {
    collector.add_symbol(test.origin, {{}, test.origin});
    // Each reached definition with the part of the chain that leads to it from the origin.
    for (std::size_t i = 0; i < test.via.size(); ++i) {
      collector.add_symbol(test.via[i],
                           {{test.via.begin() + static_cast<std::ptrdiff_t>(i), test.via.end()}, test.origin});
    }
  }
  for (const auto& [name, entry] : reached) {
    impact::ReachChain chain = impact::reach_chain(reached, name);
    collector.add_symbol(name, {std::move(chain.via), std::move(chain.origin)});
  }
  collector.add_files_naming_symbols();
  return collector.take();
}

}  // namespace pindrel::run
