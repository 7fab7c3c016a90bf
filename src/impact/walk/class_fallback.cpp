/*
 * Resolves a walked method to its enclosing class, queries the class's sites once per file and
 * class, and follows them as sites of the method; when they reach nothing, the method is followed
 * through unresolved imports instead.
 */
#include "impact/walk/class_fallback.hpp"

#include "impact/rules/decorator_rules.hpp"
#include "impact/walk/decorator_dispatch.hpp"
#include "impact/walk/follow.hpp"
#include "impact/walk/unresolved_imports.hpp"

namespace pindrel::impact {

WalkOutcome follow_through_class(WalkState& state, const FrontierSymbol& symbol, std::vector<FrontierSymbol>& next) {
  const auto walked = walked_definition(state, symbol);
  if (!walked) return walked.error();
  const pysource::Definition* method = walked->definition;
  // Anything but a method inside a class completes without change.
  if (method == nullptr || method->kind != pysource::DefinitionKind::method) return WalkOutcome::completed();
  const pysource::Definition* owner = enclosing_class(*walked->outline, *method);
  if (owner == nullptr) return WalkOutcome::completed();

  const std::optional<std::string>& module = walk_module_name(state, symbol.file);
  // With module m and class C, the class is queried as m:C; a file without a module name gives C
  // alone.
  const FrontierSymbol target{module ? *module + ":" + owner->qualname : owner->qualname, owner->qualname, symbol.file,
                              owner->line, owner->column};
  auto key = std::make_pair(symbol.file, owner->qualname);
  auto cached = state.class_sites.find(key);
  if (cached == state.class_sites.end()) {
    auto sites = query_sites_except_definition(state, target);
    if (!sites) return sites.error();
    cached = state.class_sites.emplace(std::move(key), std::move(*sites)).first;
  }
  if (runs_as_attribute(*method)) state.attribute_methods.emplace(last_name_part(method->qualname));
  if (!method->decorators.empty()) state.decorated_methods.emplace(last_name_part(method->qualname));
  const std::uint64_t reaching = state.reaching_sites;
  WalkOutcome outcome = follow_class_references(state, symbol, target, cached->second, next);
  // An unchanged reaching_sites count means the class's sites led nowhere.
  if (!outcome.is_completed() || state.reaching_sites != reaching) return outcome;
  return follow_unresolved_imports(state, symbol, target, next);
}

}  // namespace pindrel::impact
