#include "impact/walk/class_nature.hpp"

#include "impact/rules/decorator_rules.hpp"
#include "project/modpath.hpp"
#include "pysource/word.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace pindrel::impact {
namespace {

using pysource::Definition;
using pysource::Outline;

// clang-format off
// The abstract classes of `collections.abc`, which `typing` names too.
constexpr std::array<std::string_view, 26> abstract_collections = {
    "Awaitable", "Coroutine", "AsyncIterable", "AsyncIterator", "AsyncGenerator", "Hashable",
    "Iterable",  "Iterator",  "Generator",     "Reversible",    "Sized",          "Container",
    "Callable",  "Collection", "Set",          "MutableSet",    "Mapping",        "MutableMapping",
    "MappingView", "KeysView", "ItemsView",    "ValuesView",    "Sequence",       "MutableSequence",
    "ByteString", "Buffer",
};
// The built-in classes whose construction calls nothing a subclass defines, with the
// exceptions (inert_builtin).
constexpr std::array<std::string_view, 19> inert_builtins = {
    "object", "int", "float", "complex", "bool", "str", "bytes", "bytearray", "dict", "list", "set",
    "frozenset", "tuple", "BaseException", "BaseExceptionGroup", "GeneratorExit", "KeyboardInterrupt",
    "StopIteration", "StopAsyncIteration",
};
constexpr std::array<std::string_view, 6> enum_bases = {"Enum", "IntEnum", "StrEnum", "Flag", "IntFlag", "ReprEnum"};
// The standard library's class decorators that add nothing that runs when the class or an
// instance is made, by the dotted names their imports give them.
constexpr std::array<std::string_view, 6> inert_class_decorators = {
    "dataclasses.dataclass", "functools.total_ordering", "typing.final", "typing_extensions.final",
    "typing.runtime_checkable", "typing_extensions.runtime_checkable"};
// clang-format on

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::ranges::find(names, name) != names.end();
}

enum class BaseKind { inert, enumeration, repository, unknown };

struct Base {
  BaseKind kind = BaseKind::unknown;
  std::filesystem::path file;
  pysource::SharedOutline outline;
  const Definition* definition = nullptr;
};

// A built-in container or exception: every built-in exception but a few is named for what
// it is, and a class's base that is neither defined nor imported is a built-in.
bool inert_builtin(std::string_view name) {
  return one_of(name, inert_builtins) || name.ends_with("Error") || name.ends_with("Warning") ||
         name.ends_with("Exception") || name == "ExceptionGroup" || name == "SystemExit";
}

// A base named by the standard library's module `module` (dotted) and name `name`.
BaseKind standard_base(std::string_view module, std::string_view name) {
  if (module == "enum" && one_of(name, enum_bases)) return BaseKind::enumeration;
  if (module == "abc" && name == "ABC") return BaseKind::inert;
  if (module == "collections.abc" && one_of(name, abstract_collections)) return BaseKind::inert;
  if (module == "typing" && (name == "Generic" || name == "Protocol" || one_of(name, abstract_collections)))
    return BaseKind::inert;
  if (module == "builtins" && inert_builtin(name)) return BaseKind::inert;
  return BaseKind::unknown;
}

// `name` (dotted) as the module its first part is imported from names it: `abc.Sequence` after
// `from collections import abc` is `collections.abc.Sequence`. Unchanged when no `from` import
// binds its first part; none when a relative one does, the repository's own module.
std::optional<std::string> through_from_imports(const Outline& outline, std::string_view name) {
  const std::string_view first = name.substr(0, name.find('.'));
  std::optional<std::string> full = std::string(name);
  for (const pysource::FromImport& from : outline.from_imports) {
    for (const auto& [imported, bound] : from.names) {
      if (bound != first) continue;
      full = from.source.starts_with('.')
                 ? std::nullopt
                 : std::optional(from.source + "." + imported + std::string(name.substr(first.size())));
    }
  }
  return full;
}

// The repository file of a module; null for one from outside the repository.
const std::filesystem::path* module_file(WalkState& state, const std::string& module) {
  if (!state.module_files) {
    state.module_files.emplace();
    for (const std::filesystem::path& file : state.source_cache.python_files) {
      if (const std::optional<std::string>& name = walk_module_name(state, file))
        state.module_files->try_emplace(*name, file);
    }
  }
  const auto found = state.module_files->find(module);
  return found == state.module_files->end() ? nullptr : &found->second;
}

const Definition* top_level_class(const Outline& outline, std::string_view name) {
  const Definition* found = nullptr;
  for (const Definition& definition : outline.definitions) {
    if (definition.kind == pysource::DefinitionKind::class_ && definition.qualname == name) found = &definition;
  }
  return found;
}

Base resolve_in_file(WalkState& state, const std::filesystem::path& file, std::string_view name, int depth);

// The class that `name` (its text in the list of bases, a subscript dropped) names in `file`.
Base resolve_base(WalkState& state, const std::filesystem::path& file, const Outline& outline, std::string_view name,
                  int depth) {
  name = name.substr(0, name.find('['));
  if (name.find('.') != std::string_view::npos) {
    const std::optional<std::string> full = through_from_imports(outline, name);
    if (!full) return {};
    const auto dot = full->rfind('.');
    return {standard_base(std::string_view(*full).substr(0, dot), std::string_view(*full).substr(dot + 1)),
            {},
            nullptr,
            nullptr};
  }
  if (top_level_class(outline, name) != nullptr) return resolve_in_file(state, file, name, depth);
  bool star = false;
  for (const pysource::FromImport& from : outline.from_imports) {
    star = star || from.star;
    for (const auto& [imported, bound] : from.names) {
      if (bound != name) continue;
      const std::optional<std::string> module = absolute_from_source(from.source, file, walk_module_name(state, file));
      if (!module) return {};
      if (const std::filesystem::path* source = module_file(state, *module)) {
        if (module_file(state, *module + "." + imported) != nullptr) return {};  // a module
        const std::filesystem::path from_file = *source;
        return resolve_in_file(state, from_file, imported, depth + 1);
      }
      return {standard_base(*module, imported), {}, nullptr, nullptr};
    }
  }
  if (star) return {};
  // A name the module binds itself (`AppError = make_error()`, `import lib as Base`) is no built-in.
  if (std::ranges::any_of(outline.module_names,
                          [&](const pysource::ModuleLevelName& bound) { return bound.bound_name == name; }))
    return {};
  return {standard_base("builtins", name), {}, nullptr, nullptr};
}

// The class `name` of a repository file, followed through the file's imports when it is
// imported there.
Base resolve_in_file(WalkState& state, const std::filesystem::path& file, std::string_view name, int depth) {
  if (depth > 16) return {};
  auto source = read_source_cached(state.source_cache, file);
  if (!source || *source == nullptr) return {};
  pysource::SharedOutline outline = cached_outline(**source);
  if (outline == nullptr) return {};
  if (const Definition* definition = top_level_class(*outline, name)) {
    return {BaseKind::repository, file, outline, definition};
  }
  return resolve_base(state, file, *outline, name, depth);
}

// Whether the class decorator `name` (dotted, without its arguments) is one of the standard
// library's inert ones, read through the file's imports: a decorator of another package that
// shares its last name (`from pydantic.dataclasses import dataclass`) may wrap the constructor.
bool inert_class_decorator(const Outline& outline, std::string_view name) {
  const std::optional<std::string> full = through_from_imports(outline, name);
  if (!full) return false;
  // Unchanged, a bare name is the module's own; a dotted one comes from `import module`, unless
  // an alias renames its first part.
  if (*full == name) {
    const std::string_view first = name.substr(0, name.find('.'));
    if (first.size() == name.size() ||
        std::ranges::any_of(outline.aliased_imports,
                            [&](const pysource::ImportAlias& alias) { return alias.alias_name == first; }))
      return false;
  }
  return one_of(std::string_view(*full), inert_class_decorators);
}

// The text of the 1-based lines `first` to `last` of `text`.
std::string_view lines_of(std::string_view text, std::uint32_t first, std::uint32_t last) {
  std::size_t start = 0;
  for (std::uint32_t line = 1; line < first && start != text.npos; ++line) {
    start = text.find('\n', start);
    if (start != text.npos) ++start;
  }
  if (start == text.npos) return {};
  std::size_t end = start;
  for (std::uint32_t line = first; line <= last && end != text.npos; ++line) {
    end = text.find('\n', end);
    if (end != text.npos) ++end;
  }
  return text.substr(start, end == text.npos ? text.npos : end - start);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\\'; }

// The dotted name after `metaclass=` in a class's header; empty when it is not a name.
std::string_view metaclass_name(std::string_view text, const Definition& klass) {
  const std::string_view header = lines_of(text, klass.start_line, klass.header_end_line);
  const auto at = header.find("metaclass");
  if (at == std::string_view::npos) return {};
  std::size_t i = header.find('=', at);
  if (i == std::string_view::npos) return {};
  ++i;
  while (i < header.size() && blank(header[i])) ++i;
  std::size_t j = i;
  while (j < header.size() && (pysource::is_word_byte(header[j]) || header[j] == '.')) ++j;
  return header.substr(i, j - i);
}

// Whether the first parameter at body[at, after) starts a statement `self.name = ...`: storing
// a plain value runs nothing of the class but what attribute writes run, which the walk judges
// apart. Any other use may hand the instance to code that calls a subclass's method.
bool plain_store_target(std::string_view body, std::size_t at, std::size_t after) {
  std::size_t before = at;
  while (before > 0 && (body[before - 1] == ' ' || body[before - 1] == '\t')) --before;
  if (before > 0 && body[before - 1] != '\n' && body[before - 1] != ';') return false;
  std::size_t i = after;
  const auto skip_blanks = [&] {
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  };
  skip_blanks();
  if (i >= body.size() || body[i] != '.') return false;
  ++i;
  skip_blanks();
  const std::size_t name = i;
  while (i < body.size() && pysource::is_word_byte(body[i])) ++i;
  if (i == name) return false;
  skip_blanks();
  return i + 1 < body.size() && body[i] == '=' && body[i + 1] != '=';
}

const Definition* own_method(const Outline& outline, const Definition& klass, std::string_view name) {
  const std::string qualname = klass.qualname + "." + std::string(name);
  for (const Definition& definition : outline.definitions) {
    if (definition.qualname == qualname && definition.start_line > klass.start_line &&
        definition.end_line <= klass.end_line)
      return &definition;
  }
  return nullptr;
}

struct Computing {
  ClassNature nature;
  bool hooks_for_subclasses = true;  // creating a subclass may run the subclass's methods
};

Computing compute(WalkState& state, const std::filesystem::path& file, const Outline& outline, const Definition& klass,
                  int depth);

// `class_nature` together with whether the class's creation hooks run for its subclasses,
// remembered per (file, qualname).
Computing nature_of(WalkState& state, const std::filesystem::path& file, const Outline& outline,
                    const Definition& klass, int depth) {
  auto key = std::make_pair(file, klass.qualname);
  if (const auto found = state.class_natures.find(key); found != state.class_natures.end()) {
    return {found->second.nature, found->second.hooks_for_subclasses};
  }
  // A circle of bases meets this pessimistic entry.
  state.class_natures.emplace(key, ClassNatureEntry{});
  const Computing computed = depth > 16 ? Computing{} : compute(state, file, outline, klass, depth);
  state.class_natures[key] = ClassNatureEntry{computed.nature, computed.hooks_for_subclasses};
  return computed;
}

Computing compute(WalkState& state, const std::filesystem::path& file, const Outline& outline, const Definition& klass,
                  int depth) {
  auto source = read_source_cached(state.source_cache, file);
  if (!source || *source == nullptr) return {};
  const std::string_view text = (*source)->text;

  Computing result;
  ClassNature& nature = result.nature;
  bool metaclass = false;
  if (klass.has_metaclass) {
    // ABCMeta only collects the abstract methods' names.
    const std::string_view name = metaclass_name(text, klass);
    metaclass = name != "ABCMeta" && name != "abc.ABCMeta";
  }
  nature.unknown_base = false;
  nature.construction_known = !metaclass;
  nature.creation_runs = metaclass;
  result.hooks_for_subclasses = metaclass;
  for (const std::string& base_name : klass.superclass_names) {
    const Base base = resolve_base(state, file, outline, base_name, depth);
    switch (base.kind) {
      case BaseKind::inert: break;
      case BaseKind::enumeration:
        nature.construction_known = false;
        nature.creation_runs = true;
        result.hooks_for_subclasses = true;
        break;
      case BaseKind::unknown:
        nature.construction_known = false;
        nature.unknown_base = true;
        break;
      case BaseKind::repository: {
        const Computing above = nature_of(state, base.file, *base.outline, *base.definition, depth + 1);
        nature.construction_known = nature.construction_known && above.nature.construction_known;
        nature.unknown_base = nature.unknown_base || above.nature.unknown_base;
        nature.creation_runs = nature.creation_runs || above.hooks_for_subclasses;
        result.hooks_for_subclasses = result.hooks_for_subclasses || above.hooks_for_subclasses;
        break;
      }
    }
  }
  for (const pysource::Decorator& decorator : klass.decorators) {
    // Any other decorator, one of another package named like these included, may wrap the
    // constructor or call the class's methods as it is made.
    if (!inert_class_decorator(outline, decorator.decorator_name)) {
      nature.construction_known = false;
      nature.creation_runs = true;
    }
  }
  for (const std::string_view constructor : {"__new__", "__init__", "__post_init__"}) {
    const Definition* method = own_method(outline, klass, constructor);
    if (method != nullptr && uses_first_parameter(text, *method, false)) nature.construction_known = false;
  }
  if (const Definition* hook = own_method(outline, klass, "__init_subclass__")) {
    if (uses_first_parameter(text, *hook, true)) result.hooks_for_subclasses = true;
  }
  return result;
}

}  // namespace

ClassNature named_class_nature(WalkState& state, const std::filesystem::path& file, std::string_view name) {
  const Base base = resolve_in_file(state, file, name, 0);
  switch (base.kind) {
    case BaseKind::inert: return {true, false, false};
    case BaseKind::enumeration: return {false, true, false};
    case BaseKind::repository: return nature_of(state, base.file, *base.outline, *base.definition, 0).nature;
    case BaseKind::unknown: break;
  }
  return {};
}

bool called_by_name(std::string_view method) {
  constexpr std::array<std::string_view, 4> enum_sunders = {"_missing_", "_generate_next_value_", "_ignore_",
                                                            "_order_"};
  const bool dunder = method.size() > 4 && method.starts_with("__") && method.ends_with("__");
  return dunder || one_of(method, enum_sunders);
}

ClassNature class_nature(WalkState& state, const std::filesystem::path& file, const pysource::Outline& outline,
                         const pysource::Definition& klass) {
  return nature_of(state, file, outline, klass, 0).nature;
}

bool uses_first_parameter(std::string_view text, const pysource::Definition& function, bool any_use) {
  if (function.parameter_names.empty()) return false;
  const std::string_view parameter = function.parameter_names.front();
  if (function.header_end_line >= function.end_line) return true;
  const std::string_view body = lines_of(text, function.header_end_line + 1, function.end_line);
  for (std::size_t at = body.find(parameter); at != std::string_view::npos; at = body.find(parameter, at + 1)) {
    const std::size_t after = at + parameter.size();
    if ((at > 0 && pysource::is_word_byte(body[at - 1])) ||
        (after < body.size() && pysource::is_word_byte(body[after])))
      continue;
    if (any_use || !plain_store_target(body, at, after)) return true;
  }
  return false;
}

}  // namespace pindrel::impact
