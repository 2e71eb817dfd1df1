// The credentials file and the AI settings file, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "kestrovane_cli/ai_config.h"
#include "kestrovane_cli/api_client/credentials.h"
#include "kestrovane_cli/identity_map.h"
#include "support/files.h"
#include "testing/harness.h"

namespace kv {
namespace {

using test::read_file_text;
using test::TempDir;
using test::write_file;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// Credentials are a single line with ", " and ": " separators and no final line feed, unlike the
// indented AI and identity files.
TEST(CredentialsFile, IsOneAsciiLineWithoutFinalLineFeed) {
  EXPECT_EQ(format_credentials("tok-1", std::string("dev 42")), R"({"access_token": "tok-1", "dev_id": "dev 42"})");
  EXPECT_EQ(format_credentials("t\"\\\n\xC3\xA9\xF0\x9F\x98\x80", std::nullopt),
            R"({"access_token": "t\"\\\n\u00e9\ud83d\ude00", "dev_id": null})");
}

TEST(CredentialsFile, SavingReplacesThePairWhole) {
  TempDir home;
  const auto path = home / ".kestrovane/credentials.json";
  // A missing file gives no token and no dev id, and reading creates no directory.
  EXPECT_FALSE(load_token(path));
  EXPECT_FALSE(load_dev_id(path));
  EXPECT_FALSE(std::filesystem::exists(home / ".kestrovane"));
  save_credentials(path, "first", std::string("dev-1"));
  // Leaving out the dev id clears it, so "dev-1" from the first save does not survive.
  save_credentials(path, "second");
  EXPECT_EQ(read_file_text(path), R"({"access_token": "second", "dev_id": null})");
  EXPECT_EQ(load_token(path), "second");
  EXPECT_FALSE(load_dev_id(path));
}

TEST(CredentialsFile, ReadsHandEditedFiles) {
  TempDir home;
  const auto path = home / "credentials.json";
  // Member order, spacing and unknown members make no difference when reading.
  write_file(path, "{ \"extra\": 1,\n  \"dev_id\" : \"d\", \"access_token\":\"t\" }");
  EXPECT_EQ(load_token(path), "t");
  EXPECT_EQ(load_dev_id(path), "d");
  // A missing dev_id member reads as no dev id, not as an error.
  write_file(path, R"({"access_token": "only"})");
  EXPECT_EQ(load_token(path), "only");
  EXPECT_FALSE(load_dev_id(path));
}

struct BadFile {
  std::string content;
  const char* expected_phrase;
};

TEST(SettingsFiles, BadContentNamesTheFileAndWhatIsWrong) {
  // Each content is tried with all three readers, which must give the same kind of message.
  const BadFile cases[] = {
      {"{\"access_token\": \"sk-secret", "is not valid JSON: "},
      {"", "is not valid JSON: "},
      {"[1, 2]", "should hold a JSON object, but holds an array"},
      {"\"text\"", "should hold a JSON object, but holds a string"},
      {"{\"access_token\": 7, \"dev_id\": 7, \"byok_api_key\": 7}", "should be a string"},
      // A document is the whole of its bytes, and nests no deeper than the limit.
      {std::string(R"({"mode": "byok", "access_token": "t"})") + '\0' + "garbage", "unexpected NUL byte"},
      {std::string(100000, '[') + std::string(100000, ']'), "nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    TempDir home;
    const auto path = home / "settings.json";
    write_file(path, c.content);
    // Each reader throws on its own, so one EXPECT_THAT per reader.
    for (const auto& read : std::vector<std::function<void()>>{[&] { load_token(path); }, [&] { load_dev_id(path); },
                                                               [&] { load_ai_config(path); }}) {
      // The message names the file and the fault, and never quotes the file.
      EXPECT_THAT(read, ThrowsMessage<FileFormatError>(
                            AllOf(HasSubstr(path.string()), HasSubstr(c.expected_phrase), Not(HasSubstr("sk-secret")))))
          << c.content.substr(0, 40);
    }
    // A failed read leaves the file's bytes as they were.
    EXPECT_EQ(read_file_text(path), c.content);
  }
}

TEST(SettingsFiles, OnlyRegularFilesAreRead) {
  // A FIFO would wait for a writer for ever, /dev/zero would never end.
  TempDir home;
  const auto settings = home / ".kestrovane";
  std::filesystem::create_directories(settings);
  // Each settings file name is given to a file that is not regular: a FIFO, a symlink to
  // /dev/zero, and a directory.
  ASSERT_EQ(::mkfifo((settings / "credentials.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", settings / "ai_config.json");
  std::filesystem::create_directory(settings / "identity_map.json");
  const std::vector<std::pair<std::filesystem::path, std::function<void()>>> reads = {
      {settings / "credentials.json", [&] { load_token(settings / "credentials.json"); }},
      {settings / "credentials.json", [&] { load_dev_id(settings / "credentials.json"); }},
      {settings / "ai_config.json", [&] { load_ai_config(settings / "ai_config.json"); }},
      {settings / "identity_map.json", [&] { load_identity_map(settings / "identity_map.json"); }},
  };
  for (const auto& [path, read] : reads) {
    // The message starts with "could not read" and the path, so the refusal comes at read time,
    // before any JSON parsing.
    EXPECT_THAT(read, ThrowsMessage<FileFormatError>(StartsWith("could not read " + path.string() + ": ")));
  }
}

TEST(CredentialsFile, ControlCharactersAreNeverStored) {
  TempDir home;
  const auto path = home / ".kestrovane/credentials.json";
  save_credentials(path, "old", std::string("dev-old"));
  // The token cases hold CR LF, NUL, DEL and U+0085, and the dev id cases hold newline and tab.
  // std::string("t\0u", 3) keeps the NUL that a plain literal would end at.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"t\r\nX-Injected: 1", std::string("dev")},
      {std::string("t\0u", 3), std::nullopt},
      {"t\x7F", std::nullopt},
      {"t\xC2\x85", std::nullopt},  // U+0085, next line
      {"t", std::string("dev\n1")},
      {"t", std::string("dev\t1")},
  };
  for (const auto& [token, dev_id] : cases) {
    EXPECT_THROW(save_credentials(path, token, dev_id), UnsafeCredentials) << token << " " << dev_id.value_or("");
  }
  // Refused saves leave the earlier file as it was.
  EXPECT_EQ(read_file_text(path), R"({"access_token": "old", "dev_id": "dev-old"})");
  save_credentials(path, "t\xC2\xA0\xC3\xA9", std::string("dev 42"));  // no-break space and é are no control characters
  EXPECT_EQ(read_file_text(path), R"({"access_token": "t\u00a0\u00e9", "dev_id": "dev 42"})");
}

TEST(SettingsFiles, EverySaveRemovesTemporaryFilesThatEarlierRunsLeft) {
  // A run killed outright (SIGKILL) mid-save leaves its temporary file, which
  // may hold a key that the next save means to erase.
  TempDir home;
  const auto settings = home / ".kestrovane";
  const std::vector<std::function<void()>> saves = {
      [&] { save_ai_config(settings / "ai_config.json", "platform"); },
      [&] { save_credentials(settings / "credentials.json", "t"); },
      [&] { save_identity_map(settings / "identity_map.json", {}); },
  };
  for (const auto& save : saves) {
    // Created again in each round, because the round ends by removing the whole directory.
    std::filesystem::create_directories(settings);
    // No process has this id (it is beyond any pid_max), so its save is over.
    write_file(settings / "ai_config.json.tmp-999999999-123", R"({"mode": "byok", "byok_api_key": "sk-left"})");
    // Leftovers of any settings file are removed, not only those of the file being saved: the AI
    // save also clears the credentials leftover.
    write_file(settings / "credentials.json.tmp-999999999-7", R"({"access_token": "left"})");
    // Process 1 lives: its save may be under way. Other names are not ours.
    write_file(settings / "identity_map.json.tmp-1-5", "{}");
    write_file(settings / "notes.tmp-x", "mine");
    save();
    EXPECT_FALSE(std::filesystem::exists(settings / "ai_config.json.tmp-999999999-123"));
    EXPECT_FALSE(std::filesystem::exists(settings / "credentials.json.tmp-999999999-7"));
    EXPECT_TRUE(std::filesystem::exists(settings / "identity_map.json.tmp-1-5"));
    EXPECT_TRUE(std::filesystem::exists(settings / "notes.tmp-x"));
    std::filesystem::remove_all(settings);
  }
}

TEST(SettingsFiles, InvalidJsonIsLocatedByLineAndColumn) {
  TempDir home;
  // The invalid literal is on the second line, so the message must point there.
  write_file(home / "c.json", "{\n  \"access_token\": tru }");
  try {
    load_token(home / "c.json");
    // Reached only when no exception was thrown, which fails the test.
    FAIL();
  } catch (const FileFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("line 2, column"), std::string::npos) << e.what();
  }
}

TEST(AiSettingsFile, IsFourLinesWithTwoSpaceIndent) {
  // Unlike credentials, the AI file has four indented lines. The key's é is escaped.
  EXPECT_EQ(format_ai_config("byok", std::string("sk-\xC3\xA9")),
            "{\n  \"mode\": \"byok\",\n  \"byok_api_key\": \"sk-\\u00e9\"\n}");
  // Platform mode with no key still writes the key member, as null.
  EXPECT_EQ(format_ai_config("platform", std::nullopt), "{\n  \"mode\": \"platform\",\n  \"byok_api_key\": null\n}");
}

struct OverlayCase {
  const char* content;
  Json mode;
  std::optional<std::string> key;
};

TEST(AiSettingsFile, StoredMembersAreLaidOverTheDefault) {
  // Members in the file replace the defaults (mode "platform", no key). Values are not checked, so
  // "BYOK", null and 3 are kept as they are. Unknown members are ignored.
  const OverlayCase cases[] = {
      {R"({"mode": "byok"})", "byok", std::nullopt},
      {R"({"byok_api_key": "sk-1"})", "platform", "sk-1"},
      {R"({"mode": "byok", "byok_api_key": null})", "byok", std::nullopt},
      {R"({"byok_api_key": "k", "mode": "BYOK", "other": true})", "BYOK", "k"},
      {R"({"mode": null})", nullptr, std::nullopt},
      {R"({"mode": 3})", 3, std::nullopt},
      {"{}", "platform", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir home;
    write_file(home / "ai.json", c.content);
    const AIConfig config = load_ai_config(home / "ai.json");
    EXPECT_EQ(config.mode, c.mode) << c.content;
    EXPECT_EQ(config.byok_api_key, c.key) << c.content;
  }
}

TEST(AiSettingsFile, NoFileGivesTheDefaultAndCreatesNothing) {
  TempDir home;
  // A missing file gives the defaults and leaves the directory uncreated.
  const AIConfig config = load_ai_config(home / ".kestrovane/ai_config.json");
  EXPECT_EQ(config.mode, "platform");
  EXPECT_FALSE(config.byok_api_key);
  EXPECT_FALSE(std::filesystem::exists(home / ".kestrovane"));
}

TEST(AiSettingsFile, SaveDropsExtraMembers) {
  TempDir home;
  const auto path = home / ".kestrovane/ai_config.json";
  std::filesystem::create_directories(path.parent_path());
  // The hand-added "note" member is lost, because a save writes only mode and key.
  write_file(path, R"({"mode": "byok", "byok_api_key": "k", "note": "hand-made"})");
  save_ai_config(path, "platform");
  EXPECT_EQ(read_file_text(path), "{\n  \"mode\": \"platform\",\n  \"byok_api_key\": null\n}");
}

}  // namespace
}  // namespace kv
