/*
 * Finds whole-word occurrences of names, line by line in the cache's Python files or by id in one
 * text. The grep functions hand each text from scan_source to add_word_lines, which adds one site
 * per matching line. WordSet::search reads the separator table and longest length that
 * WordSet::add builds, so all words are added before a search.
 */
#include "impact/source/word_search.hpp"

#include "pysource/word.hpp"

#include <string.h>

#include <algorithm>
#include <cstdint>

namespace pindrel::impact {
namespace {

// Adds the lines of `text` that hold `word` as a whole word. Rather than splitting every line,
// it jumps from one occurrence of the word to the next and judges only the lines that hold
// one, counting line feeds on the way.
void add_word_lines(std::vector<ReferenceSite>& sites, const std::filesystem::path& file, std::string_view text,
                    std::string_view word) {
  // line_start always opens the line numbered line, and both only move forward, so each line is
  // judged at most once.
  std::size_t line_start = 0;  // of the line with number `line`
  std::uint32_t line = 1;
  while (line_start < text.size()) {
    const void* hit = ::memmem(text.data() + line_start, text.size() - line_start, word.data(), word.size());
    if (hit == nullptr) return;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const auto hit_line_start = text.rfind('\n', at);
    const std::size_t start = hit_line_start == std::string_view::npos ? 0 : hit_line_start + 1;
    if (start > line_start) {
      line += static_cast<std::uint32_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(line_start),
                                                    text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    }
    const auto newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view body = text.substr(start, end - start);
    if (newline != std::string_view::npos && body.ends_with('\r')) body.remove_suffix(1);
    // A hit inside a longer word fails here, but a whole occurrence later on the same line still
    // counts, as the whole line is judged.
    if (pysource::contains_word(body, word)) sites.push_back({file, line});
    if (newline == std::string_view::npos) return;
    line_start = newline + 1;
    ++line;
  }
}

}  // namespace

Result<std::vector<ReferenceSite>> grep_word_in_files(SourceCache& cache, std::string_view word) {
  std::vector<ReferenceSite> sites;
  if (word.empty()) return sites;  // no line holds the empty word
  for (const std::filesystem::path& file : cache.python_files) {
    auto scanned = scan_source(cache, file, [&](std::string_view text) { add_word_lines(sites, file, text, word); });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
  }
  return sites;
}

Result<std::vector<ReferenceSite>> grep_word_in_files(SourceCache& cache, std::span<const std::size_t> files,
                                                      std::string_view word) {
  std::vector<ReferenceSite> sites;
  if (word.empty()) return sites;
  for (const std::size_t file : files) {
    // Each index must lie within the cache's file list; it is not checked.
    const std::filesystem::path& path = cache.python_files[file];
    auto scanned = scan_source(cache, path, [&](std::string_view text) { add_word_lines(sites, path, text, word); });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
  }
  return sites;
}

void WordSet::add(std::string_view word, std::size_t id) {
  if (word.empty()) return;
  // Such a word cannot be met at the start of a run of word bytes, so it is searched for on its
  // own.
  if (!pysource::is_word_byte(word.front()) || !pysource::is_word_byte(word.back())) {
    odd_words_.emplace_back(word, id);
    return;
  }
  // Marking a word's inner non-word bytes lets search extend a run across them.
  for (const char c : word) {
    if (!pysource::is_word_byte(c)) separator_[static_cast<unsigned char>(c)] = true;
  }
  longest_ = std::max(longest_, word.size());
  const auto found = words_.find(word);
  if (found != words_.end()) {
    found->second.push_back(id);
  } else {
    words_.emplace(word, std::vector<std::size_t>{id});
  }
}

void WordSet::search(std::string_view text, const std::function<void(std::size_t)>& found) const {
  const auto report = [&](std::string_view word) {
    const auto hit = words_.find(word);
    if (hit == words_.end()) return;
    for (const std::size_t id : hit->second) found(id);
  };
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    if (!pysource::is_word_byte(text[at])) {
      ++at;
      continue;
    }
    // A run of word bytes starts here: every word that starts here ends where a run ends, and
    // runs are joined only by separators.
    std::size_t end = at;
    std::size_t first_end = 0;
    while (true) {
      while (end < size && pysource::is_word_byte(text[end])) ++end;
      if (first_end == 0) first_end = end;
      // No word is longer than longest_, so a longer span ends the extension.
      if (end - at > longest_) break;
      report(text.substr(at, end - at));
      std::size_t next = end;
      while (next < size && separator_[static_cast<unsigned char>(text[next])]) ++next;
      // Extension goes on only over at least one separator followed by a word byte: with "a.b"
      // added, "a.b.c" reports "a" and "a.b", then stops as five bytes pass longest_.
      if (next == end || next == size || !pysource::is_word_byte(text[next])) break;
      end = next;
    }
    // The next start lies after the first run, so a word starting inside a joined span is tried
    // too.
    at = first_end;
  }
  // Each odd word is checked over the whole text and reports its ids at most once.
  for (const auto& [word, id] : odd_words_) {
    if (pysource::contains_word(text, word)) found(id);
  }
}

}  // namespace pindrel::impact
