/*
 * Works out the facts that pytest collection depends on for the classes of test files: whether a
 * class is a unittest case, whether its constructor is its own, inherited, unknown or absent, and
 * which class derives from which. shared_test_file_classes reads a file through the source cache,
 * passes its outline to read_file_classes, and memoizes the result in a TestClassStore made on the
 * cache at first use. A base not defined in the file is looked up in other test files by module
 * name, which re-enters shared_test_file_classes; the building set turns a file met again
 * mid-build into no class found.
 */
#include "impact/source/test_classes.hpp"

#include "impact/source/support_files.hpp"
#include "project/modpath.hpp"
#include "project/pytest_collection.hpp"
#include "pysource/word.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace pindrel::impact {

struct TestClassStore {
  std::unordered_map<std::string, std::shared_ptr<const FileClasses>> files;  // by path text
  // Each test file under the module names test files import it by; made on first need.
  std::optional<std::unordered_map<std::string, std::filesystem::path>> modules;
  // The file of each last part of those names; none where two files share it.
  std::optional<std::unordered_map<std::string, std::optional<std::filesystem::path>>> module_ends;
  std::unordered_set<std::string> building;  // a cycle of imports ends as unknown
};

namespace {

using pysource::Definition;
using pysource::DefinitionKind;

// The part after the last dot: "A.B.test_x" gives "test_x", and an undotted name gives itself.
std::string_view own_name(std::string_view qualname) {
  const auto dot = qualname.rfind('.');
  return dot == std::string_view::npos ? qualname : qualname.substr(dot + 1);
}

// The part before the last dot: "A.B.test_x" gives "A.B", and a top-level name gives the empty
// view.
std::string_view enclosing_of(std::string_view qualname) {
  const auto dot = qualname.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : qualname.substr(0, dot);
}

// pytest's marks, and unittest's skips, leave a class as it is; any other decorator may make it a
// dataclass or put something else in its place.
bool leaves_class_alone(const pysource::Decorator& decorator) {
  // These are prefix tests on the decorator name as written, so skipIf and unittest.skipUnless
  // count too.
  const std::string_view name = decorator.decorator_name;
  return name.starts_with("pytest.mark.") || name.starts_with("mark.") || name.starts_with("unittest.skip") ||
         name.starts_with("skip");
}

// Bases whose constructor is object's.
bool is_plain_base(std::string_view base) {
  constexpr std::array<std::string_view, 5> plain = {"object", "ABC", "abc.ABC", "Generic", "typing.Generic"};
  return std::ranges::find(plain, base) != plain.end();
}

// Bases that build their instances themselves, by a constructor pytest sees.
bool builds_instances(std::string_view base) {
  constexpr std::array<std::string_view, 8> building = {"NamedTuple", "TypedDict", "Enum",    "IntEnum",
                                                        "StrEnum",    "Flag",      "IntFlag", "ReprEnum"};
  return std::ranges::find(building, own_name(base)) != building.end();
}

// Merges a constructor fact: present is never replaced and none never replaces anything, so none
// then unknown gives unknown, and unknown then present gives present.
void take_constructor(Constructor& into, Constructor from) {
  if (into == Constructor::present || from == Constructor::none) return;
  into = from;
}

// For example, "tests.util.base" gives "base".
std::string_view last_part(std::string_view module) {
  const auto dot = module.rfind('.');
  return dot == std::string_view::npos ? module : module.substr(dot + 1);
}

// Built once per store; the caller must have set cache.test_classes.
const std::unordered_map<std::string, std::filesystem::path>& test_modules(SourceCache& cache) {
  TestClassStore& store = *cache.test_classes;
  if (!store.modules) {
    store.modules.emplace();
    // The test files of a directory share its lookups.
    std::unordered_map<std::filesystem::path, bool> packages;
    const InitFileProbe has_init = remembering_init_file_probe(cache.root, packages);
    for (const std::filesystem::path& path : cache.python_files) {
      if (!is_test_file(path, cache.root, cache.pytest)) continue;
      // try_emplace keeps the first listed test file for a name, so a later file with the same
      // name cannot be reached by it.
      for (std::string& known : support_module_names(path, has_init))
        store.modules->try_emplace(std::move(known), path);
    }
  }
  return *store.modules;
}

// The top-level class `name` of the test file `file`; none when it has no such class, or its
// facts are being built.
std::optional<OutsideBase> class_in_file(SourceCache& cache, const std::filesystem::path& file, std::string_view name) {
  // A file whose facts are being built further up the call stack answers none, which ends a cycle
  // of bases across files instead of recursing into it again.
  if (cache.test_classes->building.contains(file.native())) return std::nullopt;
  const std::shared_ptr<const FileClasses> classes = shared_test_file_classes(cache, file);
  const ClassFacts* facts = classes->find(name);
  if (facts == nullptr) return std::nullopt;
  return OutsideBase{*facts, classes};
}

// The same for the test module `module`; none when no test file is that module.
std::optional<OutsideBase> class_in_module(SourceCache& cache, std::string_view module, std::string_view name) {
  const std::optional<std::filesystem::path> file = test_module_file(cache, module);
  if (!file) return std::nullopt;
  return class_in_file(cache, *file, name);
}

// The same for the one test file whose module names end in `last`: `import a.b as m` leaves only
// the last part of the module in the outline.
std::optional<OutsideBase> class_in_module_ending(SourceCache& cache, std::string_view last, std::string_view name) {
  TestClassStore& store = *cache.test_classes;
  if (!store.module_ends) {
    store.module_ends.emplace();
    for (const auto& [module, path] : test_modules(cache)) {
      // Two names of one file, such as b.helpers and helpers, share a last part and keep their
      // path.
      const auto [at, added] = store.module_ends->try_emplace(std::string(last_part(module)), path);
      if (!added && at->second != path) at->second.reset();  // two files: not known which
    }
  }
  const auto found = store.module_ends->find(std::string(last));
  if (found == store.module_ends->end() || !found->second) return std::nullopt;
  return class_in_file(cache, *found->second, name);
}

}  // namespace

std::optional<std::filesystem::path> test_module_file(SourceCache& cache, std::string_view module) {
  if (cache.test_classes == nullptr) cache.test_classes = std::make_shared<TestClassStore>();
  const auto& modules = test_modules(cache);
  const auto found = modules.find(std::string(module));
  if (found == modules.end()) return std::nullopt;
  return found->second;
}

const ClassFacts* FileClasses::find(std::string_view qualname) const {
  // This is a binary search over classes, which read_file_classes sorts by qualname.
  const auto found = std::ranges::lower_bound(classes, qualname, {}, &ClassFacts::qualname);
  return found != classes.end() && found->qualname == qualname ? &*found : nullptr;
}

bool FileClasses::has_bases(std::string_view qualname) const {
  const ClassFacts* facts = find(qualname);
  return facts != nullptr && facts->has_bases;
}

// Finds transitive subclasses within this file, breadth first: with B(A) and C(B), inheriting("A")
// is {B, C}. Because pending starts with the class itself, the class is never reported, no name is
// reported twice, and a cycle ends.
std::vector<std::string_view> FileClasses::inheriting(std::string_view qualname) const {
  std::vector<std::string_view> found;
  std::vector<std::string_view> pending = {qualname};
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const auto [first, last] = std::ranges::equal_range(subclasses, pending[next], {}, &Subclasses::value_type::first);
    for (auto it = first; it != last; ++it) {
      if (std::ranges::find(pending, it->second) != pending.end()) continue;
      pending.push_back(it->second);
      found.push_back(it->second);
    }
  }
  return found;
}

// Collects all bases, direct and indirect, following resolved_bases into other test files. Each is
// paired with the FileClasses that defines it, or with null when unresolved, and a null one is not
// followed further.
std::vector<Ancestor> ancestors(const FileClasses& classes, std::string_view qualname) {
  std::vector<Ancestor> found;
  std::vector<Ancestor> pending = {{&classes, qualname}};
  const auto add = [&](const FileClasses* file, std::string_view name) {
    const auto same = [&](const Ancestor& a) { return a.file == file && a.name == name; };
    if (std::ranges::any_of(pending, same)) return;
    pending.push_back({file, name});
    found.push_back({file, name});
  };
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const Ancestor at = pending[next];
    if (at.file == nullptr) continue;
    for (const auto& [base, subclass] : at.file->subclasses) {
      if (subclass != at.name) continue;
      if (at.file->find(base) != nullptr) {
        add(at.file, base);
        continue;
      }
      const auto resolved = std::ranges::find_if(
          at.file->resolved_bases, [&](const ResolvedBase& r) { return r.subclass == at.name && r.base == base; });
      if (resolved != at.file->resolved_bases.end()) {
        add(resolved->file.get(), resolved->name);
      } else {
        add(nullptr, base);
      }
    }
  }
  return found;
}

// A unittest class is collected whatever its name. Otherwise a name that pytest's rules reject is
// not collected, and a matching one depends on its constructor: none gives yes, present gives no,
// unknown gives maybe.
Collected collects_class(const ClassFacts& facts, std::string_view name, const PytestSettings& settings) {
  if (facts.unittest) return Collected::yes;
  if (!collects_class_name(name, settings)) return Collected::no;
  switch (facts.constructor) {
    case Constructor::none: return Collected::yes;
    case Constructor::present: return Collected::no;
    case Constructor::unknown: return Collected::maybe;
  }
  return Collected::maybe;
}

bool collects_method(const ClassFacts* in_class, std::string_view name, const PytestSettings& settings) {
  // In a unittest class only names starting with "test" count; a null class stands for a
  // module-level function, judged by pytest's function-name rules.
  if (in_class != nullptr && in_class->unittest) return name.starts_with("test");
  return collects_function_name(name, settings);
}

FileClasses read_file_classes(pysource::SharedOutline outline, std::string_view source, const OutsideClass& outside) {
  FileClasses file;
  file.outline = std::move(outline);
  // With no outline, whether from a read failure, a missing file or a source error, the file gets
  // no class facts.
  if (file.outline == nullptr) return file;
  const std::vector<Definition>& definitions = file.outline->definitions;
  if (std::ranges::none_of(definitions, [](const Definition& d) { return d.kind == DefinitionKind::class_; })) {
    return file;
  }
  std::unordered_set<std::string_view> own_constructor;
  for (const Definition& definition : definitions) {
    const std::string_view name = own_name(definition.qualname);
    if (definition.kind == DefinitionKind::method && (name == "__init__" || name == "__new__")) {
      own_constructor.insert(enclosing_of(definition.qualname));
    }
  }
  // A body that names a constructor outside its methods, `__init__ = ...` say, may bind one.
  std::unordered_set<std::string_view> naming_constructor;
  for (const std::string_view word : {std::string_view("__init__"), std::string_view("__new__")}) {
    // For each line naming the word, the last definition that starts at or before it and still
    // spans it is the innermost one, which relies on definitions being in start-line order. Only
    // when that definition is a class, not a method within it, does the body name a constructor.
    for (const std::uint32_t line : pysource::lines_naming(source, word)) {
      const Definition* innermost = nullptr;
      for (const Definition& definition : definitions) {
        if (definition.start_line > line) break;
        if (definition.end_line >= line) innermost = &definition;
      }
      if (innermost != nullptr && innermost->kind == DefinitionKind::class_)
        naming_constructor.insert(innermost->qualname);
    }
  }
  // Keyed by qualname and filled in definition order, so a base resolves only to an earlier class;
  // the key views point into the outline, which file.outline keeps alive.
  std::unordered_map<std::string_view, ClassFacts> classes;
  std::string scoped;  // a base's name inside the enclosing body
  for (const Definition& definition : definitions) {
    if (definition.kind != DefinitionKind::class_) continue;
    // Starts with a present constructor for an own `__init__` or `__new__`, otherwise none; not
    // unittest and with no bases yet.
    ClassFacts facts{definition.qualname, false,
                     own_constructor.contains(definition.qualname) ? Constructor::present : Constructor::none, false};
    // Any other decorator, or a body naming a constructor, makes the constructor unknown unless it
    // is already present.
    if (!std::ranges::all_of(definition.decorators, leaves_class_alone) ||
        naming_constructor.contains(definition.qualname)) {
      take_constructor(facts.constructor, Constructor::unknown);
    }
    // A base is looked up as Python evaluates it: in the body around the class, then at module
    // level, among the classes defined before it.
    const std::string_view enclosing = enclosing_of(definition.qualname);
    for (const std::string& base : definition.superclass_names) {
      auto known = classes.end();
      // For example, class Outer.T with base Base looks up Outer.Base first, then Base.
      if (!enclosing.empty()) known = classes.find(scoped.assign(enclosing).append(".").append(base));
      if (known == classes.end()) known = classes.find(base);
      if (known != classes.end()) {
        facts.unittest = facts.unittest || known->second.unittest;
        take_constructor(facts.constructor, known->second.constructor);
        // Recorded under the base's full qualname, so ancestors and inheriting find it among this
        // file's classes.
        file.subclasses.emplace_back(known->first, definition.qualname);
        facts.has_bases = true;
        continue;
      }
      if (is_plain_base(base)) continue;
      facts.has_bases = true;
      // Named as written: a name another test file's class may be bound to here.
      file.subclasses.emplace_back(base, definition.qualname);
      if (builds_instances(base)) {
        facts.constructor = Constructor::present;
      } else if (const std::optional<OutsideBase> from = outside ? outside(base) : std::nullopt) {
        facts.unittest = facts.unittest || from->facts.unittest;
        take_constructor(facts.constructor, from->facts.constructor);
        if (from->file != nullptr)
          file.resolved_bases.push_back({definition.qualname, base, from->file, from->facts.qualname});
      } else if (base.ends_with("TestCase")) {
        facts.unittest = true;
      } else {
        take_constructor(facts.constructor, Constructor::unknown);
      }
    }
    // A later class with the same qualname replaces the earlier one for the classes defined after
    // it.
    classes.insert_or_assign(definition.qualname, facts);
  }
  file.classes.reserve(classes.size());
  for (const auto& [qualname, facts] : classes) file.classes.push_back(facts);
  // Sorted for FileClasses::find; subclasses are stable-sorted by base for inheriting's
  // equal_range, which keeps definition order among the subclasses of one base.
  std::ranges::sort(file.classes, {}, &ClassFacts::qualname);
  std::ranges::stable_sort(file.subclasses, {}, &Subclasses::value_type::first);
  return file;
}

const FileClasses& test_file_classes(SourceCache& cache, const std::filesystem::path& file) {
  return *shared_test_file_classes(cache, file);
}

std::shared_ptr<const FileClasses> shared_test_file_classes(SourceCache& cache, const std::filesystem::path& file) {
  if (cache.test_classes == nullptr) cache.test_classes = std::make_shared<TestClassStore>();
  if (const auto found = cache.test_classes->files.find(file.native()); found != cache.test_classes->files.end()) {
    return found->second;
  }
  pysource::SharedOutline outline;
  std::shared_ptr<CachedSource> cached;
  // A read error or a missing file leaves the outline null, which read_file_classes turns into a
  // file with no classes; the error is not returned.
  if (auto read = read_source_cached(cache, file); read && *read != nullptr) {
    cached = std::move(*read);
    outline = cached_outline(*cached);
  }
  std::optional<std::optional<std::string>> file_module;  // looked up on first need
  const auto absolute = [&](const pysource::FromImport& from) -> std::optional<std::string> {
    if (!from.source.starts_with('.')) return from.source;
    if (!file_module) file_module = module_name_for_path(cache.root, file);
    return absolute_from_source(from.source, file, *file_module);
  };
  // read_file_classes calls this only after returning early on a null outline, so outline is set
  // here.
  const OutsideClass outside = [&](std::string_view base) -> std::optional<OutsideBase> {
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos) {
      // An undotted base is matched to a name that a from-import binds: with `from .helpers import
      // Base as B` and base B, the lookup is for class Base in the resolved helpers module.
      for (const pysource::FromImport& from : outline->from_imports) {
        for (const auto& [imported, bound] : from.names) {
          if (bound != base) continue;
          const std::optional<std::string> source = absolute(from);
          if (source) {
            if (auto facts = class_in_module(cache, *source, imported)) return facts;
          }
          // An imported name ending in TestCase that is not found as a test-file class counts as a
          // unittest base with no file.
          if (imported.ends_with("TestCase")) return OutsideBase{{{}, true, Constructor::none}, nullptr};
        }
      }
      // A star import binds the public names of a test module.
      for (const pysource::FromImport& from : outline->from_imports) {
        if (!from.star || base.starts_with('_')) continue;
        const std::optional<std::string> source = absolute(from);
        if (!source) continue;
        if (auto facts = class_in_module(cache, *source, base)) return facts;
      }
      return std::nullopt;
    }
    // A dotted base such as h.Base is tried as class Base of test module h, then through `from P
    // import h` as module P.h, then through `import ... as h` by the module's last part.
    const std::string_view prefix = base.substr(0, dot);
    const std::string_view name = base.substr(dot + 1);
    if (auto facts = class_in_module(cache, prefix, name)) return facts;
    for (const pysource::FromImport& from : outline->from_imports) {
      for (const auto& [imported, bound] : from.names) {
        if (bound != prefix) continue;
        const std::optional<std::string> source = absolute(from);
        if (!source) continue;
        if (auto facts = class_in_module(cache, *source + "." + imported, name)) return facts;
      }
    }
    for (const pysource::ImportAlias& alias : outline->aliased_imports) {
      if (alias.alias_name != prefix) continue;
      if (auto facts = class_in_module_ending(cache, alias.imported_name, name)) return facts;
    }
    return std::nullopt;
  };
  // Marked while building, so a lookup that comes back to this file gets none; in a two-file
  // cycle, the second file is memoized with that lookup failing.
  cache.test_classes->building.insert(file.native());
  FileClasses read = read_file_classes(outline, cached != nullptr ? std::string_view(cached->text) : "", outside);
  read.file = file;
  auto built = std::make_shared<const FileClasses>(std::move(read));
  cache.test_classes->building.erase(file.native());
  return cache.test_classes->files.emplace(file.native(), std::move(built)).first->second;
}

// Whether the definition's lines contain `super(...).name` with name as a whole word:
// `super().setUp()` matches setUp, but `super().setUpClass()` does not.
bool calls_overridden(std::string_view source, const pysource::Definition& definition, std::string_view name) {
  // The definition's lines, as byte offsets.
  std::size_t begin = 0;
  for (std::uint32_t line = 1; line < definition.start_line && begin != std::string_view::npos; ++line) {
    begin = source.find('\n', begin);
    if (begin != std::string_view::npos) ++begin;
  }
  if (begin == std::string_view::npos) return false;
  std::size_t end = begin;
  for (std::uint32_t line = definition.start_line; line <= definition.end_line && end != std::string_view::npos;
       ++line) {
    end = source.find('\n', end);
    if (end != std::string_view::npos) ++end;
  }
  const std::string_view body =
      source.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
  const auto skip_blanks = [&body](std::size_t at) {
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    return at;
  };
  for (auto at = body.find("super"); at != std::string_view::npos; at = body.find("super", at + 5)) {
    if (at > 0 && pysource::is_word_byte(body[at - 1])) continue;
    std::size_t next = skip_blanks(at + 5);
    if (next >= body.size() || body[next] != '(') continue;
    // The call is taken to end at the next ')'; when there is none, no later super can be followed
    // by one either, so the search stops.
    next = body.find(')', next);
    if (next == std::string_view::npos) break;
    next = skip_blanks(next + 1);
    if (next >= body.size() || body[next] != '.') continue;
    next = skip_blanks(next + 1);
    if (body.substr(next, name.size()) != name) continue;
    next += name.size();
    if (next == body.size() || !pysource::is_word_byte(body[next])) return true;
  }
  return false;
}

// Whether the name prefix, as used in the file, refers to module. It does when it is the module's
// own dotted name, an `import ... as prefix` alias whose imported last part matches, or `from S
// import last as prefix` where the absolute S, a dot and last make the module.
bool names_module(const pysource::Outline& outline, const std::filesystem::path& file,
                  const std::optional<std::string>& file_module, std::string_view prefix, std::string_view module) {
  if (prefix == module) return true;
  const std::string_view last = last_part(module);
  const bool aliased = std::ranges::any_of(outline.aliased_imports, [&](const pysource::ImportAlias& alias) {
    return alias.alias_name == prefix && alias.imported_name == last;
  });
  if (aliased) return true;
  // `from P import M` binds the module P.M.
  return std::ranges::any_of(outline.from_imports, [&](const pysource::FromImport& from) {
    return std::ranges::any_of(from.names, [&](const auto& named) {
      if (named.second != prefix || named.first != last) return false;
      const std::optional<std::string> source = absolute_from_source(from.source, file, file_module);
      // For example, module tests.helpers with `from tests import helpers as h` and prefix h: 5 +
      // 1 + 7 = 13 characters, a tests prefix, and a dot at index 5.
      return source && source->size() + 1 + last.size() == module.size() && module.starts_with(*source) &&
             module[source->size()] == '.';
    });
  });
}

}  // namespace pindrel::impact
