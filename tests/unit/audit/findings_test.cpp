/*
 * Tests the audit of unreferenced symbols: which document symbols become audit candidates, which
 * verdict each subject gets, and how reports render the findings. The builders turn short
 * arguments into document symbols, references and subjects. `judge` wraps subjects in an
 * AuditSubjects queue rooted at "/repo" and drains `next_audit_finding` until it yields nothing.
 * The later tests check the exact human text and JSON that `write_audit_report` produces,
 * including how each format treats a path that is not valid UTF-8.
 */
#include "audit/findings.hpp"

#include <gtest/gtest.h>

namespace pindrel {
namespace {

// The symbol spans one character at its 0-based position. The same range fills both range fields,
// so a candidate's reported position comes only from `line` and `character`.
DocumentSymbol symbol(std::string name, DocumentSymbolKind kind, std::uint32_t line, std::uint32_t character,
                      std::vector<DocumentSymbol> children = {}) {
  const Range at{{line, character}, {line, character + 1}};
  return {std::move(name), kind, at, at, std::move(children)};
}

// Only public functions and methods are candidates. Classes, properties, constants, `__init__` and
// names with a leading underscore are skipped, but the children of a private class or function are
// still visited. Positions become 1-based: `start` at (1, 8) is reported as 2, 9.
TEST(AuditCandidates, PublicFunctionsAndMethodsInPreOrder) {
  using K = DocumentSymbolKind;
  const std::vector<DocumentSymbol> answer = {
      symbol("Service", K::Class, 0, 6,
             {symbol("start", K::Method, 1, 8), symbol("_stop", K::Method, 3, 8),
              symbol("Inner", K::Class, 5, 10, {symbol("run", K::Method, 6, 12)}), symbol("name", K::Property, 8, 8)}),
      symbol("_Private", K::Class, 10, 6, {symbol("go", K::Method, 11, 8)}),
      symbol("_helper", K::Function, 13, 4, {symbol("inner", K::Function, 14, 8)}),
      symbol("__init__", K::Function, 16, 4),
      symbol("VERSION", K::Constant, 18, 0),
      symbol("main", K::Function, 20, 4),
  };
  std::vector<AuditCandidate> out;
  for (const auto& s : answer) collect_audit_candidates(s, std::nullopt, out);
  const std::vector<AuditCandidate> expected = {
      {"Service.start", 2, 9, K::Method}, {"Service.Inner.run", 7, 13, K::Method},
      {"_Private.go", 12, 9, K::Method},  {"_helper.inner", 15, 9, K::Function},
      {"main", 21, 5, K::Function},
  };
  EXPECT_EQ(out, expected);
}

// Every reference sits at column 1 with empty text, so cases differ only by file and line.
Reference ref(std::string file, std::uint32_t line) { return {std::move(file), line, 1, ""}; }

AuditSubject subject(std::string qualname, std::uint32_t line, ReferencesResult answer,
                     std::vector<std::string> decorators = {}, std::vector<std::string> bases = {}) {
  return {std::move(qualname), line, DocumentSymbolKind::Function, std::move(answer), std::move(decorators),
          std::move(bases)};
}

// Each count equals its list's length, so the counts and the lists agree unless a case changes a
// count afterwards.
ReferencesResult listed(std::vector<Reference> references, std::vector<Reference> test_references = {}) {
  ReferencesResult r;
  r.reference_count = references.size();
  r.test_reference_count = test_references.size();
  r.references = std::move(references);
  r.test_references = std::move(test_references);
  return r;
}

// Counts without any listed sites, for verdicts that must rest on the numbers alone.
ReferencesResult counted(std::uint64_t references, std::uint64_t tests) {
  ReferencesResult r;
  r.reference_count = references;
  r.test_reference_count = tests;
  return r;
}

// `next_audit_finding` gives findings only for subjects that earn one, so an empty result means
// every subject was passed over.
std::vector<AuditFinding> judge(const std::vector<AuditSubject>& subjects,
                                std::filesystem::path file = "src/app/jobs.py", PytestSettings pytest = {}) {
  AuditSubjects pending(subjects, std::move(file), "/repo", std::move(pytest));
  std::vector<AuditFinding> out;
  while (auto finding = next_audit_finding(pending)) out.push_back(std::move(*finding));
  return out;
}

TEST(AuditFindings, Verdicts) {
  struct Case {
    const char* what;
    AuditSubject subject;
    std::optional<Severity> severity;
    std::string message;
  };
  // A reference on the subject's own line in its own file is its definition. "src//app/jobs.py"
  // matches that file, but the "/repo/..." and "./" spellings count as real references. Files
  // named test_*.py or *_test.py count as tests wherever they sit, while a test_references entry
  // that is no test file counts as an ordinary reference. A registering decorator such as
  // `app.route`, or a TestCase base for `setUp`, suppresses the finding. `functools.wraps` and
  // `staticmethod` do not.
  const Case cases[] = {
      {"only its own definition", subject("cleanup", 42, listed({ref("src/app/jobs.py", 42)})), Severity::warn,
       "`cleanup` has no references"},
      {"own line, other spelling of the same path", subject("cleanup", 42, listed({ref("src//app/jobs.py", 42)})),
       Severity::warn, "`cleanup` has no references"},
      {"own line under an absolute path counts", subject("cleanup", 42, listed({ref("/repo/src/app/jobs.py", 42)})),
       std::nullopt, ""},
      {"own line written ./", subject("cleanup", 42, listed({ref("./src/app/jobs.py", 42)})), std::nullopt, ""},
      {"same line in another file", subject("cleanup", 42, listed({ref("src/app/other.py", 42)})), std::nullopt, ""},
      {"nothing listed, nothing counted", subject("cleanup", 42, {}), Severity::warn, "`cleanup` has no references"},
      {"one test reference", subject("cleanup", 42, listed({}, {ref("tests/test_jobs.py", 3)})), Severity::note,
       "`cleanup` is referenced only from tests (1)"},
      {"test-named file outside tests, from the references list",
       subject("cleanup", 42, listed({ref("/repo/pkg/test_x.py", 3), ref("pkg/x_test.py", 9)})), Severity::note,
       "`cleanup` is referenced only from tests (2)"},
      {"a test_references entry that is no test file", subject("cleanup", 42, listed({}, {ref("pkg/util.py", 3)})),
       std::nullopt, ""},
      {"counts beyond the lists decide",
       subject("cleanup", 42,
               [] {
                 auto r = listed({ref("tests/test_jobs.py", 1)});
                 // The count of three exceeds the one listed test site, so two unlisted references
                 // are taken as non-test ones and no finding results.
                 r.reference_count = 3;
                 return r;
               }()),
       std::nullopt, ""},
      {"only test counts, no sites", subject("cleanup", 42, counted(0, 2)), Severity::note,
       "`cleanup` is referenced only from tests (2)"},
      {"transparent decorators are judged", subject("cleanup", 42, {}, {"functools.wraps", "staticmethod"}),
       Severity::warn, "`cleanup` has no references"},
      {"a registering decorator hides callers", subject("cleanup", 42, {}, {"staticmethod", "app.route"}), std::nullopt,
       ""},
      {"setUp of a TestCase", subject("Case.setUp", 42, {}, {}, {"unittest.TestCase"}), std::nullopt, ""},
      {"setUp of a class based on object", subject("Case.setUp", 42, {}, {}, {"builtins.object", "object"}),
       Severity::warn, "`Case.setUp` has no references"},
      {"setUp of a class without bases", subject("Case.setUp", 42, {}), Severity::warn,
       "`Case.setUp` has no references"},
      {"an ordinary method of a based class", subject("Case.tidy", 42, {}, {}, {"Base"}), Severity::warn,
       "`Case.tidy` has no references"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto findings = judge({c.subject});
    // An absent severity means the subject must yield no finding at all, not a finding of some
    // other kind.
    if (!c.severity) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, *c.severity);
    EXPECT_EQ(findings[0].message, c.message);
    // Each finding carries the subject's qualified name and the judged file and line unchanged,
    // whichever reference produced the verdict.
    EXPECT_EQ(findings[0].symbol, c.subject.qualname);
    EXPECT_EQ(findings[0].file, "src/app/jobs.py");
    EXPECT_EQ(findings[0].line, 42u);
  }
}

// With default settings polls/tests.py is an ordinary file, so its reference clears `cleanup`.
// Once python_files names tests.py, the same reference counts as a test and becomes a note.
TEST(AuditFindings, FilesThatPythonFilesNamesAreTests) {
  const std::vector<AuditSubject> subjects = {subject("cleanup", 42, listed({ref("polls/tests.py", 3)}))};
  EXPECT_TRUE(judge(subjects).empty());
  PytestSettings pytest;
  pytest.python_files = {"tests.py"};
  const auto findings = judge(subjects, "src/app/jobs.py", pytest);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].message, "`cleanup` is referenced only from tests (1)");
}

// `b` has a reference from an ordinary file and is skipped. The remaining findings keep the input
// order, `a` before `c`.
TEST(AuditFindings, SubjectsWithoutFindingArePassedOver) {
  const auto findings =
      judge({subject("a", 1, {}), subject("b", 2, listed({ref("pkg/x.py", 5)})), subject("c", 3, counted(0, 1))});
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].symbol, "a");
  EXPECT_EQ(findings[1].symbol, "c");
}

// The first finding's file is absolute under "/ws" and the second is already relative, to show how
// each writer treats both.
AuditReport sample_report() {
  AuditReport report;
  report.files = {"src/app/jobs.py", "lib.py"};
  report.symbols_checked = 7;
  report.findings = {
      {"cleanup", "/ws/src/app/jobs.py", "`cleanup` has no references", 42, Severity::warn,
       DocumentSymbolKind::Function},
      {"Job.run", "lib.py", "`Job.run` is referenced only from tests (1)", 3, Severity::note,
       DocumentSymbolKind::Method},
  };
  return report;
}

// The human format shows files relative to the root "/ws" passed in, abbreviates the kind as func
// or method, and ends with a summary that tallies files, symbols and each severity.
TEST(AuditReportText, FindingLinesAndSummary) {
  auto text = write_audit_report(sample_report(), OutputFormat::human, "/ws");
  ASSERT_TRUE(text) << text.error().render();
  EXPECT_EQ(*text,
            "warn  src/app/jobs.py:42  func `cleanup` has no references\n"
            "note  lib.py:3  method `Job.run` is referenced only from tests (1)\n"
            "\n"
            "2 file(s), 7 symbol(s) checked — 1 warn, 1 note\n");
}

TEST(AuditReportText, NoFindings) {
  AuditReport report;
  report.files = {"a.py"};
  report.symbols_checked = 3;
  auto text = write_audit_report(report, OutputFormat::human, "/ws");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "No findings.\n\n1 file(s), 3 symbol(s) checked — 0 warn, 0 note\n");
}

// The invalid byte 0xFF in the place is shown as the replacement character U+FFFD instead of
// failing the write.
TEST(AuditReportText, PlaceShowsInvalidUtf8Replaced) {
  AuditReport report;
  report.files = {"x"};
  report.findings = {{"f", "/ws/b\xFFz.py", "`f` has no references", 1, Severity::warn, DocumentSymbolKind::Function}};
  auto text = write_audit_report(report, OutputFormat::human, "/ws");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, text->find('\n')), "warn  b\xEF\xBF\xBDz.py:1  func `f` has no references");
}

// JSON keeps each finding's file exactly as given, absolute or not, and writes the keys in a fixed
// order.
TEST(AuditReportJson, KeysInOrderAndFileAsGiven) {
  auto text = write_audit_report(sample_report(), OutputFormat::json, "/ws");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"json({
  "files": [
    "src/app/jobs.py",
    "lib.py"
  ],
  "symbols_checked": 7,
  "findings": [
    {
      "symbol": "cleanup",
      "kind": "Function",
      "file": "/ws/src/app/jobs.py",
      "line": 42,
      "severity": "warn",
      "message": "`cleanup` has no references"
    },
    {
      "symbol": "Job.run",
      "kind": "Method",
      "file": "lib.py",
      "line": 3,
      "severity": "note",
      "message": "`Job.run` is referenced only from tests (1)"
    }
  ]
})json");
}

// An empty report still writes every key, with empty arrays. A file name with invalid UTF-8 makes
// the JSON write fail, while the human write of the same report succeeds.
TEST(AuditReportJson, EmptyFindingsAndInvalidUtf8File) {
  AuditReport report;
  auto text = write_audit_report(report, OutputFormat::json, "/ws");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"files\": [],\n  \"symbols_checked\": 0,\n  \"findings\": []\n}");

  report.findings = {{"f", "b\xFF.py", "m", 1, Severity::warn, DocumentSymbolKind::Function}};
  auto failed = write_audit_report(report, OutputFormat::json, "/ws");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().render(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(write_audit_report(report, OutputFormat::human, "/ws"));
}

}  // namespace
}  // namespace pindrel
