"""Python runs code at import that no line names: a constructor calling a method a subclass
overrides, a metaclass's __call__, an enum's machinery, a property's getter, __getattr__, a
base's __init_subclass__. A change there breaks every test that imports the module, and those
tests are selected, with real pytest and the stand-in tool answering as a real reference tool
would (a method called implicitly has no reference)."""

import json
import textwrap

import pytest


def src(text: str) -> str:
    return textwrap.dedent(text).lstrip("\n")


# vendor/ stands for an installed framework: pytest imports it, and it is not the repository's.
PYPROJECT = src(
    """
    [project]
    name = "app"

    [tool.pytest.ini_options]
    pythonpath = [".", "vendor"]
    addopts = "-p no:cacheprovider"

    [tool.pindrel]
    pytest-command = ["/usr/bin/python3", "-m", "pytest"]
    """
)

# Each case: its modules, the test that imports the module whose import breaks (through a
# function the change does not touch), the references a real tool answers as (file of the
# symbol, text that names it) -> [(file, text on the referencing line)], and the change:
# (file, old, new) edits, the last of which makes the import raise "broken at import".
CASES = {
    # The subclass is queued as the carrier of refresh first; __init__, reached later through
    # read, must still be judged at the instantiation.
    "carrier_judged_for_every_method": (
        {
            "pkg/loader.py": src(
                """
                def read(path):
                    return []


                class Loader:
                    def __init__(self, path):
                        self.entries = read(path)

                    def refresh(self):
                        return self.entries
                """
            ),
            "pkg/plugins.py": src(
                """
                from pkg.loader import Loader


                class PluginLoader(Loader):
                    pass


                loader = PluginLoader("plugins.txt")


                def describe():
                    return "plugins"
                """
            ),
        },
        ("pkg/plugins.py", "describe"),
        {
            ("pkg/loader.py", "def read"): [("pkg/loader.py", "= read(path)")],
            ("pkg/loader.py", "class Loader"): [("pkg/plugins.py", "import Loader"), ("pkg/plugins.py", "(Loader)")],
            ("pkg/plugins.py", "class PluginLoader"): [("pkg/plugins.py", "loader = PluginLoader")],
        },
        [
            ("pkg/loader.py", "return self.entries", "return list(self.entries)"),
            ("pkg/loader.py", "return []", "raise RuntimeError('broken at import')"),
        ],
    ),
    # The base's constructor calls the override; the tool resolves the call to the base.
    "constructor_calls_an_override": (
        {
            "pkg/command.py": src(
                """
                class Command:
                    def __init__(self):
                        self.options = self.default_options()

                    def default_options(self):
                        return {}
                """
            ),
            "pkg/deploy.py": src(
                """
                from pkg.command import Command


                class Deploy(Command):
                    def default_options(self):
                        return {"force": False}


                deploy = Deploy()


                def describe():
                    return "deploy"
                """
            ),
        },
        ("pkg/deploy.py", "describe"),
        {
            ("pkg/command.py", "def default_options"): [("pkg/command.py", "self.default_options()")],
            ("pkg/command.py", "class Command"): [("pkg/deploy.py", "import Command"), ("pkg/deploy.py", "(Command)")],
            ("pkg/deploy.py", "class Deploy"): [("pkg/deploy.py", "deploy = Deploy()")],
        },
        [("pkg/deploy.py", 'return {"force": False}', "raise RuntimeError('broken at import')")],
    ),
    # Making the instance runs the metaclass's __call__.
    "metaclass_call": (
        {
            "pkg/meta.py": src(
                """
                class Singleton(type):
                    instances = {}

                    def __call__(cls, *args, **kwargs):
                        if cls not in Singleton.instances:
                            Singleton.instances[cls] = super().__call__(*args, **kwargs)
                        return Singleton.instances[cls]
                """
            ),
            "pkg/settings.py": src(
                """
                from pkg.meta import Singleton


                class Settings(metaclass=Singleton):
                    debug = False


                settings = Settings()


                def describe():
                    return "settings"
                """
            ),
        },
        ("pkg/settings.py", "describe"),
        {
            ("pkg/meta.py", "class Singleton"): [("pkg/settings.py", "import Singleton"), ("pkg/settings.py", "=Singleton")],
            ("pkg/settings.py", "class Settings"): [("pkg/settings.py", "settings = Settings()")],
        },
        [("pkg/meta.py", "if cls not in", "raise RuntimeError('broken at import')\n        if cls not in")],
    ),
    # Looking a member up by a value it does not have runs _missing_.
    "enum_missing": (
        {
            "pkg/colors.py": src(
                """
                import enum


                class Color(enum.Enum):
                    RED = "red"

                    @classmethod
                    def _missing_(cls, value):
                        return cls(value.lower())


                DEFAULT = Color("RED")


                def describe():
                    return "colors"
                """
            ),
        },
        ("pkg/colors.py", "describe"),
        {
            ("pkg/colors.py", "class Color"): [("pkg/colors.py", "DEFAULT = Color")],
        },
        [("pkg/colors.py", "return cls(value.lower())", "raise RuntimeError('broken at import')")],
    ),
    # A property read at module level runs its getter; the tool resolves the read.
    "property_read": (
        {
            "pkg/config.py": src(
                """
                class Config:
                    @property
                    def database_url(self):
                        return "sqlite://"


                config = Config()
                """
            ),
            "pkg/db.py": src(
                """
                from pkg.config import config

                DATABASE_URL = config.database_url


                def describe():
                    return "db"
                """
            ),
        },
        ("pkg/db.py", "describe"),
        {
            ("pkg/config.py", "def database_url"): [("pkg/db.py", "config.database_url")],
            ("pkg/config.py", "class Config"): [("pkg/config.py", "config = Config()")],
            ("pkg/config.py", "config = Config"): [("pkg/db.py", "import config"), ("pkg/db.py", "config.database_url")],
        },
        [("pkg/config.py", 'return "sqlite://"', "raise RuntimeError('broken at import')")],
    ),
    # Reading an attribute the instance does not have runs __getattr__.
    "getattr_hook": (
        {
            "pkg/conf.py": src(
                """
                class Conf:
                    def __init__(self, values):
                        self.values = values

                    def __getattr__(self, name):
                        return self.values[name]


                conf = Conf({"timeout": 3})
                """
            ),
            "pkg/client.py": src(
                """
                from pkg.conf import conf

                TIMEOUT = conf.timeout


                def describe():
                    return "client"
                """
            ),
        },
        ("pkg/client.py", "describe"),
        {
            ("pkg/conf.py", "class Conf"): [("pkg/conf.py", "conf = Conf(")],
            ("pkg/conf.py", "conf = Conf"): [("pkg/client.py", "import conf"), ("pkg/client.py", "conf.timeout")],
        },
        [("pkg/conf.py", "return self.values[name]", "raise RuntimeError('broken at import')")],
    ),
    # Defining the subclass runs the base's __init_subclass__, which calls the override; the
    # class is used elsewhere too, so its sites reach a test.
    "init_subclass_calls_a_method": (
        {
            "pkg/models.py": src(
                """
                class Model:
                    tables = []

                    def __init_subclass__(cls, **kwargs):
                        super().__init_subclass__(**kwargs)
                        Model.tables.append(cls.table_name())

                    @classmethod
                    def table_name(cls):
                        return cls.__name__.lower()
                """
            ),
            "pkg/user.py": src(
                """
                from pkg.models import Model


                class User(Model):
                    @classmethod
                    def table_name(cls):
                        return "users"


                def describe():
                    return "user"
                """
            ),
            "tests/test_user_table.py": src(
                """
                def test_table():
                    from pkg.user import User

                    assert User.__name__ == "User"
                """
            ),
        },
        ("pkg/user.py", "describe"),
        {
            ("pkg/models.py", "class Model"): [("pkg/user.py", "import Model"), ("pkg/user.py", "(Model)")],
            ("pkg/user.py", "class User"): [("tests/test_user_table.py", "import User")],
        },
        [("pkg/user.py", 'return "users"', "raise RuntimeError('broken at import')")],
    ),
    # An enum's members are made when the class is: their __init__ runs then.
    "enum_member_init": (
        {
            "pkg/planets.py": src(
                """
                import enum


                class Planet(enum.Enum):
                    EARTH = (5.97e24, 6.37e6)

                    def __init__(self, mass, radius):
                        self.mass = mass
                        self.radius = radius


                def names():
                    return [planet.name for planet in Planet]


                def describe():
                    return "planets"
                """
            ),
            "tests/test_names.py": src(
                """
                from pkg.planets import names


                def test_names():
                    assert names() == ["EARTH"]
                """
            ),
        },
        ("pkg/planets.py", "describe"),
        {
            ("pkg/planets.py", "class Planet"): [("pkg/planets.py", "in Planet]")],
            ("pkg/planets.py", "def names"): [("tests/test_names.py", "import names"), ("tests/test_names.py", "names()")],
        },
        [("pkg/planets.py", "self.radius = radius", "raise RuntimeError('broken at import')")],
    ),
    # The base's metaclass reads the new class's field annotations and calls the annotated
    # class's hook, which no line names; the model class is used elsewhere too.
    "annotation_read_at_class_creation": (
        {
            "pkg/fields.py": src(
                """
                class Slug:
                    @classmethod
                    def validators(cls):
                        return [str.lower]
                """
            ),
            "pkg/modelbase.py": src(
                """
                class ModelMeta(type):
                    def __new__(mcs, name, bases, namespace):
                        for kind in namespace.get("__annotations__", {}).values():
                            hook = getattr(kind, "validators", None)
                            if hook is not None:
                                hook()
                        return super().__new__(mcs, name, bases, namespace)


                class Model(metaclass=ModelMeta):
                    pass
                """
            ),
            "pkg/article.py": src(
                """
                from pkg.fields import Slug
                from pkg.modelbase import Model


                class Article(Model):
                    slug: Slug


                def describe():
                    return "article"
                """
            ),
            "tests/test_article.py": src(
                """
                def test_article():
                    from pkg.article import Article

                    assert Article.__name__ == "Article"
                """
            ),
        },
        ("pkg/article.py", "describe"),
        {
            ("pkg/fields.py", "class Slug"): [("pkg/article.py", "import Slug"), ("pkg/article.py", "slug: Slug")],
            ("pkg/modelbase.py", "class Model"): [("pkg/article.py", "import Model"), ("pkg/article.py", "(Model)")],
            ("pkg/modelbase.py", "class ModelMeta"): [("pkg/modelbase.py", "=ModelMeta")],
            ("pkg/article.py", "class Article"): [("tests/test_article.py", "import Article")],
        },
        [("pkg/fields.py", "return [str.lower]", "raise RuntimeError('broken at import')")],
    ),
    # A framework's metaclass calls a dunder of the new class by its name.
    "dunder_called_by_an_outside_base": (
        {
            ".gitignore": "vendor/\n",
            "vendor/framework.py": src(
                """
                class ModelMeta(type):
                    def __new__(mcs, name, bases, namespace):
                        cls = super().__new__(mcs, name, bases, namespace)
                        if "__validate__" in namespace:
                            cls.__validate__()
                        return cls


                class Model(metaclass=ModelMeta):
                    pass
                """
            ),
            "pkg/user.py": src(
                """
                from framework import Model


                class User(Model):
                    @classmethod
                    def __validate__(cls):
                        return True


                def describe():
                    return "user"
                """
            ),
            "tests/test_user_model.py": src(
                """
                def test_user():
                    from pkg.user import User

                    assert User.__name__ == "User"
                """
            ),
        },
        ("pkg/user.py", "describe"),
        {
            ("pkg/user.py", "class User"): [("tests/test_user_model.py", "import User")],
        },
        [("pkg/user.py", "return True", "raise RuntimeError('broken at import')")],
    ),
}


def position(files, rel, text):
    """The 1-based line and column of the name that `text` (a `def x`, `class X` or `x =`) defines."""
    for number, line in enumerate(files[rel].splitlines(), 1):
        at = line.find(text)
        if at < 0:
            continue
        name = text.split()[1] if text.split()[0] in ("def", "class") else text.split()[0]
        return number, line.index(name, at) + 1
    raise AssertionError((rel, text))


def line_of(files, rel, text):
    return next(n for n, line in enumerate(files[rel].splitlines(), 1) if text in line)


def make_project(repo, fake_qlo, modules, broken, references):
    """Commits the modules, a test importing `broken` (module, function) and an unrelated test,
    and scripts the tool's answers."""
    module, function = broken
    files = {
        "pyproject.toml": PYPROJECT,
        "pkg/__init__.py": "",
        **modules,
        "tests/test_broken.py": f"from {module[:-3].replace('/', '.')} import {function}\n\n\n"
        f"def test_describe():\n    assert {function}()\n",
        "tests/test_other.py": "def test_other():\n    assert True\n",
    }
    for rel, text in files.items():
        repo.write(rel, text)
    repo.commit("app")

    targets = {}
    for (rel, text), sites in references.items():
        line, column = position(files, rel, text)
        found = [{"file": f, "line": line_of(files, f, t), "column": 1, "context": ""} for f, t in sites]
        targets[f"{rel}:{line}:{column}"] = {"symbol": text, "reference_count": len(found), "references": found}
    fake_qlo.set({"refs": {"targets": targets}})


def apply(repo, change):
    for rel, old, new in change:
        text = (repo.path / rel).read_text()
        assert old in text, (rel, old)
        (repo.path / rel).write_text(text.replace(old, new, 1))


def selected_files(pindrel, repo, fake_qlo):
    r = pindrel("run", "--dry-run", "--format", "json", cwd=repo.path, env=fake_qlo.env)
    assert (r.status, r.err) == (0, ""), r
    plan = json.loads(r.out)
    return {node["node_id"].split("::")[0] for node in plan["node_ids"]}


@pytest.mark.parametrize("modules, broken, references, change", CASES.values(), ids=CASES.keys())
def test_a_change_python_runs_implicitly_at_import_selects_the_importers(
    pindrel, repo, fake_qlo, modules, broken, references, change
):
    make_project(repo, fake_qlo, modules, broken, references)
    apply(repo, change)

    selected = selected_files(pindrel, repo, fake_qlo)
    assert "tests/test_broken.py" in selected and "tests/test_other.py" not in selected, selected

    r = pindrel("run", "--", "-q", cwd=repo.path, env=fake_qlo.env)
    assert r.status != 0 and "broken at import" in r.out and "test_other" not in r.out, r


def test_a_plain_method_of_a_class_known_to_run_nothing_stays_a_reference(pindrel, repo, fake_qlo):
    # Making the instances, defining the subclass and reading a plain attribute off the
    # instance run nothing of `get`: they are followed as references, to the tests that use
    # what they bind, and the module's other importers are not selected.
    modules = {
        "pkg/conf.py": src(
            """
            class Conf:
                def __init__(self, values):
                    self.values = values

                def get(self, name):
                    return self.values[name]


            conf = Conf({"timeout": 3})
            """
        ),
        "pkg/client.py": src(
            """
            from pkg.conf import Conf, conf


            class Strict(Conf):
                pass


            TIMEOUT = conf.values
            strict = Strict({})


            def describe():
                return "client"


            def settings():
                return TIMEOUT, strict
            """
        ),
        "tests/test_settings.py": src(
            """
            from pkg.client import settings


            def test_settings():
                assert settings()
            """
        ),
        "tests/test_get.py": src(
            """
            from pkg.conf import conf


            def test_get():
                assert conf.get("timeout") == 3
            """
        ),
    }
    references = {
        ("pkg/conf.py", "def get"): [("tests/test_get.py", "conf.get(")],
        ("pkg/conf.py", "class Conf"): [
            ("pkg/conf.py", "conf = Conf("),
            ("pkg/client.py", "import Conf"),
            ("pkg/client.py", "(Conf)"),
        ],
        ("pkg/conf.py", "conf = Conf"): [
            ("pkg/client.py", "import Conf"),
            ("pkg/client.py", "conf.values"),
            ("tests/test_get.py", "import conf"),
            ("tests/test_get.py", "conf.get("),
        ],
        ("pkg/client.py", "class Strict"): [("pkg/client.py", "strict = Strict(")],
        ("pkg/client.py", "TIMEOUT ="): [("pkg/client.py", "return TIMEOUT")],
        ("pkg/client.py", "strict ="): [("pkg/client.py", "return TIMEOUT")],
        ("pkg/client.py", "def settings"): [("tests/test_settings.py", "import settings")],
    }
    make_project(repo, fake_qlo, modules, ("pkg/client.py", "describe"), references)
    apply(repo, [("pkg/conf.py", "return self.values[name]", "return self.values.get(name)")])

    assert selected_files(pindrel, repo, fake_qlo) == {"tests/test_get.py", "tests/test_settings.py"}


# pkg/app.py makes an instance at import, binds it to `name`, and `use()` hands it to
# tests/test_use.py: the bound name reaches a test, so only the import-time judgement of the
# instantiation can select tests/test_broken.py. Each case: the module the class stands in,
# the class, the instance's construction and the change that breaks it.
CONSTRUCTION_CASES = {
    # A constructor's attribute write runs __setattr__, a property's setter; a read its getter.
    "setattr_run_by_init": (
        """
        class Settings:
            def __init__(self):
                self.workers = 4

            def __setattr__(self, name, value):
                object.__setattr__(self, name, value)
        """,
        "Settings",
        "Settings()",
        ("object.__setattr__(self, name, value)", "raise RuntimeError('broken at import')"),
    ),
    "property_setter_run_by_init": (
        """
        class Server:
            def __init__(self, port):
                self.port = port

            @property
            def port(self):
                return self._port

            @port.setter
            def port(self, value):
                self._port = int(value)
        """,
        "Server",
        "Server(8080)",
        ("self._port = int(value)", "raise RuntimeError('broken at import')"),
    ),
    "property_getter_read_by_init": (
        """
        class Client:
            def __init__(self):
                self.url = self.base + "/api"

            @property
            def base(self):
                return "http://x"
        """,
        "Client",
        "Client()",
        ('return "http://x"', "raise RuntimeError('broken at import')"),
    ),
    # The constructor hands the instance on by keyword, or calls a bound method it stored.
    "self_as_keyword_argument": (
        """
        def register(owner=None):
            owner.setup()


        class Job:
            def __init__(self):
                register(owner=self)

            def setup(self):
                return None
        """,
        "Job",
        "Job()",
        ("return None", "raise RuntimeError('broken at import')"),
    ),
    "self_method_through_subscript": (
        """
        class Job:
            def __init__(self):
                self.handlers = {"start": self.on_start}
                self.handlers["start"]()

            def on_start(self):
                return None
        """,
        "Job",
        "Job()",
        ("return None", "raise RuntimeError('broken at import')"),
    ),
    # A decorator named like the standard library's, from another package, wraps the constructor.
    "outside_decorator_named_dataclass": (
        """
        from fw import dataclass


        @dataclass
        class Conf:
            name: str = "x"

            def validate(self):
                return True
        """,
        "Conf",
        "Conf()",
        ("return True", "raise RuntimeError('broken at import')"),
    ),
}

VENDOR_DATACLASS = src(
    """
    import dataclasses


    def dataclass(cls):
        cls = dataclasses.dataclass(cls)
        init = cls.__init__

        def __init__(self, *args, **kwargs):
            init(self, *args, **kwargs)
            self.validate()

        cls.__init__ = __init__
        return cls
    """
)


@pytest.mark.parametrize("klass_source, klass, construction, change", CONSTRUCTION_CASES.values(),
                         ids=CONSTRUCTION_CASES.keys())
def test_a_construction_that_runs_a_changed_method_implicitly_selects_the_importers(
    pindrel, repo, fake_qlo, klass_source, klass, construction, change
):
    modules = {
        ".gitignore": "vendor/\n",
        "vendor/fw.py": VENDOR_DATACLASS,
        "pkg/model.py": src(klass_source),
        "pkg/app.py": f"from pkg.model import {klass}\n\nobj = {construction}\n\n\n"
        "def describe():\n    return 'app'\n\n\ndef use():\n    return obj\n",
        "tests/test_use.py": "from pkg.app import use\n\n\ndef test_use():\n    assert use()\n",
    }
    references = {
        ("pkg/model.py", f"class {klass}"): [("pkg/app.py", "import"), ("pkg/app.py", "obj =")],
        ("pkg/app.py", "obj ="): [("pkg/app.py", "return obj")],
        ("pkg/app.py", "def use"): [("tests/test_use.py", "import use")],
    }
    if "def register" in klass_source:
        references[("pkg/model.py", "def register")] = [("pkg/model.py", "register(owner=self)")]
    make_project(repo, fake_qlo, modules, ("pkg/app.py", "describe"), references)
    apply(repo, [("pkg/model.py", *change)])

    selected = selected_files(pindrel, repo, fake_qlo)
    assert "tests/test_broken.py" in selected and "tests/test_other.py" not in selected, selected

    r = pindrel("run", "--", "-q", cwd=repo.path, env=fake_qlo.env)
    assert r.status != 0 and "broken at import" in r.out and "test_other" not in r.out, r
