/*
 * Checks how Python test classes are judged for collection. read_file_classes combines an outline
 * with the file's text into FileClasses. collects_class turns a class's facts and short name into
 * yes, no or maybe, and collects_method decides for single methods under pytest settings.
 * test_file_classes reads through the source cache and follows bases into other listed test files,
 * recording each such base in resolved_bases. calls_overridden tells whether an override reaches
 * its parent method through super.
 */
#include "impact/source/test_classes.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace pindrel::impact {
namespace {

using Views = std::vector<std::string_view>;

// Parses the source into an outline shared by pointer. A parse failure is recorded as a failed
// expectation.
pysource::SharedOutline outline_of(std::string_view source) {
  auto outline = pysource::outline_python_source(source);
  EXPECT_TRUE(outline.has_value());
  return std::make_shared<const pysource::Outline>(std::move(*outline));
}

// Looks up a class by qualified name and judges it under its own short name, for example
// "TestInner" for "TestMarked.TestInner". The settings argument is left empty. A name that is not
// found is recorded as a failure and returns Collected::no.
Collected collected(const FileClasses& classes, std::string_view qualname) {
  const ClassFacts* facts = classes.find(qualname);
  EXPECT_NE(facts, nullptr) << qualname;
  if (facts == nullptr) return Collected::no;
  const auto dot = qualname.rfind('.');
  return collects_class(*facts, dot == std::string_view::npos ? qualname : qualname.substr(dot + 1), {});
}

// A constructor keeps pytest from collecting a class, unless it is a TestCase; one that a
// decorator or a base from elsewhere may bring leaves it unknown.
TEST(TestClasses, ConstructorsAndTestCasesDecideWhatPytestCollects) {
  constexpr std::string_view source = R"(import dataclasses
import logging
import unittest
from typing import NamedTuple

import pytest


class Base:
    def __init__(self):
        pass


class TestInherits(Base):
    pass


@dataclasses.dataclass
class TestData:
    x: int = 1


@pytest.mark.usefixtures("db")
class TestMarked(object):
    class TestInner(Base):
        pass


class TestRow(NamedTuple):
    a: int


class TestHandler(logging.Handler):
    pass


class Cases(unittest.TestCase):
    def __init__(self, *args):
        super().__init__(*args)


class MoreCases(Cases):
    pass


class Helper:
    pass


def _init(self):
    pass


class TestAssigned:
    __init__ = _init


class TestNewAssigned(Helper):
    __new__ = object.__new__


class TestOuter:
    class TestInner:
        __init__ = _init

    def test_again(self):
        self.__init__()
)";
  // The facts need both the outline and the raw text, since some cases are judged from the text of
  // a class body.
  const FileClasses classes = read_file_classes(outline_of(source), source);
  const std::pair<std::string_view, Collected> cases[] = {
      {"TestInherits", Collected::no},
      {"TestData", Collected::maybe},
      {"TestMarked", Collected::yes},
      {"TestMarked.TestInner", Collected::no},
      {"TestRow", Collected::no},
      {"TestHandler", Collected::maybe},
      {"Cases", Collected::yes},
      {"MoreCases", Collected::yes},
      {"Helper", Collected::no},
      // A body that binds a constructor other than by a def may bind one pytest sees; a method's
      // body binds none.
      {"TestAssigned", Collected::maybe},
      {"TestNewAssigned", Collected::maybe},
      {"TestOuter", Collected::yes},
      {"TestOuter.TestInner", Collected::maybe},
  };
  for (const auto& [qualname, expected] : cases) {
    SCOPED_TRACE(qualname);
    EXPECT_EQ(collected(classes, qualname), expected);
  }
  // inheriting matches base names as written and returns qualified names in source order, nested
  // classes included.
  EXPECT_EQ(classes.inheriting("Base"), (Views{"TestInherits", "TestMarked.TestInner"}));
  EXPECT_EQ(classes.inheriting("Cases"), Views{"MoreCases"});
  // unittest's loader takes the test* methods of a TestCase, pytest the configured names elsewhere.
  PytestSettings checks;
  // A TestCase subclass takes methods by the test prefix and ignores the configured "check_*"
  // pattern. A plain class such as TestMarked uses only the configured pattern.
  checks.python_functions = std::vector<std::string>{"check_*"};
  EXPECT_TRUE(collects_method(classes.find("Cases"), "testable", checks));
  EXPECT_FALSE(collects_method(classes.find("Cases"), "check_a", checks));
  EXPECT_FALSE(collects_method(classes.find("Cases"), "setUp", checks));
  EXPECT_FALSE(collects_method(classes.find("TestMarked"), "testable", checks));
  EXPECT_TRUE(collects_method(classes.find("TestMarked"), "check_a", checks));
}

// A base that another test file defines is read from that file, however the module is bound.
TEST(TestClasses, BasesFromOtherTestFilesAreTheirs) {
  test_support::ScratchDir root;
  // The empty __init__.py makes tests a package, so "from . import" and "from tests import"
  // resolve.
  test_support::write_file(root.path() / "tests/__init__.py", "");
  test_support::write_file(root.path() / "tests/test_base.py",
                           "import unittest\n\n\nclass StoreCase(unittest.TestCase):\n    pass\n\n\n"
                           "class Built:\n    def __init__(self):\n        pass\n");
  test_support::write_file(root.path() / "tests/test_a.py", R"(import tests.test_base as tb
from tests.test_base import StoreCase as Store, Built
from tests import test_base
from . import test_base as relative
from lib import Thing
from tests.test_base import *


class Checks(Store):
    pass


class TestBuilt(Built):
    pass


class TestThroughModule(test_base.Built):
    pass


class ThroughAlias(tb.StoreCase):
    pass


class ThroughRelative(relative.StoreCase):
    pass


class TestThing(Thing):
    pass


class ThroughStar(StoreCase):
    pass
)");
  // The base file must be in the listing for its classes to be read.
  SourceCache cache = new_source_cache(
      root.path(), std::vector<std::string>{"tests/__init__.py", "tests/test_a.py", "tests/test_base.py"});
  const FileClasses& classes = test_file_classes(cache, "tests/test_a.py");
  // Bases reached through an alias, a module attribute, a relative import or a star import all
  // count. StoreCase is a TestCase, so its subclasses are collected, and Built has a constructor,
  // so its subclasses are not. Thing comes from lib, which is not a listed file, so TestThing
  // stays maybe.
  const std::pair<std::string_view, Collected> cases[] = {
      {"Checks", Collected::yes},       {"TestBuilt", Collected::no},        {"TestThroughModule", Collected::no},
      {"ThroughAlias", Collected::yes}, {"ThroughRelative", Collected::yes}, {"TestThing", Collected::maybe},
      {"ThroughStar", Collected::yes},
  };
  for (const auto& [qualname, expected] : cases) {
    SCOPED_TRACE(qualname);
    EXPECT_EQ(collected(classes, qualname), expected);
  }
  Views resolved;
  // Only bases found in another file are recorded. TestThing's base is never resolved, so it is
  // absent.
  for (const ResolvedBase& base : classes.resolved_bases) {
    EXPECT_EQ(base.file->file, "tests/test_base.py");
    resolved.push_back(base.subclass);
  }
  EXPECT_EQ(resolved,
            (Views{"Checks", "TestBuilt", "TestThroughModule", "ThroughAlias", "ThroughRelative", "ThroughStar"}));
}

TEST(TestClasses, AnOverrideRunsTheOverriddenMethodOnlyThroughSuper) {
  // Only a super call to the same method in the method's own body counts. Spaces inside the super
  // call are allowed. A call to setUpClass, a call through the parent class by name, or a super
  // call in another method do not count.
  const std::pair<std::string_view, bool> cases[] = {
      {"    def setUp(self):\n        super().setUp()\n", true},
      {"    def setUp(self):\n        super(Sub, self).setUp()\n        self.x = 1\n", true},
      {"    def setUp(self):\n        super( ) . setUp ()\n", true},
      {"    def setUp(self):\n        super().setUpClass()\n", false},
      {"    def setUp(self):\n        self.setUp = None\n        Base.setUp(self)\n", false},
      {"    def setUp(self):\n        pass\n\n    def other(self):\n        super().setUp()\n", false},
  };
  for (const auto& [body, calls] : cases) {
    SCOPED_TRACE(body);
    // The class header is prepended so that each case body is indented as a method of Sub.
    const std::string source = "class Sub(Base):\n" + std::string(body);
    const pysource::SharedOutline outline = outline_of(source);
    const auto setup =
        std::ranges::find(outline->definitions, std::string("Sub.setUp"), &pysource::Definition::qualname);
    ASSERT_NE(setup, outline->definitions.end());
    // The check reads the method's span of the source text, located through its definition.
    EXPECT_EQ(calls_overridden(source, *setup, "setUp"), calls);
  }
}

}  // namespace
}  // namespace pindrel::impact
