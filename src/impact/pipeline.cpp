/*
 * Turns a set of changes into an impact report. `compute_impact` settles the walk limits first, so
 * the deadline covers everything that follows, then takes the changes either from a replayed
 * report or from git. It returns an early `run_all` for undecodable paths, early reasons, a
 * missing tool or a failed listing, and otherwise hands off to `walk_impact`. `walk_impact` builds
 * one `SourceCache` and one `WalkState` over it and derives the seeds. It then runs the reference
 * walk, the unimported-module search and the test-code pass in that order, each only while the
 * previous one completed, and reads the verdict, tests and counters out of the shared state.
 */
#include "impact/pipeline.hpp"

#include "changed/changed_symbols_json.hpp"
#include "changed/symbols_from_diff.hpp"
#include "impact/imports/linked_modules.hpp"
#include "impact/imports/unimported_modules.hpp"
#include "impact/walk/test_support.hpp"
#include "impact/walk/walk.hpp"
#include "project/git.hpp"
#include "qlo/client.hpp"
#include "util/file_read.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <ratio>
#include <set>
#include <span>
#include <string_view>
#include <utility>

namespace pindrel::impact {
namespace {

// Deadline arithmetic is done in this wider type, so a tick count plus a converted budget cannot
// wrap.
__extension__ using i128 = __int128;

// Each default applies only when neither the flag nor the configuration gives a value.
constexpr std::uint64_t default_budget_ms = 30000;
constexpr std::uint64_t default_max_symbols = 500;
constexpr std::uint32_t default_max_depth = 10;
// A run whose whole suite takes no longer than this gains nothing from a selection.
constexpr std::uint64_t fast_suite_ms = 2000;

// Read and parse failures are returned as errors with the path as context, not turned into a
// `run_all` verdict.
Result<changed::ChangedSymbols> read_replayed_changes(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("cannot read --changed " + display_path(path)));
  auto changes = changed::parse_changed_symbols(*text);
  if (!changes) {
    return std::unexpected(
        std::move(changes.error()).context("cannot parse " + display_path(path) + " as a changed-symbols report"));
  }
  return changes;
}

// The changes of the working tree against the merge-base, with the untracked files they used.
Result<std::pair<changed::WorkingTreeChanges, std::vector<std::string>>> working_tree_changes(
    const Workspace& workspace, const std::optional<std::string>& base, const PytestSettings& pytest) {
  // The untracked files are listed once and passed both to the diff and, through `compute_impact`,
  // to the later repository listing.
  auto untracked = list_untracked_files(workspace.git);
  if (!untracked) return std::unexpected(std::move(untracked.error()));
  auto refs = resolve_merge_base(workspace.git, base);
  if (!refs) return std::unexpected(std::move(refs.error()));
  auto changes =
      changed::changed_symbols_from_diff(workspace.git, workspace.root, workspace.config, *refs, *untracked, pytest);
  if (!changes) return std::unexpected(std::move(changes.error()));
  return std::make_pair(std::move(*changes), std::move(*untracked));
}

// The paths of a replayed report that hold U+FFFD: the report was written with an undecodable
// path replaced, and names no file that can be read back.
std::vector<std::string> replaced_paths(const changed::ChangedSymbols& changes) {
  // These are the three UTF-8 bytes of U+FFFD; collecting into a set returns each matching path
  // once, sorted.
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::set<std::string> found;
  const auto check = [&](const std::string& path) {
    if (path.find(replacement) != std::string::npos) found.insert(path);
  };
  for (const auto& symbol : changes.changed_symbols) check(symbol.file);
  for (const auto& symbol : changes.ignored_symbols) check(symbol.file);
  for (const auto& module : changes.module_level_changes) check(module.file);
  for (const auto& path : changes.non_python_changes) check(path);
  for (const auto& path : changes.test_files_changed) check(path);
  return {found.begin(), found.end()};
}

// A path that is not UTF-8 is known to the report only with replacement characters, which
// name no file: nothing about it can be judged.
std::vector<std::string> undecodable_path_errors(std::span<const std::string> paths) {
  std::vector<std::string> errors;
  errors.reserve(paths.size());
  for (const std::string& path : paths) errors.push_back("changed path " + debug_quoted(path) + " is not valid UTF-8");
  return errors;
}

// The checks run in a fixed order. With `suite_ms` 1500 and a changed symbol, the result is
// `fast_suite`; with the same suite but only test files changed, nothing is walked from symbols,
// so the result is `nullopt`.
std::optional<RunAllReason> early_reason(const changed::ChangedSymbols& changes, const Config& config,
                                         FastSuiteCheck check_fast_suite) {
  if (!changes.non_python_changes.empty()) return RunAllReason::non_python_changes;
  if (!changes.errors.empty()) return RunAllReason::parse_errors;
  const bool something_to_walk = !changes.changed_symbols.empty() || !changes.module_level_changes.empty();
  if (check_fast_suite == FastSuiteCheck::on && config.suite_ms && *config.suite_ms <= fast_suite_ms &&
      something_to_walk) {
    return RunAllReason::fast_suite;
  }
  return std::nullopt;
}

// For "pkg.mod:Cls.meth" this yields "Cls.meth"; callers pass only symbols that contain a colon.
std::string_view after_first_colon(std::string_view symbol) { return symbol.substr(symbol.find(':') + 1); }

// A report that carries over what the changes say besides the symbols.
ImpactReport report_of_changes(const changed::ChangedSymbols& changes) {
  ImpactReport report;
  report.base = changes.base;
  report.merge_base = changes.merge_base;
  report.test_files_changed = changes.test_files_changed;
  report.ignored_paths = changes.ignored_paths;
  return report;
}

// A clock that reads earlier at the end gives 0 rather than a negative span.
u128 whole_milliseconds(Clock::Instant from, Clock::Instant to) {
  if (to <= from) return 0;
  return static_cast<u128>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

// Each limit takes the flag first, then the config, then the default. With a nanosecond clock,
// `Ticks` is 1000000/1, so a 30000 ms budget adds 30000000000 ticks to `start`.
WalkLimits settle_walk_limits(const BudgetFlags& budgets, const Config& config, Clock::Instant start) {
  WalkLimits limits;
  limits.max_symbols = budgets.max_symbols.value_or(config.max_symbols.value_or(default_max_symbols));
  limits.max_depth = budgets.max_depth.value_or(config.max_depth.value_or(default_max_depth));
  const std::uint64_t budget_ms = budgets.budget_ms.value_or(config.budget_ms.value_or(default_budget_ms));
  // A budget of 0 returns the limits with no deadline set, so the walk is bounded only by symbols
  // and depth.
  if (budget_ms == 0) return limits;
  // In 128 bits neither sum can overflow; a deadline beyond the clock's range is none at all.
  using Ticks = std::ratio_divide<std::milli, Clock::Instant::period>;
  const i128 deadline =
      static_cast<i128>(start.time_since_epoch().count()) + static_cast<i128>(budget_ms) * Ticks::num / Ticks::den;
  // If the sum exceeds the largest tick count the clock can hold, the limits are returned with no
  // deadline.
  if (deadline > static_cast<i128>(std::numeric_limits<Clock::Instant::rep>::max())) return limits;
  limits.deadline = Clock::Instant(Clock::Instant::duration(static_cast<Clock::Instant::rep>(deadline)));
  return limits;
}

Result<std::vector<Seed>> seeds_from_changes(SourceCache& cache, const changed::ChangedSymbols& changes) {
  std::vector<Seed> seeds;
  for (const changed::SymbolChange& change : changes.changed_symbols) {
    // A symbol with no module prefix cannot be looked up by name, so it seeds nothing.
    if (change.symbol.find(':') == std::string::npos) continue;
    const SeedKind kind = change.change == changed::ChangeKind::deleted ? SeedKind::deleted : SeedKind::changed;
    seeds.push_back(
        {{change.symbol, std::string(after_first_colon(change.symbol)), change.file, change.line, change.column},
         kind});
  }
  for (const changed::ModuleChange& change : changes.module_level_changes) {
    // The module seed has no position, so line and column are 0.
    seeds.push_back({{change.module, change.module, change.file, 0, 0}, SeedKind::module});
    // Top-level code runs at import, so every function and class at the top may have changed.
    auto source = read_source_cached(cache, change.file);
    if (!source) return std::unexpected(std::move(source.error()));
    // A source that reads back empty yields no outline; the module seed stays but no top-level
    // definitions are added.
    const pysource::SharedOutline outline = *source ? cached_outline(**source) : nullptr;
    if (outline == nullptr) continue;
    for (const pysource::Definition& definition : outline->definitions) {
      // A dotted qualname is nested inside a class or function, so only names without a dot become
      // seeds.
      if (definition.qualname.find('.') != std::string::npos) continue;
      seeds.push_back({{change.module + ":" + definition.qualname, definition.qualname, change.file, definition.line,
                        definition.column},
                       SeedKind::changed});
    }
  }
  // A changed test file breaks what imports it; the test-file rule kept it out of the symbols.
  std::ranges::move(test_file_seeds(cache.root, changes.test_files_changed), std::back_inserter(seeds));
  add_linked_module_seeds(cache, seeds);
  // The stable sort keeps push order within equal names, so `unique` keeps the first one pushed.
  // If "m:f" is both a deleted symbol and a top-level definition of a changed module, the deleted
  // seed wins.
  std::ranges::stable_sort(seeds, {}, &Seed::name);
  const auto repeats = std::ranges::unique(seeds, {}, &Seed::name);
  seeds.erase(repeats.begin(), repeats.end());
  return seeds;
}

ImpactResult walk_impact(const std::filesystem::path& root, const Config& config, changed::ChangedSymbols changes,
                         std::vector<std::string> repository_files, const WalkLimits& limits,
                         ReferenceSource& references, const Clock& clock, const PytestSettings& pytest) {
  // The cache is built over the listed files, and only those files can be read or found importing.
  SourceCache cache = new_source_cache(root, repository_files);
  cache.pytest = pytest;
  ImpactResult result{{}, std::move(repository_files), std::move(changes), std::nullopt, {}};
  // A seed read error stops before any walk; the result keeps `cache` absent and `visited` empty.
  auto seeds = seeds_from_changes(cache, result.changes);
  if (!seeds) {
    result.impact_report = run_all_report(result.changes, RunAllReason::index_failed, {seeds.error().render()});
    return result;
  }

  WalkState state(references, cache, config, limits, clock);
  state.pytest = pytest;
  const Clock::Instant walk_start = clock.now();
  // The stages must run in this order: `seed_unimported_modules` reads the files the walk entered
  // and the tests it recorded, and `reach_through_test_code` runs over what both found.
  WalkOutcome outcome = walk_references(state, *seeds);
  if (outcome.is_completed()) outcome = seed_unimported_modules(state, *seeds);
  if (outcome.is_completed()) outcome = reach_through_test_code(state);
  // Listed paths that are not UTF-8 turn an otherwise completed walk into `index_failed`, with one
  // error per path.
  if (outcome.is_completed() && !state.undecodable_paths.empty()) {
    outcome = WalkOutcome::stop(RunAllReason::index_failed);
    for (const std::string& path : state.undecodable_paths) {
      state.errors.push_back("listed path " + debug_quoted(path) + " is not valid UTF-8");
    }
  }

  ImpactReport& report = result.impact_report;
  report = report_of_changes(result.changes);
  // A stop reason takes precedence over decorator dispatch; in both cases the tests found so far
  // are still reported.
  if (outcome.stopped) {
    report.verdict = Verdict::run_all;
    report.reason = outcome.stopped;
    if (outcome.message) state.errors.push_back(std::move(*outcome.message));
  } else if (state.decorator_dispatch) {
    report.verdict = Verdict::run_all;
    report.reason = RunAllReason::decorator_dispatch;
  }
  std::vector<ImpactedTest> tests;
  tests.reserve(state.impacted_tests.size());
  // The tests are moved out of the state's map, leaving its entries moved-from, which is harmless
  // because the state is not read again for them.
  for (auto& [key, test] : state.impacted_tests) tests.push_back(std::move(test));
  report.impacted_tests = dedup_impacted_tests(std::move(tests));
  for (auto& [symbol, ignored] : state.ignored_symbols) report.ignored_symbols.push_back(std::move(ignored));
  // The duration counts from the walk's start, while the deadline counts from the start of
  // `compute_impact`.
  const u128 duration_ms = whole_milliseconds(walk_start, clock.now());
  report.stats = {seeds->size(), state.visited.size(), state.max_depth_reached, state.qlo_calls, duration_ms};
  report.errors = std::move(state.errors);
  // The cache is moved into the result only after the walk, so it holds the versions the walk
  // read.
  result.cache = std::move(cache);
  result.visited = std::move(state.visited);
  return result;
}

Result<ImpactResult> compute_impact(const Workspace& workspace, const Environment& env,
                                    const std::optional<std::string>& base,
                                    const std::optional<std::filesystem::path>& changed, const BudgetFlags& budgets,
                                    FastSuiteCheck check_fast_suite, const Clock& clock, const PytestSettings& pytest) {
  // The deadline counts from here, so git and the outlines spend the budget too.
  const WalkLimits limits = settle_walk_limits(budgets, workspace.config, clock.now());

  changed::ChangedSymbols changes;
  std::vector<std::string> undecodable_paths;
  std::optional<std::vector<std::string>> untracked;  // reused for the listing when git gave the changes
  // A replayed report has no git listing to reuse, so `untracked` stays empty and its U+FFFD paths
  // count as undecodable.
  if (changed) {
    auto replayed = read_replayed_changes(*changed);
    if (!replayed) return std::unexpected(std::move(replayed.error()));
    changes = std::move(*replayed);
    undecodable_paths = replaced_paths(changes);
  } else {
    auto computed = working_tree_changes(workspace, base, pytest);
    if (!computed) return std::unexpected(std::move(computed.error()));
    changes = std::move(computed->first.report);
    undecodable_paths = std::move(computed->first.undecodable_paths);
    untracked = std::move(computed->second);
  }

  // Each use of `decided` is a return, so moving `changes` into it happens at most once.
  auto decided = [&](RunAllReason reason, std::vector<std::string> errors) {
    ImpactReport report = run_all_report(changes, reason, std::move(errors));
    return ImpactResult{std::move(report), std::nullopt, std::move(changes), std::nullopt, {}};
  };
  // Undecodable paths are checked before early reasons, so they are reported as `index_failed`
  // even when other files changed.
  if (!undecodable_paths.empty()) {
    return decided(RunAllReason::index_failed, undecodable_path_errors(undecodable_paths));
  }
  if (auto reason = early_reason(changes, workspace.config, check_fast_suite)) return decided(*reason, {});
  // The tool is looked for even when there is nothing to walk, before any listing.
  auto client = resolve_qlo(workspace.root, env);
  // The tool is resolved before the listing, so a missing tool is reported even when the listing
  // would also fail.
  if (!client) return decided(RunAllReason::qlo_unavailable, {client.error().render()});
  // When git supplied the changes, the untracked list gathered there is reused here instead of
  // being listed again.
  auto files = list_repository_files(workspace.git, std::move(untracked));
  if (!files) return decided(RunAllReason::index_failed, {files.error().render()});

  // The reference source gets the same deadline as the walk, so its calls stop spending past it.
  QloReferenceSource references(std::move(*client), workspace.root, limits.deadline);
  return walk_impact(workspace.root, workspace.config, std::move(changes), std::move(*files), limits, references, clock,
                     pytest);
}

// Shared by every early exit and by a failed seeding, so all `run_all` reports carry the same base
// and paths.
ImpactReport run_all_report(const changed::ChangedSymbols& changes, RunAllReason reason,
                            std::vector<std::string> errors) {
  ImpactReport report = report_of_changes(changes);
  report.verdict = Verdict::run_all;
  report.reason = reason;
  report.errors = std::move(errors);
  return report;
}

// For [a.py::t1, a.py, b.py::t2] this returns [a.py, b.py::t2]: the whole-file entry covers t1,
// and `erase_if` keeps the order of the survivors.
std::vector<ImpactedTest> dedup_impacted_tests(std::vector<ImpactedTest> tests) {
  std::set<std::string, std::less<>> whole_files;
  for (const ImpactedTest& test : tests) {
    if (!test.symbol) whole_files.insert(test.file);
  }
  // With no whole-file entry there is nothing to drop, so the input is returned as is.
  if (whole_files.empty()) return tests;
  std::erase_if(tests, [&](const ImpactedTest& test) { return test.symbol && whole_files.contains(test.file); });
  return tests;
}

}  // namespace pindrel::impact
