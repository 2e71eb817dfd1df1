/*
 * Maps a path to a language id. First the whole final path component is looked up in a small table
 * of file names, then the text from its last dot is looked up in a table of suffixes, and anything
 * unmatched is Other. Both tables are sorted and checked at compile time. A lookup lower-cases its
 * text into a fixed stack buffer and then does a binary search, so nothing is allocated. Ids are
 * positions in kNames, which every id_of call resolves against.
 */
#include "kestrovane_cli/language_map.h"

#include <string.h>  // memrchr

#include <algorithm>
#include <array>
#include <iterator>

namespace kv {
namespace {

// A name's position is its LanguageId, so inserting a name shifts every later id. More names than
// kLanguageCount will not compile.
constexpr std::array<std::string_view, kLanguageCount> kNames = {
    "Python", "JavaScript", "TypeScript", "Go",          "Rust",  "Java",     "Kotlin",     "Ruby",   "PHP",  "C",
    "C++",    "C#",         "Swift",      "Objective-C", "Scala", "Shell",    "PowerShell", "SQL",    "HTML", "CSS",
    "Vue",    "Svelte",     "YAML",       "JSON",        "TOML",  "Markdown", "Terraform",  "Docker", "Make", "Other",
};

// consteval makes an unknown name throw during constant evaluation, so a misspelled table entry
// fails the build.
consteval LanguageId id_of(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<LanguageId>(i);
  }
  throw "unknown language";
}

// The result of every failed lookup and of any out-of-range id.
constexpr LanguageId kOther = id_of("Other");

struct Mapping {
  std::string_view key;
  LanguageId language;
};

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
// Fails the build when a suffix is added or dropped without changing this count.
static_assert(std::size(kExtensionToLanguage) == 45);

constexpr unsigned char lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Lower-cases `text` into `out` the way Unicode lower-casing would for
// anything that can end up as a table key: ASCII letters, and the Kelvin
// sign, whose lower case is "k". Returns the length, or 0 when the result
// cannot be a key (longer than `limit`, or other non-ASCII characters).
template <std::size_t N>
std::size_t lower_for_lookup(std::string_view text, char (&out)[N], std::size_t limit) {
  // Empty text also returns 0, which find treats as no match.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The check comes before each write, so at most `limit` characters land in `out`. For example,
    // ".verylongsuffix" reaches the suffix limit of 11 and returns 0.
    if (n == limit) return 0;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[n++] = static_cast<char>(lower_ascii(c));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out[n++] = 'k';
      i += 2;
    } else {
      // Any other non-ASCII byte cannot lower-case into a key, so the lookup stops here.
      return 0;
    }
  }
  return n;
}

// Mappings sorted by key at compile time, searched by halves.
template <std::size_t N>
class Table {
 public:
  // Sorting lets find use lower_bound. The loop rejects empty keys, keys longer than find's
  // buffer, and repeated keys, each as a compile-time error.
  consteval explicit Table(const Mapping (&mappings)[N]) {
    std::copy(std::begin(mappings), std::end(mappings), entries_.begin());
    std::sort(entries_.begin(), entries_.end(), [](const Mapping& a, const Mapping& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < N; ++i) {
      if (entries_[i].key.empty() || entries_[i].key.size() > kLongestKey) throw "key length out of range";
      if (i > 0 && entries_[i - 1].key == entries_[i].key) throw "key twice";
      // longest_ bounds the lowering in find: 10 for the file-name table and 11 for the suffixes.
      longest_ = std::max(longest_, entries_[i].key.size());
    }
  }

  LanguageId find(std::string_view text) const {
    // Needs no terminator, because the lowered text is used only as a sized view of n ≤ longest_ ≤
    // kLongestKey characters.
    char lowered[kLongestKey];
    const std::size_t n = lower_for_lookup(text, lowered, longest_);
    if (n == 0) return kOther;
    const std::string_view key(lowered, n);
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Mapping& entry, std::string_view key) { return entry.key < key; });
    // lower_bound gives the first key not less than the lowered text; only an exact match counts.
    return it != entries_.end() && it->key == key ? it->language : kOther;
  }

 private:
  static constexpr std::size_t kLongestKey = 11;  // ".dockerfile"
  std::array<Mapping, N> entries_{};
  std::size_t longest_ = 0;
};

constexpr Table kBasenames(kBasenameToLanguage);
constexpr Table kExtensions(kExtensionToLanguage);

}  // namespace

LanguageId infer_language_id(std::string_view path) {
  const char* const begin = path.data();
  const char* const end = begin + path.size();
  // An empty path skips the search. The name is what follows the last '/', or the whole path when
  // there is none.
  const void* const slash = path.empty() ? nullptr : ::memrchr(begin, '/', path.size());
  const char* const name = slash == nullptr ? begin : static_cast<const char*>(slash) + 1;
  // File names win over suffixes: "Dockerfile" matches here, while "app.Dockerfile" falls through
  // to the suffix ".dockerfile".
  if (const LanguageId by_name = kBasenames.find(std::string_view(name, end)); by_name != kOther) return by_name;
  const void* const dot = name == end ? nullptr : ::memrchr(name, '.', static_cast<std::size_t>(end - name));
  // No dot, or a dot only at the start of the name as in ".bashrc", means no suffix. Only the last
  // dot counts, so "x.tar.gz" is looked up as ".gz".
  if (dot == nullptr || dot == name) return kOther;
  // The suffix keeps its dot, as the table's keys do.
  return kExtensions.find(std::string_view(static_cast<const char*>(dot), end));
}

// An id past the table, which a uint8_t can hold, falls back to "Other".
std::string_view language_name(LanguageId id) { return id < kNames.size() ? kNames[id] : kNames[kOther]; }

}  // namespace kv
