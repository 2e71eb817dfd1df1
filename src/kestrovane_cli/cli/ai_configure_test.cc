// `kestrovane ai configure`, run in-process.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrovane_cli/ai_config.h"
#include "testing/command_test.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Shared helpers for the `ai configure` tests below, built on CommandTest's settings_dir() and
// in-process kestrovane() runs.
class AiConfigureTest : public CommandTest {
 protected:
  // Where the command is expected to save: ai_config.json directly inside settings_dir().
  std::filesystem::path config() const { return settings_dir() / "ai_config.json"; }
  // The whole stdout of a successful save: "Saved ", the config path, an em dash, the message and
  // a newline. Tests compare against it exactly, so the printed path must equal config().string()
  // byte for byte.
  std::string saved_line(const std::string& rest) const {
    return "Saved " + config().string() + " \u2014 " + rest + "\n";
  }
};

// With neither option the command only loads and prints the mode. A missing file reads as platform
// mode, and not even the settings directory is created, so a bare query leaves nothing behind.
TEST_F(AiConfigureTest, ShowsPlatformWithoutCreatingAnything) {
  const auto result = kestrovane({"ai", "configure"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Current mode: platform\n");
  EXPECT_FALSE(std::filesystem::exists(settings_dir()));
}

// The file is two-space-indented JSON with no trailing newline, readable by its owner alone (file
// 0600, directory 0700). A later query prints only the mode. Switching to platform keeps the
// byok_api_key field but sets it to null, so the old key leaves the file.
TEST_F(AiConfigureTest, SavesOwnKeyAndNeverShowsIt) {
  const std::string key = "sk-test-DO-NOT-PRINT";
  auto result = kestrovane({"ai", "configure", "--byok-key", key});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, saved_line("AI-assisted checks will use your own OpenAI key."));
  EXPECT_EQ(read_file_text(config()), "{\n  \"mode\": \"byok\",\n  \"byok_api_key\": \"" + key + "\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  // Only the permission bits are compared; type bits in st_mode are masked off.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(settings_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  result = kestrovane({"ai", "configure"});
  EXPECT_EQ(result.out, "Current mode: byok\n");
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(key)));

  result = kestrovane({"ai", "configure", "--platform"});
  EXPECT_EQ(result.out, saved_line("AI-assisted checks will use kestrovane's platform key."));
  EXPECT_EQ(read_file_text(config()), "{\n  \"mode\": \"platform\",\n  \"byok_api_key\": null\n}");
}

// Only an empty value counts as no key. Blanks are not trimmed, so "  " is stored as given, in
// byok mode.
TEST_F(AiConfigureTest, KeyOfBlanksIsSavedUnchanged) {
  EXPECT_EQ(kestrovane({"ai", "configure", "--byok-key", "  "}).status, 0);
  EXPECT_EQ(read_file_text(config()), "{\n  \"mode\": \"byok\",\n  \"byok_api_key\": \"  \"\n}");
}

// An empty value leaves has_key false. The first run therefore falls through to the query and
// writes nothing. The second, with --platform, does not hit the both-options error and saves
// platform mode.
TEST_F(AiConfigureTest, EmptyKeyCountsAsNoKey) {
  auto result = kestrovane({"ai", "configure", "--byok-key", ""});
  EXPECT_EQ(result.out, "Current mode: platform\n");
  EXPECT_FALSE(std::filesystem::exists(config()));
  result = kestrovane({"ai", "configure", "--byok-key=", "--platform"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, saved_line("AI-assisted checks will use kestrovane's platform key."));
}

// The conflict check runs before any read or save, so the earlier byok file stays byte for byte. A
// CommandError gives status 1 and one "Error: " line on stderr.
TEST_F(AiConfigureTest, KeyAndPlatformTogetherFailAndLeaveTheFile) {
  kestrovane({"ai", "configure", "--byok-key", "sk-old"});
  const std::string before = read_file_text(config());
  const auto result = kestrovane({"ai", "configure", "--byok-key", "sk-new", "--platform"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Pass either --byok-key or --platform, not both.\n");
  EXPECT_EQ(read_file_text(config()), before);
}

// A missing value is rejected by the option parser before run_ai_configure. That gives status 2
// and a usage line, unlike the status 1 of a CommandError.
TEST_F(AiConfigureTest, KeyOptionWithoutValueIsAUsageError) {
  const auto result = kestrovane({"ai", "configure", "--byok-key"});
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("Usage: kestrovane ai configure"));
  EXPECT_THAT(result.err, HasSubstr("Error: Option --byok-key requires a value."));
}

// Given twice, the option's bound string ends with the last value, and only that one is saved.
TEST_F(AiConfigureTest, KeyGivenTwiceKeepsTheLast) {
  EXPECT_EQ(kestrovane({"ai", "configure", "--byok-key", "sk-first", "--byok-key=sk-last"}).status, 0);
  EXPECT_EQ(read_file_text(config()), "{\n  \"mode\": \"byok\",\n  \"byok_api_key\": \"sk-last\"\n}");
}

// Byte 0xFF cannot occur in UTF-8. The check comes before save_ai_config, so not even the settings
// directory appears.
TEST_F(AiConfigureTest, KeyThatIsNotUtf8IsRefusedRatherThanAltered) {
  const auto result = kestrovane({"ai", "configure", "--byok-key", "sk-\xFF-hidden"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: The key given with --byok-key is not valid UTF-8 text; nothing was saved.\n");
  EXPECT_FALSE(std::filesystem::exists(settings_dir()));
}

// Only the first line of stdin is used. Its \n or \r\n ending is dropped and surrounding blanks
// are kept. An empty first line, a tab (below 0x20), more than 1024 bytes or invalid UTF-8 are
// refused before anything is written.
TEST_F(AiConfigureTest, DashReadsTheKeyFromTheFirstLineOfStandardInput) {
  // One byte past kMostKeyBytes. The 1024-byte case ending in \r\n is accepted, so the limit is
  // inclusive and the \r does not count toward it.
  const std::string kTooLong(1025, 'k');
  struct Case {
    std::string input;
    std::optional<std::string> saved;  // nothing: refused, nothing saved
    std::string error;
  };
  const Case cases[] = {
      {"sk-piped-SECRET\n", "sk-piped-SECRET", ""},
      {"sk-piped-SECRET\r\n", "sk-piped-SECRET", ""},
      {"sk-piped-SECRET", "sk-piped-SECRET", ""},
      // `pass show` prints the secret first, then whatever else the entry holds.
      {"sk-piped-SECRET\nlogin: dev@example.org\n", "sk-piped-SECRET", ""},
      {" sk-piped-SECRET \n", " sk-piped-SECRET ", ""},
      {std::string(1024, 'k') + "\r\n", std::string(1024, 'k'), ""},
      {"", std::nullopt, "--byok-key -: standard input ended before a key; nothing was saved."},
      {"\nsk-piped-SECRET\n", std::nullopt,
       "--byok-key -: the first line of standard input is empty; nothing was saved."},
      {"\r\n", std::nullopt, "--byok-key -: the first line of standard input is empty; nothing was saved."},
      {"sk-piped\tSECRET\n", std::nullopt,
       "--byok-key -: the key read from standard input holds a control character; nothing was saved."},
      {kTooLong + "\n", std::nullopt,
       "--byok-key -: the first line of standard input is longer than 1024 bytes, too long for a key; nothing was "
       "saved."},
      {"sk-\xFF-SECRET\n", std::nullopt, "The key given with --byok-key is not valid UTF-8 text; nothing was saved."},
  };
  // Each case starts without a settings directory, so a refused case can be proved by config() not
  // existing.
  for (const auto& c : cases) {
    std::filesystem::remove_all(settings_dir());
    const auto result = kestrovane({"ai", "configure", "--byok-key", "-"}, {.stdin_text = c.input});
    // Failure label, cut to 40 characters so the long 'k' inputs do not flood the log.
    // PrintToString shows control bytes escaped.
    const std::string shown = ::testing::PrintToString(c.input.substr(0, 40));
    // The markers "SECRET" and "kkkk" sit inside the keys of the inputs, so any echo of a key on
    // stdout or stderr fails here, whether the case saved or was refused.
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("SECRET"))) << shown;
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("kkkk"))) << shown;
    if (c.saved) {
      EXPECT_EQ(result.status, 0) << shown << result.err;
      EXPECT_EQ(result.out, saved_line("AI-assisted checks will use your own OpenAI key.")) << shown;
      // Compared after loading the file back rather than as raw text, so the JSON escaping of the
      // stored key plays no part.
      EXPECT_EQ(load_ai_config(config()).byok_api_key, c.saved) << shown;
    } else {
      EXPECT_EQ(result.status, 1) << shown;
      EXPECT_EQ(result.out, "") << shown;
      EXPECT_EQ(result.err, "Error: " + c.error + "\n") << shown;
      EXPECT_FALSE(std::filesystem::exists(config())) << shown;
    }
  }
}

// has_key and --platform are tested before "-" is replaced by the stdin line, so the conflict is
// reported without reading input. `--byok-key=-` takes the same dash path as the separate form.
TEST_F(AiConfigureTest, DashWithPlatformFailsBeforeReadingAndEqualsFormIsTheSame) {
  auto result = kestrovane({"ai", "configure", "--byok-key", "-", "--platform"}, {.stdin_text = "sk-x\n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Pass either --byok-key or --platform, not both.\n");
  result = kestrovane({"ai", "configure", "--byok-key=-"}, {.stdin_text = "sk-x\n"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(load_ai_config(config()).byok_api_key, "sk-x");
}

// A non-string mode is printed as compact JSON (dump with indent -1), and null prints as "null".
// Malformed JSON, or a document that is not an object, fails with status 1.
TEST_F(AiConfigureTest, HandEditedFiles) {
  struct Case {
    const char* content;
    int status;
    const char* out;
    const char* err_phrase;
  };
  const Case cases[] = {
      {R"({"mode": "byok", "byok_api_key": null})", 0, "Current mode: byok\n", ""},
      {R"({"mode": {"x": 1}})", 0, "Current mode: {\"x\":1}\n", ""},
      {R"({"mode": null})", 0, "Current mode: null\n", ""},
      {R"({"mode": "byok", "byok_api_key": "sk-hidden)", 1, "", "is not valid JSON: "},
      {"[]", 1, "", "should hold a JSON object"},
  };
  for (const auto& c : cases) {
    write_file(config(), c.content);
    const auto result = kestrovane({"ai", "configure"});
    EXPECT_EQ(result.status, c.status) << c.content;
    EXPECT_EQ(result.out, c.out) << c.content;
    if (c.status != 0) {
      // The error names the file and the cause. It does not contain the key text found in the
      // broken file.
      EXPECT_THAT(result.err, HasSubstr("Error: " + config().string())) << c.content;
      EXPECT_THAT(result.err, HasSubstr(c.err_phrase)) << c.content;
      EXPECT_THAT(result.err, Not(HasSubstr("sk-hidden")));
      // Exactly one newline: the whole error fits on a single line.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // A query never rewrites the file, even when loading it fails.
    EXPECT_EQ(read_file_text(config()), c.content);
  }
}

// A regular file where the settings directory belongs makes directory creation fail. Status is 1
// and the message names that directory.
TEST_F(AiConfigureTest, SettingsDirectoryThatCannotBeCreated) {
  write_file(settings_dir(), "a file in the way");
  const auto result = kestrovane({"ai", "configure", "--platform"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("Error: could not create directory " + settings_dir().string()));
}

// Saving through a symbolic link writes the link's target. The link itself survives, and the
// target gets platform content and mode 0600. The scan below checks that no regular file anywhere
// under the test directory still holds "sk-old", so no backup or temporary copy of the old key
// remains.
TEST_F(AiConfigureTest, PlatformThroughALinkErasesTheKeyFromTheLinkedFile) {
  // Settings kept in a dotfiles repository and linked into place.
  const auto dotfiles = dir_ / "dotfiles/kestrovane";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(settings_dir());
  std::filesystem::create_symlink(dotfiles / "ai_config.json", config());
  write_file(dotfiles / "ai_config.json", R"({"mode": "byok", "byok_api_key": "sk-old-SECRET"})");

  const auto result = kestrovane({"ai", "configure", "--platform"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, saved_line("AI-assisted checks will use kestrovane's platform key."));
  EXPECT_TRUE(std::filesystem::is_symlink(config()));
  EXPECT_EQ(read_file_text(dotfiles / "ai_config.json"), "{\n  \"mode\": \"platform\",\n  \"byok_api_key\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dotfiles / "ai_config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file()) {
      EXPECT_THAT(read_file_text(entry.path()), Not(HasSubstr("sk-old"))) << entry.path();
    }
  }
}

// Two links are refused with status 1 and a stated reason: one leads to a path that does not
// exist, one into a directory owned by another user. Each link is left pointing where it did.
TEST_F(AiConfigureTest, LinkThatLeadsNowhereOrIntoAnotherUsersDirectorySavesNothing) {
  std::filesystem::create_directories(settings_dir());
  std::filesystem::create_directories(dir_ / "theirs");
  write_file(dir_ / "theirs/ai_config.json", R"({"mode": "byok", "byok_api_key": "sk-theirs"})");
  // Given to nobody, so that the directory is another user's even for root.
  ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0) << std::strerror(errno);
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir_ / "gone/ai_config.json",
       "it is a symbolic link to " + (dir_ / "gone/ai_config.json").string() + ", which does not exist"},
      {dir_ / "theirs/ai_config.json",
       "it is a symbolic link into " + (dir_ / "theirs").string() + ", a directory that belongs to another user"},
  };
  for (const auto& [target, reason] : cases) {
    std::filesystem::remove(config());
    std::filesystem::create_symlink(target, config());
    const auto result = kestrovane({"ai", "configure", "--byok-key", "sk-new"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: could not save " + config().string() + ": " + reason + "\n");
    EXPECT_EQ(std::filesystem::read_symlink(config()), target);
  }
  // Nothing was created at the dangling link's target.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone"));
  EXPECT_EQ(read_file_text(dir_ / "theirs/ai_config.json"), R"({"mode": "byok", "byok_api_key": "sk-theirs"})");
  // A single entry: the save left no temporary file beside the other user's file, whose content is
  // checked unchanged above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "theirs"), {}), 1);
}

}  // namespace
}  // namespace kv::test
