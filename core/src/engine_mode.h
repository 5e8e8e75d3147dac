#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

namespace tarvex_core {

/// How a reader goes through an input file.
enum class EngineMode : uint8_t { Columnar, Parallel, Stream, ParallelStreaming };

/// "columnar", "parallel", "stream" or "parallel_streaming".
[[nodiscard]] std::string_view engine_mode_text(EngineMode mode) noexcept;

/// At and above this size a file is large (100 MiB).
inline constexpr uint64_t kLargeFileBytes = 104857600;
/// Below this size a file is small (8 MiB).
inline constexpr uint64_t kSmallFileBytes = 8388608;

/// The inputs of the engine-mode rule. `memory` and `schema` count only for being present.
struct EngineOptions {
  uint64_t file_size = 0;
  std::optional<uint64_t> memory;                  // the budget in bytes; absent: no budget
  std::optional<uint64_t> threads;                 // absent: single-threaded
  std::optional<std::vector<std::string>> schema;  // present, even empty: the caller gave one
  bool has_parallel = true;
  bool has_columnar = true;
};

/// Chooses the mode for reading a file: a budget streams, more than one thread goes parallel,
/// then the file size, the schema and the adapter's capabilities decide.
[[nodiscard]] EngineMode resolve_engine(const EngineOptions& options) noexcept;

/// Reads a memory budget such as "64MiB", " 1.5 gb " or "KiB": a decimal number (default 1) and a
/// unit of B, KB, MB, GB, TB, KiB, MiB, GiB or TiB in any case (none: bytes). The byte count is
/// truncated toward zero and saturates at 2^64 - 1. Refusals carry the message for the caller:
/// "empty memory string", "invalid memory value: {}", "memory value must be a positive finite
/// number, got {}", "unknown memory unit: {}".
[[nodiscard]] OrRefusal<uint64_t> parse_memory_text(std::string_view text);

}  // namespace tarvex_core
