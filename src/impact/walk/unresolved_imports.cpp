/*
 * For a top-level symbol whose own references reached nothing, searches the files that import its
 * module for its name as a whole word, and follows the hits as its sites. A queue of modules
 * widens the search to the importers of each module that re-exports the name. When the hits pass
 * `max_word_hits`, select_importers takes every searched importer whole instead.
 */
#include "impact/walk/unresolved_imports.hpp"

#include "impact/imports/module_seeds.hpp"
#include "impact/source/enclosing_scope.hpp"
#include "impact/source/word_search.hpp"
#include "impact/walk/follow.hpp"
#include "project/modpath.hpp"

#include <deque>
#include <iterator>
#include <set>

namespace pindrel::impact {
namespace {

// Too many hits to follow: each importer is taken whole.
WalkOutcome select_importers(WalkState& state, const FrontierSymbol& symbol, std::span<const std::size_t> importers) {
  // Importers that are test files are recorded whole; each other importer with a module name is
  // marked as reached through the symbol, and all are seeded together as import-time changes.
  std::vector<ImportTimeModule> modules;
  for (const std::size_t index : importers) {
    const std::filesystem::path& file = state.source_cache.python_files[index];
    if (is_test_file(file, state.root(), state.pytest)) {
      record_impacted_test(state, file, std::nullopt, TestKind::test, symbol.name);
      continue;
    }
    const std::optional<std::string>& module = walk_module_name(state, file);
    if (!module) continue;
    mark_visited(state, *module, symbol.name);
    modules.push_back({*module, file});
  }
  return seed_import_time_changes(state, modules);
}

}  // namespace

WalkOutcome follow_unresolved_imports(WalkState& state, const FrontierSymbol& symbol, const FrontierSymbol& target,
                                      std::vector<FrontierSymbol>& next) {
  if (target.qualname.find('.') != std::string::npos || is_test_file(target.file, state.root(), state.pytest)) {
    return WalkOutcome::completed();
  }
  const std::optional<std::string>& own_module = walk_module_name(state, target.file);
  if (!own_module) return WalkOutcome::completed();

  std::vector<ReferenceSite> hits;
  std::vector<std::size_t> importers;
  std::set<std::size_t> searched;
  // `exporting` lets each module name be queued only once, so modules that re-export each other
  // cannot loop the search.
  std::set<std::string> exporting = {*own_module};
  std::deque<ImportTimeModule> pending = {{*own_module, target.file}};
  // A round can push the count past the limit; the loop then ends and the overflow path below
  // takes over.
  while (!pending.empty() && hits.size() <= max_word_hits) {
    const ImportTimeModule module = std::move(pending.front());
    pending.pop_front();
    auto files = files_importing_module(state, module.name, module.file);
    if (!files) return WalkOutcome::stop(RunAllReason::index_failed, files.error().render());
    std::vector<std::size_t> fresh;
    for (const std::size_t index : *files) {
      // `searched` makes a file that imports several exporting modules get searched once; the
      // target's own file is never searched.
      if (state.source_cache.python_files[index] != target.file && searched.insert(index).second) {
        fresh.push_back(index);
      }
    }
    auto found = grep_word_in_files(state.source_cache, fresh, target.qualname);
    if (!found) return WalkOutcome::stop(RunAllReason::index_failed, found.error().render());
    for (const ReferenceSite& hit : *found) {
      if (is_test_file(hit.file, state.root(), state.pytest)) continue;
      auto scope = enclosing_definition_at(state.source_cache, hit.file, hit.line);
      if (!scope) return WalkOutcome::stop(RunAllReason::index_failed, scope.error().render());
      // Only a hit at module import scope counts as a re-export; test-file hits are still kept in
      // `hits` but never widen the search.
      if (!std::holds_alternative<ImportScope>(*scope)) continue;
      const std::optional<std::string>& module_name = walk_module_name(state, hit.file);
      if (module_name && exporting.insert(*module_name).second) pending.push_back({*module_name, hit.file});
    }
    std::ranges::move(*found, std::back_inserter(hits));
    std::ranges::move(fresh, std::back_inserter(importers));
  }
  // `importers` holds every searched file, with or without a hit.
  if (hits.size() > max_word_hits) return select_importers(state, symbol, importers);
  if (symbol.name == target.name) {
    return follow_references(state, symbol, DefinitionSite{target.file, target.line}, hits, next);
  }
  // Here `symbol` is a method of the class `target`, so the hits name its class.
  return follow_class_references(state, symbol, target, hits, next);
}

}  // namespace pindrel::impact
