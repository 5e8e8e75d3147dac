#pragma once

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <variant>

namespace tarvex_core {

/// An internal fault: a broken invariant or code that gives up, never bad input. Its payload is an
/// owned text, a static text or something that is no text at all. Only the Python call frame and
/// the observer's chunk-complete guard catch it.
class Fault {
 public:
  struct Opaque {};  // a payload that is not text
  using Payload = std::variant<std::string, const char*, Opaque>;

  Fault(Payload payload, std::source_location where)
      : payload_(std::move(payload)), where_(where) {}

  const Payload& payload() const noexcept { return payload_; }
  Payload& payload() noexcept { return payload_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  Payload payload_;
  std::source_location where_;
};

/// Reports the fault once on standard error (thread, place, message) and throws it.
[[noreturn]] void fault(std::string text,
                        std::source_location where = std::source_location::current());
/// The same, with a payload of any kind.
[[noreturn]] void fault_with(Fault::Payload payload,
                             std::source_location where = std::source_location::current());

/// The text of a caught fault's payload: an owned text is moved out, a static text copied; any
/// other payload gives none (callers then say "unknown panic").
[[nodiscard]] std::optional<std::string> fault_message(Fault&& caught);

/// A length computation overflowed its type: the fault "capacity overflow".
[[noreturn]] void capacity_overflow(std::source_location where = std::source_location::current());

/// An allocation could not be served: prints "memory allocation of {} bytes failed" and ends the
/// process. Never returns and never throws.
[[noreturn]] void allocation_failed(std::size_t bytes) noexcept;

}  // namespace tarvex_core
