#pragma once

#include "impact/source/source_cache.hpp"
#include "qlo/client.hpp"
#include "util/error.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pindrel::impact {

// More hits than this say that a word is too common to stand for the one name searched.
constexpr std::size_t max_word_hits = 400;

// Every line of the cache's Python files that holds `word` as a whole word, files in the
// cache's order and lines ascending, each line once; each text is let go once searched
// (scan_source), absent files are passed over and a read error ends the search.
Result<std::vector<ReferenceSite>> grep_word_in_files(SourceCache& cache, std::string_view word);

// The same over the files of the cache's list at the indices `files`, in their order.
Result<std::vector<ReferenceSite>> grep_word_in_files(SourceCache& cache, std::span<const std::size_t> files,
                                                      std::string_view word);

// Many words searched for in one pass over a text, each with the ids it stands for. A word that
// starts and ends with a word byte is looked up at each run of word bytes, extended over the
// separators words hold; any other word is searched for alone (pysource::contains_word).
class WordSet {
 public:
  void add(std::string_view word, std::size_t id);
  bool empty() const { return words_.empty() && odd_words_.empty(); }
  // Calls `found` with the ids of each word `text` holds as a whole word, once per occurrence
  // found; a word's occurrence is also found where contains_word, which does not let
  // occurrences overlap, would pass over it.
  void search(std::string_view text, const std::function<void(std::size_t)>& found) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view word) const { return std::hash<std::string_view>{}(word); }
  };
  std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> words_;
  std::vector<std::pair<std::string, std::size_t>> odd_words_;
  bool separator_[256] = {};  // the bytes other than word bytes that some word holds
  std::size_t longest_ = 0;
};

}  // namespace pindrel::impact
