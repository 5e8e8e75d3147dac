#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include "arrow_stream.h"
#include "cached_objects.h"
#include "call_frame.h"
#include "columnar/cell_value.h"
#include "columnar/column_builder.h"
#include "columnar/column_finish.h"
#include "columnar/field_type.h"
#include "convert.h"
#include "core_error.h"
#include "engine/table_builder/table_builder.h"
#include "engine/table_builder/table_builder_options.h"
#include "errors.h"
#include "fault.h"
#include "field_type_text.h"
#include "functions.h"
#include "gil.h"
#include "py_ref.h"
#include "python_error.h"
#include "result.h"

namespace tarvex_py {
namespace {

using tarvex_core::CellValue;
using tarvex_core::CoreError;
using tarvex_core::FieldKind;
using tarvex_core::FieldType;
using tarvex_core::Result;
using tarvex_core::TableBuilder;
using tarvex_core::TableBuilderOptions;

using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

enum Parameter : uint8_t { kTable, kFieldType };
constexpr const char* kParameters[] = {"table", "field_type"};  // in the order of `Parameter`
constexpr Signature kSignature{"_cast_strings", kParameters, 2};

constexpr const char* kStreamCapsuleName = "arrow_array_stream";
// The one output field: the name the options select and declare; the input's name plays no part.
constexpr std::string_view kValueField = "value";

constexpr const char* kNotACapsule = "Expected __arrow_c_stream__ to return a capsule.";
constexpr const char* kWrongCapsule =
    "Expected __arrow_c_stream__ to return a arrow_array_stream capsule.";
constexpr const char* kNotOneColumn = "_cast_strings expects a one-column Arrow table";
constexpr std::string_view kNotStrings = "_cast_strings expects string or large_string input, got ";

/// Releases a stream while a Python exception is pending: the producer's callback may run Python
/// code, which must not see (or clear) the exception.
void release_keeping_exception(OwnedArrowStream& stream) {
  if (stream.is_released()) return;
  FetchedError pending = FetchedError::fetch();
  stream.reset();
  std::move(pending).restore();
}

OwnedRef stream_address(OwnedArrowStream& stream) {
  return OwnedRef::steal(PyLong_FromUnsignedLongLong(reinterpret_cast<uintptr_t>(stream.get())));
}

/// A type's `__module__`.`__qualname__`, or the qualified name alone for "builtins" and
/// "__main__"; nullopt with the exception set when either cannot be read.
std::optional<std::string> qualified_type_name(PyObject* type) {
  auto text_attribute = [type](const char* name) -> std::optional<std::string> {
    OwnedRef value = OwnedRef::steal(PyObject_GetAttrString(type, name));
    if (!value) return std::nullopt;
    return to_text(value.get());
  };
  std::optional<std::string> module = text_attribute("__module__");
  if (!module) return std::nullopt;
  std::optional<std::string> qualname = text_attribute("__qualname__");
  if (!qualname) return std::nullopt;
  if (*module == "builtins" || *module == "__main__") return qualname;
  return *module + "." + *qualname;
}

/// The fallback for an object without `__arrow_c_stream__`: a pyarrow `RecordBatchReader`
/// exports its stream into a structure of ours.
std::optional<OwnedArrowStream> stream_from_reader(PyObject* table) {
  PyObject* reader_class = cached_object(CachedObject::RecordBatchReaderClass);
  if (reader_class == nullptr) return std::nullopt;
  const int is_reader = PyObject_IsInstance(table, reader_class);
  if (is_reader < 0) return std::nullopt;
  if (is_reader == 0) {
    std::optional<std::string> expected = qualified_type_name(reader_class);
    if (!expected) return std::nullopt;
    std::optional<std::string> got =
        qualified_type_name(reinterpret_cast<PyObject*>(Py_TYPE(table)));
    if (!got) return std::nullopt;
    (void)new_type_error("Expected instance of " + *expected + ", got " + *got).raise();
    return std::nullopt;
  }

  PyObject* method_name = cached_object(CachedObject::ExportToCName);
  if (method_name == nullptr) return std::nullopt;
  OwnedArrowStream stream;
  OwnedRef address = stream_address(stream);
  if (!address) return std::nullopt;
  OwnedRef result =
      OwnedRef::steal(PyObject_CallMethodObjArgs(table, method_name, address.get(), nullptr));
  if (!result) {
    release_keeping_exception(stream);  // pyarrow may have filled it before failing
    return std::nullopt;
  }
  return stream;
}

/// The input's stream, moved into the call: from the capsule of `__arrow_c_stream__()`, or from a
/// pyarrow `RecordBatchReader`. Nullopt with the exception set when there is none.
std::optional<OwnedArrowStream> import_stream(PyObject* table) {
  PyObject* method_name = cached_object(CachedObject::StreamMethodName);
  if (method_name == nullptr) return std::nullopt;
  OwnedRef method = OwnedRef::steal(PyObject_GetAttr(table, method_name));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::nullopt;
    PyErr_Clear();
    return stream_from_reader(table);
  }
  OwnedRef capsule = OwnedRef::steal(PyObject_CallNoArgs(method.get()));
  if (!capsule) return std::nullopt;
  if (!PyCapsule_CheckExact(capsule.get())) {
    (void)raise_downcast_error(capsule.get(), "PyCapsule");
    (void)new_type_error(kNotACapsule).raise_from_current();
    return std::nullopt;
  }
  void* pointer = PyCapsule_GetPointer(capsule.get(), kStreamCapsuleName);
  if (pointer == nullptr) {
    (void)new_type_error(kWrongCapsule).raise_from_current();
    return std::nullopt;
  }
  // The capsule keeps an all-zero (released) structure, so its destructor releases nothing.
  return OwnedArrowStream::take(static_cast<ArrowArrayStream*>(pointer));
}

// The build, without the interpreter lock.

void push_rows(TableBuilder& builder, const StringColumnView& column, bool utf8_checked) {
  tarvex_core::TextRun run;
  run.data = column.data;
  if (column.offsets != nullptr) {
    run.offsets = column.offsets + column.offset;
  } else {
    run.large_offsets = column.large_offsets + column.offset;
  }
  run.validity = column.validity;
  run.validity_offset = column.offset;
  run.end = column.length;
  run.utf8_checked = utf8_checked;
  // Borrowed: the text stays in the input's buffer, which outlives the call. A row without a
  // value is filled with null.
  builder.push_text_rows(kValueField, run);
}

/// The refusal that finishing a text or dictionary column would give for this input, known from
/// its offsets before any text is copied: the text of the rows that hold a value (or, for a
/// dictionary, of their distinct texts) cannot be addressed with 32-bit offsets.
std::optional<CoreError> text_beyond_offsets(FieldKind kind, const StreamContents& input) {
  if (kind != FieldKind::String && kind != FieldKind::Dictionary) return std::nullopt;
  uint64_t spanned = 0;
  for (const StreamBatch& batch : input.batches) {
    spanned += static_cast<uint64_t>(batch.strings.spanned_bytes());
  }
  if (spanned <= tarvex_core::kMaxTextBytes) return std::nullopt;
  uint64_t valid = 0;
  for (const StreamBatch& batch : input.batches) {
    valid += static_cast<uint64_t>(batch.strings.valid_bytes());
  }
  if (valid <= tarvex_core::kMaxTextBytes) return std::nullopt;
  if (kind == FieldKind::String) return tarvex_core::text_column_too_large(valid);
  const uint64_t distinct = distinct_text_bytes(input);
  if (distinct <= tarvex_core::kMaxTextBytes) return std::nullopt;
  return tarvex_core::dictionary_values_too_large(distinct);
}

/// Drives one table builder over every row of the one-column string batches, whose layout is
/// checked; `utf8_checked` says their text is too.
Result<RecordBatchPtr> build_cast(std::shared_ptr<const TableBuilderOptions> options,
                                  FieldKind kind, const StreamContents& input, bool utf8_checked) {
  // Nothing else can fail such a cast: its text refuses it before a row is copied.
  if (std::optional<CoreError> refused = text_beyond_offsets(kind, input)) return *refused;
  uint64_t row_hint = 0;
  for (const StreamBatch& batch : input.batches) {
    row_hint += static_cast<uint64_t>(batch.strings.length);
  }
  TableBuilder builder = tarvex_core::new_table_builder(std::move(options), row_hint);
  for (const StreamBatch& batch : input.batches) {
    if (batch.strings.length > 0) push_rows(builder, batch.strings, utf8_checked);
  }
  return std::move(builder).finish_batch();
}

// The hand-back to pyarrow.

/// `batch.column(0)`.
OwnedRef first_column(PyObject* batch) {
  PyObject* name = cached_object(CachedObject::ColumnName);
  if (name == nullptr) return {};
  OwnedRef index = OwnedRef::steal(PyLong_FromLong(0));
  if (!index) return {};
  return OwnedRef::steal(PyObject_CallMethodObjArgs(batch, name, index.get(), nullptr));
}

/// Exports the result through the C stream interface to `RecordBatchReader._import_from_c` and
/// returns column 0 of the batch pyarrow reads from it. The buffers are shared, not copied.
OwnedRef hand_to_pyarrow(RecordBatchPtr batch) {
  PyObject* reader_class = cached_object(CachedObject::RecordBatchReaderClass);
  if (reader_class == nullptr) return {};
  PyObject* import_name = cached_object(CachedObject::ImportFromCName);
  PyObject* read_name = cached_object(CachedObject::ReadNextBatchName);
  if (import_name == nullptr || read_name == nullptr) return {};

  OwnedArrowStream exported;
  if (arrow::Status status = export_batch_stream(std::move(batch), exported.get()); !status.ok()) {
    return raise_core_error(CoreError::arrow(std::move(status)));
  }
  OwnedRef address = stream_address(exported);
  if (!address) return {};
  OwnedRef reader = OwnedRef::steal(
      PyObject_CallMethodObjArgs(reader_class, import_name, address.get(), nullptr));
  // On success pyarrow has moved the stream out; otherwise it is still ours to release.
  release_keeping_exception(exported);
  if (!reader) return {};
  OwnedRef pyarrow_batch =
      OwnedRef::steal(PyObject_CallMethodObjArgs(reader.get(), read_name, nullptr));
  if (!pyarrow_batch) return {};
  return first_column(pyarrow_batch.get());
}

OwnedRef cast_strings(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, std::size(kParameters)> slots{};
  if (!bind_arguments(kSignature, args, nargs, kwnames, slots)) return {};
  // The spec is converted before the table is looked at.
  std::optional<std::string> spec = argument(to_text(slots[kFieldType]), "field_type");
  if (!spec) return {};
  PyObject* table = slots[kTable];

  std::optional<OwnedArrowStream> stream = import_stream(table);
  if (!stream) return {};
  // The whole input is read, and the stream released, before anything is cast.
  std::variant<StreamContents, StreamError> read = read_arrow_stream(*std::move(stream));
  if (auto* error = std::get_if<StreamError>(&read)) {
    return new_value_error(std::move(error->message)).raise();
  }
  StreamContents input = std::get<StreamContents>(std::move(read));
  // The input goes before an exception is set: a producer's release callback may run Python code.
  auto refuse = [&input](PendingError error) {
    input = StreamContents{};
    return std::move(error).raise();
  };

  if (!input.string_field) {
    const arrow::Schema& schema = *input.schema();
    if (schema.num_fields() != 1) return refuse(new_value_error(kNotOneColumn));
    return refuse(new_type_error(std::string(kNotStrings) + schema.field(0)->type()->ToString()));
  }
  // The input of a producer we do not know is refused for offsets or text that Arrow's full
  // validation refuses, before any other cause. Its counts and offsets are checked before a row
  // is read; its text only when the cast would fail anyway (or its layout is in doubt), since a
  // cast that takes every value has read each as UTF-8 (see `string_column_layout_valid`).
  bool text_checked = false;
  auto check_text = [&]() -> std::optional<StreamError> {
    if (text_checked) return std::nullopt;
    text_checked = true;
    return validate_string_column(input);
  };
  std::optional<StreamError> invalid = [&]() -> std::optional<StreamError> {
    GilReleased unlocked;
    if (string_column_layout_valid(input)) return std::nullopt;
    return check_text();
  }();
  if (invalid) return refuse(new_value_error(std::move(invalid->message)));

  tarvex_core::OrRefusal<FieldType> parsed = parse_field_type(*spec);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    invalid = [&] {
      GilReleased unlocked;
      return check_text();
    }();
    if (invalid) return refuse(new_value_error(std::move(invalid->message)));
    return refuse(new_plan_error(std::move(*message)));
  }
  auto options = std::make_shared<TableBuilderOptions>();
  const FieldKind kind = std::get<FieldType>(parsed).kind;
  options->selected_fields = {std::string(kValueField)};
  options->declared_types.insert(std::string(kValueField), std::get<FieldType>(std::move(parsed)));
  options->strict_types = true;

  std::variant<Result<RecordBatchPtr>, StreamError> built = [&]() -> decltype(built) {
    GilReleased unlocked;
    // Declared after the lock is let go, so dropped before it is taken back, faults included:
    // the producer's release callbacks of the input arrays run here, without the lock.
    StreamContents batches = std::move(input);
    Result<RecordBatchPtr> cast = build_cast(std::move(options), kind, batches, text_checked);
    if (!cast && !text_checked) {
      if (std::optional<StreamError> refused = validate_string_column(batches)) return *refused;
    }
    return cast;
  }();
  if (auto* refused = std::get_if<StreamError>(&built)) {
    return new_value_error(std::move(refused->message)).raise();
  }
  Result<RecordBatchPtr>& cast = std::get<Result<RecordBatchPtr>>(built);
  if (!cast) return raise_core_error(cast.error());
  return hand_to_pyarrow(std::move(cast).value());
}

}  // namespace

PyObject* cast_strings_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  return call_frame("_cast_strings", [&] { return cast_strings(args, nargs, kwnames); });
}

}  // namespace tarvex_py
