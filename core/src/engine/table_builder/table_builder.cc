#include "engine/table_builder/table_builder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "columnar/column_kinds.h"
#include "columnar/scalar_parse/scalar_parse.h"
#include "engine/table_builder/list_growth.h"
#include "engine/table_builder/predicates/projection.h"
#include "engine/table_builder/schema_messages.h"
#include "fault.h"
#include "quoted_text.h"

namespace tarvex_core {

namespace {

constexpr uint64_t kMinColumnCapacity = 64;
// Characters of a failing text that the strict-typing message shows.
constexpr std::size_t kStrictTextChars = 64;

// The first `kStrictTextChars` Unicode scalar values of a text (all of it when shorter).
std::string_view leading_chars(std::string_view text) noexcept {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte belongs to the character before
    if (chars == kStrictTextChars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// Whether the last cell of a column that holds at least one cell is a value.
bool last_cell_is_valid(const ColumnBuilder& builder) noexcept {
  return visit_column(builder, [](const auto& column) {
    const ValidityBitmap& validity = validity_of(column);
    return validity.bit_len > 0 && validity.is_valid(validity.bit_len - 1);
  });
}

}  // namespace

namespace internal {

std::string frozen_schema_message(std::string_view name, std::size_t frozen_names,
                                  FrozenMessageForm form) {
  std::string message = "unknown field ";
  append_quoted(message, name);
  message += " not in frozen schema (";
  message += std::to_string(frozen_names);
  message += " columns, exact=true); pass schema=[...]";
  if (form == FrozenMessageForm::Long) {
    message += " with full column list or use full-scan discovery";
  }
  return message;
}

}  // namespace internal

bool contains_name(std::span<const std::shared_ptr<const std::string>> names,
                   std::string_view name) noexcept {
  return std::any_of(names.begin(), names.end(), [&](const std::shared_ptr<const std::string>& n) {
    return n != nullptr && *n == name;
  });
}

TableBuilder::TableBuilder(std::shared_ptr<const TableBuilderOptions> options, uint64_t row_hint,
                           std::optional<uint64_t> memory_budget,
                           std::shared_ptr<const FrozenSchema> frozen_schema)
    : memory_budget_(memory_budget),
      options_(std::move(options)),
      row_hint_(row_hint),
      frozen_schema_(std::move(frozen_schema)),
      observer_(options_->observer.get()),
      strict_types_on_(options_->strict_types) {}

TableBuilder::~TableBuilder() = default;

TableBuilder new_table_builder(std::shared_ptr<const TableBuilderOptions> options,
                               uint64_t row_hint, std::optional<uint64_t> memory_budget,
                               std::shared_ptr<const FrozenSchema> frozen_schema) {
  if (!options) fault("a table builder needs its options");
  TableBuilder builder(std::move(options), row_hint, memory_budget, std::move(frozen_schema));
  const TableBuilderOptions& opts = *builder.options_;
  if (opts.predicate) builder.pending_row_ = std::make_unique<PendingRow>();
  if (opts.selected_fields.empty()) return builder;

  // The selected names, each once at its first place, without the excluded ones. The exclusion
  // is tested on the name as listed: selected names are output names already.
  for (const std::string& name : opts.selected_fields) {
    if (opts.excluded_fields.contains(name)) continue;
    if (builder.name_index_.contains(name)) continue;
    builder.add_column(name, /*back_fill=*/false);
  }
  // Then the fields the filter reads, so that it can see their values.
  if (opts.predicate) {
    std::vector<std::string> filter_fields;
    collect_filter_fields(*opts.predicate, opts, filter_fields);
    for (const std::string& name : filter_fields) {
      if (opts.excluded_fields.contains(name) || builder.name_index_.contains(name)) continue;
      builder.add_column(name, /*back_fill=*/false);
    }
  }
  // Sized exactly once: no row exists yet, so nothing is back-filled.
  builder.seen_.assign(internal::words_for(builder.columns_.size()), 0);
  return builder;
}

std::optional<uint64_t> TableBuilder::column_index(std::string_view output_name) const noexcept {
  const uint64_t* found = name_index_.find(output_name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

uint64_t TableBuilder::add_column(std::string_view output_name, bool back_fill) {
  const TableBuilderOptions& opts = *options_;
  const FieldType* declared =
      opts.declared_types.empty() ? nullptr : opts.declared_types.find(output_name);
  FieldType type;
  if (declared != nullptr) {
    type = *declared;
  } else if (!opts.dictionary_fields.empty() && opts.dictionary_fields.contains(output_name)) {
    type = FieldType::dictionary();
  } else {
    type = FieldType::string();
  }
  ColumnBuilder column = new_column_builder(std::max(row_hint_, kMinColumnCapacity), type);
  if (back_fill) {
    for (uint64_t row = 0; row < rows_accepted_; ++row) column.append_null();
  }

  const uint64_t index = columns_.size();
  internal::push_by_rule(columns_, std::move(column));
  const bool tested = declared != nullptr && declared->kind != FieldKind::String &&
                      declared->kind != FieldKind::Dictionary;
  internal::push_by_rule(strict_types_, tested ? declared : nullptr);
  name_index_.try_emplace(output_name, index);
  internal::push_by_rule(column_names_, std::string(output_name));
  if (back_fill) internal::resize_by_rule(seen_, internal::words_for(columns_.size()));
  return index;
}

bool TableBuilder::frozen_schema_refuses(std::string_view output_name) {
  if (!frozen_schema_ || !frozen_schema_->exact) return false;
  // A name the frozen schema lists is no stranger, even before its column exists: it gets its
  // column like any new name. Only names outside the list are refused.
  if (contains_name(frozen_schema_->names, output_name)) return false;
  if (!deferred_schema_message_) {
    deferred_schema_message_ = internal::frozen_schema_message(
        output_name, frozen_schema_->names.size(), internal::FrozenMessageForm::Long);
  }
  return true;
}

std::optional<uint64_t> TableBuilder::column_index_or_add(std::string_view output_name) {
  if (const uint64_t* found = name_index_.find(output_name)) return *found;
  if (frozen_schema_refuses(output_name)) return std::nullopt;
  return add_column(output_name, /*back_fill=*/true);
}

void TableBuilder::push_value(std::string_view field, CellValue&& value) {
  if (memory_budget_ && !budget_admits(value)) [[unlikely]]
    return;
  if (pending_row_ != nullptr && pending_row_->buffering()) [[unlikely]] {
    push_buffered_value(field, std::move(value));
    return;
  }
  push_named_value(field, std::move(value));
}

void TableBuilder::push_named_value(std::string_view field, CellValue&& value) {
  const std::size_t position = push_position_++;
  uint64_t column;
  if (position < routes_.size() && routes_[position].field == field) [[likely]] {
    column = routes_[position].column;
  } else {
    const std::optional<uint64_t> resolved = resolve_field(field, position);
    if (!resolved) return;
    column = *resolved;
  }
  if (column != kNoColumn) take_value(column, std::move(value));
}

std::optional<uint64_t> TableBuilder::resolve_field(std::string_view field, std::size_t position) {
  const TableBuilderOptions& opts = *options_;
  uint64_t column = kNoColumn;
  std::optional<std::string_view> output = field;
  if (!opts.projects_nothing()) output = output_name(opts, field);
  if (output) {
    if (const uint64_t* found = name_index_.find(*output)) {
      column = *found;
    } else if (frozen_schema_refuses(*output)) {
      return std::nullopt;  // not remembered: the name has no column, and a later try reports
    } else {
      column = add_column(*output, /*back_fill=*/true);
    }
  }
  if (position < routes_.size()) {
    routes_[position].field.assign(field);
    routes_[position].column = column;
  } else if (position == routes_.size() && position < kMaxRoutes) {
    routes_.push_back(FieldRoute{std::string(field), column});
  }
  return column;
}

void TableBuilder::check_strict_type(uint64_t column, const CellValue& value) {
  if (!strict_types_on_ || pending_error_ || !value.is_str()) return;
  if (column >= column_names_.size()) fault("strict typing asked for a column that does not exist");
  const FieldType* declared = strict_types_[column];
  if (declared == nullptr) return;
  if (!text_parses_as(value.text(), *declared)) record_strict_failure(column, value.text());
}

void TableBuilder::record_strict_failure(uint64_t column, std::string_view text) {
  const FieldType* declared = strict_types_[column];
  std::string message = "strict_types: value ";
  append_quoted(message, leading_chars(text));
  message += " in column ";
  append_quoted(message, column_names_[column]);
  message += " at row ";
  message += std::to_string(rows_accepted_);
  message += " does not parse as declared type ";
  message += field_type_debug(*declared);
  pending_error_ = CoreError::plan(std::move(message));
}

void TableBuilder::record_first_row_entry(uint64_t column) {
  const std::size_t position = cells_in_row_;
  if (first_row_order_.size() <= position) internal::resize_by_rule(first_row_order_, position + 1);
  first_row_order_[position] = FirstRowEntry{static_cast<uint32_t>(column), column_names_[column]};
}

void TableBuilder::take_value(uint64_t column, CellValue&& value) {
  if (column >= columns_.size()) fault("a value was routed to a column that does not exist");
  // Strict typing tests a text with the parse that decides whether its cell is a value, since a
  // column's kind is its declared type. Without an observer nothing happens between test and
  // append, so the append itself is the test: a text cell that came out null failed, and the
  // text is parsed once. With an observer the test runs first, as `on_value` may throw.
  const FieldType* strict_type =
      strict_types_on_ && !pending_error_ && value.is_str() ? strict_types_[column] : nullptr;
  if (observer_ != nullptr) [[unlikely]] {
    if (strict_type != nullptr) check_strict_type(column, value);
    strict_type = nullptr;
    observer_->on_value(rows_accepted_, column_names_[column], column, value);
  }
  if (rows_accepted_ == 0) [[unlikely]]
    record_first_row_entry(column);
  ++cells_in_row_;

  const uint64_t word = column / 64;
  if (word >= seen_.size()) fault("the seen bits do not cover every column");
  const uint64_t bit = uint64_t{1} << (column % 64);
  const bool had_cell = (seen_[word] & bit) != 0;
  seen_[word] |= bit;

  ColumnBuilder& builder = columns_[column];
  // A column without its seen bit holds exactly the accepted rows, so only a column that already
  // got a cell in this row can hold one more.
  if (had_cell && builder.cell_count() > rows_accepted_) builder.pop_last_row();
  if (strict_type == nullptr) return builder.append_value(std::move(value));

  // A borrowed text stays in its caller's buffer whatever the column does with the cell; an
  // owned one is lent to the column and released by the caller's cell afterwards.
  const std::string_view text = value.text();
  if (value.is_owned()) {
    builder.append_value(CellValue::borrowed(text));
  } else {
    builder.append_value(std::move(value));
  }
  if (!last_cell_is_valid(builder)) [[unlikely]]
    record_strict_failure(column, text);
}

}  // namespace tarvex_core
