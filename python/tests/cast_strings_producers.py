"""Arrow C stream producers written with ctypes, for feeding `_cast_strings` from outside pyarrow.

`StreamProducer` offers `__arrow_c_stream__` with its own `ArrowArrayStream` callbacks: it hands
out a schema and batches (pyarrow batches exported through the C data interface, or raw string
arrays built here byte by byte) and can fail on purpose in `get_schema` or `get_next`. It counts
the releases of its streams and of the raw arrays it made, so that tests can check that the
consumer released everything exactly once.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field

import pyarrow as pa

STREAM_CAPSULE_NAME = b"arrow_array_stream"


class ArrowSchema(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("metadata", ctypes.c_char_p),
        ("flags", ctypes.c_int64),
        ("n_children", ctypes.c_int64),
        ("children", ctypes.c_void_p),
        ("dictionary", ctypes.c_void_p),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))


class ArrowArray(ctypes.Structure):
    pass


ARRAY_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.c_void_p),
    ("release", ARRAY_RELEASE),
    ("private_data", ctypes.c_void_p),
]


class ArrowArrayStream(ctypes.Structure):
    pass


GET_SCHEMA = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.c_void_p)
GET_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.c_void_p)
GET_LAST_ERROR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(ArrowArrayStream))
STREAM_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))
ArrowArrayStream._fields_ = [
    ("get_schema", GET_SCHEMA),
    ("get_next", GET_NEXT),
    ("get_last_error", GET_LAST_ERROR),
    ("release", STREAM_RELEASE),
    ("private_data", ctypes.c_void_p),
]

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


def capsule_of(pointer: int, name: bytes = STREAM_CAPSULE_NAME) -> object:
    """A capsule without destructor around `pointer`; `name` must live as long as the capsule."""
    return _capsule_new(pointer, name, None)


@dataclass
class RawStrings:
    """A string (or large string) column given as raw buffers, for batches pyarrow would refuse
    to build: `offsets` as ints, `data` as bytes, `valid` as one bool per row or None."""

    offsets: list[int]
    data: bytes
    valid: list[bool] | None = None
    large: bool = False
    null_count: int | None = None  # declared in place of the count of `valid`

    @property
    def length(self) -> int:
        return len(self.offsets) - 1


@dataclass
class StreamProducer:
    """`__arrow_c_stream__` over `batches` (pyarrow record batches or `RawStrings`).

    `schema_error`: `get_schema` returns this code. `fail_at`: `get_next` fails when asked for
    the batch of this index, returning `error_code` with `error_text` (bytes) from
    `get_last_error`, or a null text when it is None; `no_last_error` leaves the member null.
    `forgetful`: the release callbacks of the schema and of the raw arrays free everything but
    leave `release` set, which the C data interface forbids.
    """

    schema: pa.Schema
    batches: list = field(default_factory=list)
    schema_error: int = 0
    fail_at: int | None = None
    error_code: int = 5
    error_text: bytes | None = b"producer failed"
    no_last_error: bool = False
    forgetful: bool = False
    column_offset: int = 0  # declared for the raw arrays' string column
    stream_releases: int = 0
    schema_releases: int = 0
    arrays_made: int = 0
    arrays_released: int = 0

    def __post_init__(self) -> None:
        self._keep = []  # callbacks, structures and buffers that C holds pointers to

    def __arrow_c_stream__(self, requested_schema=None):
        stream = ArrowArrayStream()
        state = {"next": 0, "error": None}

        def get_schema(_stream, out):
            if self.schema_error:
                return self.schema_error
            self.schema._export_to_c(out)
            self._count_schema_release(out)
            return 0

        def get_next(_stream, out):
            index = state["next"]
            if self.fail_at is not None and index == self.fail_at:
                if self.error_text is not None:
                    state["error"] = ctypes.create_string_buffer(self.error_text)
                return self.error_code
            state["next"] += 1
            if index >= len(self.batches):
                ctypes.memset(out, 0, ctypes.sizeof(ArrowArray))
                return 0
            batch = self.batches[index]
            if isinstance(batch, RawStrings):
                self._export_raw(batch, out)
            else:
                batch._export_to_c(out)
            return 0

        def get_last_error(_stream):
            error = state["error"]
            return None if error is None else ctypes.addressof(error)

        def release(stream_pointer):
            self.stream_releases += 1
            stream_pointer.contents.release = STREAM_RELEASE()

        callbacks = [GET_SCHEMA(get_schema), GET_NEXT(get_next), GET_LAST_ERROR(get_last_error),
                     STREAM_RELEASE(release)]
        stream.get_schema, stream.get_next, stream.get_last_error, stream.release = callbacks
        if self.no_last_error:
            stream.get_last_error = GET_LAST_ERROR()
        self._keep += [stream, state, *callbacks]
        return capsule_of(ctypes.addressof(stream))

    def _count_schema_release(self, out: int) -> None:
        """Puts a callback in front of pyarrow's schema release that counts the calls (and, for a
        forgetful producer, sets `release` again afterwards)."""
        schema = ArrowSchema.from_address(out)
        inner = SCHEMA_RELEASE(schema.release)

        def release(pointer):
            self.schema_releases += 1
            inner(pointer)
            if self.forgetful:
                pointer.contents.release = ctypes.cast(outer, ctypes.c_void_p).value

        outer = SCHEMA_RELEASE(release)
        schema.release = ctypes.cast(outer, ctypes.c_void_p).value
        self._keep += [inner, outer]

    def _export_raw(self, raw: RawStrings, out: int) -> None:
        """A struct array of one string child, laid out by hand."""
        offset_type = ctypes.c_int64 if raw.large else ctypes.c_int32
        offsets = (offset_type * len(raw.offsets))(*raw.offsets)
        data = ctypes.create_string_buffer(raw.data, max(len(raw.data), 1))
        validity = None
        null_count = 0
        if raw.valid is not None:
            bits = bytearray((raw.length + 7) // 8)
            for i, ok in enumerate(raw.valid):
                if ok:
                    bits[i // 8] |= 1 << (i % 8)
            validity = (ctypes.c_uint8 * len(bits)).from_buffer_copy(bytes(bits))
            null_count = raw.valid.count(False)
        if raw.null_count is not None:
            null_count = raw.null_count
        child_buffers = (ctypes.c_void_p * 3)(
            None if validity is None else ctypes.addressof(validity),
            ctypes.addressof(offsets), ctypes.addressof(data))
        parent_buffers = (ctypes.c_void_p * 1)(None)
        child = ArrowArray(length=raw.length, null_count=null_count, offset=self.column_offset,
                           n_buffers=3, n_children=0, buffers=child_buffers)
        children = (ctypes.POINTER(ArrowArray) * 1)(ctypes.pointer(child))
        parent = ArrowArray.from_address(out)
        keep = [offsets, data, validity, child_buffers, parent_buffers, child, children]

        def release_child(array):
            array.contents.release = ARRAY_RELEASE()

        def release_parent(array):
            # The consumer may have moved the structure: release what it points to.
            self.arrays_released += 1
            child.release = ARRAY_RELEASE()
            if not self.forgetful:
                array.contents.release = ARRAY_RELEASE()
            keep.clear()

        callbacks = [ARRAY_RELEASE(release_child), ARRAY_RELEASE(release_parent)]
        child.release = callbacks[0]
        parent.length, parent.null_count, parent.offset = raw.length, 0, 0
        parent.n_buffers, parent.n_children = 1, 1
        parent.buffers, parent.children = parent_buffers, children
        parent.dictionary = None
        parent.release = callbacks[1]
        parent.private_data = None
        self._keep += [keep, callbacks]
        self.arrays_made += 1


class CapsuleObject:
    """An object whose `__arrow_c_stream__` returns whatever it was given."""

    def __init__(self, result):
        self._result = result

    def __arrow_c_stream__(self, requested_schema=None):
        return self._result
