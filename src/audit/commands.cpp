/*
 * Runs the audit and doctor commands against the qlo reference tool. For each given file,
 * run_audit asks `qlo list` for its symbols and outlines the file locally. It collects the public
 * functions and methods as candidates and asks `qlo refs` about all of them in one call. Each
 * answer is paired with the decorator and superclass names taken from the outline, and the file's
 * findings are added to one report, rendered once every file has passed. run_doctor checks that an
 * explicit PINDREL_QLO path names an executable, then prints the workspace and qlo paths.
 */
#include "audit/commands.hpp"

#include "audit/findings.hpp"
#include "impact/rules/decorator_rules.hpp"
#include "pysource/enclosing.hpp"
#include "pysource/outline.hpp"
#include "qlo/client.hpp"
#include "util/file_read.hpp"
#include "util/path_search.hpp"
#include "util/utf8.hpp"

#include <string>
#include <vector>

namespace pindrel {
namespace {

std::uint64_t count_symbols(const std::vector<DocumentSymbol>& symbols) {
  // Nested symbols are counted too: a class holding two methods counts as 3.
  std::uint64_t count = symbols.size();
  for (const DocumentSymbol& symbol : symbols) count += count_symbols(symbol.children);
  return count;
}

Result<std::vector<DocumentSymbol>> list_document_symbols(const QloClient& client, const std::filesystem::path& file) {
  // The tool runs with the workspace root as its directory.
  const Command command{{client.path.native(), "--format", "json", "list", file.native()}, client.root};
  auto stdout_text = check_qlo_output(client.path, run_captured(command));
  if (!stdout_text) return std::unexpected(std::move(stdout_text.error()));
  auto json = find_json_start(*stdout_text);
  if (!json) return std::unexpected(std::move(json.error()));
  auto symbols = parse_document_symbols(*json);
  if (!symbols) return std::unexpected(std::move(symbols.error()).context("could not parse `qlo list` JSON"));
  return symbols;
}

// The file's outline when it can be read from here and parsed; the audit goes on without.
std::optional<pysource::Outline> outline_if_readable(const std::filesystem::path& file) {
  auto bytes = read_file_if_present(file);
  // A missing, unreadable or non-UTF-8 file gives no outline rather than an error.
  if (!bytes || !*bytes || !is_valid_utf8(**bytes)) return std::nullopt;
  auto outline = pysource::outline_python_source(**bytes);
  if (!outline) return std::nullopt;
  return std::move(*outline);
}

AuditSubject make_subject(const AuditCandidate& candidate, ReferencesResult answer,
                          const std::optional<pysource::Outline>& outline) {
  // The decorator and superclass names start empty and stay so when there is no outline or no
  // enclosing definition.
  AuditSubject subject{candidate.qualname, candidate.line, candidate.kind, std::move(answer), {}, {}};
  if (!outline) return subject;
  const pysource::Definition* definition = pysource::enclosing_definition(*outline, candidate.line);
  if (definition == nullptr) return subject;
  subject.decorator_names = impact::decorator_names(*definition);
  // A dotted qualname is taken as a method, and the class is looked up by everything before the
  // last dot: "Shop.Cart.add" gives "Shop.Cart". A name with no dot gets no superclasses, and only
  // the first matching class is used.
  const auto dot = definition->qualname.rfind('.');
  if (dot == std::string::npos) return subject;
  const std::string_view class_name = std::string_view(definition->qualname).substr(0, dot);
  for (const pysource::Definition& other : outline->definitions) {
    if (other.kind == pysource::DefinitionKind::class_ && other.qualname == class_name) {
      subject.superclass_names = other.superclass_names;
      break;
    }
  }
  return subject;
}

// Lists, outlines and judges one file, adding to the report.
Result<void> audit_file(const QloClient& client, const std::filesystem::path& file, const PytestSettings& pytest,
                        AuditReport& report) {
  auto symbols = list_document_symbols(client, file);
  if (!symbols) return std::unexpected(std::move(symbols.error()).context("could not outline " + display_path(file)));
  report.symbols_checked += count_symbols(*symbols);

  // The path is read as given, from the current directory, while the tool ran in the root.
  const std::optional<pysource::Outline> outline = outline_if_readable(file);

  std::vector<AuditCandidate> candidates;
  // Top-level symbols start with no enclosing name; nested ones are reached by recursion.
  for (const DocumentSymbol& symbol : *symbols) collect_audit_candidates(symbol, std::nullopt, candidates);

  std::vector<std::string> targets;
  for (const AuditCandidate& candidate : candidates) {
    targets.push_back(qlo_refs_target(file, candidate.line, candidate.column));
  }
  // A single `qlo refs` call serves every candidate of the file.
  auto answers = run_qlo_refs(client, targets);
  if (!answers) return std::unexpected(std::move(answers.error()));

  std::vector<AuditSubject> subjects;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Answer i is paired with candidate i, so the answers must come back in the order the targets
    // were given.
    subjects.push_back(make_subject(candidates[i], std::move((*answers)[i]), outline));
  }
  AuditSubjects pending(subjects, file, client.root, pytest);
  while (auto finding = next_audit_finding(pending)) report.findings.push_back(std::move(*finding));

  // The file is listed in the report even when it yields no findings.
  report.files.push_back(audit_display_path(file, client.root));
  return {};
}

}  // namespace

Result<ExitOutcome> run_audit(const CommandContext& context, std::span<const std::filesystem::path> files) {
  const std::filesystem::path& root = context.root;
  auto client = resolve_qlo(root, context.env);
  if (!client) return std::unexpected(std::move(client.error()));
  // pytest's settings only tell which references are tests': a file pytest cannot read leaves
  // its own rule, and the audit is still made.
  const PytestSettings pytest = load_pytest_settings(root, root).value_or(PytestSettings{});
  AuditReport report;
  for (const std::filesystem::path& file : files) {
    // The first file that fails stops the whole audit, and nothing is written.
    auto audited = audit_file(*client, file, pytest, report);
    if (!audited) return std::unexpected(std::move(audited.error()));
  }
  auto text = write_audit_report(report, context.format, root);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = context.out.write(*text); !written) return std::unexpected(std::move(written.error()));
  // Any finding, a note included, gives the findings outcome.
  return report.findings.empty() ? ExitOutcome::success : ExitOutcome::findings;
}

Result<ExitOutcome> run_doctor(const CommandContext& context) {
  const std::filesystem::path& root = context.root;
  Output& out = context.out;
  auto client = resolve_qlo(root, context.env);
  if (!client) return std::unexpected(std::move(client.error()));
  // A bare name is looked up when the tool starts; a path must already name the program. The
  // tool starts in the root, so a relative path is taken from there.
  if (context.env.pindrel_qlo && context.env.pindrel_qlo->find('/') != std::string::npos) {
    // Joining an absolute path onto root yields that absolute path unchanged, so only a relative
    // one is taken from the root.
    if (auto usable = check_executable_file(root / client->path); !usable) {
      return std::unexpected(
          std::move(usable.error())
              .context("PINDREL_QLO `" + display_path(client->path) + "` is not an executable file"));
    }
  }
  // Each line is written separately, and a failed write returns at once.
  if (auto written = out.write("workspace: " + display_path(root) + "\n"); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto written = out.write("qlo:       " + display_path(client->path) + "\n"); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return ExitOutcome::success;
}

}  // namespace pindrel
