#pragma once

#include <string>
#include <string_view>

#include "field_type_data.h"

namespace tarvex_core {

/// The name of a unit as the debug texts write it ("Microsecond").
[[nodiscard]] std::string_view time_unit_name(TimeUnit unit) noexcept;

/// The debug text of a field type: "Int64", "Timestamp(Second, Some(\"%Y\"))", "Decimal128(2)".
[[nodiscard]] std::string field_type_debug(const FieldType& type);

}  // namespace tarvex_core
