"""`_cast_strings(table, field_type)`: the type-spec grammar, the cast and its input and output."""

from __future__ import annotations

import ctypes
import datetime
import decimal
import gc
import mmap
import os
import resource
import re
import sys
import threading

import numpy as np
import pyarrow as pa
import pytest

import _tarvex
from _tarvex import PlanError
from cast_strings_producers import (
    ARRAY_RELEASE,
    GET_LAST_ERROR,
    GET_NEXT,
    GET_SCHEMA,
    STREAM_RELEASE,
    ArrowArray,
    ArrowArrayStream,
    ArrowSchema,
    CapsuleObject,
    RawStrings,
    StreamProducer,
    capsule_of,
)

cast = _tarvex._cast_strings

D = decimal.Decimal
STRING_SCHEMA = pa.schema([("text", pa.string())])


def table_of(values, type=pa.string()):
    return pa.table({"text": pa.array(values, type)})


def strict_message(value_quoted: str, row: int, type_debug: str) -> str:
    return (f"strict_types: value {value_quoted} in column \"value\" at row {row} "
            f"does not parse as declared type {type_debug}")


class NoCapsuleReader(pa.RecordBatchReader):
    """A pyarrow reader without `__arrow_c_stream__`: only `_export_to_c` is left to read it."""

    def __init__(self, inner: pa.RecordBatchReader):
        self._inner = inner

    def __getattribute__(self, name):
        if name == "__arrow_c_stream__":
            raise AttributeError(name)
        return object.__getattribute__(self, name)

    def _export_to_c(self, address):
        self._inner._export_to_c(address)


# --- the type-spec grammar -------------------------------------------------------------------

@pytest.mark.parametrize(("spec", "arrow_type"), [
    ("string", pa.string()),
    ("int64", pa.int64()),
    ("float64", pa.float64()),
    ("bool", pa.bool_()),
    ("boolean", pa.bool_()),
    ("dictionary", pa.dictionary(pa.int32(), pa.string())),
    ("date32", pa.date32()),
    ("timestamp", pa.timestamp("us")),
    ("timestamp[]", pa.timestamp("us")),
    ("timestamp[s]", pa.timestamp("s")),
    ("timestamp[ms]", pa.timestamp("ms")),
    ("timestamp[us]", pa.timestamp("us")),
    ("timestamp[\u00b5s]", pa.timestamp("us")),
    ("timestamp[ns]", pa.timestamp("ns")),
    ("timestamp[ms,format=%Y-%m-%d %H:%M:%S]", pa.timestamp("ms")),
    ("timestamp[format=%Y]", pa.timestamp("us")),
    ("timestamp[,format=%Y]", pa.timestamp("us")),
    ("decimal128", pa.decimal128(38, 18)),
    ("decimal128(0)", pa.decimal128(38, 0)),
    ("decimal128(10)", pa.decimal128(38, 10)),
    ("decimal128(38)", pa.decimal128(38, 38)),
    ("decimal128(+5)", pa.decimal128(38, 5)),
    ("decimal128(0038)", pa.decimal128(38, 38)),
])
def test_spec_names_the_output_type(spec, arrow_type):
    result = cast(table_of(["x", None]) if spec in ("string", "dictionary") else table_of([None]),
                  spec)
    assert result.type == arrow_type


@pytest.mark.parametrize(("spec", "message"), [
    # no keyword: case, spaces and near misses count exactly
    ("Int64", "unknown field type: Int64"),
    ("STRING", "unknown field type: STRING"),
    ("Boolean", "unknown field type: Boolean"),
    ("int", "unknown field type: int"),
    (" int64", "unknown field type:  int64"),
    ("int64 ", "unknown field type: int64 "),
    ("", "unknown field type: "),
    ("decimal128[5]", "unknown field type: decimal128[5]"),
    ("decimal128 (5)", "unknown field type: decimal128 (5)"),
    ("decimal12", "unknown field type: decimal12"),
    ("decimal", "unknown field type: decimal"),
    # anything longer that begins with "timestamp" is a timestamp spec
    ("timestamp ", "invalid timestamp spec: timestamp "),
    ("timestamps", "invalid timestamp spec: timestamps"),
    ("timestamp(ms)", "invalid timestamp spec: timestamp(ms)"),
    ("timestamp[ms", "invalid timestamp spec: timestamp[ms"),
    ("timestampZ", "invalid timestamp spec: timestampZ"),
    ("timestamp[", "invalid timestamp spec: timestamp["),
    ("timestamp[MS]", "invalid timestamp spec: timestamp[MS]"),
    ("timestamp[ ms]", "invalid timestamp spec: timestamp[ ms]"),
    ("timestamp[\u03bcs]", "invalid timestamp spec: timestamp[\u03bcs]"),
    ("timestamp[msec]", "invalid timestamp spec: timestamp[msec]"),
    ("timestamp[ms,format=]", "invalid timestamp spec: timestamp[ms,format=]"),
    ("timestamp[format=]", "invalid timestamp spec: timestamp[format=]"),
    ("timestamp[ms,]", "invalid timestamp spec: timestamp[ms,]"),
    ("timestamp[ms, format=%Y]", "invalid timestamp spec: timestamp[ms, format=%Y]"),
    ("timestamp[ms,fmt=%Y]", "invalid timestamp spec: timestamp[ms,fmt=%Y]"),
    ("timestamp[format=%d,%m]", "invalid timestamp spec: timestamp[format=%d,%m]"),
    # decimal128(...)
    ("decimal128(", "invalid decimal128 spec: decimal128("),
    ("decimal128(5", "invalid decimal128 spec: decimal128(5"),
    ("decimal128(5]", "invalid decimal128 spec: decimal128(5]"),
    ("decimal128()", "invalid decimal128 scale: cannot parse integer from empty string"),
    ("decimal128(256)", "invalid decimal128 scale: number too large to fit in target type"),
    ("decimal128(999x)", "invalid decimal128 scale: number too large to fit in target type"),
    ("decimal128(99x)", "invalid decimal128 scale: invalid digit found in string"),
    ("decimal128(39)", "decimal128 scale exceeds 38: 39"),
    ("decimal128(255)", "decimal128 scale exceeds 38: 255"),
    ("decimal128(+039)", "decimal128 scale exceeds 38: 39"),
] + [(f"decimal128({scale})", "invalid decimal128 scale: invalid digit found in string")
     for scale in ["-5", "+", "-", "++5", " 5", "5 ", "1.5", "38,2"]])
def test_bad_spec_raises_plan_error_with_its_message(spec, message):
    with pytest.raises(PlanError) as caught:
        cast(table_of(["1"]), spec)
    assert caught.value.args == (message,)


@pytest.mark.parametrize(("spec", "texts", "expected"), [
    # the format runs to the last byte but one, commas and brackets included
    ("timestamp[us,format=%d,%m,%Y]", ["02,01,2024"], [datetime.datetime(2024, 1, 2)]),
    ("timestamp[ms,format=%Y-%m-%d]]", ["2024-01-02]"], [datetime.datetime(2024, 1, 2)]),
    ("timestamp[ms,format=%Y-%m-%d %H:%M:%S]", ["2024-01-02 03:04:05"],
     [datetime.datetime(2024, 1, 2, 3, 4, 5)]),
    ("timestamp[format=%d/%m/%Y]", ["02/01/2024"], [datetime.datetime(2024, 1, 2)]),
])
def test_timestamp_spec_format_is_used_to_parse(spec, texts, expected):
    assert cast(table_of(texts), spec).to_pylist() == expected


# --- each declared type's parse rules, through the cast --------------------------------------

NS = pa.timestamp("ns")


@pytest.mark.parametrize(("spec", "texts", "expected"), [
    ("int64", ["007", "-0", "+5", "-9223372036854775808", "9223372036854775807", None],
     [7, 0, 5, -2**63, 2**63 - 1, None]),
    ("float64", ["1.5", "1.", ".5", "-2e3", "1e400", "-1e-400", "INF", "-Infinity", None],
     [1.5, 1.0, 0.5, -2000.0, float("inf"), -0.0, float("inf"), float("-inf"), None]),
    ("bool", ["true", "false", None], [True, False, None]),
    ("boolean", ["false"], [False]),
    ("date32", ["2020-02-29", " 2020-02-29 ", "2020-1-5", "1969-12-31", None],
     [datetime.date(2020, 2, 29)] * 2 + [datetime.date(2020, 1, 5), datetime.date(1969, 12, 31),
                                         None]),
    ("timestamp", ["2024-01-02T03:04:05.123456789", "2024-01-02 03:04:05", "2024-01-02",
                   " 2024-01-02T03:04:05.5 ", None],
     [datetime.datetime(2024, 1, 2, 3, 4, 5, 123456), datetime.datetime(2024, 1, 2, 3, 4, 5),
      datetime.datetime(2024, 1, 2), datetime.datetime(2024, 1, 2, 3, 4, 5, 500000), None]),
    ("timestamp[s]", ["2016-12-31T23:59:60.5"], [datetime.datetime(2016, 12, 31, 23, 59, 59)]),
    ("timestamp[ms]", ["2024-01-02T03:04:05.123456789"],
     [datetime.datetime(2024, 1, 2, 3, 4, 5, 123000)]),
    ("timestamp[s,format=%d/%m/%Y]", ["02/01/2024", "2024-01-02T00:00:00"],
     [datetime.datetime(2024, 1, 2)] * 2),
    ("decimal128(2)", ["1.", ".5", "0.999", " 12.5 ", "-0.05", "+3", None],
     [D("1.00"), D("0.50"), D("0.99"), D("12.50"), D("-0.05"), D("3.00"), None]),
    ("decimal128(0)", ["-0.5", "42"], [D("0"), D("42")]),
    ("decimal128", ["1.5"], [D("1.500000000000000000")]),
    ("string", ["", "a\"b", "\u00e9\u6f22", None], ["", "a\"b", "\u00e9\u6f22", None]),
    ("dictionary", ["b", "a", None, "b", ""], ["b", "a", None, "b", ""]),
])
def test_values_parse_by_the_declared_type(spec, texts, expected):
    result = cast(table_of(texts), spec)
    assert result.to_pylist() == expected
    result.validate(full=True)


def test_dates_outside_python_years_are_day_counts():
    result = cast(table_of(["0000-01-01", "+10000-01-01"]), "date32")
    assert result.cast(pa.int32()).to_pylist() == [-719_528, 2_932_897]


def test_nanosecond_timestamps_saturate_outside_their_range():
    result = cast(table_of(["1500-01-01", "2500-01-01", "1970-01-01T00:00:00.000000001"]),
                  "timestamp[ns]")
    assert result.cast(pa.int64()).to_pylist() == [-2**63, 2**63 - 1, 1]
    assert result.type == NS


def test_dictionary_keeps_first_seen_order_and_null_keys():
    result = cast(table_of(["b", "a", None, "b"]), "dictionary")
    assert result.dictionary.to_pylist() == ["b", "a"]
    assert result.indices.to_pylist() == [0, 1, None, 0]


@pytest.mark.parametrize(("spec", "texts", "value", "row", "type_debug"), [
    ("int64", ["1", "x", "y"], '"x"', 1, "Int64"),
    ("int64", [None, " 1"], '" 1"', 1, "Int64"),
    ("int64", [""], '""', 0, "Int64"),  # an empty text is a value, not a null
    ("float64", ["1.5", "0x10"], '"0x10"', 1, "Float64"),
    ("bool", ["true", "True"], '"True"', 1, "Boolean"),
    ("boolean", [" true"], '" true"', 0, "Boolean"),
    ("date32", ["2021-02-29"], '"2021-02-29"', 0, "Date32"),
    ("timestamp", ["2024-01-02T03:04:05Z"], '"2024-01-02T03:04:05Z"', 0,
     "Timestamp(Microsecond, None)"),
    ("timestamp[ns,format=%Y-%m-%d %H:%M]", ["x"], '"x"', 0,
     'Timestamp(Nanosecond, Some("%Y-%m-%d %H:%M"))'),
    ('timestamp[s,format="%Y\\"]', ["y"], '"y"', 0, 'Timestamp(Second, Some("\\"%Y\\\\\\""))'),
    ("decimal128(2)", ["1e5"], '"1e5"', 0, "Decimal128(2)"),
    # the value is quoted: escapes, and only its first 64 characters
    ("int64", ['a"b\nc'], '"a\\"b\\nc"', 0, "Int64"),
    ("int64", ["z" * 100], '"' + "z" * 64 + '"', 0, "Int64"),
    ("int64", ["\u00e9" * 64], '"' + "\u00e9" * 64 + '"', 0, "Int64"),
])
def test_strict_typing_names_the_first_bad_value(spec, texts, value, row, type_debug):
    with pytest.raises(PlanError) as caught:
        cast(table_of(texts), spec)
    assert caught.value.args == (strict_message(value, row, type_debug),)


def test_strict_typing_counts_rows_across_batches_and_reports_the_first_failure():
    batches = [pa.record_batch([pa.array(values)], names=["text"])
               for values in (["1", None], ["2", "bad", "worse"], ["later"])]
    reader = pa.RecordBatchReader.from_batches(batches[0].schema, batches)
    with pytest.raises(PlanError) as caught:
        cast(reader, "int64")
    assert caught.value.args == (strict_message('"bad"', 3, "Int64"),)


def test_nulls_never_fail_strict_typing():
    result = cast(table_of([None, None]), "date32")
    assert result.to_pylist() == [None, None]
    assert result.null_count == 2


# --- inputs ----------------------------------------------------------------------------------

INT_TEXTS = ["1", None, "-3", "40"]


def int_inputs():
    table = pa.table({"text": INT_TEXTS})
    chunked = pa.Table.from_batches([pa.record_batch([pa.array(INT_TEXTS[:2])], names=["text"]),
                                     pa.record_batch([pa.array(INT_TEXTS[2:])], names=["text"])])
    sliced = pa.table({"text": ["x"] + INT_TEXTS + ["y"]}).slice(1, len(INT_TEXTS))
    return {
        "table": table,
        "large_string": pa.table({"text": pa.array(INT_TEXTS, pa.large_string())}),
        "chunked": chunked,
        "sliced": sliced,
        "batch": table.to_batches()[0],
        "reader": pa.RecordBatchReader.from_batches(chunked.schema, chunked.to_batches()),
        "reader_without_capsule": NoCapsuleReader(
            pa.RecordBatchReader.from_batches(chunked.schema, chunked.to_batches())),
        "ctypes_producer": StreamProducer(STRING_SCHEMA, chunked.to_batches()),
        "ctypes_raw_arrays": StreamProducer(STRING_SCHEMA, [
            RawStrings([0, 1, 1, 3, 5], b"1-340", valid=[True, False, True, True])]),
    }


@pytest.mark.parametrize("kind", list(int_inputs()))
def test_every_kind_of_input_gives_the_same_array(kind):
    result = cast(int_inputs()[kind], "int64")
    assert result.equals(pa.array([1, None, -3, 40], pa.int64()))


def test_large_string_input_gives_a_string_column():
    result = cast(pa.table({"text": pa.array(["a", None], pa.large_string())}), "string")
    assert result.type == pa.string()
    assert result.to_pylist() == ["a", None]


def test_keywords_bind_like_positions():
    assert cast(field_type="int64", table=table_of(["2"])).to_pylist() == [2]


@pytest.mark.parametrize("spec", ["int64", "string", "dictionary", "timestamp[ms]", "bool"])
@pytest.mark.parametrize("source", ["no_batches", "empty_batches"])
def test_an_input_without_rows_gives_an_empty_array_of_the_type(spec, source):
    if source == "no_batches":
        table = pa.RecordBatchReader.from_batches(STRING_SCHEMA, [])
    else:
        table = pa.Table.from_batches([pa.record_batch([pa.array([], pa.string())], names=["t"])] * 2)
    result = cast(table, spec)
    assert len(result) == 0
    assert result.type == cast(table_of([None]), spec).type


@pytest.mark.parametrize("spec", ["int64", "Int64"])
@pytest.mark.parametrize("table", [
    pa.table({"a": ["1"], "b": ["2"]}),
    pa.table({}),
    pa.RecordBatchReader.from_batches(pa.schema([]), []),
], ids=["two_columns", "no_columns", "empty_schema_stream"])
def test_input_needs_exactly_one_column_before_the_spec_is_read(table, spec):
    with pytest.raises(ValueError) as caught:
        cast(table, spec)
    assert caught.value.args == ("_cast_strings expects a one-column Arrow table",)


@pytest.mark.parametrize(("column", "shown"), [
    (pa.array(["1"], pa.string_view()), "string_view"),
    (pa.array([1]), "int64"),
    (pa.array([b"1"]), "binary"),
    (pa.array(["1"]).dictionary_encode(), "dictionary<values=string, indices=int32, ordered=0>"),
])
def test_input_column_must_be_string_or_large_string(column, shown):
    with pytest.raises(TypeError) as caught:
        cast(pa.table({"text": column}), "Int64")  # the column type is tested before the spec
    assert caught.value.args == (f"_cast_strings expects string or large_string input, got {shown}",)


@pytest.mark.parametrize(("table", "shown"), [
    ([], "list"), ({}, "dict"), (None, "NoneType"), ("text", "str"),
    (pa.array(["1"]), "pyarrow.lib.StringArray"),
])
def test_input_without_a_stream_is_refused(table, shown):
    if isinstance(table, pa.Array) and hasattr(table, "__arrow_c_stream__"):
        pytest.skip("this pyarrow exports arrays as streams")
    with pytest.raises(TypeError) as caught:
        cast(table, "int64")
    assert caught.value.args == (f"Expected instance of pyarrow.lib.RecordBatchReader, got {shown}",)


class Local:
    pass


def test_a_class_of_main_or_another_module_is_named_in_full():
    Local.__module__ = "__main__"
    with pytest.raises(TypeError, match=r"got Local$"):
        cast(Local(), "int64")
    Local.__module__ = "my.module"
    with pytest.raises(TypeError, match=r"got my\.module\.Local$"):
        cast(Local(), "int64")


@pytest.mark.parametrize("field_type", [None, 5, b"int64"])
@pytest.mark.parametrize("table", [table_of(["1"]), None], ids=["table", "no_table"])
def test_field_type_is_converted_first(table, field_type):
    with pytest.raises(TypeError) as caught:
        cast(table, field_type)
    expected = ("'None' is not an instance of 'str'" if field_type is None else
                f"'{type(field_type).__name__}' object is not an instance of 'str'")
    assert caught.value.args == (expected,)
    if hasattr(caught.value, "add_note"):
        assert caught.value.__notes__ == ["while processing 'field_type'"]


@pytest.mark.parametrize(("returned", "message", "cause"), [
    (None, "Expected __arrow_c_stream__ to return a capsule.", TypeError),
    (42, "Expected __arrow_c_stream__ to return a capsule.", TypeError),
    (pa.schema([("a", pa.string())]).__arrow_c_schema__(),
     "Expected __arrow_c_stream__ to return a arrow_array_stream capsule.", ValueError),
])
def test_stream_method_must_return_a_stream_capsule(returned, message, cause):
    with pytest.raises(TypeError) as caught:
        cast(CapsuleObject(returned), "int64")
    assert caught.value.args == (message,)
    assert type(caught.value.__cause__) is cause
    if returned is None:
        assert caught.value.__cause__.args == ("'None' is not an instance of 'PyCapsule'",)


def test_errors_of_the_stream_method_pass_unchanged():
    class Raises:
        def __arrow_c_stream__(self, requested_schema=None):
            raise RuntimeError("no stream today")

    class LookupFails:
        @property
        def __arrow_c_stream__(self):
            raise KeyError("lookup")

    with pytest.raises(RuntimeError, match="^no stream today$"):
        cast(Raises(), "int64")
    with pytest.raises(KeyError):
        cast(LookupFails(), "int64")


def test_a_stream_method_that_raises_attribute_error_falls_back_to_the_reader_test():
    class Hidden:
        @property
        def __arrow_c_stream__(self):
            raise AttributeError("hidden")

    with pytest.raises(TypeError, match="^Expected instance of pyarrow.lib.RecordBatchReader, got"):
        cast(Hidden(), "int64")


def test_an_export_to_c_error_passes_unchanged():
    class Broken(NoCapsuleReader):
        def _export_to_c(self, address):
            raise OSError("export failed")

    with pytest.raises(OSError, match="^export failed$"):
        cast(Broken(pa.RecordBatchReader.from_batches(STRING_SCHEMA, [])), "int64")


def test_a_consumed_capsule_is_a_released_stream():
    capsule = table_of(["1"]).__arrow_c_stream__()
    pa.RecordBatchReader._import_from_c_capsule(capsule)  # moves the stream out
    with pytest.raises(ValueError) as caught:
        cast(CapsuleObject(capsule), "int64")
    assert caught.value.args == ("C Data interface error: input stream is already released",)


def test_a_stream_of_plain_arrays_is_no_table():
    with pytest.raises(ValueError, match="^Invalid: Cannot import schema"):
        cast(pa.chunked_array([["1"]]), "int64")


def test_the_stream_is_moved_out_of_the_capsule():
    capsule = table_of(["1"]).__arrow_c_stream__()
    assert cast(CapsuleObject(capsule), "int64").to_pylist() == [1]
    with pytest.raises(ValueError, match="input stream is already released"):
        cast(CapsuleObject(capsule), "int64")


# --- producers outside pyarrow ---------------------------------------------------------------

def two_batches():
    return [pa.record_batch([pa.array(values)], schema=STRING_SCHEMA)
            for values in (["1", "2"], ["3"])]


def test_a_failing_get_schema_names_its_code():
    producer = StreamProducer(STRING_SCHEMA, two_batches(), schema_error=22)
    with pytest.raises(ValueError) as caught:
        cast(producer, "int64")
    assert caught.value.args == (
        "C Data interface error: Cannot get schema from input stream. Error code: 22",)
    assert producer.stream_releases == 1


@pytest.mark.parametrize(("text", "message"), [
    (b"disk on fire", "C Data interface error: disk on fire"),
    (b"bad \xff byte", "C Data interface error: bad \ufffd byte"),
])
def test_a_failing_get_next_gives_the_producer_text(text, message):
    producer = StreamProducer(STRING_SCHEMA, two_batches(), fail_at=1, error_text=text)
    with pytest.raises(ValueError) as caught:
        cast(producer, "int64")
    assert caught.value.args == (message,)
    assert producer.stream_releases == 1


@pytest.mark.parametrize("no_last_error", [False, True], ids=["null_text", "no_callback"])
def test_a_failing_get_next_without_a_text_names_its_code(no_last_error):
    producer = StreamProducer(STRING_SCHEMA, two_batches(), fail_at=0, error_code=71,
                              error_text=None, no_last_error=no_last_error)
    with pytest.raises(ValueError, match=r"^C Data interface error: .*Error code: 71\b"):
        cast(producer, "int64")
    assert producer.stream_releases == 1


def test_a_reader_over_a_python_generator_is_read_with_the_lock_held():
    def batches(fail):
        yield pa.record_batch([pa.array(["1"])], schema=STRING_SCHEMA)
        if fail:
            raise RuntimeError("generator broke")
        yield pa.record_batch([pa.array(["2", None])], schema=STRING_SCHEMA)

    reader = pa.RecordBatchReader.from_batches(STRING_SCHEMA, batches(fail=False))
    assert cast(reader, "int64").to_pylist() == [1, 2, None]
    reader = pa.RecordBatchReader.from_batches(STRING_SCHEMA, batches(fail=True))
    with pytest.raises(ValueError, match="^C Data interface error: .*generator broke"):
        cast(reader, "int64")


@pytest.mark.parametrize(("raw", "error"), [
    (RawStrings([0, 3, 1, 4], b"1234"), "Offset invariant failure"),
    (RawStrings([0, 2, 1, 3, 5], b"12345", large=True), "Offset invariant failure"),
    # a step down too far to be seen as a 64-bit difference
    (RawStrings([0, 2**62, -2**63 + 1, 5], b"12345", large=True), "Offset invariant failure"),
    (RawStrings([0, 5, 0], b""), "Offset invariant failure"),
    (RawStrings([0, 5, 0], b"x"), "Offset invariant failure"),
    (RawStrings([-1, 1, 2], b"12"), "Negative offsets"),
    (RawStrings([0, 1, 2], b"12", valid=[True, False], null_count=0), "null_count"),
    (RawStrings([0, 1, 3], b"1\xff2"), "Invalid UTF8"),
    (RawStrings([0, 2, 3], b"1\xc3\xa9"), "Invalid UTF8"),  # valid bytes, split between values
    (RawStrings([0, 2, 2], b"1\xc3", valid=[True, False]), "Invalid UTF8"),
])
@pytest.mark.parametrize("spec", [
    "int64", "string", "Int64", "dictionary", "bool", "timestamp[s,format=%Y\u00e9]", "decimal128(2)"])
def test_malformed_batches_are_refused_before_any_row_is_cast(raw, error, spec):
    schema = pa.schema([("text", pa.large_string() if raw.large else pa.string())])
    producer = StreamProducer(schema, [RawStrings([0, 1], b"1", large=raw.large), raw])
    with pytest.raises(ValueError, match=re.escape(error)):
        cast(producer, spec)
    gc.collect()
    assert producer.stream_releases == 1
    assert producer.arrays_released == producer.arrays_made


@pytest.mark.parametrize("spec", ["int64", "string", "dictionary"])
def test_the_first_malformed_batch_names_the_refusal(spec):
    producer = StreamProducer(STRING_SCHEMA, [
        RawStrings([0, 1], b"1"), RawStrings([0, 2], b"\xc3\xa9"), RawStrings([0, 2, 1], b"12")])
    with pytest.raises(ValueError, match="Offset invariant failure"):
        cast(producer, spec)
    producer = StreamProducer(STRING_SCHEMA, [
        RawStrings([0, 1], b"1"), RawStrings([0, 2], b"\xff1"), RawStrings([0, 2, 1], b"12")])
    with pytest.raises(ValueError, match="Invalid UTF8"):
        cast(producer, spec)


def test_bad_bytes_in_a_null_slot_are_never_read():
    producer = StreamProducer(STRING_SCHEMA, [
        RawStrings([0, 2, 4, 5], b"1\xff\xfe27", valid=[False, False, True])])
    assert cast(producer, "int64").to_pylist() == [None, None, 7]


@pytest.mark.parametrize(("spec", "error"), [
    ("int64", None), ("bool", PlanError), ("timestamp[bad]", PlanError),
])
def test_every_stream_and_array_is_released_once(spec, error):
    producer = StreamProducer(STRING_SCHEMA, [
        RawStrings([0, 1, 2], b"12"), RawStrings([0, 1], b"3"), RawStrings([0, 0], b"", valid=[False])])
    if error is None:
        assert cast(producer, spec).to_pylist() == [1, 2, 3, None]
    else:
        with pytest.raises(error):
            cast(producer, spec)
    gc.collect()
    assert producer.stream_releases == 1
    assert producer.arrays_made == 3
    assert producer.arrays_released == 3


@pytest.mark.parametrize(("batches", "spec", "error"), [
    # kept as they came, released after the cast
    ([RawStrings([0, 1, 2], b"12"), RawStrings([0, 1], b"3", valid=[True])], "int64", None),
    # refused by the quick check, worded by Arrow's full validation
    ([RawStrings([0, 1, 2], b"1\xff")], "int64", "Invalid UTF8"),
    # refused by Arrow's import, and released by it
    ([RawStrings([0, 1], b"1"), RawStrings([0, 2, 1], b"12", null_count=-5)], "int64",
     "Negative null count"),
    # refused after reading, before the spec is read
    ([RawStrings([0, 1], b"1")], "Int64", "unknown field type"),
])
def test_a_release_that_leaves_release_set_is_taken_as_done(batches, spec, error):
    producer = StreamProducer(STRING_SCHEMA, batches, forgetful=True)
    if error is None:
        assert cast(producer, spec).to_pylist() == [1, 2, 3]
    else:
        with pytest.raises((ValueError, PlanError), match=error):
            cast(producer, spec)
    gc.collect()
    assert (producer.stream_releases, producer.schema_releases) == (1, 1)
    assert producer.arrays_released == producer.arrays_made == len(batches)


@pytest.mark.parametrize(("raw", "message"), [
    (RawStrings([0, 1, 2], b"12"), "Invalid: ArrowArray struct of column 0 has negative offset -1"),
    (RawStrings([0, 1, 2], b"12", valid=[True, True]),
     "Invalid: ArrowArray struct of column 0 has negative offset -1"),
])
def test_a_negative_column_offset_is_refused_before_any_offset_is_read(raw, message):
    producer = StreamProducer(STRING_SCHEMA, [raw], column_offset=-1)
    with pytest.raises(ValueError) as caught:
        cast(producer, "int64")
    assert caught.value.args == (message,)
    gc.collect()
    assert producer.arrays_released == producer.arrays_made == 1


def test_a_wrongly_named_capsule_of_a_real_stream_is_not_consumed():
    stream_capsule = table_of(["5"]).__arrow_c_stream__()
    pointer = ctypes_pointer_of(stream_capsule, b"arrow_array_stream")
    renamed = capsule_of(pointer, b"not_a_stream")
    with pytest.raises(TypeError):
        cast(CapsuleObject(renamed), "int64")
    assert cast(CapsuleObject(stream_capsule), "int64").to_pylist() == [5]


def ctypes_pointer_of(capsule, name: bytes) -> int:
    import ctypes
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get_pointer(capsule, name)


# --- the result ------------------------------------------------------------------------------

def test_the_result_owns_its_buffers():
    table = table_of(["a", "bb", None])
    result = cast(table, "string")
    del table
    gc.collect()
    assert result.to_pylist() == ["a", "bb", None]
    assert result.null_count == 1
    assert result.buffers()[0] is not None


def test_a_column_without_nulls_has_no_null_bitmap():
    assert cast(table_of(["1", "2"]), "int64").buffers()[0] is None


# --- the interpreter lock --------------------------------------------------------------------

class PreparedStream:
    """`__arrow_c_stream__` over batches exported before the call, so that handing them out runs
    no code that lets go of the interpreter lock. `on_release` runs when the consumer releases
    a batch's array, before pyarrow's own release callback."""

    def __init__(self, batches, on_release):
        self._schema = ArrowSchema()
        batches[0].schema._export_to_c(ctypes.addressof(self._schema))
        self._arrays = []
        self._keep = []
        for batch in batches:
            array = ArrowArray()
            batch._export_to_c(ctypes.addressof(array))
            # A copy of pyarrow's callback address: the field itself is about to be replaced.
            own_release = ARRAY_RELEASE(
                ctypes.c_void_p.from_buffer(array, ArrowArray.release.offset).value)

            def release(pointer, own_release=own_release):
                on_release()
                own_release(pointer)

            array.release = ARRAY_RELEASE(release)
            self._keep.append(array.release)
            self._arrays.append(array)

    def __arrow_c_stream__(self, requested_schema=None):
        arrays = iter(self._arrays)

        def get_schema(_stream, out):
            ctypes.cast(out, ctypes.POINTER(ArrowSchema))[0] = self._schema
            return 0

        def get_next(_stream, out):
            ctypes.cast(out, ctypes.POINTER(ArrowArray))[0] = next(arrays, ArrowArray())
            return 0

        def release(stream_pointer):
            stream_pointer.contents.release = STREAM_RELEASE()

        stream = ArrowArrayStream()
        callbacks = [GET_SCHEMA(get_schema), GET_NEXT(get_next), GET_LAST_ERROR(),
                     STREAM_RELEASE(release)]
        stream.get_schema, stream.get_next, stream.get_last_error, stream.release = callbacks
        self._keep += [stream, callbacks]
        return capsule_of(ctypes.addressof(stream))


def test_other_threads_run_while_a_large_cast_runs():
    # Shown by the order of events, not by time. With a switch interval far longer than the test,
    # a thread that holds the interpreter lock keeps it until it lets go of it itself. The other
    # thread is woken just before the call, so it gets its turn only if the cast lets go of the
    # lock; the release of the input, which the cast does before it hands back its result, tells
    # whether that turn came while the cast was at work.
    texts = pa.array([f"2024-01-{1 + i % 28:02d}T10:{i % 60:02d}:00.{i % 1000:03d}"
                      for i in range(200_000)])
    batches = [pa.record_batch([texts], names=["t"])] * 10
    turns = []
    seen_at_release = []
    stream = PreparedStream(batches, lambda: seen_at_release.append(len(turns)))
    go = threading.Event()

    def other():
        go.wait()
        turns.append("turn")

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        thread = threading.Thread(target=other)
        thread.start()
        go.set()
        result = cast(stream, "timestamp[ms]")
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert len(result) == 2_000_000
    assert len(seen_at_release) == len(batches)
    assert seen_at_release[0] == 1, "no other thread ran while the cast was at work"


# --- text beyond 32-bit offsets --------------------------------------------------------------

def _beyond_32_bit_offsets():
    """Nine rows of 256 MiB and a few bytes each, all different: 2.25 GiB of zero bytes that no
    page holds until they are read (a private anonymous mapping), so the input costs next to nothing."""
    piece, rows = 2**28, 9
    offsets = np.cumsum([0] + [piece + row for row in range(rows)]).astype(np.int64)
    data = mmap.mmap(-1, int(offsets[-1]), flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    column = pa.Array.from_buffers(pa.large_string(), rows,
                                   [None, pa.py_buffer(offsets), pa.py_buffer(data)])
    return pa.table({"text": column}), int(offsets[-1])


@pytest.mark.parametrize(("spec", "what"), [
    ("string", "a text column holds"), ("dictionary", "the values of a dictionary column hold"),
])
def test_large_string_text_beyond_32_bit_offsets_is_refused_before_it_is_copied(spec, what):
    table, total = _beyond_32_bit_offsets()
    peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(Exception) as caught:
        cast(table, spec)
    assert type(caught.value) is Exception
    assert caught.value.args == (
        f"Arrow error: Capacity error: {what} {total} bytes, more than the 2147483647 bytes that "
        "32-bit offsets can address",)
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak_before
    assert grown_kib < 2**20, f"the peak grew by {grown_kib} KiB"
