#include "support/text_decode.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(TextDecode, Placeholder) { EXPECT_TRUE(is_valid_utf8("abc")); }

}  // namespace
}  // namespace kv
