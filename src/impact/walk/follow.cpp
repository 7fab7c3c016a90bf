/*
 * Classifies each site that references a walked symbol and decides what the walk reaches from it.
 * follow_references first describes the symbol as a WalkedName: the methods it carries, whether it
 * is an instance, and whether reading it, its attributes or constructing it runs code.
 * follow_sites then sends each site either to the test-file branch or to the outside-test-files
 * branch, depending on the enclosing scope. The test-file branch records impacted tests or queues
 * helpers. The other branch queues enclosing definitions and aliases, or seeds a module change for
 * code run at import. All results go into the shared WalkState (visited names, reaching_sites,
 * ignored_symbols, test_helpers, errors) and into `next`. A failed source read or index lookup
 * stops the walk with index_failed.
 */
#include "impact/walk/follow.hpp"

#include "changed/symbols_from_diff.hpp"
#include "impact/imports/module_seeds.hpp"
#include "impact/rules/decorator_rules.hpp"
#include "impact/rules/framework_names.hpp"
#include "impact/source/enclosing_scope.hpp"
#include "impact/source/test_classes.hpp"
#include "impact/walk/class_nature.hpp"
#include "impact/walk/import_time.hpp"
#include "project/modpath.hpp"
#include "pysource/enclosing.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <array>

namespace pindrel::impact {
namespace {

// The names under which a class's methods run when one of its attributes is read or written.
constexpr std::array<std::string_view, 7> attribute_hooks = {
    "__get__", "__set__", "__delete__", "__getattr__", "__getattribute__", "__setattr__", "__delattr__"};
// Transparent decorators that make a descriptor whose reading runs the function.
constexpr std::array<std::string_view, 7> descriptor_decorators = {
    "property", "cached_property", "setter", "getter", "deleter", "cache_readonly", "abstractproperty"};

// A decorator counts only when its whole name is "fixture" or it ends in ".fixture". For example,
// "pytest.fixture" matches, while "myfixture" does not.
bool is_fixture(const std::vector<std::string>& decorator_names) {
  return std::ranges::any_of(decorator_names,
                             [](const std::string& name) { return name == "fixture" || name.ends_with(".fixture"); });
}

// Pushes onto `next` only when mark_visited accepts the name, so a name it refuses is never queued
// again. The return value tells whether the push happened.
bool queue(WalkState& state, std::string name, std::string qualname, const std::filesystem::path& file,
           std::uint32_t line, std::uint32_t column, std::string_view reached, std::vector<FrontierSymbol>& next) {
  if (!mark_visited(state, name, reached)) return false;
  next.push_back({std::move(name), std::move(qualname), file, line, column});
  return true;
}

// Whether `qualname` is a member of a class of the test file that pytest is not known to collect.
bool in_uncertain_class(WalkState& state, const std::filesystem::path& file, std::string_view qualname) {
  // Takes the prefix before the last dot as the class: for "A.B.test_x" the class is "A.B" and its
  // last part is "B". A module-level name, or a prefix that is not a class of the test file, gives
  // false.
  const auto dot = qualname.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view enclosing = qualname.substr(0, dot);
  const ClassFacts* facts = test_file_classes(state.source_cache, file).find(enclosing);
  return facts != nullptr && collects_class(*facts, last_name_part(enclosing), state.pytest) != Collected::yes;
}

void follow_into_test_file(WalkState& state, const FrontierSymbol& symbol, const ReferenceSite& site,
                           const EnclosingScope& scope, std::vector<FrontierSymbol>& next) {
  // Import lines of a test file reach nothing and are not counted as reaching sites.
  if (std::holds_alternative<ImportScope>(scope)) return;
  ++state.reaching_sites;
  const auto* definition = std::get_if<InDefinition>(&scope);
  // Code that runs at import (a class body, a decorator, a default) fails the whole module when
  // it breaks, whichever of its tests is asked for.
  if (definition == nullptr || definition->at_import || !walk_module_name(state, site.file)) {
    // A null test name records the whole test file. This happens for module-level code, code run
    // at import, or a file with no module name.
    record_impacted_test(state, site.file, std::nullopt, TestKind::test, symbol.name);
    return;
  }
  const std::string& module = *walk_module_name(state, site.file);
  // For example, module "tests.test_a" and qualname "TestX.check" give "tests.test_a:TestX.check".
  std::string test_name = module + ":" + definition->qualname;
  const std::string_view last = last_name_part(definition->qualname);
  const bool test_like = last.starts_with("Test") || is_framework_called_method(last);
  const bool fixture = is_fixture(definition->decorator_names);
  // A fixture is recorded as a fixture even inside an uncertain class. A test-like name is
  // recorded as a test only when its class is known to be collected, or when it has no class at
  // all.
  if (fixture || (test_like && !in_uncertain_class(state, site.file, definition->qualname))) {
    record_impacted_test(state, site.file, std::move(test_name), fixture ? TestKind::fixture : TestKind::test,
                         symbol.name);
    return;
  }
  // A test-like method of a class pytest may not collect (a dataclass, a NamedTuple, a subclass
  // of a library's class) is also a helper, whose users the next level finds.
  if (test_like) record_impacted_test(state, site.file, test_name, TestKind::test, symbol.name);
  // A helper of the test file: the tests that use it are found at the next level.
  if (queue(state, std::move(test_name), definition->qualname, site.file, definition->line, definition->column,
            symbol.name, next)) {
    // Listed as a helper only when queue really pushed it, so the new entry is next.back(). A
    // helper already visited is not listed twice.
    state.test_helpers.push_back(next.back());
  }
}

// An import line outside test files: what it imports (the symbol's own name or its class's)
// is re-exported only under an alias, which carries the class's inherited method along.
Result<void> follow_import_alias(WalkState& state, const FrontierSymbol& symbol, const WalkedName& walked,
                                 const ReferenceSite& site, std::vector<FrontierSymbol>& next) {
  // A read error is passed to the caller. A missing source or outline just means there is no alias
  // to follow.
  auto source = read_source_cached(state.source_cache, site.file);
  if (!source) return std::unexpected(std::move(source.error()));
  if (*source == nullptr) return {};
  const pysource::SharedOutline outline = cached_outline(**source);
  if (outline == nullptr) return {};
  // Only an alias on the site's own line that imports exactly the walked name counts. An import
  // without "as" queues nothing here.
  const auto alias = std::ranges::find_if(outline->aliased_imports, [&](const pysource::ImportAlias& candidate) {
    return candidate.line == site.line && candidate.imported_name == walked.name;
  });
  if (alias == outline->aliased_imports.end()) return {};
  const std::optional<std::string>& module = walk_module_name(state, site.file);
  if (!module) return {};
  ++state.reaching_sites;
  // The alias is queued as "module:alias". It carries the same methods, and it holds an instance
  // when the walked symbol is one.
  queue_carrier(state, *module + ":" + alias->alias_name, alias->alias_name, site.file, site.line, alias->column,
                walked.carried, walked.instance ? Holds::instance : Holds::class_, symbol.name, next);
  return {};
}

enum class ImportTimeSite {
  runs,      // the module runs the symbol when it is imported
  names,     // it only names it there: followed as an ordinary reference
  own_name,  // the symbol's own definition line, reached through an alias: nothing to follow
};

// What a site in code run at import does with the walked symbol; one that does not run it is
// followed for what it hands the symbol on to.
Result<ImportTimeSite> judge_site(WalkState& state, const FrontierSymbol& symbol, const WalkedName& walked,
                                  const ReferenceSite& site, std::vector<FrontierSymbol>& next) {
  auto source = read_source_cached(state.source_cache, site.file);
  if (!source) return std::unexpected(std::move(source.error()));
  // When there is no source or outline, the site is treated as running the symbol, so the caller
  // seeds the whole module's change.
  if (*source == nullptr) return ImportTimeSite::runs;
  const pysource::SharedOutline outline = cached_outline(**source);
  if (outline == nullptr) return ImportTimeSite::runs;
  // Looks up the class defined at that exact line and column. When none is found, a default
  // ClassNature stands in.
  const ClassAt class_at = [&](std::uint32_t line, std::uint32_t column) {
    const auto klass = std::ranges::find_if(outline->definitions, [&](const pysource::Definition& definition) {
      return definition.line == line && definition.column == column;
    });
    return klass == outline->definitions.end() ? ClassNature{} : class_nature(state, site.file, *outline, *klass);
  };
  const SiteJudgement judgement = judge_import_time_site(*outline, site.line, walked, class_at);
  // judge_import_time_site clears at_import only when the name has uses on that line and none of
  // them runs the walked code.
  if (judgement.at_import) return ImportTimeSite::runs;
  // The uses are non-empty here, so own_name requires every use on the line to be the name's own
  // definition.
  const bool own_name = std::ranges::all_of(
      judgement.uses, [](const pysource::NameUse* use) { return use->kind == pysource::NameUseKind::own_name; });
  if (own_name) return ImportTimeSite::own_name;
  // Queues the subclasses and bound names that these non-running uses hand the symbol to.
  follow_unrun_uses(state, *outline, site.file, judgement, walked, symbol.name, next);
  return ImportTimeSite::names;
}

WalkOutcome follow_outside_test_files(WalkState& state, const FrontierSymbol& symbol, const WalkedName& walked,
                                      const ReferenceSite& site, const EnclosingScope& scope,
                                      std::vector<FrontierSymbol>& next) {
  if (const auto* definition = std::get_if<InDefinition>(&scope)) {
    const std::optional<std::string>& module = walk_module_name(state, site.file);
    // A file without a module name yields no qualified name, so nothing is followed from it.
    if (!module) return WalkOutcome::completed();
    std::string name = *module + ":" + definition->qualname;
    // A definition whose decorators match an ignore-decorators entry counts as reached but is not
    // queued. Only the first entry recorded for a name is kept.
    if (auto entry = ignoring_entry_for(definition->decorator_names, state.config.ignore_decorators)) {
      ++state.reaching_sites;
      if (!state.ignored_symbols.contains(name)) {
        IgnoredSymbol ignored{name, reported_path(state, site.file), std::move(*entry)};
        state.ignored_symbols.emplace(std::move(name), std::move(ignored));
      }
      return WalkOutcome::completed();
    }
    bool at_import = definition->at_import;
    if (at_import) {
      auto judged = judge_site(state, symbol, walked, site, next);
      if (!judged) return WalkOutcome::stop(RunAllReason::index_failed, judged.error().render());
      if (*judged == ImportTimeSite::own_name) return WalkOutcome::completed();
      // A site that only names the symbol at import falls through and is queued as an ordinary
      // reference.
      at_import = *judged == ImportTimeSite::runs;
    }
    ++state.reaching_sites;
    queue(state, std::move(name), definition->qualname, site.file, definition->line, definition->column, symbol.name,
          next);
    if (!at_import) return WalkOutcome::completed();
    // Used where the module runs it at import time, as a module-level statement would.
    mark_visited(state, *module, symbol.name);
    return seed_module_change(state, *module, site.file);
  }
  if (std::holds_alternative<ImportScope>(scope)) {
    auto followed = follow_import_alias(state, symbol, walked, site, next);
    if (!followed) return WalkOutcome::stop(RunAllReason::index_failed, followed.error().render());
    return WalkOutcome::completed();
  }
  if (std::holds_alternative<ModuleLevelScope>(scope)) {
    // The module runs the symbol at import time, and so does every module that imports it.
    const std::optional<std::string>& module = walk_module_name(state, site.file);
    if (!module) return WalkOutcome::completed();
    // judge_site queues into `next` only on the names path. Because of that, the increment below
    // and the one for runs never both happen for one site.
    const std::size_t queued = next.size();
    auto judged = judge_site(state, symbol, walked, site, next);
    if (!judged) return WalkOutcome::stop(RunAllReason::index_failed, judged.error().render());
    if (next.size() != queued) ++state.reaching_sites;
    if (*judged != ImportTimeSite::runs) return WalkOutcome::completed();
    ++state.reaching_sites;
    mark_visited(state, *module, symbol.name);
    return seed_module_change(state, *module, site.file);
  }
  // Any other scope means the enclosing definition could not be worked out. The error is kept and
  // the walk goes on with the next site.
  state.errors.push_back("could not read " + display_path(site.file) + ":" + std::to_string(site.line) +
                         " while walking from `" + symbol.name + "`");
  return WalkOutcome::completed();
}

WalkOutcome follow_sites(WalkState& state, const FrontierSymbol& symbol, const WalkedName& walked,
                         const std::optional<DefinitionSite>& definition, std::span<const ReferenceSite> sites,
                         std::vector<FrontierSymbol>& next) {
  for (const ReferenceSite& site : sites) {
    // Without a definition site, as for deleted names and class references, no site is skipped.
    if (definition && is_definition_site(site, *definition)) continue;
    auto scope = enclosing_definition_at(state.source_cache, site.file, site.line);
    if (!scope) return WalkOutcome::stop(RunAllReason::index_failed, scope.error().render());
    if (is_test_file(site.file, state.root(), state.pytest)) {
      follow_into_test_file(state, symbol, site, *scope, next);
      continue;
    }
    WalkOutcome outcome = follow_outside_test_files(state, symbol, walked, site, *scope, next);
    // The first outcome that is not completed ends the loop, leaving the later sites unclassified.
    if (!outcome.is_completed()) return outcome;
  }
  return WalkOutcome::completed();
}

}  // namespace

// Decorators are tried in their order, and for each one the entries in theirs. The returned entry
// belongs to the first decorator that matches any entry.
std::optional<std::string> ignoring_entry_for(std::span<const std::string> decorator_names,
                                              std::span<const std::string> ignore_decorators) {
  for (const std::string& name : decorator_names) {
    for (const std::string& entry : ignore_decorators) {
      if (changed::decorator_matches_entry(name, entry)) return entry;
    }
  }
  return std::nullopt;
}

bool is_definition_site(const ReferenceSite& site, const DefinitionSite& definition) {
  // Only file and line are compared, not the column, so every reference on that line is treated as
  // the definition.
  return site.line == definition.line && site.file == definition.file;
}

// Hooks are matched by the last part of the qualname, so "Foo.__getattr__" matches. For
// decorators, "x.setter" or "functools.cached_property" match by their last part, and any
// decorator not known to be transparent also counts.
bool runs_as_attribute(const pysource::Definition& method) {
  if (std::ranges::find(attribute_hooks, last_name_part(method.qualname)) != attribute_hooks.end()) return true;
  return std::ranges::any_of(method.decorators, [](const pysource::Decorator& decorator) {
    const std::string_view name = decorator.decorator_name;
    return !is_transparent_decorator(name) ||
           std::ranges::find(descriptor_decorators, last_name_part(name)) != descriptor_decorators.end();
  });
}

const pysource::Definition* enclosing_class(const pysource::Outline& outline, const pysource::Definition& method) {
  const std::string_view qualname = method.qualname;
  // Without a dot, rfind gives npos and the whole qualname is used as the class name.
  const std::string_view class_name = qualname.substr(0, qualname.rfind('.'));
  const pysource::Definition* found = nullptr;
  for (const pysource::Definition& candidate : outline.definitions) {
    if (candidate.kind == pysource::DefinitionKind::class_ && candidate.qualname == class_name &&
        candidate.start_line <= method.start_line && method.end_line <= candidate.end_line &&
        (found == nullptr || candidate.start_line >= found->start_line)) {
      found = &candidate;
    }
  }
  return found;
}

std::expected<WalkedDefinition, WalkOutcome> walked_definition(WalkState& state, const FrontierSymbol& symbol) {
  // Test files give an empty result, as do unreadable-but-missing sources. A failed read stops the
  // walk instead.
  if (is_test_file(symbol.file, state.root(), state.pytest)) return WalkedDefinition{};
  auto source = read_source_cached(state.source_cache, symbol.file);
  if (!source) return std::unexpected(WalkOutcome::stop(RunAllReason::index_failed, source.error().render()));
  if (*source == nullptr) return WalkedDefinition{};
  WalkedDefinition walked{cached_outline(**source), nullptr};
  // The enclosing definition may still be null when no definition holds symbol.line.
  if (walked.outline != nullptr) walked.definition = pysource::enclosing_definition(*walked.outline, symbol.line);
  return walked;
}

WalkOutcome follow_references(WalkState& state, const FrontierSymbol& symbol,
                              const std::optional<DefinitionSite>& definition, std::span<const ReferenceSite> sites,
                              std::vector<FrontierSymbol>& next) {
  // A copy: following the sites may add to what the symbol carries.
  const std::span<const std::string> carrying = carried_methods(state, symbol.name);
  const std::vector<std::string> carried(carrying.begin(), carrying.end());
  WalkedName walked{last_name_part(symbol.qualname), carried};
  // The symbol holds an instance when an earlier queue_carrier call recorded it as an instance
  // carrier.
  walked.instance = state.instance_carriers.contains(symbol.name);
  const auto found = walked_definition(state, symbol);
  if (!found) return found.error();
  const pysource::Definition* own = found->definition;
  if (own != nullptr && own->line != symbol.line) own = nullptr;  // an alias or a bound name
  // Any non-class definition counts as a function here, methods included.
  const bool function = own != nullptr && own->kind != pysource::DefinitionKind::class_;
  if (own != nullptr && own->kind == pysource::DefinitionKind::class_) {
    walked.construction_known = class_nature(state, symbol.file, *found->outline, *own).construction_known;
  } else if (own == nullptr && !carried.empty() && !walked.instance) {
    // A class re-exported under an alias is made as the class it names.
    walked.construction_known = named_class_nature(state, symbol.file, walked.name).construction_known;
  }
  // attribute_runs is set only for a method standing on the symbol's own line.
  walked.attribute_runs = function && own->kind == pysource::DefinitionKind::method && runs_as_attribute(*own);
  if (carried.empty()) {
    // A symbol carrying no methods stands for the whole of what it names, so reading its
    // attributes is assumed to run code unless it is a function.
    walked.object_attribute_runs = !function;
  } else {
    walked.object_attribute_runs = std::ranges::any_of(
        carried, [&](const std::string& method) { return state.attribute_methods.contains(method); });
  }
  // With no carried methods, framework_callable stays false.
  walked.framework_callable = std::ranges::any_of(carried, [&](const std::string& method) {
    return called_by_name(method) || state.decorated_methods.contains(method);
  });
  return follow_sites(state, symbol, walked, definition, sites, next);
}

WalkOutcome follow_deleted_name_sites(WalkState& state, const FrontierSymbol& deleted,
                                      std::span<const ReferenceSite> sites, std::vector<FrontierSymbol>& next) {
  // With `deleted` set, runs_at_import judges every use as running, so each site run at import
  // fails its module.
  WalkedName walked{last_name_part(deleted.qualname), {}};
  walked.deleted = true;
  return follow_sites(state, deleted, walked, std::nullopt, sites, next);
}

WalkOutcome follow_class_references(WalkState& state, const FrontierSymbol& method, const FrontierSymbol& klass,
                                    std::span<const ReferenceSite> sites, std::vector<FrontierSymbol>& next) {
  // For example, method "Repo.save" reached through class "Repo" walks the name "Repo", carrying
  // just "save".
  const std::string carried[] = {std::string(last_name_part(method.qualname))};
  WalkedName walked{last_name_part(klass.qualname), carried};
  walked.object_attribute_runs = state.attribute_methods.contains(carried[0]);
  walked.framework_callable = called_by_name(carried[0]) || state.decorated_methods.contains(carried[0]);
  const auto found = walked_definition(state, klass);
  if (!found) return found.error();
  const pysource::Definition* own = found->definition;
  // construction_known is taken only when the definition found is the class itself, standing on
  // klass.line.
  if (own != nullptr && own->line == klass.line && own->kind == pysource::DefinitionKind::class_)
    walked.construction_known = class_nature(state, klass.file, *found->outline, *own).construction_known;
  return follow_sites(state, method, walked, std::nullopt, sites, next);
}

}  // namespace pindrel::impact
