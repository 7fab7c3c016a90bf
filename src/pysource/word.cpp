/*
 * Whole-word searches over text, where a match counts only if no ASCII letter, digit or "_"
 * touches either end of it. contains_word answers yes or no for one line, and lines_naming gives
 * 1-based line numbers.
 */
#include "pysource/word.hpp"

#include <string.h>

#include <algorithm>

namespace pindrel::pysource {

bool contains_word(std::string_view line, std::string_view name) {
  if (name.empty()) return false;
  std::size_t from = 0;
  while (from + name.size() <= line.size()) {
    // memmem is glibc's two-way search: it keeps a search over a whole repository cheap.
    const void* hit = ::memmem(line.data() + from, line.size() - from, name.data(), name.size());
    if (hit == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
    const std::size_t end = at + name.size();
    const bool open = at == 0 || !is_word_byte(line[at - 1]);
    const bool close = end == line.size() || !is_word_byte(line[end]);
    if (open && close) return true;
    from = end;
  }
  return false;
}

std::vector<std::uint32_t> lines_naming(std::string_view text, std::string_view word) {
  std::vector<std::uint32_t> lines;
  std::uint32_t line = 1;
  std::size_t counted = 0;  // the newlines before here are in `line`
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    const std::size_t end = at + word.size();
    if ((at > 0 && is_word_byte(text[at - 1])) || (end < text.size() && is_word_byte(text[end]))) continue;
    line += static_cast<std::uint32_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                  text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted = at;
    // Several matches on one line record it once, since line numbers only grow.
    if (lines.empty() || lines.back() != line) lines.push_back(line);
  }
  return lines;
}

}  // namespace pindrel::pysource
