#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pindrel::pysource {

// The module names a source lists in `pytest_plugins` (assigned, extended or annotated), as
// pytest reads them: every string of the value, each split at "," as pytest splits a string,
// with blanks around a name dropped. A value spelt other than with string literals gives none.
std::vector<std::string> pytest_plugins_entries(std::string_view text);

}  // namespace pindrel::pysource
