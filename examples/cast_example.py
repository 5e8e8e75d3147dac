"""Casts a small column of text to each declared type and prints the arrays.

    python examples/cast_example.py
"""

import pyarrow as pa

import _tarvex

# One column of text per declared type; None is a null and stays one.
EXAMPLES = [
    ("string", ["alpha", "", None, "\u00e9t\u00e9"]),
    ("int64", ["42", "-7", None, "+9223372036854775807"]),
    ("float64", ["1.5", "-2e-3", None, "inf"]),
    ("bool", ["true", "false", None]),
    ("dictionary", ["red", "green", "red", None, "blue", "green"]),
    ("date32", ["2024-02-29", " 1970-01-01 ", None]),
    ("timestamp", ["2024-01-02T03:04:05.123456", "2024-01-02 03:04:05", "2024-01-02", None]),
    ("timestamp[ms,format=%d/%m/%Y %H:%M]", ["02/01/2024 03:04", "2024-01-02T03:04:05.5", None]),
    ("decimal128(2)", ["12.5", "-0.05", ".999", None]),
]


def main() -> None:
    for spec, texts in EXAMPLES:
        table = pa.table({"text": pa.array(texts, pa.string())})
        array = _tarvex._cast_strings(table, spec)
        print(f"{spec} -> {array.type}")
        print(array)
        print()

    # Under strict typing the first text that does not parse is an error naming it.
    try:
        _tarvex._cast_strings(pa.table({"text": ["1", "two", "3"]}), "int64")
    except _tarvex.PlanError as error:
        print(f"PlanError: {error}")


if __name__ == "__main__":
    main()
