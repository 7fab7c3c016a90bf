#pragma once

#include "impact/state/walk_state.hpp"

#include <vector>

namespace pindrel::impact {

// Follows a method outside test files through its class as well as through its own sites.
// Python calls many methods without naming them, or on receivers the reference source cannot
// type (__init__ through Cls(...), __eq__, overrides called through a base class, methods of
// untyped parameters), so whatever uses the class may reach the method: the class's sites, its
// own definition line left out, are handled as sites of `symbol`, queueing into `next`. One
// query per (file, class) and walk.
WalkOutcome follow_through_class(WalkState& state, const FrontierSymbol& symbol, std::vector<FrontierSymbol>& next);

}  // namespace pindrel::impact
