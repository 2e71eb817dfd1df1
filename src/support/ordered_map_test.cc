/*
 * Checks that OrderedMap keeps a key's first position when the key is set again. It also checks
 * that lookups work both by linear search and through the index, including after copying and
 * assignment.
 */
#include "support/ordered_map.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(OrderedMap, KeepsFirstPlace) {
  OrderedMap<int> map;
  map.set("b", 1);
  map.set("a", 2);
  map.set("b", 3);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entries()[0], (std::pair<std::string, int>{"b", 3}));
  EXPECT_EQ(*map.find("a"), 2);
  EXPECT_FALSE(map.contains("c"));
}

TEST(OrderedMap, ManyKeysAndTheirCopiesAreAllFound) {
  for (const int size : {3, 100}) {  // searched in order, and through an index
    OrderedMap<int> map;
    // Keys are set in descending order, so the first entry being the highest shows the order of
    // setting rather than sorted order.
    for (int i = size - 1; i >= 0; --i) map.set("k" + std::to_string(i), i);
    map.set("k1", -1);
    OrderedMap<int> assigned;
    assigned = map;
    const OrderedMap<int> copied = map;
    const OrderedMap<int>* const maps[] = {&map, &assigned, &copied};
    for (const OrderedMap<int>* m : maps) {
      ASSERT_EQ(m->size(), static_cast<std::size_t>(size)) << size;
      EXPECT_EQ(m->entries().front().first, "k" + std::to_string(size - 1));
      EXPECT_EQ(*m->find("k1"), -1);
      EXPECT_EQ(*m->find("k0"), 0);
      EXPECT_FALSE(m->contains("k" + std::to_string(size)));
    }
  }
}

}  // namespace
}  // namespace kv
