#include "columnar/dictionary_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hash_map.h"

namespace tarvex_core {
namespace {

// Texts around the 16 bytes a short key holds, and texts that differ only in a trailing zero
// byte, each a key of its own.
std::vector<std::string> boundary_texts() {
  std::vector<std::string> texts = {"", std::string(1, '\0'), "a", std::string("a\0", 2)};
  for (std::size_t length = 2; length <= 40; ++length) {
    texts.push_back(std::string(length, 'k'));
    texts.push_back(std::string(length - 1, 'k') + 'j');
  }
  return texts;
}

TEST(DictionaryIndex, EveryTextFindsItsOwnKeyAcrossGrowthAndErase) {
  const std::vector<std::string> texts = boundary_texts();
  DictionaryIndex index;
  HashMap<std::string, uint32_t> reference;
  uint64_t bytes = 0;
  for (uint32_t key = 0; key < texts.size(); ++key) {
    EXPECT_EQ(index.try_emplace(texts[key], key), std::make_pair(key, true));
    EXPECT_EQ(index.try_emplace(texts[key], key + 100), std::make_pair(key, false));
    reference.insert(texts[key], key);
    bytes += texts[key].size();
    // Grows at the same points as the module's other maps, so the estimate reads the same.
    EXPECT_EQ(index.capacity(), reference.capacity());
  }
  EXPECT_EQ(index.text_bytes(), bytes);
  // Every other text erased: the rest stay reachable past the holes the erases leave.
  for (std::size_t i = 0; i < texts.size(); i += 2) EXPECT_TRUE(index.erase(texts[i]));
  EXPECT_FALSE(index.erase(texts[0]));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const uint32_t* key = index.find(texts[i]);
    if (i % 2 == 0) {
      EXPECT_EQ(key, nullptr);
    } else {
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(*key, i);
    }
  }
  EXPECT_EQ(index.size(), texts.size() / 2);
  EXPECT_TRUE(index.try_emplace(texts[0], 7).second);
  EXPECT_EQ(*index.find(texts[0]), 7u);
}

}  // namespace
}  // namespace tarvex_core
