import sys

import numpy as np
import pytest

from _tarvex import resolve_engine

MIB = 1 << 20
NOTE = "while processing '{}'"
MEMORY_TYPE = "memory must be a string (e.g. '64MiB') or int (bytes)"

DOC_LINES = [
    "Resolve the best engine mode based on file characteristics and user options.",
    "",
    "This is the Python-callable version of `tarvex_core::resolve_engine`.",
    'Adapters can use this to implement `engine="auto"` selection.',
    "",
    "Parameters",
    "----------",
    "file_size : int",
    "    Size of the input file in bytes.",
    "memory : str or int or None",
    '    Memory budget (e.g. "64MiB"). None = no budget (full table).',
    "threads : int or None",
    "    Number of threads for parallel processing. None = 1 (single-threaded).",
    "schema : list[str] or None",
    "    Explicit column names. Some = schema provided, None = discover.",
    "has_parallel : bool",
    "    Whether the adapter has parallel support.",
    "has_columnar : bool",
    "    Whether the adapter has columnar support.",
    "",
    "Returns",
    "-------",
    "str",
    '    One of "columnar", "parallel", "stream", "parallel_streaming".',
]


def test_docstring_and_text_signature():
    assert resolve_engine.__doc__ == "\n".join(DOC_LINES)
    assert resolve_engine.__text_signature__ == (
        "(file_size, memory=None, threads=None, schema=None, has_parallel=True, has_columnar=True)"
    )


@pytest.mark.parametrize(
    ("kwargs", "mode"),
    [
        # file size alone
        ({"file_size": 1}, "columnar"),
        ({"file_size": 8 * MIB - 1}, "columnar"),
        ({"file_size": 8 * MIB}, "parallel"),
        ({"file_size": 10**9}, "parallel"),
        ({"file_size": 2**64 - 1}, "parallel"),
        ({"file_size": 8 * MIB - 1, "has_columnar": False}, "stream"),
        ({"file_size": 8 * MIB, "has_parallel": False}, "stream"),
        # any budget streams, whatever the size; its value is not consulted
        ({"file_size": 1, "memory": 0}, "stream"),
        ({"file_size": 1, "memory": True}, "stream"),
        ({"file_size": 10**12, "memory": 5, "has_parallel": False}, "stream"),
        ({"file_size": 1, "memory": "64MiB", "threads": 2}, "parallel_streaming"),
        ({"file_size": 0, "memory": 1, "threads": 1}, "stream"),
        # threads: more than one goes parallel without consulting the flags
        ({"file_size": 100 * MIB - 1, "threads": 2}, "parallel"),
        ({"file_size": 100 * MIB, "threads": 2}, "parallel_streaming"),
        ({"file_size": 1, "threads": 4, "has_parallel": False}, "parallel"),
        ({"file_size": 1, "threads": 1}, "columnar"),
        ({"file_size": 1, "threads": True}, "columnar"),
        # schema: present, even empty, streams a large file
        ({"file_size": 100 * MIB, "schema": []}, "stream"),
        ({"file_size": 200 * MIB, "schema": ("a", "b")}, "stream"),
        ({"file_size": 200 * MIB}, "parallel"),
        ({"file_size": 200 * MIB, "has_parallel": False}, "stream"),
        ({"file_size": 200 * MIB, "schema": None}, "parallel"),
        # numpy boolean scalars
        ({"file_size": 1, "has_columnar": np.bool_(False)}, "stream"),
        ({"file_size": 8 * MIB, "has_parallel": np.False_, "has_columnar": np.True_}, "stream"),
        ({"file_size": 8 * MIB, "has_parallel": np.bool_(True)}, "parallel"),
    ],
)
def test_modes(kwargs, mode):
    result = resolve_engine(**kwargs)
    assert type(result) is str
    assert result == mode


def test_all_positional():
    assert resolve_engine(8 * MIB, None, None, None, False, True) == "stream"


# Every accepted memory text streams; the byte counts themselves are checked by the core's tests,
# so here the texts that reach the grammar through Python matter: white space, case, units.
@pytest.mark.parametrize(
    "memory",
    [
        "64MiB",
        "64mib",
        "  64 mib  ",
        "\t64\u3000MiB\n",
        "1.5GB",
        "1024",
        "KiB",
        "MiB",
        "5.",
        ".5MB",
        "k\u0131b",
        "0.1",
        "99999999999999TiB",
        2**64 - 1,
        0,
    ],
)
def test_accepted_memory(memory):
    assert resolve_engine(1, memory=memory) == "stream"


@pytest.mark.parametrize(
    ("memory", "message"),
    [
        ("", "empty memory string"),
        ("   ", "empty memory string"),
        ("\u2003\n", "empty memory string"),
        (".", 'invalid memory value: "."'),
        (" . ", 'invalid memory value: "."'),
        ("0MB", "memory value must be a positive finite number, got 0"),
        ("0.0", "memory value must be a positive finite number, got 0"),
        ("9" * 400, "memory value must be a positive finite number, got inf"),
        ("64 XB", 'unknown memory unit: "XB"'),
        ("1.2.3MB", 'unknown memory unit: ".3MB"'),
        ("abc", 'unknown memory unit: "abc"'),
        ("1K", 'unknown memory unit: "K"'),
        ("1 Ki", 'unknown memory unit: "Ki"'),
        ("-1MB", 'unknown memory unit: "-1MB"'),
        ('5 "x"\t', 'unknown memory unit: "\\"x\\""'),
        ("5 m\u00e9", 'unknown memory unit: "m\u00e9"'),
        ("5 \u200b", 'unknown memory unit: "\\u{200b}"'),
        # not an unsigned 64-bit int and not a str
        (1.5, MEMORY_TYPE),
        (-1, MEMORY_TYPE),
        (2**64, MEMORY_TYPE),
        (b"64MiB", MEMORY_TYPE),
        (["64MiB"], MEMORY_TYPE),
        ("\ud800", MEMORY_TYPE),
    ],
)
def test_refused_memory(memory, message):
    with pytest.raises(ValueError) as info:
        resolve_engine(1, memory=memory)
    assert type(info.value) is ValueError
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) is None
    assert info.value.__context__ is None


@pytest.mark.parametrize("threads", [0, False])
def test_zero_threads_are_refused(threads):
    with pytest.raises(ValueError, match=r"^threads must be >= 1$"):
        resolve_engine(1, threads=threads)


@pytest.mark.parametrize(
    ("kwargs", "error", "message"),
    [
        # a bad memory text is reported before zero threads
        ({"memory": "abc", "threads": 0}, ValueError, 'unknown memory unit: "abc"'),
        ({"memory": 1.5, "threads": 0}, ValueError, MEMORY_TYPE),
        # conversions come before the memory checks
        ({"memory": "abc", "has_columnar": 1}, TypeError, "'int' object is not an instance of 'bool'"),
        ({"memory": "abc", "threads": -1}, OverflowError, "can't convert negative int to unsigned"),
        # and among themselves in parameter order
        ({"threads": -1, "schema": 3}, OverflowError, "can't convert negative int to unsigned"),
        ({"schema": 3, "has_parallel": None}, TypeError, "'int' object is not an instance of 'Sequence'"),
        ({"has_parallel": None, "has_columnar": 1}, TypeError, "'None' is not an instance of 'bool'"),
    ],
)
def test_error_order(kwargs, error, message):
    with pytest.raises(error) as info:
        resolve_engine(1, **kwargs)
    assert type(info.value) is error
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("kwargs", "error", "message", "parameter"),
    [
        ({"file_size": -1}, OverflowError, "can't convert negative int to unsigned", "file_size"),
        ({"file_size": 1.5}, TypeError, "'float' object cannot be interpreted as an integer", "file_size"),
        ({"file_size": None}, TypeError, "'NoneType' object cannot be interpreted as an integer", "file_size"),
        ({"file_size": 1, "threads": -1}, OverflowError, "can't convert negative int to unsigned", "threads"),
        ({"file_size": 1, "threads": 2.0}, TypeError, "'float' object cannot be interpreted as an integer", "threads"),
        ({"file_size": 1, "schema": "abc"}, TypeError, "'str' object cannot be converted to a list of str", "schema"),
        ({"file_size": 1, "schema": 7}, TypeError, "'int' object is not an instance of 'Sequence'", "schema"),
        ({"file_size": 1, "schema": ["a", b"b"]}, TypeError, "'bytes' object is not an instance of 'str'", "schema"),
        ({"file_size": 1, "has_parallel": 1}, TypeError, "'int' object is not an instance of 'bool'", "has_parallel"),
        ({"file_size": 1, "has_parallel": None}, TypeError, "'None' is not an instance of 'bool'", "has_parallel"),
        ({"file_size": 1, "has_columnar": "true"}, TypeError, "'str' object is not an instance of 'bool'", "has_columnar"),
    ],
)
def test_conversion_errors_with_notes(kwargs, error, message, parameter):
    with pytest.raises(error) as info:
        resolve_engine(**kwargs)
    assert type(info.value) is error
    assert str(info.value) == message
    if sys.version_info >= (3, 11):
        assert info.value.__notes__ == [NOTE.format(parameter)]


def test_schema_iteration_failure_is_reported_with_the_note():
    class Broken:
        def __len__(self):
            raise RuntimeError("no length")

        def __getitem__(self, index):
            if index == 0:
                return "a"
            raise KeyError("broken")

    with pytest.raises(KeyError) as info:
        resolve_engine(1, schema=Broken())
    if sys.version_info >= (3, 11):
        assert info.value.__notes__ == [NOTE.format("schema")]
