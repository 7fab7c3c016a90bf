/*
 * Collects the names listed in the string literals assigned to pytest_plugins in Python source.
 * Each whole-word occurrence not after a "." goes to value_start, which checks for "=", "+=" or an
 * annotated "=". read_value then walks the value to the end of its logical line and hands each
 * literal's text to add_entries, which splits it at commas and trims it. Entries keep source order
 * across several assignments.
 */
#include "pysource/pytest_plugins.hpp"

#include "pysource/word.hpp"

#include <string.h>

namespace pindrel::pysource {
namespace {

constexpr std::string_view variable = "pytest_plugins";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Empty pieces are dropped, so "a,,b" or a trailing comma gives only "a" and "b". Newlines are
// trimmed as well as blanks because a triple-quoted literal may span lines.
void add_entries(std::vector<std::string>& entries, std::string_view value) {
  while (true) {
    const auto comma = value.find(',');
    std::string_view entry = value.substr(0, comma);
    while (!entry.empty() && (is_blank(entry.front()) || entry.front() == '\n')) entry.remove_prefix(1);
    while (!entry.empty() && (is_blank(entry.back()) || entry.back() == '\n')) entry.remove_suffix(1);
    if (!entry.empty()) entries.emplace_back(entry);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// Where the value of an assignment to the variable that ends at `at` starts; npos when none.
std::size_t value_start(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  // Stopping only at a lone "=" keeps an "==" inside the annotation from ending it. An annotation
  // with no "=" before the newline leaves `at` on that newline, so no value is found.
  if (at < text.size() && text[at] == ':') {  // an annotation runs to the "="
    while (at < text.size() && text[at] != '\n' && !(text[at] == '=' && text.substr(at, 2) != "==")) ++at;
  }
  if (text.substr(at, 2) == "+=") return at + 2;
  if (at < text.size() && text[at] == '=' && text.substr(at, 2) != "==") return at + 1;
  return std::string_view::npos;
}

// The strings of the value that starts at `at`, up to the end of its logical line.
void read_value(std::vector<std::string>& entries, std::string_view text, std::size_t at) {
  // Newlines and ";" inside open brackets do not end the value. A stray closing bracket never
  // drives the count below zero.
  int depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\n' && depth == 0) return;
    if (c == ';' && depth == 0) return;
    if (c == '#') {
      at = text.find('\n', at);
      if (at == std::string_view::npos) return;
      continue;
    }
    if (c == '\\' && at + 1 < text.size() && text[at + 1] == '\n') {
      at += 2;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    if (c != '"' && c != '\'') {
      ++at;
      continue;
    }
    // A tripled quote lets the literal cross newlines, while a single one stops at a newline. A
    // backslash keeps the byte after it as is, so an escaped quote does not close the string.
    const bool triple = text.substr(at, 3) == std::string(3, c);
    const std::string_view quote = text.substr(at, triple ? 3 : 1);
    std::string value;
    at += quote.size();
    while (at < text.size() && text.substr(at, quote.size()) != quote) {
      if (!triple && text[at] == '\n') break;
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      value += text[at++];
    }
    at += quote.size();
    add_entries(entries, value);
  }
}

}  // namespace

std::vector<std::string> pytest_plugins_entries(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t from = 0;
  while (from < text.size()) {
    const void* hit = ::memmem(text.data() + from, text.size() - from, variable.data(), variable.size());
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    from = at + variable.size();
    // Matches glued to a word byte, or preceded by ".", name something else, such as
    // my_pytest_plugins or obj.pytest_plugins.
    if ((at > 0 && (is_word_byte(text[at - 1]) || text[at - 1] == '.')) ||
        (from < text.size() && is_word_byte(text[from]))) {
      continue;
    }
    const std::size_t value = value_start(text, from);
    if (value != std::string_view::npos) read_value(entries, text, value);
  }
  return entries;
}

}  // namespace pindrel::pysource
