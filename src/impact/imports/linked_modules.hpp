#pragma once

// A symbolic link among the repository's Python files gives the module it points at a second
// name (`pkg/compat.py -> _py3.py`). The diff names only the target, and the reference tool
// answers for the file it is asked about, so a change to the target is seeded under the link's
// module too.

#include "impact/source/source_cache.hpp"
#include "impact/state/walk_state.hpp"

#include <vector>

namespace pindrel::impact {

// Adds to `seeds`, for each listed Python file that is a symbolic link resolving to a seed's
// file inside the repository, a copy of each such seed at the link's path, named after the
// link's module. A link that cannot be resolved, or that has no module name, adds nothing.
void add_linked_module_seeds(const SourceCache& cache, std::vector<Seed>& seeds);

}  // namespace pindrel::impact
