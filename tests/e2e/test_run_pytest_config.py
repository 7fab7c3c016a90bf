"""`pindrel run` against the configuration pytest itself uses for the whole suite: the file it
finds from where the suite starts, with real pytest and the stand-in reference tool."""

import json

import pytest

from test_run_collection import PYTEST_COMMAND, UNRELATED_TEST, refs_from, site, src


INI = '[tool.pytest.ini_options]\npythonpath = ["."]\naddopts = "-p no:cacheprovider"\n'


def dry_run(pindrel, cwd, fake_qlo, *args):
    r = pindrel("run", "--dry-run", "--format", "json", *args, cwd=cwd, env=fake_qlo.env)
    assert r.status == 0, r
    return json.loads(r.out)


def node_ids(plan):
    return [node["node_id"] for node in plan["node_ids"]]


# double is named at 1:5; both test files below call it.
SERVICE = {
    "svc/app/__init__.py": "",
    "svc/app/calc.py": "def double(x):\n    return x * 2\n",
    "svc/tests/test_calc.py": "from app.calc import double\n\n\ndef test_double():\n    assert double(2) == 4\n",
    "svc/tests/test_unrelated.py": UNRELATED_TEST,
    # An abandoned suite the service's own run never collects.
    "svc/legacy/test_old.py": "import missing\nfrom app.calc import double\n\n\ndef test_old():\n    assert double(2)\n",
}


@pytest.mark.parametrize("testpaths", ["tests", "tests/../tests", "{svc}/tests"],
                         ids=["relative", "with ..", "absolute"])
def test_a_service_folder_runs_by_its_own_pytest_configuration(pindrel, repo, fake_qlo, testpaths):
    # The repository's pyproject.toml configures pindrel only; the service has its pytest.ini.
    repo.write("pyproject.toml", PYTEST_COMMAND)
    ini = f"[pytest]\ntestpaths = {testpaths.format(svc=repo.path / 'svc')}\npythonpath = .\naddopts = -p no:cacheprovider\n"
    for rel, text in {**SERVICE, "svc/pytest.ini": ini}.items():
        repo.write(rel, src(text))
    repo.commit("service")
    repo.write("svc/app/calc.py", "def double(x):\n    return x + 1\n")
    users = ["svc/tests/test_calc.py", "svc/legacy/test_old.py"]
    fake_qlo.set(refs_from("svc/app/calc.py:1:5", "app.calc:double",
                           *[site(SERVICE, rel, "double(2)", "double") for rel in users]))

    # The hook runs in the service folder.
    plan = dry_run(pindrel, repo.path / "svc", fake_qlo)
    assert node_ids(plan) == ["svc/tests/test_calc.py::test_double"]
    assert plan["dropped"] == [{"entry": "svc/legacy/test_old.py", "why": "not_collectible"}]
    r = pindrel("run", "--", "-v", cwd=repo.path / "svc", env=fake_qlo.env)
    assert r.status == 1 and "test_double FAILED" in r.out, r
    assert "test_old" not in r.out and "test_unrelated" not in r.out, r


@pytest.mark.parametrize("testpaths", ['["tests/../tests"]', '["{top}/tests"]'], ids=["with ..", "absolute"])
def test_testpaths_are_compared_as_absolute_normal_paths(pindrel, repo, fake_qlo, testpaths):
    options = f'[tool.pytest.ini_options]\ntestpaths = {testpaths.format(top=repo.path)}\npythonpath = ["."]\naddopts = "-p no:cacheprovider"\n'
    files = {"pkg/__init__.py": "", "pkg/calc.py": SERVICE["svc/app/calc.py"],
             "tests/test_calc.py": SERVICE["svc/tests/test_calc.py"].replace("app.calc", "pkg.calc"),
             "tests/test_unrelated.py": UNRELATED_TEST}
    repo.write("pyproject.toml", options + "\n" + PYTEST_COMMAND)
    for rel, text in files.items():
        repo.write(rel, src(text))
    repo.commit("project")
    repo.write("pkg/calc.py", "def double(x):\n    return x + 1\n")
    fake_qlo.set(refs_from("pkg/calc.py:1:5", "pkg.calc:double", site(files, "tests/test_calc.py", "double(2)", "double")))

    assert node_ids(dry_run(pindrel, repo.path, fake_qlo)) == ["tests/test_calc.py::test_double"]
    r = pindrel("run", "--", "-v", cwd=repo.path, env=fake_qlo.env)
    assert r.status == 1 and "test_double FAILED" in r.out and "test_unrelated" not in r.out, r


# score is named at 1:5; polls/tests.py calls it in its test.
APPS = {
    "polls/__init__.py": "",
    "polls/models.py": "def score(x):\n    return x * 2\n",
    "polls/tests.py": """
        from polls.models import score


        class TestScore:
            def test_score(self):
                assert score(2) == 4
        """,
    "blog/__init__.py": "",
    "blog/tests.py": """
        from polls.tests import TestScore


        class TestBlogScore(TestScore):
            def test_title(self):
                assert True
        """,
    "blog/test_views.py": UNRELATED_TEST,
}


def test_tests_beside_the_code_are_test_files_where_python_files_names_them(pindrel, repo, fake_qlo):
    options = '[tool.pytest.ini_options]\npython_files = ["tests.py", "test_*.py"]\npythonpath = ["."]\naddopts = "-p no:cacheprovider"\n'
    repo.write("pyproject.toml", options + "\n" + PYTEST_COMMAND)
    for rel, text in APPS.items():
        repo.write(rel, src(text))
    repo.commit("apps")
    repo.write("polls/models.py", "def score(x):\n    return x + 1\n")
    fake_qlo.set(refs_from("polls/models.py:1:5", "polls.models:score",
                           site(APPS, "polls/tests.py", "score(2)", "score")))

    selected = ["blog/tests.py::TestBlogScore::test_score", "blog/tests.py::TestScore::test_score",
                "polls/tests.py::TestScore::test_score"]
    assert node_ids(dry_run(pindrel, repo.path, fake_qlo)) == selected
    r = pindrel("run", "--", "-v", cwd=repo.path, env=fake_qlo.env)
    assert r.status == 1 and "3 failed" in r.out, r
    assert "test_title" not in r.out and "test_unrelated" not in r.out, r

    # A changed tests.py is a changed test file, run whole, not a module to outline.
    repo.git("checkout", "--", "polls/models.py")
    repo.write("polls/tests.py", src(APPS["polls/tests.py"]).replace("== 4", "== 5"))
    fake_qlo.set({"refs": {"targets": {}}})
    r = pindrel("changed-symbols", "--format", "json", cwd=repo.path, env=fake_qlo.env)
    assert json.loads(r.out)["test_files_changed"] == ["polls/tests.py"], r


# double is named at 1:5; tests/test_calc.py and tests/gui/test_qt.py call it.
IGNORING = {
    "pkg/__init__.py": "",
    "pkg/calc.py": SERVICE["svc/app/calc.py"],
    "tests/test_calc.py": SERVICE["svc/tests/test_calc.py"].replace("app.calc", "pkg.calc"),
    "tests/test_unrelated.py": UNRELATED_TEST,
    # Needs a toolkit this machine lacks: the whole suite leaves it out.
    "tests/gui/test_qt.py": "import missing_toolkit\nfrom pkg.calc import double\n\n\ndef test_qt():\n    assert double(2) == 4\n",
}


@pytest.mark.parametrize(
    "conftest, selected",
    [('collect_ignore = ["test_qt.py"]\n', ["tests/test_calc.py::test_double"]),
     ('collect_ignore_glob = [\n    "*_qt.py",  # the toolkit\n]\n', ["tests/test_calc.py::test_double"]),
     ("from importlib.util import find_spec\n\ncollect_ignore = [] if find_spec('missing_toolkit') else ['test_qt.py']\n",
      ["tests/gui", "tests/test_calc.py::test_double"])],
    ids=["literal", "glob", "computed"],
)
def test_a_file_a_conftest_keeps_out_of_the_whole_suite_is_never_named(pindrel, repo, fake_qlo, conftest, selected):
    repo.write("pyproject.toml", INI + "\n" + PYTEST_COMMAND)
    for rel, text in {**IGNORING, "tests/gui/conftest.py": conftest}.items():
        repo.write(rel, src(text))
    repo.commit("project")
    repo.write("pkg/calc.py", "def double(x):\n    return x + x\n")
    users = ["tests/test_calc.py", "tests/gui/test_qt.py"]
    fake_qlo.set(refs_from("pkg/calc.py:1:5", "pkg.calc:double", *[site(IGNORING, rel, "double(2)", "double") for rel in users]))

    plan = dry_run(pindrel, repo.path, fake_qlo)
    assert node_ids(plan) == selected
    dropped = [] if "tests/gui" in selected else [{"entry": "tests/gui/test_qt.py", "why": "not_collectible"}]
    assert [d for d in plan["dropped"] if d["why"] != "superseded"] == dropped
    r = pindrel("run", "--", "-v", cwd=repo.path, env=fake_qlo.env)
    assert r.status == 0 and "test_double PASSED" in r.out, r
    assert "test_qt" not in r.out and "test_unrelated" not in r.out, r
