/*
 * Checks infer_language on paths as git may print them: file-name matches, case-folded suffixes,
 * the Kelvin sign, and inputs that fall back to Other.
 */
#include "kestrovane_cli/language_map.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct LanguageCase {
  const char* path;
  const char* language;
};

TEST(LanguageMap, FileNamesThenSuffixes) {
  // Renames and quoting are not parsed. "a.py => b.py" ends in ".py", while the braced and quoted
  // forms end in "}" or a quote, which no key has. "a.d/x" and "dir/" have names without a dot.
  const LanguageCase cases[] = {
      {"Dockerfile", "Docker"},
      {"app.Dockerfile", "Docker"},
      {".dockerfile", "Other"},
      {"src/Makefile", "Make"},
      {"Makefile.am", "Other"},
      {"Pipfile", "TOML"},
      {"README.MD", "Markdown"},
      {"foo.", "Other"},
      {"a.py => b.py", "Python"},
      {"src/{a.py => b.py}", "Other"},
      {"\"sp ace\\t.py\"", "Other"},
      {"x.h", "C"},
      {"x.m", "Objective-C"},
      {"x.less", "CSS"},
      {"README", "Other"},
      {"LICENSE", "Other"},
      {"a/b/.bashrc", "Other"},
      {"a.d/x", "Other"},
      {"x.PYI", "Python"},
      {"x.cjs", "JavaScript"},
      {"x.tsx", "TypeScript"},
      {"x.kts", "Kotlin"},
      {"x.cxx", "C++"},
      {"x.cs", "C#"},
      {"x.ps1", "PowerShell"},
      {"x.htm", "HTML"},
      {"x.svelte", "Svelte"},
      {"x.yml", "YAML"},
      {"x.tf", "Terraform"},
      {"x.tar.gz", "Other"},
      {"x.\xE2\x84\xAAt", "Kotlin"},
      {"Ma\xE2\x84\xAA"
       "efile",
       "Make"},
      {"x.p\xC3\xBF", "Other"},
      {"", "Other"},
      {"dir/", "Other"},
      {"x.verylongsuffix", "Other"},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_language(c.path), c.language) << c.path;
}

}  // namespace
}  // namespace kv
