#pragma once

// Whether a site of a walked symbol in code run at import (module level, a class body, a
// definition's header) runs the symbol's changed code while the module is imported. Only then
// is the module changed at import time; a site that only names the symbol is followed as an
// ordinary reference instead.

#include "impact/state/walk_state.hpp"
#include "pysource/outline.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pindrel::impact {

// What the walk follows to a site.
struct WalkedName {
  std::string_view name;  // the name the site spells: the symbol's last name, or its class's
  // The inherited methods reached through the class, sorted; none: the whole of what it names.
  std::span<const std::string> carried;
  bool deleted = false;   // the name no longer resolves, so every use of it fails
  bool instance = false;  // it holds an instance of its class: calling it runs the instance's code
  // Making an instance of the named class runs no more of it than its construction hooks.
  bool construction_known = false;
  // Reading or writing it as an attribute runs it: a property or another descriptor.
  bool attribute_runs = false;
  // Reading or writing an attribute of it may run walked code: a descriptor or attribute hook
  // among the carried methods, or, for the whole of a class or instance, any.
  bool object_attribute_runs = false;
  // A framework may call a carried method by its name or through its decorator.
  bool framework_callable = false;
};

// What Python runs of the class whose name stands at (line, column) of the site's file.
using ClassAt = std::function<ClassNature(std::uint32_t line, std::uint32_t column)>;

struct SiteJudgement {
  bool at_import = true;
  // When the site does not run the symbol: its uses of the name on the line.
  std::vector<const pysource::NameUse*> uses;
};

// Judges the uses of the walked name on `line`. A line the outline lists no such use for is
// taken as running it.
SiteJudgement judge_import_time_site(const pysource::Outline& outline, std::uint32_t line, const WalkedName& walked,
                                     const ClassAt& class_at);

// Follows what a site that does not run the symbol hands it on to: a class that takes it as a
// base carries the inherited method, and the names a statement binds to it are walked, as an
// alias is. `reached` is the walked symbol's name.
void follow_unrun_uses(WalkState& state, const pysource::Outline& outline, const std::filesystem::path& file,
                       const SiteJudgement& judgement, const WalkedName& walked, std::string_view reached,
                       std::vector<FrontierSymbol>& next);

enum class Holds { class_, instance };

// Queues a name as the alias rule does, noting the methods it carries (none: the whole class)
// and whether it holds an instance. A carrier queued before is queued again when this adds to
// what it carries, so that each of its sites is judged for every method that reaches it,
// whatever the order they come in; false when nothing was queued.
bool queue_carrier(WalkState& state, std::string name, std::string qualname, const std::filesystem::path& file,
                   std::uint32_t line, std::uint32_t column, std::span<const std::string> carried, Holds holds,
                   std::string_view reached, std::vector<FrontierSymbol>& next);

// The inherited methods a queued class, alias or instance was queued to carry; none when it
// carries the whole of what it names.
std::span<const std::string> carried_methods(const WalkState& state, std::string_view name);

}  // namespace pindrel::impact
