/*
 * Reports internal faults on standard error, then throws them or ends the process. Texts and
 * capacity overflows both go through fault_with, which prints before it throws, so the report
 * appears even if a catcher drops the fault. A failed allocation takes its own path and aborts.
 */
#include "fault.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace tarvex_core {
namespace {

std::string payload_text(const Fault::Payload& payload) {
  if (const auto* owned = std::get_if<std::string>(&payload)) return *owned;
  if (const auto* fixed = std::get_if<const char*>(&payload)) return *fixed ? *fixed : "";
  return "(a fault without a text)";
}

void report(const Fault::Payload& payload, const std::source_location& where) {
  // A thread id can be written only to a stream, not passed to fprintf.
  std::ostringstream thread;
  thread << std::this_thread::get_id();
  std::string text = payload_text(payload);
  std::fprintf(stderr, "thread '%s' faulted at %s:%u:%u:\n%s\n", thread.str().c_str(),
               where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<unsigned>(where.column()), text.c_str());
  std::fflush(stderr);
}

}  // namespace

void fault(std::string text, std::source_location where) {
  fault_with(Fault::Payload(std::move(text)), where);
}

void fault_with(Fault::Payload payload, std::source_location where) {
  // Must precede the throw, which moves the payload away.
  report(payload, where);
  throw Fault(std::move(payload), where);
}

std::optional<std::string> fault_message(Fault&& caught) {
  Fault::Payload& payload = caught.payload();
  if (auto* owned = std::get_if<std::string>(&payload)) return std::move(*owned);
  if (auto* fixed = std::get_if<const char*>(&payload)) {
    if (*fixed != nullptr) return std::string(*fixed);
  }
  // Reached by a non-text payload and by a null static text.
  return std::nullopt;
}

void capacity_overflow(std::source_location where) {
  fault_with(Fault::Payload("capacity overflow"), where);
}

void allocation_failed(std::size_t bytes) noexcept {
  // Builds no string, since memory may have run out.
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", bytes);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarvex_core
