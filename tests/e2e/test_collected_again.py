"""Tests that pytest collects again beyond their own class: under the classes that inherit them and
in the test modules that import them. `run` must select every copy that the change breaks, with
real pytest and the stand-in reference tool answering, as a real one does, only the call inside
the original test."""

import json
import textwrap

import pytest

PYPROJECT = textwrap.dedent(
    """\
    [project]
    name = "demo"

    [tool.pytest.ini_options]
    addopts = "-p no:cacheprovider"

    [tool.pindrel]
    pytest-command = ["/usr/bin/python3", "-m", "pytest"]
    """
)


def commit(repo, files):
    for rel, text in {"pyproject.toml": PYPROJECT, **files}.items():
        repo.write(rel, textwrap.dedent(text))
    repo.commit("project")


def refs_of_pack(line):
    """`pack` (pkg/memory.py, named at 1:5) is called once, on `line` of tests/test_memory.py."""
    test_references = [{"file": "tests/test_memory.py", "line": line, "column": 16, "context": ""}]
    answer = {"symbol": "pkg.memory:pack", "references": [], "test_references": test_references}
    return {"refs": {"targets": {"pkg/memory.py:1:5": answer}}}


def planned(pindrel, repo, fake_qlo):
    r = pindrel("run", "--dry-run", "--format", "json", cwd=repo.path, env=fake_qlo.env)
    assert (r.status, r.err) == (0, ""), r
    plan = json.loads(r.out)
    assert plan["decision"] == "selected", plan
    return plan


def failed_tests(pindrel, repo, fake_qlo):
    r = pindrel("run", "--", "-q", "-rf", cwd=repo.path, env=fake_qlo.env)
    assert r.status == 1, r
    return sorted(line.split()[1] for line in r.out.splitlines() if line.startswith("FAILED ")), r.out


MEMORY = {
    "pkg/__init__.py": "",
    "pkg/memory.py": """\
        def pack(x):
            return str(x)
        """,
    "tests/test_memory.py": """\
        from pkg.memory import pack


        class TestMemory:
            def test_roundtrip(self):
                assert pack(1) == "1"

            def test_unrelated(self):
                assert True


        class TestBuffered(TestMemory):
            pass
        """,
    # Imported under a name pytest does not collect, the base runs only in its subclass here.
    "tests/test_file.py": """\
        from tests.test_memory import TestMemory as Base


        class TestFile(Base):
            def test_own(self):
                assert True
        """,
    "tests/test_remote.py": """\
        import tests.test_memory as tm


        class TestRemote(tm.TestMemory):
            pass
        """,
    "tests/test_other.py": "def test_other():\n    assert True\n",
}


def test_a_test_reached_in_a_class_runs_in_every_class_that_inherits_it(pindrel, repo, fake_qlo):
    commit(repo, MEMORY)
    repo.write("pkg/memory.py", "def pack(x):\n    return repr(x) + '!'\n")
    fake_qlo.set(refs_of_pack(6))

    plan = planned(pindrel, repo, fake_qlo)
    chain = {"via": [], "origin": "pkg.memory:pack"}
    assert plan["node_ids"] == [
        {"node_id": node_id, **chain}
        for node_id in [
            "tests/test_file.py::TestFile::test_roundtrip",
            "tests/test_memory.py::TestBuffered::test_roundtrip",
            "tests/test_memory.py::TestMemory::test_roundtrip",
            "tests/test_remote.py::TestRemote::test_roundtrip",
        ]
    ]
    failed, out = failed_tests(pindrel, repo, fake_qlo)
    assert failed == [n["node_id"] for n in plan["node_ids"]], out
    assert "4 failed" in out and "passed" not in out, out


SERIALIZER = {
    "pkg/__init__.py": "",
    "pkg/serializer.py": """\
        def dumps(x):
            return __import__("json").dumps(x)
        """,
    # dumps is called on lines 9 (in a fixture of the class), 15 and 22.
    "tests/test_serializer.py": """\
        import pytest

        from pkg.serializer import dumps


        class TestSerializer:
            @pytest.fixture
            def payload(self):
                return dumps({"a": 1})

            def test_payload(self, payload):
                assert payload == '{"a": 1}'

            def test_dumps(self):
                assert dumps([1]) == "[1]"

            def test_plain(self):
                assert True


        def test_module_level():
            assert dumps(None) == "null"
        """,
    "tests/test_timed.py": """\
        from tests.test_serializer import TestSerializer, test_module_level


        def test_timed():
            assert True
        """,
    "tests/test_star.py": "from tests.test_serializer import *\n",
    "tests/test_other.py": "def test_other():\n    assert True\n",
}


def test_an_imported_test_class_runs_in_every_test_module_that_imports_it(pindrel, repo, fake_qlo):
    commit(repo, SERIALIZER)
    repo.write("pkg/serializer.py", 'def dumps(x):\n    return "x"\n')
    sites = [(9, 20), (15, 16), (22, 12)]
    test_references = [{"file": "tests/test_serializer.py", "line": line, "column": column, "context": ""}
                       for line, column in sites]
    answer = {"symbol": "pkg.serializer:dumps", "references": [], "test_references": test_references}
    fake_qlo.set({"refs": {"targets": {"pkg/serializer.py:1:5": answer}}})

    plan = planned(pindrel, repo, fake_qlo)
    # The fixture of the class selects its class, wherever pytest collects the class.
    assert [n["node_id"] for n in plan["node_ids"]] == [
        "tests/test_serializer.py::TestSerializer",
        "tests/test_serializer.py::test_module_level",
        "tests/test_star.py::TestSerializer",
        "tests/test_star.py::test_module_level",
        "tests/test_timed.py::TestSerializer",
        "tests/test_timed.py::test_module_level",
    ]
    assert {(tuple(n["via"]), n["origin"]) for n in plan["node_ids"]} == {((), "pkg.serializer:dumps")}
    failed, out = failed_tests(pindrel, repo, fake_qlo)
    assert "tests/test_timed.py::TestSerializer::test_dumps" in failed, out
    assert len(failed) == 9 and "3 passed" in out and "test_timed " not in out and "test_other" not in out, out


def refs_in(target, symbol, sites):
    """The stand-in's answer for `target`: one call at each (file, line, column) of `sites`."""
    test_references = [{"file": file, "line": line, "column": column, "context": ""} for file, line, column in sites]
    answer = {"symbol": symbol, "references": [], "test_references": test_references}
    return {"refs": {"targets": {target: answer}}}


# A TestCase by a base that another test file defines under a name that does not say so; pytest
# collects the class, and its subclass in a third file, whatever their names.
STORE_CASES = {
    "pkg/__init__.py": "",
    "pkg/memory.py": MEMORY["pkg/memory.py"],
    "tests/__init__.py": "",
    "tests/test_cases.py": """\
        import unittest


        class StoreCase(unittest.TestCase):
            pass
        """,
    "tests/test_store.py": """\
        from pkg.memory import pack
        from tests.test_cases import StoreCase


        class Store(StoreCase):
            def test_roundtrip(self):
                self.assertEqual(pack(1), "1")
        """,
    "tests/test_other.py": "def test_other():\n    assert True\n",
}


# The subclass's file binds the class, which pytest then collects there too, or its module.
@pytest.mark.parametrize("binding, base, again", [
    ("from tests.test_store import Store", "Store", ["tests/test_sqlite.py::Store::test_roundtrip"]),
    ("from tests import test_store", "test_store.Store", []),
    ("from . import test_store", "test_store.Store", []),
], ids=["the class", "its module", "its module, relatively"])
def test_a_testcase_by_a_base_of_another_test_file_runs_in_every_file_that_collects_it(pindrel, repo, fake_qlo,
                                                                                        binding, base, again):
    commit(repo, {**STORE_CASES, "tests/test_sqlite.py": f"{binding}\n\n\nclass Sqlite({base}):\n    pass\n"})
    repo.write("pkg/memory.py", "def pack(x):\n    return repr(x) + '!'\n")
    fake_qlo.set(refs_in("pkg/memory.py:1:5", "pkg.memory:pack", [("tests/test_store.py", 7, 26)]))

    plan = planned(pindrel, repo, fake_qlo)
    assert [n["node_id"] for n in plan["node_ids"]] == [
        "tests/test_sqlite.py::Sqlite::test_roundtrip",
        *again,
        "tests/test_store.py::Store::test_roundtrip",
    ]
    failed, out = failed_tests(pindrel, repo, fake_qlo)
    assert failed == [n["node_id"] for n in plan["node_ids"]], out
    assert "passed" not in out, out


# itsdangerous' shape: the subclass's fixture serves only tests it inherits from another test file.
URL_SAFE = {
    "pkg/__init__.py": "",
    "pkg/serializer.py": """\
        def dump_payload(x):
            return str(x)


        def url_safe_dump(x):
            return dump_payload(x).replace("+", "-")
        """,
    "tests/__init__.py": "",
    "tests/test_serializer.py": """\
        import pytest

        from pkg.serializer import dump_payload


        class TestSerializer:
            @pytest.fixture
            def serializer_factory(self):
                return dump_payload

            def test_dumps(self, serializer_factory):
                assert serializer_factory(1) == "1"

            def test_plain(self):
                assert True
        """,
    "tests/test_url_safe.py": """\
        import pytest

        from pkg.serializer import url_safe_dump
        from tests.test_serializer import TestSerializer


        class TestURLSafeSerializer(TestSerializer):
            @pytest.fixture
            def serializer_factory(self):
                return url_safe_dump


        class TestURLSafeCompact(TestURLSafeSerializer):
            pass


        class TestURLSafeOwn(TestURLSafeSerializer):
            @pytest.fixture
            def serializer_factory(self):
                return str
        """,
    "tests/test_other.py": "def test_other():\n    assert True\n",
}


def test_a_fixture_of_a_class_whose_tests_are_all_inherited_selects_the_class(pindrel, repo, fake_qlo):
    commit(repo, URL_SAFE)
    repo.write("pkg/serializer.py", textwrap.dedent(URL_SAFE["pkg/serializer.py"]).replace('"-")', '"-") + "!"'))
    fake_qlo.set(refs_in("pkg/serializer.py:5:5", "pkg.serializer:url_safe_dump",
                         [("tests/test_url_safe.py", 10, 16)]))

    plan = planned(pindrel, repo, fake_qlo)
    # The subclass that defines the fixture again runs its own.
    assert [n["node_id"] for n in plan["node_ids"]] == [
        "tests/test_url_safe.py::TestURLSafeCompact",
        "tests/test_url_safe.py::TestURLSafeSerializer",
    ]
    failed, out = failed_tests(pindrel, repo, fake_qlo)
    assert failed == ["tests/test_url_safe.py::TestURLSafeCompact::test_dumps",
                      "tests/test_url_safe.py::TestURLSafeSerializer::test_dumps"], out
    assert "2 passed" in out and "test_other" not in out, out


# A TestCase that another test file imports to subclass it; pack is called in its setUp.
STORE_TESTS = {
    "pkg/__init__.py": "",
    "pkg/memory.py": MEMORY["pkg/memory.py"],
    "tests/__init__.py": "",
    "tests/test_store.py": """\
        import unittest

        from pkg.memory import pack


        class StoreTests(unittest.TestCase):
            def setUp(self):
                self.packed = pack(1)

            def test_packed(self):
                self.assertEqual(self.packed, "1")
        """,
    "tests/test_file_store.py": """\
        from tests.test_store import StoreTests


        class FileStoreTests(StoreTests):
            def test_file(self):
                self.assertEqual(self.packed, "1")
        """,
    "tests/test_other.py": "def test_other():\n    assert True\n",
}


@pytest.mark.parametrize("body, status", [("return str(x) + ''", 0), ("return repr(x) + '!'", 1)],
                         ids=["behaviour kept", "broken"])
def test_a_reached_setup_of_an_imported_class_selects_the_class_in_each_file_that_collects_it(
        pindrel, repo, fake_qlo, body, status):
    commit(repo, STORE_TESTS)
    repo.write("pkg/memory.py", f"def pack(x):\n    {body}\n")
    fake_qlo.set(refs_in("pkg/memory.py:1:5", "pkg.memory:pack", [("tests/test_store.py", 8, 23)]))

    plan = planned(pindrel, repo, fake_qlo)
    assert [n["node_id"] for n in plan["node_ids"]] == [
        "tests/test_file_store.py::FileStoreTests",
        "tests/test_file_store.py::StoreTests",
        "tests/test_store.py::StoreTests",
    ]
    r = pindrel("run", "--", "-q", "-rf", cwd=repo.path, env=fake_qlo.env)
    assert r.status == status, r
    if status:
        assert "4 failed in" in r.out and "passed" not in r.out, r
    else:
        assert "4 passed in" in r.out, r


# A helper named like a test class that pytest does not collect, whose constructor comes from a
# decorator or a base; `tested` (named at 8:9 of tests/test_parse.py) calls parse on line 9.
# A class whose constructor is only perhaps there runs whole in the file that imports it.
@pytest.mark.parametrize("header, importer", [
    ("import dataclasses\n\n\n@dataclasses.dataclass\nclass TestData:", "tests/test_table.py"),
    ("from typing import NamedTuple\n\n\n\nclass TestData(NamedTuple):", "tests/test_table.py::test_table"),
    ("import logging\n\n\n\nclass TestData(logging.Handler):", "tests/test_table.py"),
], ids=["dataclass", "NamedTuple", "a library's base"])
def test_a_helper_named_like_a_test_class_is_no_node_and_its_users_run(pindrel, repo, fake_qlo, header, importer):
    commit(repo, {
        "pkg/__init__.py": "",
        "pkg/parse.py": "def parse(text):\n    return int(text)\n",
        "tests/__init__.py": "",
        "tests/test_parse.py": header + """
    text: str = "1"

    def tested(self):
        return parse(self.text)


from pkg.parse import parse
""",
        "tests/test_table.py": """\
            from tests.test_parse import TestData


            def test_table():
                assert TestData.tested(TestData()) == 1
            """,
        "tests/test_other.py": "def test_other():\n    assert True\n",
    })
    assert repo.path.joinpath("tests/test_parse.py").read_text().splitlines()[8].endswith("parse(self.text)")
    repo.write("pkg/parse.py", "def parse(text):\n    return int(text) + 1\n")
    fake_qlo.set({"refs": {"targets": {
        "pkg/parse.py:1:5": {"symbol": "pkg.parse:parse", "references": [], "test_references": [
            {"file": "tests/test_parse.py", "line": 9, "column": 16, "context": ""}]},
        "tests/test_parse.py:8:9": {"symbol": "tests.test_parse:TestData.tested", "references": [],
                                    "test_references": [
            {"file": "tests/test_table.py", "line": 5, "column": 21, "context": ""}]},
    }}})

    plan = planned(pindrel, repo, fake_qlo)
    assert [n["node_id"] for n in plan["node_ids"]] == ["tests/test_parse.py", importer]
    failed, out = failed_tests(pindrel, repo, fake_qlo)
    assert failed == ["tests/test_table.py::test_table"], out
    assert "test_other" not in out, out


@pytest.mark.parametrize("binding", ["from tests import test_memory", "from . import test_memory"])
def test_a_test_class_subclassed_through_its_module_runs_in_the_subclass(pindrel, repo, fake_qlo, binding):
    commit(repo, {**MEMORY, "tests/__init__.py": "",
                  "tests/test_module.py": f"{binding}\n\n\nclass TestModule(test_memory.TestMemory):\n    pass\n"})
    repo.write("pkg/memory.py", "def pack(x):\n    return repr(x) + '!'\n")
    fake_qlo.set(refs_of_pack(6))

    plan = planned(pindrel, repo, fake_qlo)
    assert "tests/test_module.py::TestModule::test_roundtrip" in [n["node_id"] for n in plan["node_ids"]]
    failed, out = failed_tests(pindrel, repo, fake_qlo)
    assert "tests/test_module.py::TestModule::test_roundtrip" in failed, out
    assert "test_other" not in out, out


# Overrides that call the method they override, in the file and in another; OwnTests' do not.
OVERRIDES = {
    "pkg/__init__.py": "",
    "pkg/memory.py": """\
        def pack(x):
            return str(x)


        def seed():
            return 1
        """,
    "tests/__init__.py": "",
    # seed is called on line 8, column 23; pack on line 11, column 26.
    "tests/test_memory.py": """\
        import unittest

        from pkg.memory import pack, seed


        class MemoryTests(unittest.TestCase):
            def setUp(self):
                self.seeded = seed()

            def test_roundtrip(self):
                self.assertEqual(pack(self.seeded), "1")

            def test_plain(self):
                pass


        class BufferedTests(MemoryTests):
            def setUp(self):
                super().setUp()

            def test_roundtrip(self):
                super().test_roundtrip()


        class OwnTests(MemoryTests):
            def setUp(self):
                self.seeded = 1

            def test_roundtrip(self):
                pass
        """,
    "tests/test_file.py": """\
        from tests import test_memory


        class FileTests(test_memory.MemoryTests):
            def setUp(self):
                super(FileTests, self).setUp()

            def test_roundtrip(self):
                super().test_roundtrip()
        """,
    "tests/test_other.py": "def test_other():\n    assert True\n",
}


# A class's node runs in the file's subclasses too, OwnTests among them, where its tests pass.
@pytest.mark.parametrize("changed, target, site, selected, passed", [
    ("def seed():\n    return 2\n", "pkg/memory.py:5:5", (8, 23),
     ["tests/test_file.py::FileTests", "tests/test_memory.py::BufferedTests", "tests/test_memory.py::MemoryTests",
      "tests/test_memory.py::OwnTests"], 5),
    ("def pack(x):\n    return str(x) + '!'\n", "pkg/memory.py:1:5", (11, 26),
     ["tests/test_file.py::FileTests::test_roundtrip", "tests/test_memory.py::BufferedTests::test_roundtrip",
      "tests/test_memory.py::MemoryTests::test_roundtrip"], 0),
], ids=["setUp", "test"])
def test_an_override_that_calls_super_runs_the_reached_code(pindrel, repo, fake_qlo, changed, target, site,
                                                           selected, passed):
    commit(repo, OVERRIDES)
    source = textwrap.dedent(OVERRIDES["pkg/memory.py"])
    name = changed.split("(")[0]
    repo.write("pkg/memory.py", source.replace(source[source.index(name):].split("\n\n\n")[0].rstrip("\n") + "\n",
                                               changed))
    symbol = "pkg.memory:" + name.removeprefix("def ")
    fake_qlo.set(refs_in(target, symbol, [("tests/test_memory.py", *site)]))

    plan = planned(pindrel, repo, fake_qlo)
    assert [n["node_id"] for n in plan["node_ids"]] == selected
    failed, out = failed_tests(pindrel, repo, fake_qlo)
    assert failed == ["tests/test_file.py::FileTests::test_roundtrip",
                      "tests/test_memory.py::BufferedTests::test_roundtrip",
                      "tests/test_memory.py::MemoryTests::test_roundtrip"], out
    assert (f"{passed} passed" in out) == bool(passed) and "test_other" not in out, out


def errored_tests(pindrel, repo, fake_qlo):
    r = pindrel("run", "--", "-q", "-rfE", cwd=repo.path, env=fake_qlo.env)
    assert r.status == 1, r
    return sorted(line.split()[1] for line in r.out.splitlines() if line.startswith(("FAILED ", "ERROR "))), r.out


# A conftest fixture that reads the class of the test that asks for it; pytest collects
# TestSqlite::test_url again in the file that imports the class, and under its subclass there.
BACKENDS = {
    "pkg/__init__.py": "",
    "pkg/db.py": "def connect(url):\n    return url\n",
    "tests/__init__.py": "",
    # connect is called on line 8, column 12.
    "tests/conftest.py": """\
        import pytest

        from pkg.db import connect


        @pytest.fixture
        def db(request):
            return connect(request.cls.url)
        """,
    "tests/test_sqlite.py": """\
        class TestSqlite:
            url = "sqlite://"

            def test_url(self, db):
                assert db == self.url

            def test_plain(self):
                pass
        """,
    "tests/test_postgres.py": """\
        from tests.test_sqlite import TestSqlite


        class TestPostgres(TestSqlite):
            url = "postgres://"
        """,
    "tests/test_other.py": "def test_other():\n    assert True\n",
}


@pytest.mark.parametrize("binding", ["from tests.test_sqlite import TestSqlite", "from tests.test_sqlite import *"])
def test_a_test_a_fixture_reaches_runs_in_every_class_and_file_that_collects_it_again(pindrel, repo, fake_qlo,
                                                                                     binding):
    postgres = BACKENDS["tests/test_postgres.py"].replace("from tests.test_sqlite import TestSqlite", binding)
    commit(repo, {**BACKENDS, "tests/test_postgres.py": postgres})
    repo.write("pkg/db.py", "def connect(url):\n    return url + '/'\n")
    fake_qlo.set(refs_in("pkg/db.py:1:5", "pkg.db:connect", [("tests/conftest.py", 8, 12)]))

    plan = planned(pindrel, repo, fake_qlo)
    assert [n["node_id"] for n in plan["node_ids"]] == [
        "tests/test_postgres.py::TestPostgres::test_url",
        "tests/test_postgres.py::TestSqlite::test_url",
        "tests/test_sqlite.py::TestSqlite::test_url",
    ]
    failed, out = failed_tests(pindrel, repo, fake_qlo)
    assert failed == [n["node_id"] for n in plan["node_ids"]], out
    assert "passed" not in out, out


# A base class's usefixtures mark applies to the tests its subclasses add, here and in another file.
MARKED_BASE = {
    "pkg/__init__.py": "",
    "pkg/db.py": "def seed():\n    return 1\n",
    "tests/__init__.py": "",
    # seed is called on line 8, column 12.
    "tests/conftest.py": """\
        import pytest

        from pkg.db import seed


        @pytest.fixture
        def seeded():
            return seed()
        """,
    "tests/test_base.py": """\
        import pytest


        @pytest.mark.usefixtures("seeded")
        class TestBase:
            def test_one(self):
                pass


        class TestChild(TestBase):
            def test_two(self):
                pass


        def test_free():
            pass
        """,
    "tests/test_far.py": """\
        from tests import test_base


        class TestFar(test_base.TestBase):
            def test_three(self):
                pass
        """,
    "tests/test_other.py": "def test_other():\n    assert True\n",
}


def test_a_base_class_mark_reaches_the_tests_of_its_subclasses(pindrel, repo, fake_qlo):
    commit(repo, MARKED_BASE)
    repo.write("pkg/db.py", "def seed():\n    raise RuntimeError('no seed')\n")
    fake_qlo.set(refs_in("pkg/db.py:1:5", "pkg.db:seed", [("tests/conftest.py", 8, 12)]))

    plan = planned(pindrel, repo, fake_qlo)
    expected = [
        "tests/test_base.py::TestBase::test_one",
        "tests/test_base.py::TestChild::test_one",
        "tests/test_base.py::TestChild::test_two",
        "tests/test_far.py::TestFar::test_one",
        "tests/test_far.py::TestFar::test_three",
    ]
    assert [n["node_id"] for n in plan["node_ids"]] == expected
    errored, out = errored_tests(pindrel, repo, fake_qlo)
    assert errored == expected, out
    assert "passed" not in out, out


# A mixin that pytest does not collect, its tests run by the TestCases that inherit it; pack is
# called on line 11, column 16.
MIXIN = """\
    import unittest

    from pkg.memory import pack


    class MemoryChecks:
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)

        def test_roundtrip(self):
            assert pack(1) == "1"
    """
PLAIN_MIXIN = MIXIN.replace(
    "def __init__(self, *args, **kwargs):\n            super().__init__(*args, **kwargs)", "value = 1\n        other = 2")


# A constructor, the mixin's or a class's between, keeps no TestCase below it from being collected.
@pytest.mark.parametrize("mixin, sub, failed", [
    (MIXIN, "class TestSub(MemoryChecks, unittest.TestCase):\n    pass\n", ["tests/test_sub.py::TestSub::test_roundtrip"]),
    (PLAIN_MIXIN, "class Mid(MemoryChecks):\n    def __init__(self, *args, **kwargs):\n"
                  "        super().__init__(*args, **kwargs)\n\n\nclass TestSub(Mid, unittest.TestCase):\n    pass\n",
     ["tests/test_sub.py::TestSub::test_roundtrip"]),
    (MIXIN + "\n\n    class TestMemory(MemoryChecks, unittest.TestCase):\n        pass\n", "",
     ["tests/test_memory.py::TestMemory::test_roundtrip"]),
], ids=["the mixin's own", "a class's between", "in the mixin's file"])
def test_a_mixin_with_a_constructor_runs_in_the_testcases_that_inherit_it(pindrel, repo, fake_qlo, mixin, sub, failed):
    commit(repo, {
        "pkg/__init__.py": "",
        "pkg/memory.py": MEMORY["pkg/memory.py"],
        "tests/__init__.py": "",
        "tests/test_memory.py": mixin,
        "tests/test_sub.py": "import unittest\n\nfrom tests.test_memory import MemoryChecks\n\n\n" + sub,
        "tests/test_other.py": "def test_other():\n    assert True\n",
    })
    repo.write("pkg/memory.py", "def pack(x):\n    return repr(x) + '!'\n")
    fake_qlo.set(refs_in("pkg/memory.py:1:5", "pkg.memory:pack", [("tests/test_memory.py", 11, 16)]))

    planned(pindrel, repo, fake_qlo)
    assert failed_tests(pindrel, repo, fake_qlo)[0] == failed
