/*
 * Indexes a repository's test files for selection: which definitions pytest collects as tests,
 * which fixtures each file defines and which fixture names each collected test asks for.
 * known_test_files fills a map kept in path-component order, so a directory's subtree is one
 * contiguous run that test_entries_under_dir walks from its lower bound. index_test_file builds an
 * entry's TestModuleIndex and marks it indexed, and later calls on that entry return at once.
 * resolve_test_qualname, perhaps_collected and inherited_nodes then answer queries by binary
 * search over the index's tests list, which is sorted by qualified name. conftest_candidates lists
 * the conftest.py paths that may affect a file, from its own directory up to the root.
 */
#include "run/test_index.hpp"

#include "project/modpath.hpp"
#include "pysource/word.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace pindrel::run {
namespace {

using pysource::Decorator;
using pysource::Definition;
using pysource::DefinitionKind;
using pysource::LiteralValue;

// Matches a bare `fixture` or any dotted name ending in `.fixture`, such as `pytest.fixture`; the
// decorator's arguments play no part.
bool is_fixture_decorator(const Decorator& decorator) {
  const std::string_view name = decorator.decorator_name;
  return name == "fixture" || name.ends_with(".fixture");
}

// Matches `mark.usefixtures` as well as `pytest.mark.usefixtures` or any longer dotted prefix.
bool is_usefixtures_mark(const Decorator& decorator) {
  const std::string_view name = decorator.decorator_name;
  return name == "mark.usefixtures" || name.ends_with(".mark.usefixtures");
}

// The last dotted component: TestA.test_b gives test_b, and a name with no dot is returned whole.
std::string_view own_name(std::string_view qualname) {
  const auto dot = qualname.rfind('.');
  return dot == std::string_view::npos ? qualname : qualname.substr(dot + 1);
}

// Whether one of `lines` (in order) falls within the definition.
bool spans_any(const Definition& definition, const std::vector<std::uint32_t>& lines) {
  // `lines` must be ascending. The first line at or after the start decides: lines {3, 10} against
  // a definition spanning 5 to 8 find 10, which is past 8, so the result is false.
  const auto first = std::ranges::lower_bound(lines, definition.start_line);
  return first != lines.end() && *first <= definition.end_line;
}

const LiteralValue* keyword_argument(const Decorator& decorator, std::string_view keyword) {
  // Returns the first pair with that key, or null when the decorator has none.
  for (const auto& [key, value] : decorator.kwargs) {
    if (key == keyword) return &value;
  }
  return nullptr;
}

FixtureDefinition fixture_of(std::string_view path, const Definition& definition, const Decorator& decorator) {
  // The fixture's name defaults to the function's own name, and both flags start false.
  FixtureDefinition fixture{std::string(path),
                            definition.qualname,
                            std::string(own_name(definition.qualname)),
                            definition.parameter_names,
                            false,
                            false};
  if (const LiteralValue* name = keyword_argument(decorator, "name")) {
    // A `name=` that is not a string literal keeps the function's name but marks the fixture's
    // real name as unknown.
    if (const auto* text = std::get_if<LiteralValue::Text>(&name->value)) {
      fixture.name = text->content;
    } else {
      fixture.unreadable_name = true;
    }
  }
  if (const LiteralValue* autouse = keyword_argument(decorator, "autouse")) {
    // Anything but a literal False may well be true at run time.
    const auto* flag = std::get_if<LiteralValue::Bool>(&autouse->value);
    // A missing `autouse` leaves the flag false; a literal True or any non-literal sets it.
    fixture.autouse = flag == nullptr || flag->value;
  }
  return fixture;
}

std::string_view enclosing_of(std::string_view qualname) {
  const auto dot = qualname.rfind('.');
  // TestA.TestB.test_c gives TestA.TestB, and a top-level name gives the empty string, which
  // `classes.find` treats as the module.
  return dot == std::string_view::npos ? std::string_view() : qualname.substr(0, dot);
}

// Whether pytest collects the definition as a test. A TestCase is collected whatever its name
// or constructor, and collects its test* methods only: neither the configured function names
// nor its nested classes. A class that names `__test__` may turn collection off, in itself or
// in what it holds; which is not known, so it counts as not collected.
impact::Collected collected_as_test(const Definition& definition, const impact::FileClasses& classes,
                                    const PytestSettings& settings,
                                    const std::vector<std::uint32_t>& naming_test_attribute) {
  using impact::Collected;
  // A fixture function is never a test, whatever its name.
  if (std::ranges::any_of(definition.decorators, is_fixture_decorator)) return Collected::no;
  const std::string_view name = own_name(definition.qualname);
  const impact::ClassFacts* enclosing = classes.find(enclosing_of(definition.qualname));
  const bool in_unittest = enclosing != nullptr && enclosing->unittest;
  if (definition.kind == DefinitionKind::class_) {
    // A class nested in a TestCase is not collected, nor is a class whose lines mention
    // `__test__`.
    if (in_unittest || spans_any(definition, naming_test_attribute)) return Collected::no;
    const impact::ClassFacts* own = classes.find(definition.qualname);
    // A class without recorded facts is judged by its name alone, with default facts. Only this
    // path can yield `maybe`.
    return impact::collects_class(own != nullptr ? *own : impact::ClassFacts{}, name, settings);
  }
  return impact::collects_method(enclosing, name, settings) ? Collected::yes : Collected::no;
}

// The usefixtures marks of the pytestmark assignments, by the class they stand in ("" for the module).
std::unordered_map<std::string_view, UsefixturesNames> pytestmark_fixtures(const pysource::Outline& outline) {
  // The keys are views into the outline's assignments, so the map must not outlive the outline.
  // Several assignments in one scope concatenate their names, and any unreadable one makes the
  // whole scope unreadable.
  std::unordered_map<std::string_view, UsefixturesNames> by_scope;
  for (const pysource::MarkAssignment& assignment : outline.mark_assignments) {
    UsefixturesNames& names = by_scope[assignment.scope];
    UsefixturesNames marks = usefixtures_marks(assignment.marks);
    names.names.insert(names.names.end(), marks.names.begin(), marks.names.end());
    names.unreadable = names.unreadable || marks.unreadable || assignment.unreadable;
  }
  return by_scope;
}

// The usefixtures names that the class `qualname` of `classes` gives its tests: its marks and its
// pytestmark, into `into`.
void own_class_marks(const impact::FileClasses& classes, std::string_view qualname, UsefixturesNames& into) {
  const auto& definitions = classes.outline->definitions;
  // Only the first class definition with that qualified name gives decorators.
  const auto definition = std::ranges::find_if(definitions, [qualname](const Definition& d) {
    return d.kind == DefinitionKind::class_ && d.qualname == qualname;
  });
  if (definition != definitions.end())
    into.unreadable = add_usefixtures_names(definition->decorators, into.names) || into.unreadable;
  for (const pysource::MarkAssignment& assignment : classes.outline->mark_assignments) {
    if (assignment.scope != qualname) continue;
    // The call sits before `||`, so the names are always added even when the flag is already set.
    into.unreadable = add_usefixtures_names(assignment.marks, into.names) || assignment.unreadable || into.unreadable;
  }
}

// The same for every base of the class, in the file and in other test files: pytest applies a
// class's marks to the tests of its subclasses too.
void base_class_marks(const impact::FileClasses& classes, std::string_view qualname, UsefixturesNames& into) {
  for (const impact::Ancestor& base : impact::ancestors(classes, qualname)) {
    // A base that is not found in any known file has no file and adds nothing.
    if (base.file != nullptr) own_class_marks(*base.file, base.name, into);
  }
}

// The next component of `path` after `pos`, empty at the end.
std::string_view next_component(std::string_view path, std::size_t& pos) {
  // An absolute path yields "/" as its first component, so /a and a never compare equal.
  if (pos == 0 && path.starts_with('/')) {
    pos = 1;
    return path.substr(0, 1);
  }
  while (pos < path.size() && path[pos] == '/') ++pos;
  const std::size_t end = std::min(path.find('/', pos), path.size());
  const std::string_view component = path.substr(pos, end - pos);
  pos = end;
  return component;
}

// Whether the components of `dir` lead those of `path`.
bool is_under(std::string_view dir, std::string_view path) {
  // Components are compared whole, unlike a byte prefix: tests is under tests/x.py but not under
  // tests2/x.py. An empty `dir` is under everything.
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    const std::string_view d = next_component(dir, i);
    if (d.empty()) return true;
    if (d != next_component(path, j)) return false;
  }
}

// The length of the longest common prefix of `a` and `b`, compared a word at a time: keys of
// one repository share long leading directories.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  // memcpy reads eight unaligned bytes at a time. The byte loop then finds the exact position
  // inside the first differing word: tests/unit/a.py and tests/unit/b.py match one word, then
  // bytes up to 11.
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// `path` less its last component; a root stays itself.
std::string_view parent_of(std::string_view path) {
  // For example, a/b/c.py gives a/b, a//b gives a, /x gives /, and a bare name gives the empty
  // string.
  std::size_t end = path.rfind('/');
  if (end == std::string_view::npos) return {};
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

}  // namespace

// Orders paths by their components compared bytewise, so a directory's contents sort before
// siblings that extend its name. Byte order puts a.b before a/b, but here a/b sorts first, because
// the component "a" ends where "a.b" continues. Repeated and trailing separators do not count:
// a//b equals a/b, and a/ equals a.
int compare_path_components(std::string_view a, std::string_view b) {
  // Paths are mostly spelt with single separators: up to the first differing byte both
  // hold the same components, and only a separator there needs the component walk.
  const std::size_t same = common_prefix(a, b);
  const auto x = a.begin() + static_cast<std::ptrdiff_t>(same);
  const auto y = b.begin() + static_cast<std::ptrdiff_t>(same);
  const bool a_ends = x == a.end() || *x == '/';
  const bool b_ends = y == b.end() || *y == '/';
  // Both paths are still inside a component at the first differing byte, so that byte decides,
  // compared as unsigned.
  if (!a_ends && !b_ends) return static_cast<unsigned char>(*x) < static_cast<unsigned char>(*y) ? -1 : 1;
  const bool inside_component = x != a.begin() && x[-1] != '/';
  // One component ends exactly where the other goes on, so the shorter sorts first: ab/c comes
  // before abc.
  if (inside_component && a_ends != b_ends) return a_ends ? -1 : 1;
  if (x == a.end() && y == b.end()) return 0;

  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    const std::string_view p = next_component(a, i);
    const std::string_view q = next_component(b, j);
    // The path that runs out of components first sorts first, so a directory precedes everything
    // under it.
    if (p.empty() || q.empty()) return p.empty() == q.empty() ? 0 : (p.empty() ? -1 : 1);
    if (const int order = p.compare(q); order != 0) return order;
  }
}

KnownTestFiles known_test_files(const impact::SourceCache& cache, const PytestSettings& settings) {
  KnownTestFiles known;
  for (const auto& path : cache.python_files) {
    // Listed in byte order, which is mostly component order: the end is the usual place.
    if (is_test_file(path, cache.root, settings)) known.try_emplace(known.end(), path.native());
  }
  return known;
}

std::vector<KnownTestFiles::iterator> test_entries_under_dir(KnownTestFiles& known, std::string_view dir,
                                                             const PytestSettings& settings,
                                                             const SuiteCollection& suite) {
  std::vector<KnownTestFiles::iterator> files;
  // A directory's subtree follows the directory itself in component order, in one run.
  for (auto it = known.lower_bound(dir); it != known.end() && is_under(dir, it->first); ++it) {
    if (is_collectible_test_file(it->first, settings) && suite.collects(it->first)) files.push_back(it);
  }
  return files;
}

void index_fixture_consumers(KnownTestFiles& known, const std::filesystem::path& path, pysource::SharedOutline outline,
                             const PytestSettings& settings, std::string_view source) {
  // A path that is not a known test file is ignored. The classes are read before indexing even
  // when the entry is already indexed.
  if (const auto entry = known.find(path.native()); entry != known.end()) {
    auto classes = std::make_shared<const impact::FileClasses>(impact::read_file_classes(outline, source));
    index_test_file(*entry, std::move(outline), settings, source, std::move(classes));
  }
}

void index_test_file(KnownTestFiles::value_type& entry, pysource::SharedOutline outline, const PytestSettings& settings,
                     std::string_view source, std::shared_ptr<const impact::FileClasses> shared_classes) {
  // Indexing happens once: a second call, even with another outline, keeps the first index.
  if (entry.second.indexed) return;
  TestModuleIndex index;
  index.indexed = true;
  index.classes = std::move(shared_classes);
  const impact::FileClasses& classes = *index.classes;
  // A file with no outline is still marked indexed, with its classes but no tests, fixtures or
  // consumers.
  if (outline == nullptr) {
    entry.second = std::move(index);
    return;
  }
  index.outline = std::move(outline);
  // A single shared copy of the configured names; it stays null when none are configured.
  if (!settings.usefixtures.empty()) {
    index.usefixtures = std::make_shared<const std::vector<std::string>>(settings.usefixtures);
  }
  const std::vector<Definition>& definitions = index.outline->definitions;

  const std::vector<std::uint32_t> naming_test_attribute = pysource::lines_naming(source, "__test__");
  // By qualified name, each name's first definition leading its run of equals.
  using Named = std::pair<std::string_view, const Definition*>;
  std::vector<Named> by_qualname;
  by_qualname.reserve(definitions.size());
  for (const Definition& definition : definitions) by_qualname.emplace_back(definition.qualname, &definition);
  // The stable sort keeps definition order among equal names. The first definition of a name
  // therefore leads its run and supplies the marks of enclosing classes, while the last one
  // decides collection.
  std::ranges::stable_sort(by_qualname, {}, &Named::first);
  const auto first_defined_as = [&by_qualname](std::string_view qualname) -> const Definition* {
    const auto found = std::ranges::lower_bound(by_qualname, qualname, {}, &Named::first);
    return found != by_qualname.end() && found->first == qualname ? found->second : nullptr;
  };
  // The run of each name in definition order, so its last definition decides.
  index.tests.reserve(by_qualname.size());
  // One flag per distinct qualified name, in sorted order. The binary searches in
  // resolve_test_qualname and perhaps_collected rely on this order, and maybe_classes inherits it
  // as well.
  for (auto run = by_qualname.begin(); run != by_qualname.end();) {
    const auto end =
        std::ranges::find_if(run, by_qualname.end(), [&](const Named& n) { return n.first != run->first; });
    const impact::Collected collected =
        collected_as_test(*std::prev(end)->second, classes, settings, naming_test_attribute);
    index.tests.emplace_back(run->first, collected == impact::Collected::yes);
    if (collected == impact::Collected::maybe) index.maybe_classes.push_back(run->first);
    run = end;
  }
  const auto marked = pytestmark_fixtures(*index.outline);
  // `request.getfixturevalue(name)` asks for a fixture that only the run knows.
  const std::vector<std::uint32_t> asking_by_name = pysource::lines_naming(source, "getfixturevalue");

  const std::string_view file = entry.first;
  // The collected tests, counted first so that their lists are made once, each test asking for
  // its parameters, the configured fixtures and a mark or so.
  // Those in a class pytest may pass over count too, as their file.
  std::vector<bool> collected(definitions.size());
  std::vector<bool> perhaps(definitions.size());
  std::size_t tests_found = 0;
  std::size_t names_wanted = 0;
  // The first pass only counts, so that the consumer and name vectors are reserved once. A
  // definition counts when every leading part of its name is collected, or when the missing parts
  // are classes that may be collected; the latter are flagged as `perhaps`.
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const Definition& definition = definitions[i];
    if (definition.kind == DefinitionKind::class_ || std::ranges::any_of(definition.decorators, is_fixture_decorator)) {
      continue;
    }
    if (resolve_test_qualname(index.tests, definition.qualname).kind != QualnameMatch::Kind::whole) {
      if (index.maybe_classes.empty() || !perhaps_collected(index, definition.qualname)) continue;
      perhaps[i] = true;
    }
    collected[i] = true;
    ++tests_found;
    // An estimate: its parameters, the configured fixtures and one slot for marks.
    names_wanted += definition.parameter_names.size() + settings.usefixtures.size() + 1;
  }
  index.consumers.reserve(tests_found);
  index.fixture_names.reserve(names_wanted);
  std::vector<std::string_view> names;  // a test's, gathered here before they join the index's
  std::unordered_map<std::string_view, UsefixturesNames> inherited_marks;  // by class, from its bases
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const Definition& definition = definitions[i];
    const auto fixture_decorator = std::ranges::find_if(definition.decorators, is_fixture_decorator);
    if (fixture_decorator != definition.decorators.end()) {
      FixtureDefinition fixture = fixture_of(file, definition, *fixture_decorator);
      fixture.asks_by_name = spans_any(definition, asking_by_name);
      // The name is copied before the move, because the order in which arguments are evaluated
      // would otherwise let `fixture.name` be read after it was moved from. try_emplace keeps a
      // file's first fixture of a given name.
      const std::string name = fixture.name;
      index.fixtures.try_emplace(name, std::move(fixture));
      continue;
    }
    if (!collected[i]) continue;

    names.assign(definition.parameter_names.begin(), definition.parameter_names.end());
    // A test that calls getfixturevalue asks for fixtures that cannot be read from its text, so it
    // starts out unreadable.
    bool unreadable = spans_any(definition, asking_by_name);
    const auto add_marks = [&](std::span<const Decorator> decorators) {
      unreadable = add_usefixtures_names(decorators, names) || unreadable;
    };
    const auto add_pytestmark = [&](std::string_view scope) {
      if (const auto found = marked.find(scope); found != marked.end()) {
        names.insert(names.end(), found->second.names.begin(), found->second.names.end());
        unreadable = unreadable || found->second.unreadable;
      }
    };
    if (index.usefixtures) names.insert(names.end(), index.usefixtures->begin(), index.usefixtures->end());
    add_marks(definition.decorators);
    std::string_view enclosing = definition.qualname;
    // The loop walks the enclosing classes from the innermost outward. TestA.TestB.test_c visits
    // TestA.TestB and then TestA, adding each class's decorators, its pytestmark and, when it has
    // bases, its bases' marks.
    for (auto dot = enclosing.rfind('.'); dot != std::string_view::npos; dot = enclosing.rfind('.')) {
      enclosing = enclosing.substr(0, dot);
      if (const Definition* found = first_defined_as(enclosing)) add_marks(found->decorators);
      add_pytestmark(enclosing);
      if (!classes.has_bases(enclosing)) continue;
      // Base marks are gathered once per class and reused for every test inside that class.
      auto [inherited, added] = inherited_marks.try_emplace(enclosing);
      if (added) base_class_marks(classes, enclosing, inherited->second);
      names.insert(names.end(), inherited->second.names.begin(), inherited->second.names.end());
      unreadable = unreadable || inherited->second.unreadable;
    }
    // The module's own pytestmark applies to every test.
    add_pytestmark("");
    // Sorted and deduplicated, so each fixture name appears once per test, in byte order.
    std::ranges::sort(names);
    const auto repeats = std::ranges::unique(names);
    names.erase(repeats.begin(), repeats.end());
    // Each consumer records an offset and a count into the flat fixture_names vector. These are
    // only valid while fixture_names grows by appending.
    index.consumers.push_back({definition.qualname, static_cast<std::uint32_t>(index.fixture_names.size()),
                               static_cast<std::uint32_t>(names.size()), unreadable, perhaps[i]});
    index.fixture_names.insert(index.fixture_names.end(), names.begin(), names.end());
  }
  index.names_test_attribute = !naming_test_attribute.empty();
  entry.second = std::move(index);
}

QualnameMatch resolve_test_qualname(const TestFlags& tests, std::string_view qualname) {
  // Only a name that is listed and flagged collected counts.
  const auto collected = [&tests](std::string_view name) {
    const auto found = std::ranges::lower_bound(tests, name, {}, &TestFlags::value_type::first);
    return found != tests.end() && found->first == name && found->second;
  };
  // The walk grows a prefix one part at a time, A, then A.B, then A.B.c, and stops at the first
  // part that is not collected. `whole` means every part is collected; a prefix match returns the
  // longest collected leading part. For example, with A collected and A.helper not, A.helper
  // yields prefix A. When the first part is not collected, the result is an empty match.
  std::size_t best = std::string::npos;
  std::size_t start = 0;
  while (true) {
    const auto dot = qualname.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? qualname.size() : dot;
    if (!collected(qualname.substr(0, end))) break;
    best = end;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (best == std::string::npos) return {};
  if (best == qualname.size()) return {QualnameMatch::Kind::whole, {}};
  return {QualnameMatch::Kind::prefix, std::string(qualname.substr(0, best))};
}

// Each leading part must be either a class that may be collected or a collected test. The result
// is true only when at least one part is of the first kind, so a fully collected name gives false.
bool perhaps_collected(const TestModuleIndex& index, std::string_view qualname) {
  bool perhaps = false;
  for (std::size_t start = 0;;) {
    const auto dot = qualname.find('.', start);
    const std::string_view part = qualname.substr(0, dot);
    if (std::ranges::binary_search(index.maybe_classes, part)) {
      perhaps = true;
    } else {
      const auto found = std::ranges::lower_bound(index.tests, part, {}, &TestFlags::value_type::first);
      if (found == index.tests.end() || found->first != part || !found->second) return false;
    }
    if (dot == std::string_view::npos) return perhaps;
    start = dot + 1;
  }
}

std::vector<std::string> inherited_nodes(const TestModuleIndex& index, std::string_view qualname,
                                         const PytestSettings& settings) {
  std::vector<std::string> nodes;
  // With no subclasses recorded, nothing is inherited.
  if (index.classes->subclasses.empty()) return nodes;
  const auto defined = [&index](std::string_view name) {
    const auto found = std::ranges::lower_bound(index.tests, name, {}, &TestFlags::value_type::first);
    return found != index.tests.end() && found->first == name;
  };
  // A class node stands for itself in each subclass; a test for the test of its name there.
  std::string_view base = qualname;
  std::string_view test;
  // A name that is not a class is treated as a test of its enclosing class. A module-level
  // function has no enclosing class and so yields nothing.
  if (index.classes->find(qualname) == nullptr) {
    base = enclosing_of(qualname);
    test = own_name(qualname);
    if (base.empty()) return nodes;
  }
  std::vector<std::string_view> classes = {base};
  std::string node;
  // A breadth-first walk over subclasses at any depth. `classes` doubles as the visited list, so
  // each subclass is handled once even when it is reached twice.
  for (std::size_t next = 0; next < classes.size(); ++next) {
    const auto [first, last] =
        std::ranges::equal_range(index.classes->subclasses, classes[next], {}, &impact::Subclasses::value_type::first);
    for (auto it = first; it != last; ++it) {
      const std::string_view subclass = it->second;
      if (std::ranges::find(classes, subclass) != classes.end()) continue;
      node.assign(subclass);
      if (!test.empty()) node.append(".").append(test);
      // A subclass that defines its own test of that name overrides it, so neither it nor its
      // subclasses are added. TestChild inherits TestBase.test_x as TestChild.test_x only when it
      // does not define test_x itself.
      if (!test.empty() && defined(node)) continue;  // its own test, and its subclasses inherit that one
      classes.push_back(subclass);
      // A node is returned only when its subclass is collected as a whole test and, for a test,
      // when that subclass collects methods of that name.
      const bool collected = test.empty() || impact::collects_method(index.classes->find(subclass), test, settings);
      if (collected && resolve_test_qualname(index.tests, subclass).kind == QualnameMatch::Kind::whole)
        nodes.push_back(node);
    }
  }
  return nodes;
}

UsefixturesNames class_marks(const impact::FileClasses& classes, std::string_view qualname) {
  UsefixturesNames marks;
  // Without an outline, no class definitions can be searched, so the marks stay empty.
  if (classes.outline == nullptr) return marks;
  own_class_marks(classes, qualname, marks);
  base_class_marks(classes, qualname, marks);
  return marks;
}

bool add_usefixtures_names(std::span<const pysource::Decorator> decorators, std::vector<std::string_view>& names) {
  bool unreadable = false;
  for (const Decorator& decorator : decorators) {
    if (!is_usefixtures_mark(decorator)) continue;
    // Keyword arguments, or a non-string positional argument, leave the real names unknown. The
    // string arguments are still appended.
    if (!decorator.kwargs.empty()) unreadable = true;
    for (const LiteralValue& arg : decorator.args) {
      if (const auto* text = std::get_if<LiteralValue::Text>(&arg.value)) {
        names.push_back(text->content);
      } else {
        unreadable = true;
      }
    }
  }
  return unreadable;
}

UsefixturesNames usefixtures_marks(std::span<const pysource::Decorator> decorators) {
  UsefixturesNames marks;
  marks.unreadable = add_usefixtures_names(decorators, marks.names);
  return marks;
}

// Works from the file's directory up to the root: a/b/test_x.py gives a/b/conftest.py,
// a/conftest.py and conftest.py in that order. A path that is already absolute ends with
// /conftest.py.
std::vector<std::string> conftest_candidates(std::string_view file) {
  std::vector<std::string> candidates;
  candidates.reserve(static_cast<std::size_t>(std::ranges::count(file, '/')) + 1);
  for (std::string_view dir = parent_of(file);; dir = parent_of(dir)) {
    std::string& candidate = candidates.emplace_back();
    // Reserves room for a separator plus the 11 bytes of "conftest.py".
    candidate.reserve(dir.size() + 12);
    candidate += dir;
    if (!dir.empty() && !dir.ends_with('/')) candidate += '/';
    candidate += "conftest.py";
    if (dir.empty() || dir == "/") break;
  }
  return candidates;
}

}  // namespace pindrel::run
