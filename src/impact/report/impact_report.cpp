/*
 * Turns a run-all reason's name back into its enum value, and a reason into its human text,
 * through the name and word tables that list reasons in enum order.
 */
#include "impact/report/impact_report.hpp"

#include "json/reader.hpp"

namespace pindrel::impact {

Result<RunAllReason> run_all_reason_from_name(std::string_view name) {
  for (std::size_t i = 0; i < run_all_reason_names.size(); ++i) {
    // The table follows the enum's order, so the matching index is the value. The match is exact
    // and case-sensitive.
    if (run_all_reason_names[i] == name) return static_cast<RunAllReason>(i);
  }
  return std::unexpected(Error(json::unknown_variant_message(name, run_all_reason_names)));
}

std::string_view run_all_reason_text(std::optional<RunAllReason> reason) {
  if (!reason) return "no reason given";
  return run_all_reason_words[static_cast<std::size_t>(*reason)].text;
}

}  // namespace pindrel::impact
