/*
 * Finds the user's home directory, from HOME when it is set and not empty, else from the password
 * database entry for the real user ID, and derives the fixed settings paths and the cache
 * directory from a given home. under_home and cache_directory only join and normalise paths;
 * neither touches the file system.
 */
#include "support/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kv {

std::filesystem::path home_directory() {
  std::filesystem::path home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    // 16384 bytes hold the entry's strings; if getpwuid_r fails or finds no entry, home stays
    // empty and the error below is thrown.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) throw HomeDirectoryError("cannot determine your home directory: HOME is not set");
  // absolute() puts the current directory before a relative HOME; lexically_normal drops "." and
  // ".." without following links and keeps a trailing slash, so "/some/where/" comes back as it
  // was.
  return std::filesystem::absolute(home).lexically_normal();
}

// Leaves cache_dir empty; only the settings directory and its three files are set.
SettingsPaths SettingsPaths::under_home(const std::filesystem::path& home) {
  SettingsPaths paths;
  paths.settings_dir = home / ".kestrovane";
  paths.identity_map = paths.settings_dir / "identity_map.json";
  paths.credentials = paths.settings_dir / "credentials.json";
  paths.ai_config = paths.settings_dir / "ai_config.json";
  return paths;
}

std::filesystem::path cache_directory(const std::filesystem::path& home) {
  // Only an absolute XDG_CACHE_HOME counts; a relative or empty value falls back to home/.cache.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg).lexically_normal() / "kestrovane";
  }
  return home / ".cache" / "kestrovane";
}

}  // namespace kv
