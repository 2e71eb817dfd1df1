/*
 * Fills a BlockList with 100000 texts long enough to live on the heap, and checks that each keeps
 * its address as blocks are added and through a move, and that assigning an empty list frees them.
 */
#include "support/block_list.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(BlockList, KeepsEveryRecordInPlaceAcrossBlocks) {
  BlockList<std::string> list;
  std::vector<const std::string*> places;
  for (int i = 0; i < 100000; ++i) {
    std::string& text = list.emplace_back();
    text = "record " + std::to_string(i) + " of a text too long to be kept inline";
    places.push_back(&text);
  }
  ASSERT_EQ(list.size(), 100000u);
  // A stride of 997 samples records spread over many blocks.
  for (int i = 0; i < 100000; i += 997) {
    EXPECT_EQ(&list[i], places[i]) << i;
    EXPECT_EQ(list[i], "record " + std::to_string(i) + " of a text too long to be kept inline") << i;
  }
  EXPECT_EQ(list.back(), "record 99999 of a text too long to be kept inline");
  BlockList<std::string> moved = std::move(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(&moved[5], places[5]);
  moved = {};  // the texts are freed too, as the sanitizer build checks
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace kv
