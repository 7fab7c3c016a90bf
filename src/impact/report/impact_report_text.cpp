/*
 * Renders the report as terminal text in a fixed order: the base line, then a verdict line chosen
 * by whether a reason is present, then the impacted entries. Those entries are split into tests,
 * fixtures and whole-file conftests, and each is followed by its reference chain. Next come the
 * optional sections and a closing statistics line. Any group or section with no entries is left
 * out, header included.
 */
#include "impact/report/impact_report_text.hpp"

#include "changed/changed_symbols_text.hpp"
#include "project/base_line.hpp"
#include "project/modpath.hpp"
#include "util/u128.hpp"

#include <string_view>
#include <vector>

namespace pindrel::impact {
namespace {

constexpr std::string_view arrow = "\xE2\x86\x90";  // U+2190

void append_line(std::string& text, std::string_view value, std::string_view note = {}) {
  text += "  ";
  text += value;
  text += note;
  text += '\n';
}

// The qualified name: what follows the module name's ":".
std::string_view qualified_name(std::string_view symbol) {
  // rfind splits at the last colon, so "pkg.mod:Cls.meth" gives "Cls.meth". A symbol without a
  // colon is returned whole.
  const std::size_t colon = symbol.rfind(':');
  return colon == std::string_view::npos ? symbol : symbol.substr(colon + 1);
}

void write_group(std::string& text, std::string_view title, const std::vector<const ImpactedTest*>& entries,
                 void (*write_entry)(std::string&, const ImpactedTest&)) {
  // An empty group writes nothing, not even its header.
  if (entries.empty()) return;
  changed::append_section_header(text, title, entries.size());
  for (const ImpactedTest* entry : entries) {
    write_entry(text, *entry);
    write_reference_chain(text, *entry);
  }
}

void write_test(std::string& text, const ImpactedTest& entry) {
  // A test without a symbol stands for a whole test file.
  if (!entry.symbol) return append_line(text, entry.file, "  (whole file)");
  append_line(text, entry.file + "::" + std::string(qualified_name(*entry.symbol)));
}

void write_fixture(std::string& text, const ImpactedTest& entry) {
  // A fixture shows its symbol when it has one, else its file.
  append_line(text, entry.symbol ? *entry.symbol : entry.file, "  (the tests that consume it)");
}

void write_conftest(std::string& text, const ImpactedTest& entry) {
  append_line(text, entry.file, "  (every test file in its subtree)");
}

void write_text_section(std::string& text, std::string_view title, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  changed::append_section_header(text, title, lines.size());
  for (const auto& line : lines) append_line(text, line);
}

}  // namespace

std::string render_impact_report_text(const ImpactReport& report) {
  // The verdict line checks `reason`, not `verdict`. A parsed report whose two fields disagree is
  // shown by its reason.
  std::string text = render_base_line(report.base, report.merge_base);
  // The reason decides the line; a computed report has one exactly when its verdict is run_all.
  if (report.reason) {
    text += "verdict run_all \xE2\x80\x94 ";
    text += run_all_reason_text(report.reason);
    text += '\n';
  } else {
    text += "verdict selected\n";
  }

  if (report.impacted_tests.empty()) {
    text += "\nNo impacted tests.\n";
  } else {
    // These point into report.impacted_tests, which is not changed while they are in use, so no
    // entries are copied.
    std::vector<const ImpactedTest*> tests, fixtures, conftests;
    for (const auto& entry : report.impacted_tests) {
      // Kind is checked first, so a fixture without a symbol in a conftest file is grouped as a
      // fixture. Only a symbol-less entry in a conftest file counts as a conftest. Everything
      // else, including other symbol-less files, is a test.
      if (entry.kind == TestKind::fixture) {
        fixtures.push_back(&entry);
      } else if (!entry.symbol && is_conftest(entry.file)) {
        conftests.push_back(&entry);
      } else {
        tests.push_back(&entry);
      }
    }
    write_group(text, "impacted tests", tests, write_test);
    write_group(text, "impacted fixtures", fixtures, write_fixture);
    write_group(text, "impacted conftests", conftests, write_conftest);
  }

  write_text_section(text, "changed test files", report.test_files_changed);
  if (!report.ignored_symbols.empty()) {
    changed::append_section_header(text, "ignored symbols", report.ignored_symbols.size());
    for (const auto& ignored : report.ignored_symbols)
      append_line(text, ignored.symbol, "  (@" + ignored.ignored_by + ")");
  }
  write_text_section(text, "ignored paths", report.ignored_paths);
  write_text_section(text, "errors", report.errors);

  // Only visited, qlo_calls and duration_ms are printed; seeds and max_depth_reached are not shown
  // here.
  text += '\n';
  text += std::to_string(report.stats.visited);
  text += " symbol(s) visited, ";
  text += std::to_string(report.stats.qlo_calls);
  text += " qlo call(s), ";
  // to_decimal is used because std::to_string has no 128-bit overload.
  text += to_decimal(report.stats.duration_ms);
  text += " ms\n";
  return text;
}

// For via {"a:f", "a:g"} and origin "b:h", this appends "    ← a:f ← a:g ← b:h". With an empty via
// it appends "    ← b:h".
void write_reference_chain(std::string& text, const ImpactedTest& entry) {
  text += "    ";
  text += arrow;
  text += ' ';
  for (const auto& symbol : entry.via) {
    text += symbol;
    text += ' ';
    text += arrow;
    text += ' ';
  }
  text += entry.origin;
  text += '\n';
}

}  // namespace pindrel::impact
