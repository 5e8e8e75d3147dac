/*
 * Exercises the hash map, the hash set and the hash and equality functors beneath them, from the
 * bytes of a key up to whole tables. The functor tests come first, because a lookup by view can
 * find a stored string only if both forms hash alike and compare equal. The map tests then cover
 * lookup, growth, erasure, moving and iteration order, using a standard map as the model where the
 * expected state is too large to write out. Each test builds its own tables and shares nothing
 * with the others.
 */
#include "hash_map.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace tarvex_core {
namespace {

TEST(FixedHash, SameBytesSameHashInEveryForm) {
  const std::string owned = "column_name";
  FixedHash hash;
  EXPECT_EQ(hash(owned), hash(std::string_view("column_name")));
  EXPECT_EQ(hash(owned), hash("column_name"));
  EXPECT_NE(hash(std::string_view("a")), hash(std::string_view("b")));
  // The explicit length of 1 keeps the NUL byte in the view; built from the pointer alone, the
  // view would stop before it.
  EXPECT_NE(hash(std::string_view("")), hash(std::string_view(std::string_view("\0", 1))));
}

// The hash reads exactly the bytes it is given (heap blocks of the exact size make any read past
// the end visible to the address sanitizer), and every byte at every length counts.
TEST(FixedHash, EveryLengthAndByteCounts) {
  std::set<uint64_t> seen;
  for (std::size_t len = 0; len <= 130; ++len) {
    auto bytes = std::make_unique<char[]>(len + 1);
    for (std::size_t i = 0; i < len; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const uint64_t whole = internal::hash_bytes(bytes.get(), len);
    EXPECT_TRUE(seen.insert(whole).second) << "length " << len;
    for (std::size_t i = 0; i < len; ++i) {
      // Flipping the lowest bit turns 'a' (0x61) into 0x60, and the second flip restores it, so
      // exactly one byte differs from the original at each check.
      bytes[i] ^= 1;
      EXPECT_NE(internal::hash_bytes(bytes.get(), len), whole) << "length " << len << " byte " << i;
      bytes[i] ^= 1;
    }
  }
}

// Texts are equal exactly when their bytes are: every length, a difference at every position.
TEST(FixedEqual, ComparesEveryByte) {
  FixedEqual equal;
  for (std::size_t len = 0; len <= 40; ++len) {
    std::string a(len, 'q');
    const std::string b = a;
    EXPECT_TRUE(equal(a, std::string_view(b))) << len;
    // Here the texts agree over the whole common length, so only a comparison of the sizes can
    // tell them apart.
    EXPECT_FALSE(equal(a, a + "q")) << len;
    for (std::size_t i = 0; i < len; ++i) {
      a[i] = 'r';
      EXPECT_FALSE(equal(std::string_view(a), b)) << len << " at " << i;
      a[i] = 'q';
    }
  }
}

TEST(HashMap, StringKeysFoundByViewWithoutBuildingOne) {
  HashMap<std::string, int> map;
  EXPECT_EQ(map.capacity(), 0u);
  EXPECT_EQ(map.find(std::string_view("x")), nullptr);
  auto [value, inserted] = map.try_emplace(std::string_view("alpha"), 1);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(*value, 1);
  // A refused emplace must also leave the stored 1 alone, which the lookup of "alpha" below
  // confirms.
  EXPECT_FALSE(map.try_emplace(std::string_view("alpha"), 2).second);
  EXPECT_TRUE(map.insert("beta", 2));
  map["gamma"] = 3;
  map.insert_or_assign(std::string_view("beta"), 20);

  // The fatal assertion ends the test on a null result, before the next line dereferences it.
  ASSERT_NE(map.find(std::string_view("alpha")), nullptr);
  EXPECT_EQ(*map.find(std::string_view("alpha")), 1);
  EXPECT_EQ(*map.find("beta"), 20);
  EXPECT_EQ(*map.find(std::string("gamma")), 3);
  EXPECT_TRUE(map.contains(std::string_view("gamma")));
  EXPECT_FALSE(map.contains(std::string_view("alph")));
  EXPECT_EQ(map.size(), 3u);
}

// capacity() is what the table holds before growing: seven eighths of its power-of-two slots.
TEST(HashMap, CapacityIsEntriesBeforeGrowth) {
  HashMap<uint64_t, uint64_t> map;
  std::vector<std::size_t> capacities;
  for (uint64_t i = 0; i < 30; ++i) {
    const std::size_t before = map.capacity();
    map.insert(i, i);
    if (map.capacity() != before) capacities.push_back(map.capacity());
    EXPECT_LE(map.size(), map.capacity());
  }
  // The slots double through 8, 16, 32 and 64, and 64 * 7 / 8 = 56. The steps come at the 1st,
  // 8th, 15th and 29th insert, so 30 entries are just enough to see the fourth.
  EXPECT_EQ(capacities, (std::vector<std::size_t>{7, 14, 28, 56}));
  EXPECT_EQ(map.slot_count(), 64u);

  HashMap<std::string, int> reserved(100);
  EXPECT_GE(reserved.capacity(), 100u);
  const std::size_t capacity = reserved.capacity();
  for (int i = 0; i < 100; ++i) reserved.insert(std::to_string(i), i);
  // An unchanged capacity shows that the reserved table took all 100 entries without growing.
  EXPECT_EQ(reserved.capacity(), capacity);
}

// Inserts and erases against a reference map: backward-shift deletion keeps every probe chain
// whole, across wrap-around at the end of the slot array too.
TEST(HashMap, EraseKeepsEveryOtherEntryReachable) {
  HashMap<std::string, int> map;
  std::unordered_map<std::string, int> reference;
  // The fixed seed makes each run replay the same sequence, so a failure can be reproduced.
  uint64_t state = 12345;
  for (int step = 0; step < 20000; ++step) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of this kind of generator repeat with short periods, so the key comes from the
    // high bits. With 500 keys over 20000 steps, each key is hit about 40 times on average, mixing
    // duplicates, erases of absent keys and reinsertions.
    const std::string key = "k" + std::to_string((state >> 33) % 500);
    if ((state >> 20) % 3 == 0) {
      EXPECT_EQ(map.erase(std::string_view(key)), reference.erase(key) == 1);
    } else {
      // Neither map overwrites on a duplicate, so the step number kept as the value shows which
      // insert won.
      EXPECT_EQ(map.insert(key, step), reference.emplace(key, step).second);
    }
  }
  EXPECT_EQ(map.size(), reference.size());
  for (const auto& [key, value] : reference) {
    const int* found = map.find(std::string_view(key));
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value);
  }
  std::size_t visited = 0;
  for (const auto& [key, value] : map) {
    // at() throws for a key the reference lacks, and the count afterwards exposes skipped or
    // repeated entries.
    EXPECT_EQ(reference.at(key), value);
    ++visited;
  }
  EXPECT_EQ(visited, reference.size());
}

TEST(HashMap, MovesOwnershipAndIteratesInTheSameOrderEveryTime) {
  auto build = [] {
    HashMap<std::string, int> map;
    for (int i = 0; i < 50; ++i) map.insert("name" + std::to_string(i), i);
    return map;
  };
  HashMap<std::string, int> first = build();
  HashMap<std::string, int> moved = std::move(first);
  EXPECT_EQ(first.size(), 0u);  // NOLINT: a moved-from map is empty
  EXPECT_EQ(first.find(std::string_view("name1")), nullptr);
  HashMap<std::string, int> second = build();
  std::vector<std::string> order_a;
  std::vector<std::string> order_b;
  for (const auto& entry : moved) order_a.push_back(entry.first);
  for (const auto& entry : second) order_b.push_back(entry.first);
  // Equal insertion sequences must give equal orders, which a hash seeded differently for each
  // table would break.
  EXPECT_EQ(order_a, order_b);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  // The second map had the same inserts and was not cleared, so its capacity shows what the
  // cleared one must have kept.
  EXPECT_EQ(moved.capacity(), second.capacity());
}

TEST(HashSet, InsertsOnceAndFindsByView) {
  HashSet<std::string> set;
  EXPECT_TRUE(set.insert(std::string_view("a")));
  EXPECT_FALSE(set.insert(std::string("a")));
  EXPECT_TRUE(set.insert(std::string_view("")));
  EXPECT_TRUE(set.contains(std::string_view("")));
  ASSERT_NE(set.find(std::string_view("a")), nullptr);
  EXPECT_EQ(*set.find(std::string_view("a")), "a");
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.capacity(), 7u);
  EXPECT_TRUE(set.erase(std::string_view("a")));
  EXPECT_FALSE(set.contains(std::string_view("a")));
  std::vector<std::string> left(set.begin(), set.end());
  EXPECT_EQ(left, std::vector<std::string>{""});
}

}  // namespace
}  // namespace tarvex_core
