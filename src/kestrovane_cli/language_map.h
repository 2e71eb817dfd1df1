// Language of a changed file, inferred from its name.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

// Index into the list of language names; small, so per-author counts can
// live in a fixed array.
using LanguageId = std::uint8_t;

inline constexpr std::size_t kLanguageCount = 30;  // 29 named languages and "Other"

LanguageId infer_language_id(std::string_view path);
std::string_view language_name(LanguageId id);

// The language name for a path as git prints it; "Other" when unknown.
inline std::string_view infer_language(std::string_view path) { return language_name(infer_language_id(path)); }

}  // namespace kv
