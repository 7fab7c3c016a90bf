#include "impact/imports/unimported_modules.hpp"

#include "impact/imports/module_seeds.hpp"
#include "impact/source/import_index.hpp"
#include "impact/source/support_files.hpp"
#include "impact/source/word_search.hpp"
#include "project/modpath.hpp"
#include "pysource/imports.hpp"
#include "pysource/pytest_plugins.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace pindrel::impact {
namespace {

// Whether a file other than `file` imports it by one of `names`.
Result<bool> imported_elsewhere(WalkState& state, const std::set<std::string>& names,
                                const std::filesystem::path& file) {
  for (const std::string& name : names) {
    auto importing = files_importing_module(state, name, file);
    if (!importing) return std::unexpected(std::move(importing.error()));
    if (std::ranges::any_of(*importing,
                            [&](std::size_t index) { return state.source_cache.python_files[index] != file; })) {
      return true;
    }
  }
  return false;
}

// The file's path read as a dotted name, without ".py", a package named by its directory: every
// name a `pytest_plugins` entry can import it by is a dotted tail of it.
std::string dotted_path(const std::filesystem::path& file) {
  std::string dotted = display_path(file.generic_string());
  dotted.resize(dotted.size() - std::string_view(".py").size());
  if (dotted == "__init__") return {};
  if (dotted.ends_with("/__init__")) dotted.resize(dotted.size() - std::string_view("/__init__").size());
  std::ranges::replace(dotted, '/', '.');
  return dotted;
}

constexpr std::string_view main_suffix = ".__main__";

// A file to search for, with the names it is imported by, the first name it was reached
// through, and whether it may run only as a program.
struct Candidate {
  std::set<std::string> names;
  std::string reached;
  bool program = false;
};

// The files of the seeds, the files the walk entered and the support modules holding a reached
// test, leaving out those pytest loads itself: test modules and conftest.py files.
std::map<std::filesystem::path, Candidate> files_to_search(const WalkState& state, std::span<const Seed> seeds) {
  std::map<std::filesystem::path, Candidate> files;
  const auto searched = [&](const std::filesystem::path& file) {
    if (!has_py_extension(file.native(), ExtensionCase::exact) || is_conftest(file.native())) return false;
    return !is_test_file(file, state.root(), state.pytest) || is_test_support_file(file, state.root(), state.pytest);
  };
  for (const Seed& seed : seeds) {
    if (!searched(seed.file)) continue;
    Candidate& candidate = files[seed.file];
    if (candidate.reached.empty()) candidate.reached = seed.name;
    if (seed.kind == SeedKind::module) candidate.names.insert(seed.name);
  }
  for (const auto& [file, entered] : state.entered_files) {
    if (!searched(file)) continue;
    Candidate& candidate = files[file];
    if (candidate.reached.empty()) candidate.reached = entered.reached;
    candidate.program = candidate.program || entered.program;
  }
  // A hook or test reached in a support module runs only where pytest loads the module.
  for (const auto& [key, test] : state.impacted_tests) {
    const std::filesystem::path file = test.file;
    if (test.kind != TestKind::test || !is_test_support_file(file, state.root(), state.pytest)) continue;
    Candidate& candidate = files[file];
    if (candidate.reached.empty()) candidate.reached = test.via.empty() ? test.origin : test.via.front();
  }
  return files;
}

}  // namespace

WalkOutcome seed_unimported_modules(WalkState& state, std::span<const Seed> seeds) {
  std::map<std::filesystem::path, Candidate> files = files_to_search(state, seeds);

  // The files searched for, with the words a test would name them by.
  struct Searched {
    const std::filesystem::path* file;
    std::optional<std::string> module;
    const std::string* reached;
    std::set<std::filesystem::path> mentioning;
    // A program other files import: its import lines in a test file do not start it.
    bool imported = false;
  };
  std::vector<Searched> searched;
  WordSet words;
  ByModuleName<std::vector<std::size_t>> plugin_names;  // each dotted tail of a file's path
  ByModuleName<std::vector<std::size_t>> module_words;  // the dotted names an import line may spell
  for (auto& [file, candidate] : files) {
    const std::optional<std::string>& module = walk_module_name(state, file);
    if (module) candidate.names.insert(*module);
    auto imported = imported_elsewhere(state, candidate.names, file);
    if (!imported) return WalkOutcome::stop(RunAllReason::index_failed, imported.error().render());
    if (*imported && !candidate.program) continue;
    const std::size_t id = searched.size();
    words.add(display_path(file.generic_string()), id);
    words.add(display_path(file.filename()), id);
    if (module) {
      words.add(*module, id);
      module_words[*module].push_back(id);
      // `python -m pkg` runs pkg/__main__.py.
      if (file.filename() == "__main__.py" && module->ends_with(main_suffix)) {
        const std::string package = module->substr(0, module->size() - main_suffix.size());
        words.add(package, id);
        module_words[package].push_back(id);
      }
    }
    const std::string dotted = dotted_path(file);
    for (std::size_t from = 0; from < dotted.size();) {
      plugin_names[dotted.substr(from)].push_back(id);
      const auto dot = dotted.find('.', from);
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
    searched.push_back({&file, module, &candidate.reached, {}, *imported});
  }
  if (searched.empty()) return WalkOutcome::completed();

  // One read of each test file and conftest.py serves every module's words.
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> last_named_in(searched.size(), none);
  const std::vector<std::filesystem::path>& python_files = state.source_cache.python_files;
  for (std::size_t index = 0; index < python_files.size(); ++index) {
    const std::filesystem::path& test = python_files[index];
    if (!is_test_file(test, state.root(), state.pytest) && !is_conftest(test.native())) continue;
    const auto named = [&](std::size_t id) {
      if (last_named_in[id] == index || test == *searched[id].file) return;
      last_named_in[id] = index;
      searched[id].mentioning.insert(test);
    };
    auto scanned = scan_source(state.source_cache, test, [&](std::string_view text) {
      // An imported program is named by a test file that spells it more often than its import
      // lines do: `"-m", "pkg.cli"` beside `from pkg.cli import build_parser`.
      std::map<std::size_t, std::ptrdiff_t> outside_imports;
      words.search(text, [&](std::size_t id) {
        if (searched[id].imported) {
          ++outside_imports[id];
        } else {
          named(id);
        }
      });
      if (!outside_imports.empty()) {
        const auto spelled = [&](std::string_view dotted) {
          for (std::size_t end = 0; end != std::string_view::npos;) {
            end = dotted.find('.', end + 1);
            const auto found = module_words.find(dotted.substr(0, end));
            if (found == module_words.end()) continue;
            for (const std::size_t id : found->second) {
              if (const auto at = outside_imports.find(id); at != outside_imports.end()) --at->second;
            }
          }
        };
        pysource::for_each_import(text, [&](const pysource::ImportStatement& statement) {
          if (statement.form == pysource::ImportForm::from) {
            if (statement.level == 0) spelled(statement.source);
            return;
          }
          for (const std::string& name : statement.names) spelled(name);
        });
        for (const auto& [id, count] : outside_imports) {
          if (count > 0) named(id);
        }
      }
      // A plugin named there is loaded for the test files under it.
      for (const std::string& entry : pysource::pytest_plugins_entries(text)) {
        const auto found = plugin_names.find(entry);
        if (found == plugin_names.end()) continue;
        for (const std::size_t id : found->second) named(id);
      }
    });
    if (!scanned) return WalkOutcome::stop(RunAllReason::index_failed, scanned.error().render());
  }
  for (const Searched& module : searched) {
    // A module no test names leads nowhere, and is not entered.
    if (module.mentioning.empty()) continue;
    std::string_view reached = *module.reached;
    if (module.module) {
      mark_visited(state, *module.module, reached);
      reached = *module.module;
    }
    for (const std::filesystem::path& test : module.mentioning) {
      record_impacted_test(state, test, std::nullopt, TestKind::test, reached);
    }
  }
  return WalkOutcome::completed();
}

}  // namespace pindrel::impact
