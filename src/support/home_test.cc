/*
 * Checks the order in which home_directory looks for the home directory and the paths that
 * under_home builds. HomeVariable saves HOME when it is built and restores it, or unsets it, when
 * it is destroyed, so the test's changes to HOME do not outlast the test.
 */
#include "support/home.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace kv {
namespace {

class HomeVariable {
 public:
  HomeVariable() {
    if (const char* value = std::getenv("HOME")) saved_ = value;
  }
  // An unset HOME comes back unset, not as an empty value, so the environment ends exactly as it
  // was found.
  ~HomeVariable() { saved_ ? ::setenv("HOME", saved_->c_str(), 1) : ::unsetenv("HOME"); }

 private:
  std::optional<std::string> saved_;
};

TEST(Home, TakesHomeThenThePasswordDatabase) {
  HomeVariable restore;
  ::setenv("HOME", "/some/where/", 1);
  // The trailing slash survives normalisation.
  EXPECT_EQ(home_directory(), "/some/where/");
  EXPECT_EQ(SettingsPaths::under_home(home_directory()).ai_config, "/some/where/.kestrovane/ai_config.json");
  // Read before HOME is unset; an unset HOME and an empty one must both fall back to this same
  // entry.
  const std::filesystem::path from_passwd = ::getpwuid(::getuid())->pw_dir;
  ::unsetenv("HOME");
  EXPECT_EQ(home_directory(), from_passwd);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_directory(), from_passwd);
}

TEST(Home, SettingsPathsAreFixedUnderTheHome) {
  const auto paths = SettingsPaths::under_home("/home/dev");
  EXPECT_EQ(paths.settings_dir, "/home/dev/.kestrovane");
  EXPECT_EQ(paths.credentials, "/home/dev/.kestrovane/credentials.json");
  EXPECT_EQ(paths.identity_map, "/home/dev/.kestrovane/identity_map.json");
}

}  // namespace
}  // namespace kv
