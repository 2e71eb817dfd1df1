// The user's home directory and the settings paths under it.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace kv {

class HomeDirectoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $HOME when it is set and not empty, else the password database's entry for
// the current user, made absolute.
std::filesystem::path home_directory();

// The settings directory and its three files, and the cache directory,
// fixed once at start.
struct SettingsPaths {
  std::filesystem::path settings_dir;
  std::filesystem::path identity_map;
  std::filesystem::path credentials;
  std::filesystem::path ai_config;
  // Where what git printed is kept between runs; empty: nowhere.
  std::filesystem::path cache_dir;

  static SettingsPaths under_home(const std::filesystem::path& home);
};

// $XDG_CACHE_HOME/kestrovane when XDG_CACHE_HOME is an absolute path (as the
// XDG base directory rules ask), else ~/.cache/kestrovane.
std::filesystem::path cache_directory(const std::filesystem::path& home);

}  // namespace kv
