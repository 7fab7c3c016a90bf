#pragma once

// A module the tests never import may still be run by them: started by its name
// (`python -m pkg.cli`, `python -m pkg` for its `__main__.py`) or its path in a subprocess,
// loaded as a plugin through `pytest_plugins`, or read as text (tests/data/x.py). Those tests
// name it somewhere, so the test files are searched for its names as words.

#include "impact/state/walk_state.hpp"

#include <span>

namespace pindrel::impact {

// After the walk, over the files of `seeds` and those the walk entered (WalkState's
// entered_files), outside test files or test support files: a file that no other Python file
// imports by any of its names, or that the walk entered as a program, has every test file and
// conftest.py searched for its dotted module name, its repository path and its file name as
// whole words (a `__main__.py` also for its package's name), and for a `pytest_plugins` entry
// naming it; each one found is recorded whole, reached through the module. The test files are
// read once for all the modules.
WalkOutcome seed_unimported_modules(WalkState& state, std::span<const Seed> seeds);

}  // namespace pindrel::impact
