/*
 * Checks the engine-mode rule and the memory-text parser with two tables of inputs and expected
 * results. Small helpers build the options for the first table: each takes a set of options by
 * value, changes one aspect and returns it, so calls nest and no case affects another. Each test
 * then loops over its table and labels failures with the case at hand.
 */
#include "engine_mode.h"

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace tarvex_core {
namespace {

// 200 of these make 209715200 bytes, well above the 104857600 at which a file counts as large.
constexpr uint64_t kMiB = 1048576;
// Serves both as the largest file size and as the count that an oversized budget saturates to.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The other fields keep their defaults: no budget, no threads, no schema, and both capabilities
// present.
EngineOptions options(uint64_t file_size) {
  EngineOptions made;
  made.file_size = file_size;
  return made;
}
EngineOptions with_threads(EngineOptions made, uint64_t threads) {
  made.threads = threads;
  return made;
}
EngineOptions with_memory(EngineOptions made, uint64_t memory) {
  made.memory = memory;
  return made;
}
// Puts an empty list in place, which is enough because the rule asks only whether a schema is
// present.
EngineOptions with_schema(EngineOptions made) {
  made.schema.emplace();
  return made;
}
// The flags say what to take away, hence the negation: (true, false) removes parallel and keeps
// columnar.
EngineOptions without(EngineOptions made, bool parallel, bool columnar) {
  made.has_parallel = !parallel;
  made.has_columnar = !columnar;
  return made;
}

// Modes are compared by their text, so this also covers engine_mode_text, and a failure prints a
// readable name.
TEST(ResolveEngine, RuleInOrder) {
  struct Case {
    const char* label;
    EngineOptions options;
    std::string_view want;
  };
  // Sizes come in pairs around each limit, such as 8388607 and 8388608, to pin down that the limit
  // itself belongs to the larger class. For 200 MiB with one thread and no schema, the budget,
  // thread and schema tests all pass it by, it is not small, and so it ends as "parallel".
  const Case cases[] = {
      // a budget always streams, whatever the size, schema and capabilities
      {"budget, one thread", with_threads(with_memory(options(0), 1), 1), "stream"},
      {"budget 0, no threads", with_memory(options(0), 0), "stream"},
      {"budget, two threads", with_threads(with_memory(options(0), 1), 2), "parallel_streaming"},
      {"budget, large, schema, no capabilities",
       without(with_schema(with_memory(options(kMax), 1)), true, true), "stream"},
      // more than one thread: the capability flags are not consulted
      {"two threads below large", with_threads(options(104857599), 2), "parallel"},
      {"two threads at large", with_threads(options(104857600), 2), "parallel_streaming"},
      {"four threads, tiny, no parallel", without(with_threads(options(1), 4), true, false),
       "parallel"},
      {"two threads, large, schema", with_schema(with_threads(options(200 * kMiB), 2)),
       "parallel_streaming"},
      // one thread behaves as none; 0 is not parallel either
      {"one thread, small", with_threads(options(1), 1), "columnar"},
      {"zero threads, small", with_threads(options(1), 0), "columnar"},
      {"one thread, large", with_threads(options(200 * kMiB), 1), "parallel"},
      // small-file boundary
      {"just small", options(8388607), "columnar"},
      {"just small, no columnar", without(options(8388607), false, true), "stream"},
      {"just small, no parallel", without(options(8388607), true, false), "columnar"},
      {"at 8 MiB", options(8388608), "parallel"},
      {"at 8 MiB, no parallel", without(options(8388608), true, false), "stream"},
      {"at 8 MiB, no columnar", without(options(8388608), false, true), "parallel"},
      {"empty file", options(0), "columnar"},
      // large files: a schema streams, without one line 7 decides
      {"large, empty schema", with_schema(options(200 * kMiB)), "stream"},
      {"at large, empty schema", with_schema(options(104857600)), "stream"},
      {"below large, schema", with_schema(options(104857599)), "parallel"},
      {"small, schema", with_schema(options(1)), "columnar"},
      {"large, no schema", options(200 * kMiB), "parallel"},
      {"large, no schema, no parallel", without(options(200 * kMiB), true, false), "stream"},
      {"largest size, schema", with_schema(options(kMax)), "stream"},
      {"largest size, two threads", with_threads(options(kMax), 2), "parallel_streaming"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(engine_mode_text(resolve_engine(c.options)), c.want);
  }
}

TEST(ParseMemoryText, BytesAndRefusals) {
  // A refusal is expected by its whole message, so rewording one in the parser breaks its cases
  // here.
  struct Case {
    std::string text;
    OrRefusal<uint64_t> want;
  };
  // "0.0001KB" is 0.1 bytes and truncates to 0, while "99999999999TiB" is about 1.1e23 bytes and
  // saturates. "18446744073709551615" rounds up to 2^64 as a double, so it reaches the maximum by
  // saturation, not by an exact read. The sharp s upper-cases to "SS", which matches no unit, yet
  // the refusal quotes it as typed.
  const Case cases[] = {
      // accepted
      {"64MiB", uint64_t{64} * kMiB},
      {"  64 mib  ", uint64_t{64} * kMiB},
      {"\u3000\t64\u00a0Mib\n", uint64_t{64} * kMiB},
      {"1.5GB", uint64_t{1500000000}},
      {"1024", uint64_t{1024}},
      {"KiB", uint64_t{1024}},
      {"MiB", kMiB},
      {"5.", uint64_t{5}},
      {".5MB", uint64_t{500000}},
      {"7b", uint64_t{7}},
      {"2tb", uint64_t{2000000000000}},
      {"1TiB", uint64_t{1099511627776}},
      {"3gib", uint64_t{3221225472}},
      {"k\u0131b", uint64_t{1024}},  // the dotless i upper-cases to I
      {"0.1", uint64_t{0}},          // positive, truncated to no bytes
      {"1.9", uint64_t{1}},
      {"0.0001KB", uint64_t{0}},
      {"99999999999TiB", kMax},  // saturates
      {"18446744073709551615", kMax},
      {"007", uint64_t{7}},
      // empty
      {"", std::string("empty memory string")},
      {" \t\u2003 ", std::string("empty memory string")},
      // a number that does not read
      {".", std::string("invalid memory value: \".\"")},
      {" .MB ", std::string("invalid memory value: \".MB\"")},
      // zero or overflowing
      {"0MB", std::string("memory value must be a positive finite number, got 0")},
      {"0.0", std::string("memory value must be a positive finite number, got 0")},
      {"0", std::string("memory value must be a positive finite number, got 0")},
      {std::string(400, '9'),
       std::string("memory value must be a positive finite number, got inf")},
      {"0." + std::string(400, '0') + "1",
       std::string("memory value must be a positive finite number, got 0")},
      // units
      {"64 XB", std::string("unknown memory unit: \"XB\"")},
      {"1.2.3MB", std::string("unknown memory unit: \".3MB\"")},
      {"abc", std::string("unknown memory unit: \"abc\"")},
      {"1K", std::string("unknown memory unit: \"K\"")},
      {"1 ki", std::string("unknown memory unit: \"ki\"")},
      {"1M", std::string("unknown memory unit: \"M\"")},
      {"-5MB", std::string("unknown memory unit: \"-5MB\"")},
      {"1e3", std::string("unknown memory unit: \"e3\"")},
      {"5 M B", std::string("unknown memory unit: \"M B\"")},
      {"1 \"q\"", std::string("unknown memory unit: \"\\\"q\\\"\"")},
      {"1\u00df", std::string("unknown memory unit: \"\u00df\"")},
  };
  for (const Case& c : cases) {
    // The input serves as its own label, so cases need no separate name.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_memory_text(c.text), c.want);
  }
}

}  // namespace
}  // namespace tarvex_core
