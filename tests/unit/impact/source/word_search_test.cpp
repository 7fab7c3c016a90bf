/*
 * Checks whole-word search. grep_word_in_files walks the cache's Python files in listing order and
 * reports each line holding the word, with line numbers starting at 1. It skips files that are
 * missing and stops at the first read error. WordSet holds many words, each with an id, and calls
 * back with the id of every word found in a text.
 */
#include "impact/source/word_search.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

namespace pindrel::impact {
namespace {

TEST(WordSearch, WholeWordLinesInCacheOrder) {
  pindrel::test_support::ScratchDir dir;
  pindrel::test_support::write_file(dir.path() / "b.py", "app = 1\r\nx = app.y  # app\napple\nmyapp\n\n  app");
  pindrel::test_support::write_file(dir.path() / "a.py", "\n\napp\n");
  pindrel::test_support::write_file(dir.path() / "notes.txt", "app\n");
  // notes.txt is not a Python file by name and gone.py does not exist, so neither contributes a
  // hit and neither causes an error.
  SourceCache cache = new_source_cache(dir.path(), std::vector<std::string>{"b.py", "gone.py", "a.py", "notes.txt"});

  auto hits = grep_word_in_files(cache, "app");
  ASSERT_TRUE(hits) << hits.error().render();
  const std::vector<ReferenceSite> expected = {{"b.py", 1}, {"b.py", 2}, {"b.py", 6}, {"a.py", 3}};
  EXPECT_EQ(*hits, expected);

  auto none = grep_word_in_files(cache, "zebra");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(WordSearch, ReadErrorEndsTheSearch) {
  pindrel::test_support::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "pkg.py");
  SourceCache cache = new_source_cache(dir.path(), std::vector<std::string>{"pkg.py"});
  auto hits = grep_word_in_files(cache, "app");
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().render(),
            "could not read " + (dir.path() / "pkg.py").string() + ": Is a directory (os error 21)");
}

TEST(WordSet, FindsEachWordAsAWholeWord) {
  WordSet words;
  words.add("pkg.cli", 0);
  words.add("scripts/report.py", 1);
  words.add("report.py", 2);
  words.add("pkg", 3);
  words.add("cli.py", 4);
  words.add("cli.py", 5);  // another file of the same name
  words.add("-x.py", 6);   // starts with no word byte: searched alone
  struct Case {
    std::string_view text;
    std::vector<std::size_t> found;
  };
  const Case cases[] = {
      {"run([sys.executable, \"-m\", \"pkg.cli\"])", {3, 0}},
      {"import pkg.cli.sub", {3, 0}},
      {"x.pkg.clix", {3}},
      {"mypkg.cli _pkg", {}},
      {"ROOT / \"scripts/report.py\"", {1, 2}},
      {"myscripts/report.py", {2}},
      {"open('cli.py')", {4, 5}},
      {"cli.pyc", {}},
      {"./-x.py", {6}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::size_t> found;
    // Ids are reported in the order their matches start, so "pkg" at offset 0 comes before
    // "pkg.cli". Ids that share a word, such as 4 and 5 for "cli.py", are reported in the order
    // they were added. A word byte next to a match, as in "mypkg", "clix" or "_pkg", rejects it.
    words.search(c.text, [&](std::size_t id) { found.push_back(id); });
    EXPECT_EQ(found, c.found);
  }
}

}  // namespace
}  // namespace pindrel::impact
