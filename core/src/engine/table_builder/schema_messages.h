#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex_core::internal {

/// Which frozen-schema text a miss stores: the long one names the two ways out.
enum class FrozenMessageForm : uint8_t { Long, Short };

/// The message of a value refused by an exact frozen schema of `frozen_names` names:
/// "unknown field {quoted name} not in frozen schema ({n} columns, exact=true); pass
/// schema=[...]", followed in the long form by " with full column list or use full-scan
/// discovery".
[[nodiscard]] std::string frozen_schema_message(std::string_view name, std::size_t frozen_names,
                                                FrozenMessageForm form);

}  // namespace tarvex_core::internal
