#pragma once

// What pytest makes of the classes of a test file: which are unittest TestCases, which may have a
// constructor (pytest collects no other class that has one, its own or inherited), and which
// inherit which. A base is looked up in the file, then among the classes of the test files it
// imports. The walk's copies and the selection read these facts from one table, built once per
// file and kept with the source cache, so that they cannot judge a class differently.

#include "impact/source/source_cache.hpp"
#include "project/config.hpp"
#include "pysource/outline.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pindrel::impact {

enum class Constructor {
  none,     // object's, as far as the bases tell
  present,  // one of its own or of a base, or a base that builds its instances (NamedTuple, Enum)
  unknown,  // a decorator, or a base from outside the test files, may bring one
};

struct ClassFacts {
  std::string_view qualname;  // into the outline
  bool unittest = false;      // a TestCase: collected under any name, its test* methods its tests
  Constructor constructor = Constructor::none;
  bool has_bases = false;  // it names a base other than object, ABC or Generic, which may hold tests
};

// Pairs of a base and a class of the file that names it: a class of the file by its qualified
// name, any other base as the header writes it.
using Subclasses = std::vector<std::pair<std::string_view, std::string_view>>;

struct FileClasses;

// A base of a class of the file that is a class of another test file.
struct ResolvedBase {
  std::string_view subclass;                // its qualified name here
  std::string_view base;                    // the base as the header writes it
  std::shared_ptr<const FileClasses> file;  // the base's file, kept alive for the views into it
  std::string_view name;                    // the base's qualified name there
};

struct FileClasses {
  std::filesystem::path file;
  pysource::SharedOutline outline;           // what the views point into
  std::vector<ClassFacts> classes;           // by qualified name, the last definition of a name deciding
  Subclasses subclasses;                     // by base, then in definition order
  std::vector<ResolvedBase> resolved_bases;  // in definition order

  const ClassFacts* find(std::string_view qualname) const;
  // Whether the class `qualname` names a base other than object, from which it may inherit tests.
  bool has_bases(std::string_view qualname) const;
  // The classes of the file that inherit `qualname`, transitively, nearest first.
  std::vector<std::string_view> inheriting(std::string_view qualname) const;
};

// A base of a class, transitively: a class of its file or of another test file, or one from elsewhere.
struct Ancestor {
  const FileClasses* file;  // null for a base from elsewhere
  std::string_view name;    // its qualified name there, or the base as the header writes it
};

// Every base of the class `qualname` of `classes`, nearest first, each once. The files are kept
// alive by `classes`.
std::vector<Ancestor> ancestors(const FileClasses& classes, std::string_view qualname);

// How pytest takes a class: as a test class, as none, or perhaps (its constructor is not known).
enum class Collected { yes, no, maybe };

// Whether pytest collects the class of `facts` under its own name `name`.
Collected collects_class(const ClassFacts& facts, std::string_view name, const PytestSettings& settings);

// Whether pytest collects a method named `name` of a collected class as a test: unittest's
// loader takes the test* methods of a TestCase, pytest the configured names of any other class.
bool collects_method(const ClassFacts* in_class, std::string_view name, const PytestSettings& settings);

// A class outside the file: its facts, and its test file when it is a class of one.
struct OutsideBase {
  ClassFacts facts;
  std::shared_ptr<const FileClasses> file;
};

// The class that `base` (as a class header writes it) names outside the file; none when it is
// not known.
using OutsideClass = std::function<std::optional<OutsideBase>(std::string_view base)>;

// The facts of the classes of `outline` and its `source`, bases from outside the file told by `outside`.
FileClasses read_file_classes(pysource::SharedOutline outline, std::string_view source,
                              const OutsideClass& outside = {});

// The facts of the classes of the test file `file` (relative to the cache's root), built on
// first need and kept with the cache; bases imported from other test files are theirs. Empty
// for a file that cannot be read or parsed.
const FileClasses& test_file_classes(SourceCache& cache, const std::filesystem::path& file);

// The same, shared, for a holder that outlives the call.
std::shared_ptr<const FileClasses> shared_test_file_classes(SourceCache& cache, const std::filesystem::path& file);

// The test file that is the module `module`, by the names test files import it by; none for any
// other module.
std::optional<std::filesystem::path> test_module_file(SourceCache& cache, std::string_view module);

// Whether the method `definition` of `source` calls the method `name` it overrides, as
// `super().name(` or `super(C, self).name(`: it then runs the code it overrides.
bool calls_overridden(std::string_view source, const pysource::Definition& definition, std::string_view name);

// Whether the dotted `prefix` of a base in the file `file` (its outline and module name) names
// the module `module`: spelt out, or bound to it by `import ... as`, or by `from P import M`,
// absolute or relative.
bool names_module(const pysource::Outline& outline, const std::filesystem::path& file,
                  const std::optional<std::string>& file_module, std::string_view prefix, std::string_view module);

}  // namespace pindrel::impact
