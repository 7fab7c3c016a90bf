#include "impact/walk/import_time.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace pindrel::impact {
namespace {

using pysource::NameUse;
using pysource::NameUseKind;

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::ranges::find(names, name) != names.end();
}

// What creating a class runs of its bases.
constexpr std::array<std::string_view, 3> class_creation_hooks = {"__init_subclass__", "__set_name__",
                                                                  "__mro_entries__"};
// What a metaclass runs when it makes a class.
constexpr std::array<std::string_view, 3> metaclass_hooks = {"__new__", "__init__", "__prepare__"};
// What making an instance runs, and dropping it; a metaclass's `__call__` makes the instance.
constexpr std::array<std::string_view, 7> construction_hooks = {
    "__new__", "__init__", "__post_init__", "__init_subclass__", "__set_name__", "__del__", "__call__"};

// Whether this use runs the walked method `method` (empty: the whole of what the name names)
// while the module is imported.
bool runs_method(const NameUse& use, std::string_view method, const WalkedName& walked, const ClassAt& class_at) {
  // Creating the class being defined may call what it inherits, or, from outside the
  // repository, what a framework calls by name.
  const auto creation_runs = [&](std::uint32_t line, std::uint32_t column) {
    const ClassNature nature = class_at(line, column);
    return nature.creation_runs || (nature.unknown_base && walked.framework_callable);
  };
  // A class whose creation runs code or comes from outside the repository may read its fields'
  // annotations and call the annotated classes' hooks.
  const auto field_read = [&] {
    if (use.class_line == 0) return false;
    const ClassNature nature = class_at(use.class_line, use.class_column);
    return nature.creation_runs || nature.unknown_base;
  };
  switch (use.kind) {
    case NameUseKind::runs: return true;
    case NameUseKind::own_name:
    case NameUseKind::stored:
    case NameUseKind::not_run: return false;
    case NameUseKind::annotation: return field_read();
    case NameUseKind::annotation_subscript: return method.empty() || method == "__class_getitem__" || field_read();
    case NameUseKind::base:
      return method.empty() || one_of(method, class_creation_hooks) || creation_runs(use.class_line, use.class_column);
    case NameUseKind::base_subscript:
      return method.empty() || one_of(method, class_creation_hooks) || method == "__class_getitem__" ||
             creation_runs(use.class_line, use.class_column);
    case NameUseKind::class_keyword:
      return method.empty() || one_of(method, class_creation_hooks) || one_of(method, metaclass_hooks) ||
             creation_runs(use.class_line, use.class_column);
    // A constructor's `self.x = v` or `self.x` runs a property, a descriptor or an attribute hook.
    case NameUseKind::instantiated:
      return method.empty() || one_of(method, construction_hooks) || !walked.construction_known ||
             walked.object_attribute_runs;
  }
  return true;
}

// Whether this use runs the walked code while the module is imported.
bool runs_at_import(const NameUse& use, const WalkedName& walked, const ClassAt& class_at) {
  if (walked.deleted) return true;
  if (use.attribute_object && walked.object_attribute_runs) return true;
  if (use.attribute && (walked.attribute_runs || (walked.instance && walked.object_attribute_runs))) return true;
  if (walked.instance) {
    // An instance that is called, subscripted or derived from runs its own code.
    return use.kind != NameUseKind::own_name && use.kind != NameUseKind::annotation &&
           use.kind != NameUseKind::stored && use.kind != NameUseKind::not_run;
  }
  if (walked.carried.empty()) return runs_method(use, {}, walked, class_at);
  return std::ranges::any_of(walked.carried,
                             [&](const std::string& method) { return runs_method(use, method, walked, class_at); });
}

}  // namespace

SiteJudgement judge_import_time_site(const pysource::Outline& outline, std::uint32_t line, const WalkedName& walked,
                                     const ClassAt& class_at) {
  const auto& uses = outline.name_uses;
  const auto first = std::ranges::partition_point(uses, [&](const NameUse& use) {
    return use.line < line || (use.line == line && std::string_view(use.name) < walked.name);
  });
  const auto last =
      std::find_if(first, uses.end(), [&](const NameUse& use) { return use.line != line || use.name != walked.name; });
  SiteJudgement judgement;
  if (first == last) return judgement;
  for (auto use = first; use != last; ++use) {
    if (runs_at_import(*use, walked, class_at)) return judgement;
  }
  judgement.at_import = false;
  for (auto use = first; use != last; ++use) judgement.uses.push_back(&*use);
  return judgement;
}

void follow_unrun_uses(WalkState& state, const pysource::Outline& outline, const std::filesystem::path& file,
                       const SiteJudgement& judgement, const WalkedName& walked, std::string_view reached,
                       std::vector<FrontierSymbol>& next) {
  const std::optional<std::string>& module = walk_module_name(state, file);
  if (!module) return;
  for (const NameUse* use : judgement.uses) {
    if (use->kind == NameUseKind::base || use->kind == NameUseKind::base_subscript ||
        use->kind == NameUseKind::class_keyword) {
      // The class being defined inherits the method: its users can reach it.
      const auto subclass = std::ranges::find_if(outline.definitions, [&](const pysource::Definition& definition) {
        return definition.line == use->class_line && definition.column == use->class_column;
      });
      if (subclass == outline.definitions.end()) continue;
      queue_carrier(state, *module + ":" + subclass->qualname, subclass->qualname, file, subclass->line,
                    subclass->column, walked.carried, Holds::class_, reached, next);
      continue;
    }
    // What is bound holds the class itself only for a bare binding, and an instance of it for
    // an instantiation; anything else made from it is followed as the whole of it.
    std::span<const std::string> carried;
    Holds holds = Holds::class_;
    if (use->kind == NameUseKind::instantiated) {
      carried = walked.carried;
      holds = Holds::instance;
    } else if (use->keeps_value) {
      carried = walked.carried;
      holds = walked.instance ? Holds::instance : Holds::class_;
    }
    for (const pysource::BoundName& bound : use->bound) {
      queue_carrier(state, *module + ":" + bound.qualname, bound.qualname, file, bound.line, bound.column, carried,
                    holds, reached, next);
    }
  }
}

bool queue_carrier(WalkState& state, std::string name, std::string qualname, const std::filesystem::path& file,
                   std::uint32_t line, std::uint32_t column, std::span<const std::string> carried, Holds holds,
                   std::string_view reached, std::vector<FrontierSymbol>& next) {
  if (mark_visited(state, name, reached)) {
    if (!carried.empty()) state.carried_methods.emplace(name, std::vector<std::string>(carried.begin(), carried.end()));
    if (holds == Holds::instance) state.instance_carriers.insert(name);
    next.push_back({std::move(name), std::move(qualname), file, line, column});
    return true;
  }
  // Visited without carried methods, it was followed as the whole of what it names already.
  const auto found = state.carried_methods.find(name);
  if (found == state.carried_methods.end()) return false;
  bool added = holds == Holds::instance && state.instance_carriers.insert(name).second;
  std::vector<std::string>& methods = found->second;
  if (carried.empty()) {
    state.carried_methods.erase(found);
    added = true;
  } else {
    for (const std::string& method : carried) {
      const auto at = std::ranges::lower_bound(methods, method);
      if (at != methods.end() && *at == method) continue;
      methods.insert(at, method);
      added = true;
    }
  }
  if (!added) return false;
  if (std::ranges::find(next, name, &FrontierSymbol::name) == next.end())
    next.push_back({std::move(name), std::move(qualname), file, line, column});
  return true;
}

std::span<const std::string> carried_methods(const WalkState& state, std::string_view name) {
  const auto found = state.carried_methods.find(std::string(name));
  return found == state.carried_methods.end() ? std::span<const std::string>{} : std::span(found->second);
}

}  // namespace pindrel::impact
