#pragma once

// What Python runs of a repository class when the class is created and when an instance is
// made, as far as its definition and those of its bases in the repository tell. Whatever
// comes from outside the repository is unknown, except the standard library's bases that
// run nothing of a class: `object`, the built-in containers and exceptions, `abc.ABC`, the
// abstract classes of `collections.abc`, `typing.Generic` and `Protocol`.

#include "impact/state/walk_state.hpp"
#include "pysource/outline.hpp"

#include <filesystem>

namespace pindrel::impact {

// The nature of the class `klass` of the outline of the repository file `file`, found once
// per walk; a class whose bases lead round in a circle is taken as unknown.
ClassNature class_nature(WalkState& state, const std::filesystem::path& file, const pysource::Outline& outline,
                         const pysource::Definition& klass);

// The nature of the class that `name` names in the repository file `file`: one defined there,
// imported from another repository file, or a standard base; unknown for anything else.
ClassNature named_class_nature(WalkState& state, const std::filesystem::path& file, std::string_view name);

// Whether a framework's class creation may call a method of this name by its name: a dunder
// or an enum sunder (`_missing_`, `_generate_next_value_`).
bool called_by_name(std::string_view method);

// Whether the body of `function`, read from `text`, uses its first parameter in a way that
// may run code of its class: any use but a statement storing a plain attribute
// (`self.path = path`), or, with `any_use`, any use at all. A body on its header's line counts
// as using it.
bool uses_first_parameter(std::string_view text, const pysource::Definition& function, bool any_use);

}  // namespace pindrel::impact
