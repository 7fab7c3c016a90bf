#pragma once

// The support files of the test directories: Python files of the test-file rule that pytest
// collects no tests from (tests/helpers.py, tests/base.py, a fixtures module), and the names
// test files import them by.

#include "project/config.hpp"
#include "project/modpath.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace pindrel::impact {

// A Python file of the test-file rule that pytest, by `pytest`'s collection rules, does not
// collect; a conftest.py is none.
bool is_test_support_file(const std::filesystem::path& path, const std::filesystem::path& root,
                          const PytestSettings& pytest);

// The names a test file may import a support file by: its module name and, when its directory
// is no package, each shorter dotted tail of it, since pytest puts the directories of such
// test files on the import path.
std::vector<std::string> support_module_names(const std::filesystem::path& root, const std::filesystem::path& path);

// The same with the `__init__.py` lookups answered by `has_init`.
std::vector<std::string> support_module_names(const std::filesystem::path& path, const InitFileProbe& has_init);

}  // namespace pindrel::impact
