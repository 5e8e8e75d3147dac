#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/cell_value.h"
#include "columnar/field_type.h"
#include "hash_map.h"
#include "plan/predicate/predicate.h"

namespace tarvex_core {

/// Callbacks a caller implements to follow a build. Every call runs synchronously on the thread
/// that drives the builder, in row order: per row `on_row_start`, the `on_value` calls, then
/// `on_row_accepted` or `on_row_rejected`; `on_chunk_complete` once at the end. Shared by
/// reference count; the builder never assumes it is the only user.
///
/// A fault or exception thrown from `on_chunk_complete` is caught by the builder and becomes its
/// `Parser` error; one thrown from any other call leaves the builder and reaches its caller.
class Observer {
 public:
  virtual ~Observer() = default;

  /// A row starts; `row` is the index it takes in the batch if it is kept.
  virtual void on_row_start(uint64_t row) = 0;
  /// A value is about to enter column `column`, named `field` (valid for the call only).
  virtual void on_value(uint64_t row, std::string_view field, uint64_t column,
                        const CellValue& value) = 0;
  /// Row `row` was kept.
  virtual void on_row_accepted(uint64_t row) = 0;
  /// A row was discarded by the row filter; `row` is the index the next kept row takes.
  virtual void on_row_rejected(uint64_t row) = 0;
  /// The build is finishing after `rows` ended rows (kept plus discarded).
  virtual void on_chunk_complete(uint64_t rows) = 0;
};

/// The settings of one build. The caller fills a record, then shares it (by reference count)
/// with every builder it sets up; nothing changes it while a builder holds it. Names are
/// compared as exact byte strings; the maps and sets use the module's fixed hash.
struct TableBuilderOptions {
  /// Distinct values per cell below which automatic dictionary encoding re-encodes a text column
  /// (0.05 when unset).
  std::optional<double> dictionary_ratio;
  /// Cap on the distinct values of an automatically encoded column (256 when unset).
  std::optional<uint64_t> dictionary_limit;
  /// Output field names to keep, in output order; empty keeps every field.
  std::vector<std::string> selected_fields;
  /// The row filter.
  std::optional<Predicate> predicate;
  /// Input field name to output field name.
  HashMap<std::string, std::string> rename_map;
  /// Output field names to drop (tested after renaming).
  HashSet<std::string> excluded_fields;
  /// The declared type of an output field's column; strict typing checks texts against it.
  HashMap<std::string, FieldType> declared_types;
  /// Output field names whose column, when no type is declared, is dictionary-encoded.
  HashSet<std::string> dictionary_fields;
  std::shared_ptr<Observer> observer;
  /// Re-encode text columns with few distinct values as dictionaries at finish.
  bool auto_dictionary = false;
  /// Record the first text that does not parse as its declared type as the build's error.
  bool strict_types = false;

  [[nodiscard]] bool has_predicate() const noexcept { return predicate.has_value(); }
  /// Whether field names reach the columns unchanged: no rename, exclusion or selection.
  [[nodiscard]] bool projects_nothing() const noexcept {
    return rename_map.empty() && excluded_fields.empty() && selected_fields.empty();
  }
};

/// A fixed field list a builder can be given, shared by reference count. With `exact`, a value
/// of a field outside the list is dropped and reported instead of making a column; without it
/// the list does not change the intake.
struct FrozenSchema {
  std::vector<std::shared_ptr<const std::string>> names;
  bool exact = false;
};

}  // namespace tarvex_core
