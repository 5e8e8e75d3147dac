import os
import re
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _tarvex

ALL_NAMES = [
    "ParseError",
    "XmlError",
    "PlanError",
    "MergeError",
    "ParserError",
    "resolve_engine",
    "reset_stage_profile",
    "disable_stage_profile",
    "stage_profile",
    "_cast_strings",
    "__build_sha__",
]
STAGES = ["split", "validate", "parse", "export", "merge"]


def test_module_attributes():
    import _tarvex.errors as errors

    assert _tarvex.__doc__ == ""
    assert _tarvex.__all__ == ALL_NAMES
    for name in ALL_NAMES:
        assert hasattr(_tarvex, name), name
    for name in ALL_NAMES[:5]:
        assert getattr(_tarvex, name) is getattr(errors, name)
    assert re.fullmatch(r"[0-9a-f]{40}", _tarvex.__build_sha__)
    for name in ALL_NAMES[5:10]:
        assert getattr(_tarvex, name).__module__ == "_tarvex"


def test_stage_profile_is_all_zero_and_new_on_every_call():
    want = [(stage, 0, 0) for stage in STAGES]
    first = _tarvex.stage_profile()
    assert first == want
    assert all(type(item) is tuple for item in first)
    assert _tarvex.reset_stage_profile() is None
    assert _tarvex.disable_stage_profile() is None
    second = _tarvex.stage_profile()
    assert second == want
    assert second is not first


@pytest.mark.parametrize(
    "function", [_tarvex.stage_profile, _tarvex.reset_stage_profile, _tarvex.disable_stage_profile]
)
def test_no_argument_functions_refuse_arguments(function):
    with pytest.raises(TypeError, match="takes no arguments"):
        function(1)


@pytest.mark.parametrize(
    ("function", "signature", "doc"),
    [
        (_tarvex._cast_strings, "(table, field_type)", None),
        (
            _tarvex.stage_profile,
            "()",
            "`[(stage, total_nanos, calls), ...]` for the last timed read.",
        ),
        (
            _tarvex.reset_stage_profile,
            "()",
            "Start stage timing for the next read (clears previous counters).",
        ),
        (_tarvex.disable_stage_profile, "()", "Stop stage timing."),
    ],
)
def test_text_signatures_and_docs(function, signature, doc):
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


@pytest.mark.parametrize(
    ("function", "args", "kwargs", "message"),
    [
        # missing arguments
        (_tarvex.resolve_engine, (), {}, "resolve_engine() missing 1 required positional argument: 'file_size'"),
        (
            _tarvex._cast_strings,
            (),
            {},
            "_cast_strings() missing 2 required positional arguments: 'table' and 'field_type'",
        ),
        (_tarvex._cast_strings, (1,), {}, "_cast_strings() missing 1 required positional argument: 'field_type'"),
        (_tarvex._cast_strings, (), {"field_type": "int64"}, "_cast_strings() missing 1 required positional argument: 'table'"),
        # surplus positional arguments
        (
            _tarvex.resolve_engine,
            (1, None, None, None, True, True, 7),
            {},
            "resolve_engine() takes from 1 to 6 positional arguments but 7 were given",
        ),
        (_tarvex._cast_strings, (1, 2, 3), {}, "_cast_strings() takes 2 positional arguments but 3 were given"),
        # the surplus is reported before any keyword
        (
            _tarvex._cast_strings,
            (1, 2, 3),
            {"bogus": 1},
            "_cast_strings() takes 2 positional arguments but 3 were given",
        ),
        # repeated and unexpected keywords
        (_tarvex.resolve_engine, (1,), {"file_size": 1}, "resolve_engine() got multiple values for argument 'file_size'"),
        (_tarvex._cast_strings, (1, 2), {"field_type": "x"}, "_cast_strings() got multiple values for argument 'field_type'"),
        (_tarvex.resolve_engine, (1,), {"size": 1}, "resolve_engine() got an unexpected keyword argument 'size'"),
        (_tarvex.resolve_engine, (), {"fïle_size": 1}, "resolve_engine() got an unexpected keyword argument 'fïle_size'"),
        # an unexpected keyword comes before the missing-argument check
        (_tarvex.resolve_engine, (), {"size": 1}, "resolve_engine() got an unexpected keyword argument 'size'"),
    ],
)
def test_binding_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        function(*args, **kwargs)
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) is None


class FakeNumpyBool:
    __module__ = "numpy"

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


FakeNumpyBool.__name__ = "bool_"


class NumpyBoolWithoutBool:
    __module__ = "numpy"


NumpyBoolWithoutBool.__name__ = "bool"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


NOTE = "while processing '{}'"


@pytest.mark.parametrize(
    ("kwargs", "error", "message", "parameter"),
    [
        # unsigned 64-bit
        ({"file_size": -1}, OverflowError, "can't convert negative int to unsigned", "file_size"),
        ({"file_size": 2**64}, OverflowError, "int too big to convert", "file_size"),
        ({"file_size": 1.0}, TypeError, "'float' object cannot be interpreted as an integer", "file_size"),
        ({"file_size": "1"}, TypeError, "'str' object cannot be interpreted as an integer", "file_size"),
        ({"file_size": Index(-5)}, OverflowError, "can't convert negative int to unsigned", "file_size"),
        ({"file_size": 1, "threads": -1}, OverflowError, "can't convert negative int to unsigned", "threads"),
        # boolean
        ({"file_size": 1, "has_parallel": 1}, TypeError, "'int' object is not an instance of 'bool'", "has_parallel"),
        ({"file_size": 1, "has_parallel": None}, TypeError, "'None' is not an instance of 'bool'", "has_parallel"),
        ({"file_size": 1, "has_columnar": "yes"}, TypeError, "'str' object is not an instance of 'bool'", "has_columnar"),
        ({"file_size": 1, "has_columnar": np.int64(1)}, TypeError, "'int64' object is not an instance of 'bool'", "has_columnar"),
        (
            {"file_size": 1, "has_parallel": NumpyBoolWithoutBool()},
            TypeError,
            "object of type 'bool' does not define a '__bool__' conversion",
            "has_parallel",
        ),
        (
            {"file_size": 1, "has_parallel": FakeNumpyBool(1)},
            TypeError,
            "'int' object is not an instance of 'bool'",
            "has_parallel",
        ),
        # list of text
        ({"file_size": 1, "schema": "ab"}, TypeError, "'str' object cannot be converted to a list of str", "schema"),
        ({"file_size": 1, "schema": 3}, TypeError, "'int' object is not an instance of 'Sequence'", "schema"),
        ({"file_size": 1, "schema": {"a": 1}}, TypeError, "'dict' object is not an instance of 'Sequence'", "schema"),
        ({"file_size": 1, "schema": ["a", 3]}, TypeError, "'int' object is not an instance of 'str'", "schema"),
        ({"file_size": 1, "schema": ["a", None]}, TypeError, "'None' is not an instance of 'str'", "schema"),
        ({"file_size": 1, "schema": ["\ud800"]}, UnicodeEncodeError, "surrogates not allowed", "schema"),
        # the first failing parameter in order is the one reported
        ({"has_parallel": 1, "file_size": -1}, OverflowError, "can't convert negative int to unsigned", "file_size"),
        ({"file_size": 1, "has_columnar": 1, "schema": 3}, TypeError, "'int' object is not an instance of 'Sequence'", "schema"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(kwargs, error, message, parameter):
    with pytest.raises(error) as info:
        _tarvex.resolve_engine(**kwargs)
    assert type(info.value) is error
    assert message in str(info.value)
    if sys.version_info >= (3, 11):
        assert info.value.__notes__ == [NOTE.format(parameter)]


@pytest.mark.parametrize(
    ("field_type", "message"),
    [
        (None, "'None' is not an instance of 'str'"),
        (5, "'int' object is not an instance of 'str'"),
        (b"int64", "'bytes' object is not an instance of 'str'"),
    ],
)
def test_field_type_is_converted_before_the_table(field_type, message):
    with pytest.raises(TypeError) as info:
        _tarvex._cast_strings(object(), field_type)
    assert str(info.value) == message
    if sys.version_info >= (3, 11):
        assert info.value.__notes__ == [NOTE.format("field_type")]


@pytest.mark.parametrize(
    "kwargs",
    [
        {"file_size": True},
        {"file_size": Index(7)},
        {"file_size": 2**64 - 1},
        {"file_size": 1, "has_parallel": np.bool_(False), "has_columnar": np.True_},
        {"file_size": 1, "has_parallel": FakeNumpyBool(False)},
        {"file_size": 1, "schema": ("a", "b")},
        {"file_size": 1, "schema": []},
        {"file_size": 1, "memory": None, "threads": None, "schema": None},
    ],
)
def test_accepted_conversions(kwargs):
    assert _tarvex.resolve_engine(**kwargs) in {"columnar", "parallel", "stream", "parallel_streaming"}


def installed_extension():
    return _tarvex.__file__


BROKEN_ERRORS = {
    "import fails": ("raise ImportError('no errors here')\n", "ParseError: ImportError: no errors here"),
    "class missing": (
        "class ParseError(Exception): pass\nclass XmlError(Exception): pass\nclass PlanError(Exception): pass\n",
        "MergeError: AttributeError: ",
    ),
    "not a type": ("ParseError = 5\n", "ParseError: TypeError: 'int' object is not an instance of 'type'"),
}


@pytest.mark.parametrize("case", sorted(BROKEN_ERRORS))
def test_import_fails_with_the_fault_exception_when_errors_cannot_load(tmp_path, case):
    source, detail = BROKEN_ERRORS[case]
    package = tmp_path / "_tarvex"
    package.mkdir()
    extension = installed_extension()
    shutil.copy(extension, package / os.path.basename(extension))
    (package / "errors.py").write_text(source)
    # pyarrow first: its libarrow is then loaded already for the copied extension.
    script = textwrap.dedent(
        f"""
        import sys
        import pyarrow
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            try:
                import _tarvex
            except Exception as error:
                print("caught by except Exception:", type(error).__name__, error)
                sys.exit(3)
        except BaseException as error:
            assert not isinstance(error, Exception)
            print(type(error).__name__)
            print(error)
            sys.exit(0)
        print("imported", _tarvex.__file__)
        sys.exit(4)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    name, message = done.stdout.splitlines()[:2]
    assert name == "InternalFault"
    assert message.startswith("failed to import exception _tarvex.errors.")
    assert message.startswith("failed to import exception _tarvex.errors." + detail)
    # reported once on standard error where the fault arose
    assert done.stderr.count("failed to import exception") == 1


def fresh_module(all_value):
    import importlib.util

    spec = importlib.util.spec_from_file_location("_tarvex", _tarvex.__file__)
    module = importlib.util.module_from_spec(spec)
    if all_value is not None:
        module.__all__ = all_value
    return spec, module


def test_each_exec_fills_its_own_module_and_shares_the_classes():
    spec, module = fresh_module(["already"])
    spec.loader.exec_module(module)
    assert module.__all__ == ["already"] + ALL_NAMES
    assert module.PlanError is _tarvex.PlanError
    assert module.resolve_engine is not _tarvex.resolve_engine
    assert module.resolve_engine(1) == "columnar"


def test_exec_refuses_an_all_that_is_no_list():
    spec, module = fresh_module(("already",))
    with pytest.raises(TypeError, match=r"^'tuple' object is not an instance of 'list'$"):
        spec.loader.exec_module(module)


def test_threads_racing_for_a_one_time_cell_all_get_its_value():
    # The first non-sequence schema in a process fills the collections.abc.Sequence cell while
    # the interpreter lock is let go; every racing thread must come back with the same error.
    script = textwrap.dedent(
        """
        import sys, threading
        import _tarvex
        sys.setswitchinterval(1e-6)
        barrier = threading.Barrier(16)
        messages = []
        def run():
            barrier.wait()
            try:
                _tarvex.resolve_engine(1, schema=3)
            except TypeError as error:
                messages.append(str(error))
        threads = [threading.Thread(target=run) for _ in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(sorted(set(messages)), len(messages))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[\"'int' object is not an instance of 'Sequence'\"] 16"


def test_an_exec_whose_class_import_loads_the_package_again_fails_instead_of_hanging():
    # Loaded by hand while `_tarvex` is not in sys.modules, the exec step's import of
    # `_tarvex.errors` imports the package, whose own exec step asks for the class cell that the
    # first one is filling. That fill fails with ImportError; the cell is left empty, so a plain
    # import afterwards fills it and works.
    script = textwrap.dedent(
        f"""
        import importlib.machinery, importlib.util, sys
        import pyarrow
        loader = importlib.machinery.ExtensionFileLoader("_tarvex", {installed_extension()!r})
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader("_tarvex", loader))
        assert "_tarvex" not in sys.modules
        try:
            loader.exec_module(module)
        except ImportError as error:
            print(error)
        import _tarvex
        import _tarvex.errors
        assert _tarvex.ParseError is _tarvex.errors.ParseError
        print(_tarvex.resolve_engine(1))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == [
        "cannot import _tarvex.errors.ParseError while it is being imported"
        " (most likely due to a circular import)",
        "columnar",
    ]
    assert done.stderr == ""
