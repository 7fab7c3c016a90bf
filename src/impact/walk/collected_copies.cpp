/*
 * Finds where pytest would collect a test again, outside its own record. CopyFinder walks
 * breadth-first from a (file, top-level name) pair, through subclasses in the same file and
 * through test files that import the name or subclass it by the module's name, and records each
 * reached place once. imported_names reads which `from` imports bind a name. collected_copies
 * splits a test's symbol into a top-level name and a member path, and caches the places per pair
 * in the caller's CopyPlaces. It then turns each place into a node id, a whole-file copy or
 * nothing, by what pytest collects there.
 */
#include "impact/walk/collected_copies.hpp"

#include "impact/source/import_index.hpp"
#include "impact/source/support_files.hpp"
#include "impact/source/test_classes.hpp"
#include "project/modpath.hpp"
#include "project/pytest_collection.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string_view>

namespace pindrel::impact {
namespace {

using pysource::Definition;
using pysource::DefinitionKind;
using pysource::Outline;

// A read error is passed up. A file for which the cache yields no source gives a null outline, and
// every caller treats that as a file holding nothing.
Result<pysource::SharedOutline> outline_of(WalkState& state, const std::filesystem::path& file) {
  auto source = read_source_cached(state.source_cache, file);
  if (!source) return std::unexpected(std::move(source.error()));
  if (*source == nullptr) return nullptr;
  return cached_outline(**source);
}

// Compares the whole qualname, so a caller can pass a dotted name to look up a member as well as a
// top-level name. Returns null when nothing matches.
const Definition* top_level(const Outline& outline, std::string_view name) {
  const Definition* found = nullptr;
  for (const Definition& definition : outline.definitions) {
    if (definition.qualname == name) found = &definition;  // the last definition of a name holds it
  }
  return found;
}

// Decides whether CopyFinder also follows subclasses, which only a class search does.
enum class Copied {
  function,    // a test function
  test_class,  // a class
};

class CopyFinder {
 public:
  // Holds the walk state and the one flag that separates a class search from a function search.
  // Each call of places starts its own walk.
  CopyFinder(WalkState& state, Copied copied) : state_(state), is_class_(copied == Copied::test_class) {}

  // Every place that holds `name` of `file`, or a class that inherits it, transitively.
  Result<std::vector<CopyPlace>> places(const std::filesystem::path& file, const std::string& name) {
    std::vector<CopyPlace> found;
    // `seen` starts with the origin, so neither the origin nor an import cycle back to it is
    // reported or walked again. The origin itself never enters `found`.
    std::set<std::pair<std::filesystem::path, std::string>> seen = {{file, name}};
    std::deque<CopyPlace> pending = {{file, name}};
    // Records a newly seen place and queues it, so that its own importers and subclasses are
    // searched too.
    const auto reach = [&](CopyPlace place) {
      if (!seen.emplace(place.file, place.name).second) return;
      found.push_back(place);
      pending.push_back(std::move(place));
    };
    while (!pending.empty()) {
      const CopyPlace from = std::move(pending.front());
      pending.pop_front();
      const std::filesystem::path& at = from.file;
      const std::string& bound = from.name;
      auto outline = outline_of(state_, at);
      if (!outline) return std::unexpected(std::move(outline.error()));
      if (*outline == nullptr) continue;
      if (is_class_) {
        const FileClasses& classes = test_file_classes(state_.source_cache, at);
        // equal_range on the base name needs `subclasses` sorted by base. Only a top-level
        // subclass (one with no dot in its name) becomes a place of its own.
        const auto [first, last] =
            std::ranges::equal_range(classes.subclasses, std::string_view(bound), {}, &Subclasses::value_type::first);
        for (auto it = first; it != last; ++it) {
          if (it->second.find('.') == std::string_view::npos) reach({at, std::string(it->second)});
        }
      }
      auto importers = importing_places(at, bound, **outline);
      if (!importers) return std::unexpected(std::move(importers.error()));
      for (CopyPlace& place : *importers) {
        // A name an import binds is the class it binds.
        if (place.defined_in.empty()) {
          // A place reached through an import takes the definition of the place it came from. At
          // the first step that is the origin's file and name; after that it is the definition
          // carried along, so ClassFacts are later read where the class is written.
          place.defined_in = from.defined_in.empty() ? at : from.defined_in;
          place.defined_as = from.defined_in.empty() ? bound : from.defined_as;
        }
        // A whole-file place is reported but not walked further. It also bypasses `seen`, since no
        // name in it is known.
        if (place.whole) {
          found.push_back(std::move(place));
        } else {
          reach(std::move(place));
        }
      }
    }
    return found;
  }

 private:
  // The places in the test files that import `name` from the module of `file`, and the classes
  // there that inherit it through the module's own name.
  Result<std::vector<CopyPlace>> importing_places(const std::filesystem::path& file, const std::string& name,
                                                  const Outline& outline) {
    std::vector<CopyPlace> places;
    auto index = walk_import_index(state_);
    if (!index) return std::unexpected(std::move(index.error()));
    // If the module declares `__all__`, a star import of it may or may not bind the name, so such
    // an importer becomes a whole-file place.
    const bool has_all = std::ranges::any_of(
        outline.module_names, [](const pysource::ModuleLevelName& n) { return n.bound_name == "__all__"; });
    // Every name under which the module of `file` can be imported is searched, using the walk's
    // import index.
    for (const std::string& module : support_module_names(state_.root(), file)) {
      for (const std::size_t importer : files_importing(**index, module)) {
        const std::filesystem::path& other = state_.source_cache.python_files[importer];
        // Skips the file itself, conftest files and any importer that is not a test file.
        if (other == file || is_conftest(other.native())) continue;
        if (!is_test_file(other, state_.root(), state_.pytest)) continue;
        auto other_outline = outline_of(state_, other);
        if (!other_outline) return std::unexpected(std::move(other_outline.error()));
        if (*other_outline == nullptr) continue;
        const std::optional<std::string>& other_module = walk_module_name(state_, other);
        // A star import takes every public name, or those `__all__` lists.
        for (ImportedName& imported : imported_names(**other_outline, other, other_module, module, name)) {
          places.push_back({other, std::move(imported.bound), imported.star && has_all});
        }
        // A function search stops here; subclassing only concerns classes.
        if (!is_class_) continue;
        // A class that inherits it through the module's own name.
        const FileClasses& classes = test_file_classes(state_.source_cache, other);
        for (const auto& [base, subclass] : classes.subclasses) {
          if (subclass.find('.') != std::string_view::npos) continue;
          // A dotted base counts when its last segment is the name and names_module accepts its
          // prefix as this module. For example, base `helpers.TestBase` with name `TestBase`
          // checks the prefix `helpers`.
          const auto dot = base.rfind('.');
          if (dot != std::string_view::npos && base.substr(dot + 1) == name &&
              names_module(**other_outline, other, other_module, base.substr(0, dot), module)) {
            // Such a subclass is defined in the importer itself, so its own file and name are its
            // definition.
            places.push_back({other, std::string(subclass), false, other, std::string(subclass)});
          }
        }
      }
    }
    return places;
  }

  WalkState& state_;
  bool is_class_;
};

}  // namespace

std::vector<ImportedName> imported_names(const pysource::Outline& importer, const std::filesystem::path& file,
                                         const std::optional<std::string>& importer_module, std::string_view module,
                                         std::string_view name) {
  // Only a `from` import whose source, made absolute against the importer's module, equals
  // `module` contributes. An aliased name yields its alias. A star import yields `name` itself
  // unless it starts with an underscore. One import statement can yield more than one entry.
  std::vector<ImportedName> names;
  for (const pysource::FromImport& from : importer.from_imports) {
    if (absolute_from_source(from.source, file, importer_module) != module) continue;
    for (const auto& [imported, bound] : from.names) {
      if (imported == name) names.push_back({bound, false});
    }
    if (from.star && !name.starts_with('_')) names.push_back({std::string(name), true});
  }
  return names;
}

Result<std::vector<CopyPlace>> function_importers(WalkState& state, const std::filesystem::path& file,
                                                  const std::string& name) {
  // A function search skips subclasses. This result is not cached, unlike the one in
  // collected_copies.
  return CopyFinder(state, Copied::function).places(file, name);
}

Result<std::vector<ImpactedTest>> collected_copies(WalkState& state, const ImpactedTest& test, CopyPlaces& places) {
  std::vector<ImpactedTest> copies;
  // The symbol is `module:qualname`, and a symbol without a colon has no copies. For
  // `tests.test_a:TestBase.test_x`, name is `TestBase` and rest is `.test_x`, which keeps its
  // leading dot. For `tests.test_a:test_y`, rest is empty.
  if (!test.symbol) return copies;
  const std::string_view symbol = *test.symbol;
  const auto colon = symbol.find(':');
  if (colon == std::string_view::npos) return copies;
  const std::string_view qualname = symbol.substr(colon + 1);
  const auto dot = qualname.find('.');
  const std::string name(qualname.substr(0, dot));
  const std::string rest = dot == std::string_view::npos ? "" : std::string(qualname.substr(dot));

  const std::filesystem::path file(test.file);
  auto outline = outline_of(state, file);
  if (!outline) return std::unexpected(std::move(outline.error()));
  if (*outline == nullptr) return copies;
  // Only a top-level definition can be held by another namespace; a name missing from the outline
  // gives no copies.
  const Definition* definition = top_level(**outline, name);
  if (definition == nullptr) return copies;
  const bool is_class = definition->kind == DefinitionKind::class_;
  const ClassFacts* facts = is_class ? test_file_classes(state.source_cache, file).find(name) : nullptr;
  // The origin class's facts, or defaults for a function, are used wherever a place's own
  // definition has none.
  const ClassFacts origin = facts != nullptr ? *facts : ClassFacts{};
  // A class with a constructor is collected by no name, but a TestCase that inherits it is: each
  // place is judged below.
  if (!is_class && (!rest.empty() || test.kind != TestKind::test || !collects_function_name(name, state.pytest))) {
    return copies;
  }

  // Places are found once per (file, name) and kept in `places`, so every test of one class reuses
  // the same walk.
  auto known = places.find({file, name});
  if (known == places.end()) {
    auto found = CopyFinder(state, is_class ? Copied::test_class : Copied::function).places(file, name);
    if (!found) return std::unexpected(std::move(found.error()));
    known = places.emplace(std::make_pair(file, name), std::move(*found)).first;
  }
  for (const CopyPlace& place : known->second) {
    if (place.whole) {
      // A whole-file place gets a copy with no symbol, so that file runs as a whole.
      copies.push_back({reported_path(state, place.file), std::nullopt, test.via, test.origin, TestKind::test});
      continue;
    }
    // A support file collects nothing, but breaks whatever imports it.
    const bool support = is_test_support_file(place.file, state.root(), state.pytest);
    // A name bound by an import is the class it binds. Where pytest may or may not collect the
    // class, no node of it can be named: its file runs.
    const std::filesystem::path& defined_in = place.defined_in.empty() ? place.file : place.defined_in;
    const std::string& defined_as = place.defined_in.empty() ? place.name : place.defined_as;
    const ClassFacts* own = is_class ? test_file_classes(state.source_cache, defined_in).find(defined_as) : nullptr;
    const ClassFacts& place_facts = own != nullptr ? *own : origin;
    // A class asks collects_class, using the facts of its definition and the name it is held
    // under; the answer may be maybe. A function gets yes or no from its bound name.
    const Collected collected = is_class ? collects_class(place_facts, place.name, state.pytest)
                                : collects_function_name(place.name, state.pytest) ? Collected::yes
                                                                                   : Collected::no;
    // An uncollected name is dropped unless its file is a support file.
    if (collected == Collected::no && !support) continue;
    // A subclass that defines the test again runs its own, and the reached one only through super().
    if (!rest.empty()) {
      // If the place's class defines the member path itself, the place is dropped when the path is
      // deeper than one member (`.Inner.test_x`). It is also dropped when the override never calls
      // the overridden method.
      auto place_source = read_source_cached(state.source_cache, place.file);
      if (!place_source) return std::unexpected(std::move(place_source.error()));
      auto place_outline = outline_of(state, place.file);
      if (!place_outline) return std::unexpected(std::move(place_outline.error()));
      const Definition* override_ = *place_outline != nullptr ? top_level(**place_outline, place.name + rest) : nullptr;
      if (override_ != nullptr &&
          (rest.find('.', 1) != std::string::npos ||
           !calls_overridden((**place_source).text, *override_, std::string_view(rest).substr(1)))) {
        continue;
      }
    }
    const std::optional<std::string>& module = walk_module_name(state, place.file);
    // With no module name, or with a maybe-collected class in a file that is not a support file,
    // no node id can be built, so the whole file runs.
    if (!module || (collected == Collected::maybe && !support)) {
      copies.push_back({reported_path(state, place.file), std::nullopt, test.via, test.origin, TestKind::test});
      continue;
    }
    // Only a test that pytest collects is a node of its own; a setUp, a helper or a fixture of the
    // class runs with the class's tests.
    const std::string_view member = std::string_view(rest).substr(rest.empty() ? 0 : 1);
    // Take place `TestChild` in module `tests.test_b` with rest `.test_x`. This gives
    // `tests.test_b:TestChild.test_x` when collects_method accepts `test_x`. With rest `.setUp` it
    // gives `tests.test_b:TestChild`. A kind other than test keeps its full path.
    const bool test_node =
        rest.empty() || test.kind != TestKind::test ||
        (member.find('.') == std::string_view::npos && collects_method(&place_facts, member, state.pytest));
    // A copy in a support file is recorded as a test; elsewhere it keeps the copied test's kind.
    // Its via and origin are shared with the copied test.
    copies.push_back({reported_path(state, place.file), *module + ":" + place.name + (test_node ? rest : ""), test.via,
                      test.origin, support ? TestKind::test : test.kind});
  }
  return copies;
}

}  // namespace pindrel::impact
