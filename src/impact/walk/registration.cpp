#include "impact/walk/registration.hpp"

#include "impact/imports/module_seeds.hpp"
#include "impact/rules/decorator_rules.hpp"
#include "impact/walk/class_nature.hpp"
#include "impact/walk/follow.hpp"

#include <algorithm>
#include <functional>

namespace pindrel::impact {
namespace {

using IsResolved = std::function<bool(const std::string& name)>;

// Whether one of `decorators` may register its definition where no reference shows it.
bool registers_unseen(const WalkState& state, std::span<const pysource::Decorator> decorators,
                      const IsResolved& resolved) {
  return std::ranges::any_of(decorators, [&](const pysource::Decorator& decorator) {
    const std::string& name = decorator.decorator_name;
    return !is_transparent_decorator(name) &&
           !ignoring_entry_for(std::span(&name, 1), state.config.ignore_decorators) && !resolved(name);
  });
}

// Whether creating the class runs code of another: a base's __init_subclass__ or a metaclass.
bool runs_at_creation(const pysource::Definition& definition) {
  return std::ranges::any_of(definition.superclass_names, [](const std::string& base) { return base != "object"; }) ||
         definition.has_metaclass;
}

// Whether a framework's class creation may call the method: by its name, or through what a
// decorator made of it.
bool framework_may_call(const pysource::Definition& method) {
  return called_by_name(last_name_part(method.qualname)) || !method.decorators.empty();
}

// The class whose body holds the method named `qualname` in the outline, for a deleted one.
const pysource::Definition* class_of_qualname(const pysource::Outline& outline, std::string_view qualname) {
  const auto dot = qualname.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view class_name = qualname.substr(0, dot);
  const auto found = std::ranges::find_if(outline.definitions, [&](const pysource::Definition& definition) {
    return definition.kind == pysource::DefinitionKind::class_ && definition.qualname == class_name;
  });
  return found == outline.definitions.end() ? nullptr : &*found;
}

}  // namespace

WalkOutcome seed_class_creation(WalkState& state, const FrontierSymbol& method, MethodIs is) {
  const auto walked = walked_definition(state, method);
  if (!walked) return walked.error();
  if (walked->outline == nullptr) return WalkOutcome::completed();
  const pysource::Definition* definition = walked->definition;
  const pysource::Definition* owner = nullptr;
  if (is == MethodIs::deleted) {
    // Its class is still there, or the method went with it.
    owner = class_of_qualname(*walked->outline, method.qualname);
  } else if (definition != nullptr && definition->qualname == method.qualname &&
             definition->kind == pysource::DefinitionKind::method) {
    owner = enclosing_class(*walked->outline, *definition);
  }
  if (owner == nullptr) return WalkOutcome::completed();
  const ClassNature nature = class_nature(state, method.file, *walked->outline, *owner);
  // A deleted method's decorators went with it.
  const bool by_name = is == MethodIs::deleted || framework_may_call(*definition);
  if (!nature.creation_runs && !(nature.unknown_base && by_name)) return WalkOutcome::completed();
  const std::optional<std::string>& module = walk_module_name(state, method.file);
  if (!module) return WalkOutcome::completed();
  mark_visited(state, *module, method.name);
  return seed_module_change(state, *module, method.file);
}

WalkOutcome seed_unseen_registration(WalkState& state, const FrontierSymbol& symbol,
                                     std::span<const std::string> unresolved) {
  const auto walked = walked_definition(state, symbol);
  if (!walked) return walked.error();
  const pysource::Definition* definition = walked->definition;
  if (definition == nullptr) return WalkOutcome::completed();

  // The dispatch followed the dotted decorators it resolved through their registry.
  const IsResolved dispatched = [&](const std::string& name) {
    return name.find('.') != std::string::npos && std::ranges::find(unresolved, name) == unresolved.end();
  };
  bool registered = registers_unseen(state, definition->decorators, dispatched);
  if (!registered) {
    const pysource::Definition* owner = definition;
    if (definition->kind == pysource::DefinitionKind::method) owner = enclosing_class(*walked->outline, *definition);
    if (owner != nullptr && owner->kind == pysource::DefinitionKind::class_) {
      registered =
          runs_at_creation(*owner) ||
          (owner != definition && registers_unseen(state, owner->decorators, [](const std::string&) { return false; }));
    }
  }
  if (!registered) return WalkOutcome::completed();
  const std::optional<std::string>& module = walk_module_name(state, symbol.file);
  if (!module) return WalkOutcome::completed();
  mark_visited(state, *module, symbol.name);
  return seed_module_change(state, *module, symbol.file);
}

}  // namespace pindrel::impact
