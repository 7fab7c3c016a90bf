/*
 * Classifies a 1-based line of a Python file through the cached source and its outline. The line
 * may lie inside the innermost enclosing definition, inside an import statement's line range, in
 * other module-level code, or nowhere known when the file or its outline is missing.
 */
#include "impact/source/enclosing_scope.hpp"

#include "impact/rules/decorator_rules.hpp"
#include "pysource/enclosing.hpp"

#include <algorithm>

namespace pindrel::impact {

Result<EnclosingScope> enclosing_definition_at(SourceCache& cache, const std::filesystem::path& file,
                                               std::uint32_t line) {
  auto source = read_source_cached(cache, file);
  if (!source) return std::unexpected(std::move(source.error()));
  // A null source means the file is absent, which gives UnknownScope rather than an error.
  if (*source == nullptr) return UnknownScope{};
  const pysource::SharedOutline outline = cached_outline(**source);
  if (outline == nullptr) return UnknownScope{};

  if (const pysource::Definition* definition = pysource::enclosing_definition(*outline, line)) {
    // The innermost definition is a class only on the class's own lines, and those run at import.
    // For a function, only lines up to the header's end run at import.
    const bool at_import = definition->kind == pysource::DefinitionKind::class_ || line <= definition->header_end_line;
    return InDefinition{definition->qualname, decorator_names(*definition), definition->line, definition->column,
                        at_import};
  }
  // Range bounds are inclusive at both ends.
  const bool in_import = std::ranges::any_of(outline->import_ranges, [&](const pysource::LineRange& range) {
    return range.start_line <= line && line <= range.end_line;
  });
  if (in_import) return ImportScope{};
  return ModuleLevelScope{};
}

}  // namespace pindrel::impact
