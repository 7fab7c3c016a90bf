#include "util/file_read.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace pindrel {
namespace {

// Sparse files take no disk space, and a file over the limit is refused before any of it is
// held in memory.
TEST(FileRead, AFileLargerThanOneGibibyteIsAnError) {
  std::string dir = (std::filesystem::temp_directory_path() / "file-read-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::filesystem::path path = std::filesystem::path(dir) / "big.py";
  for (const std::uintmax_t size : {(std::uintmax_t{1} << 30) + 1, std::uintmax_t{8} << 30}) {
    SCOPED_TRACE(size);
    std::ofstream{path};
    std::filesystem::resize_file(path, size);
    auto bytes = read_file_if_present(path);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message(), "file larger than 1 GiB");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pindrel
