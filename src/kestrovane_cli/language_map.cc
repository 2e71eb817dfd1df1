#include "kestrovane_cli/language_map.h"

#include <string.h>  // memrchr

#include <algorithm>
#include <array>
#include <bit>

namespace kv {
namespace {

constexpr std::array<std::string_view, kLanguageCount> kNames = {
    "Python", "JavaScript", "TypeScript", "Go",          "Rust",  "Java",     "Kotlin",     "Ruby",   "PHP",  "C",
    "C++",    "C#",         "Swift",      "Objective-C", "Scala", "Shell",    "PowerShell", "SQL",    "HTML", "CSS",
    "Vue",    "Svelte",     "YAML",       "JSON",        "TOML",  "Markdown", "Terraform",  "Docker", "Make", "Other",
};

consteval LanguageId id_of(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<LanguageId>(i);
  }
  throw "unknown language";
}

constexpr LanguageId kOther = id_of("Other");

struct Mapping {
  std::string_view key;
  LanguageId language;
};

static_assert(std::endian::native == std::endian::little);

// _BASENAME_TO_LANGUAGE: lower-cased file names, consulted first.
constexpr Mapping kBasenameToLanguage[] = {
    {"dockerfile", id_of("Docker")},
    {"makefile", id_of("Make")},
    {"pipfile", id_of("TOML")},
};

// _EXTENSION_TO_LANGUAGE: lower-cased suffixes.
constexpr Mapping kExtensionToLanguage[] = {
    {".py", id_of("Python")},
    {".pyi", id_of("Python")},
    {".js", id_of("JavaScript")},
    {".jsx", id_of("JavaScript")},
    {".mjs", id_of("JavaScript")},
    {".cjs", id_of("JavaScript")},
    {".ts", id_of("TypeScript")},
    {".tsx", id_of("TypeScript")},
    {".go", id_of("Go")},
    {".rs", id_of("Rust")},
    {".java", id_of("Java")},
    {".kt", id_of("Kotlin")},
    {".kts", id_of("Kotlin")},
    {".rb", id_of("Ruby")},
    {".php", id_of("PHP")},
    {".c", id_of("C")},
    {".h", id_of("C")},
    {".cc", id_of("C++")},
    {".cpp", id_of("C++")},
    {".cxx", id_of("C++")},
    {".hpp", id_of("C++")},
    {".cs", id_of("C#")},
    {".swift", id_of("Swift")},
    {".m", id_of("Objective-C")},
    {".scala", id_of("Scala")},
    {".sh", id_of("Shell")},
    {".bash", id_of("Shell")},
    {".zsh", id_of("Shell")},
    {".ps1", id_of("PowerShell")},
    {".sql", id_of("SQL")},
    {".html", id_of("HTML")},
    {".htm", id_of("HTML")},
    {".css", id_of("CSS")},
    {".scss", id_of("CSS")},
    {".sass", id_of("CSS")},
    {".less", id_of("CSS")},
    {".vue", id_of("Vue")},
    {".svelte", id_of("Svelte")},
    {".yaml", id_of("YAML")},
    {".yml", id_of("YAML")},
    {".json", id_of("JSON")},
    {".toml", id_of("TOML")},
    {".md", id_of("Markdown")},
    {".tf", id_of("Terraform")},
    {".dockerfile", id_of("Docker")},
};
static_assert(std::size(kExtensionToLanguage) == 45);

constexpr unsigned char lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Lower-cases `text` into `out` the way Unicode lower-casing would for
// anything that can end up as a table key: ASCII letters, and the Kelvin
// sign, whose lower case is "k". Returns the length, or 0 when the result
// cannot be a key (longer than `limit`, or other non-ASCII characters).
template <std::size_t N>
std::size_t lower_for_lookup(std::string_view text, char (&out)[N], std::size_t limit) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (n == limit) return 0;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[n++] = static_cast<char>(lower_ascii(c));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out[n++] = 'k';
      i += 2;
    } else {
      return 0;
    }
  }
  return n;
}

// A key of up to eight bytes as one word, for cheap comparisons.
constexpr std::uint64_t pack(std::string_view key) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < key.size(); ++i) word |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * i);
  return word;
}

// An open-addressing table of the keys of up to eight bytes; longer keys are
// kept aside and compared one by one. Built at compile time.
template <std::size_t N>
class Table {
 public:
  consteval explicit Table(const Mapping (&mappings)[N]) {
    for (const auto& mapping : mappings) {
      if (mapping.key.empty() || mapping.key.size() > kLongestKey) throw "key length out of range";
      if (static_cast<unsigned char>(mapping.key.front()) >= first_chars_.size()) throw "key is not ASCII";
      first_chars_[static_cast<unsigned char>(mapping.key.front())] = true;
      longest_ = std::max(longest_, mapping.key.size());
      if (mapping.key.size() > 8) {
        if (long_count_ == kLongKeys) throw "too many long keys";
        long_[long_count_++] = mapping;
        continue;
      }
      std::size_t slot = slot_of(pack(mapping.key));
      while (slots_[slot].key != 0) slot = (slot + 1) % kSlots;
      slots_[slot] = {pack(mapping.key), mapping.language};
    }
    for (const auto& mapping : mappings) {
      if (mapping.key.size() <= 8 && find_short(pack(mapping.key)) != mapping.language) throw "key not found";
    }
  }

  LanguageId find(std::string_view text) const {
    // Most names fail on the first character already.
    if (text.empty()) return kOther;
    const auto first = static_cast<unsigned char>(text.front());
    if (!first_chars_[first < 0x80 ? lower_ascii(first) : 'k']) return kOther;
    // Most keys are short ASCII text: lower-case it straight into a word.
    if (text.size() <= 8) {
      std::uint64_t word = 0;
      std::size_t i = 0;
      for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) break;
        word |= std::uint64_t{lower_ascii(c)} << (8 * i);
      }
      if (i == text.size()) return find_short(word);
    }
    char lowered[kLongestKey];
    const std::size_t n = lower_for_lookup(text, lowered, longest_);
    if (n == 0) return kOther;
    const std::string_view key(lowered, n);
    if (n <= 8) return find_short(pack(key));
    for (std::size_t i = 0; i < long_count_; ++i) {
      if (long_[i].key == key) return long_[i].language;
    }
    return kOther;
  }

 private:
  static constexpr std::size_t kSlots = 128;  // a power of two, well above N
  static constexpr std::size_t kLongKeys = 2;
  static constexpr std::size_t kLongestKey = 11;  // ".dockerfile"
  static_assert(N * 2 <= kSlots);
  struct Slot {
    std::uint64_t key = 0;  // 0: empty; no key is empty
    LanguageId language = 0;
  };
  static constexpr std::size_t slot_of(std::uint64_t word) { return (word * 0x9E3779B97F4A7C15ULL) >> 57; }

  // The language of a packed key of up to eight bytes.
  constexpr LanguageId find_short(std::uint64_t word) const {
    for (std::size_t slot = slot_of(word); slots_[slot].key != 0; slot = (slot + 1) % kSlots) {
      if (slots_[slot].key == word) return slots_[slot].language;
    }
    return kOther;
  }

  std::array<Slot, kSlots> slots_{};
  std::array<Mapping, kLongKeys> long_{};
  std::size_t long_count_ = 0;
  std::size_t longest_ = 0;
  std::array<bool, 128> first_chars_{};  // first characters of the keys; 'k' stands for the Kelvin sign too
};

constexpr Table kBasenames(kBasenameToLanguage);
constexpr Table kExtensions(kExtensionToLanguage);

}  // namespace

LanguageId infer_language_id(std::string_view path) {
  const char* const begin = path.data();
  const char* const end = begin + path.size();
  const void* const slash = path.empty() ? nullptr : ::memrchr(begin, '/', path.size());
  const char* const name = slash == nullptr ? begin : static_cast<const char*>(slash) + 1;
  if (const LanguageId by_name = kBasenames.find(std::string_view(name, end)); by_name != kOther) return by_name;
  const void* const dot = name == end ? nullptr : ::memrchr(name, '.', static_cast<std::size_t>(end - name));
  if (dot == nullptr || dot == name) return kOther;
  return kExtensions.find(std::string_view(static_cast<const char*>(dot), end));
}

std::string_view language_name(LanguageId id) { return id < kNames.size() ? kNames[id] : kNames[kOther]; }

}  // namespace kv
