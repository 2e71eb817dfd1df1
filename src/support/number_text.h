// Numbers written for people to read.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t value);

}  // namespace kv
