/*
 * Updates and reads a WalkState in place: each visited name keeps the seed it came from and the
 * name that reached it, which reach_chain walks back to explain a recorded test. Module names and
 * the import index are built on first need and kept in the state for the rest of the walk.
 */
#include "impact/state/walk_state.hpp"

#include "project/modpath.hpp"
#include "util/utf8.hpp"

namespace pindrel::impact {

bool mark_visited(WalkState& state, std::string_view name, std::string_view parent) {
  if (state.visited.contains(std::string(name))) return false;
  const auto parent_entry = state.visited.find(std::string(parent));
  // A name reached from a visited parent inherits its origin, and a parent not in visited is its
  // own origin: with a{origin s}, marking b through a gives b{origin s, parent a}.
  std::string origin = parent_entry != state.visited.end() ? parent_entry->second.origin : std::string(parent);
  state.visited.emplace(std::string(name), VisitedEntry{std::move(origin), std::string(parent)});
  return true;
}

std::string reported_path(WalkState& state, const std::filesystem::path& file) {
  // An undecodable name is noted, but its display text is still returned.
  if (!is_valid_utf8(file.native())) state.undecodable_paths.insert(file.native());
  return display_path(file);
}

void note_entered_file(WalkState& state, const std::filesystem::path& file, std::string_view reached,
                       AsProgram program) {
  const auto [entry, added] = state.entered_files.try_emplace(file);
  // The first name a file was entered through stays, and program, once set, stays set.
  if (added) entry->second.reached = reached;
  entry->second.program = entry->second.program || program == AsProgram::yes;
}

void record_impacted_test(WalkState& state, const std::filesystem::path& file, std::optional<std::string> symbol,
                          TestKind kind, std::string_view reached) {
  ImpactedTestKey key{reported_path(state, file), std::move(symbol)};
  if (state.impacted_tests.contains(key)) return;

  // The chain is built only for a new key, so the first record's reach explains the test.
  ReachChain chain = reach_chain(state.visited, reached);
  ImpactedTest test{key.first, key.second, std::move(chain.via), std::move(chain.origin), kind};
  state.impacted_tests.emplace(std::move(key), std::move(test));
}

ReachChain reach_chain(const std::map<std::string, VisitedEntry>& visited, std::string_view reached) {
  const auto reached_entry = visited.find(std::string(reached));
  ReachChain chain{{}, reached_entry != visited.end() ? reached_entry->second.origin : std::string(reached)};
  // A parent is always entered before its child, so the chain ends; the bound only guards.
  std::string current(reached);
  // With s reaching a and a reaching b, the chain of b is via [b, a] with origin s.
  while (current != chain.origin && chain.via.size() <= visited.size()) {
    chain.via.push_back(current);
    const auto entry = visited.find(current);
    if (entry == visited.end() || !entry->second.parent) break;
    current = *entry->second.parent;
  }
  return chain;
}

const std::optional<std::string>& walk_module_name(WalkState& state, const std::filesystem::path& file) {
  auto found = state.module_names.find(file);
  if (found == state.module_names.end()) {
    const InitFileProbe probe = remembering_init_file_probe(state.root(), state.init_files);
    // A module name of none is kept too; the returned reference stays valid, as the map's elements
    // do not move on rehash.
    found = state.module_names.emplace(file, module_name_for_path(file, probe)).first;
  }
  return found->second;
}

Result<const ImportIndex*> walk_import_index(WalkState& state) {
  if (!state.import_index) {
    auto index = index_import_lines(
        state.source_cache, [&state](const std::filesystem::path& file) { return walk_module_name(state, file); });
    // On failure nothing is kept, so a later call builds the index again.
    if (!index) return std::unexpected(std::move(index.error()));
    state.import_index = std::move(*index);
  }
  return &*state.import_index;
}

WalkOutcome failed_query_stop(const WalkState& state, const Error& error) {
  if (state.limits.deadline && state.clock.now() >= *state.limits.deadline)
    return WalkOutcome::stop(RunAllReason::budget);
  return WalkOutcome::stop(RunAllReason::refs_failed, error.render());
}

std::vector<SymbolQuery> symbol_queries(std::span<const FrontierSymbol> symbols) {
  std::vector<SymbolQuery> queries;
  queries.reserve(symbols.size());
  for (const FrontierSymbol& symbol : symbols)
    queries.push_back({symbol.name, symbol.file, symbol.line, symbol.column});
  return queries;
}

}  // namespace pindrel::impact
