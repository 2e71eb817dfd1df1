// The program's version, set by the build from the CMake project version.
#pragma once

#include <string_view>

namespace kv {

// "X.Y.Z": the version alone, as in the User-Agent "kestrovane/X.Y.Z".
extern const std::string_view VERSION;
// "X.Y.Z (abc1234)" when built from a git checkout, with its short commit;
// otherwise "X.Y.Z". What `kestrovane --version` shows after the name.
extern const std::string_view VERSION_TEXT;

}  // namespace kv
