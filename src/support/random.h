// The random source of one run: seeded once in main, a fixed seed in tests.
#pragma once

#include <random>

namespace kv {

using Random = std::mt19937_64;

}  // namespace kv
