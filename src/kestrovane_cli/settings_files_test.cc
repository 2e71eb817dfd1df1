// The credentials file and the AI settings file, byte for byte.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "kestrovane_cli/ai_config.h"
#include "kestrovane_cli/api_client.h"
#include "support/files.h"

namespace kv {
namespace {

using test::read_file_text;
using test::TempDir;
using test::write_file;

TEST(CredentialsFile, IsOneAsciiLineWithoutFinalLineFeed) {
  EXPECT_EQ(format_credentials("tok-1", std::string("dev 42")), R"({"access_token": "tok-1", "dev_id": "dev 42"})");
  EXPECT_EQ(format_credentials("t\"\\\n\xC3\xA9\xF0\x9F\x98\x80", std::nullopt),
            R"({"access_token": "t\"\\\n\u00e9\ud83d\ude00", "dev_id": null})");
}

TEST(CredentialsFile, SavingReplacesThePairWhole) {
  TempDir home;
  const auto path = home / ".kestrovane/credentials.json";
  EXPECT_FALSE(load_token(path));
  EXPECT_FALSE(load_dev_id(path));
  EXPECT_FALSE(std::filesystem::exists(home / ".kestrovane"));
  save_credentials(path, "first", std::string("dev-1"));
  save_credentials(path, "second");
  EXPECT_EQ(read_file_text(path), R"({"access_token": "second", "dev_id": null})");
  EXPECT_EQ(load_token(path), "second");
  EXPECT_FALSE(load_dev_id(path));
}

TEST(CredentialsFile, ReadsHandEditedFiles) {
  TempDir home;
  const auto path = home / "credentials.json";
  write_file(path, "{ \"extra\": 1,\n  \"dev_id\" : \"d\", \"access_token\":\"t\" }");
  EXPECT_EQ(load_token(path), "t");
  EXPECT_EQ(load_dev_id(path), "d");
  write_file(path, R"({"access_token": "only"})");
  EXPECT_EQ(load_token(path), "only");
  EXPECT_FALSE(load_dev_id(path));
}

struct BadFile {
  const char* content;
  const char* expected_phrase;
};

TEST(SettingsFiles, BadContentNamesTheFileAndWhatIsWrong) {
  const BadFile cases[] = {
      {"{\"access_token\": \"sk-secret", "is not valid JSON: "},
      {"", "is not valid JSON: "},
      {"[1, 2]", "should hold a JSON object, but holds an array"},
      {"\"text\"", "should hold a JSON object, but holds a string"},
      {"{\"access_token\": 7, \"dev_id\": 7, \"byok_api_key\": 7}", "should be a string"},
  };
  for (const auto& c : cases) {
    TempDir home;
    const auto path = home / "settings.json";
    write_file(path, c.content);
    for (const auto& read : std::vector<std::function<void()>>{[&] { load_token(path); }, [&] { load_dev_id(path); },
                                                               [&] { load_ai_config(path); }}) {
      try {
        read();
        ADD_FAILURE() << "accepted " << c.content;
      } catch (const FileFormatError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected_phrase), std::string::npos) << message;
        EXPECT_EQ(message.find("sk-secret"), std::string::npos) << "the message quotes the file: " << message;
      }
    }
    EXPECT_EQ(read_file_text(path), c.content);
  }
}

TEST(SettingsFiles, InvalidJsonIsLocatedByLineAndColumn) {
  TempDir home;
  write_file(home / "c.json", "{\n  \"access_token\": tru }");
  try {
    load_token(home / "c.json");
    FAIL();
  } catch (const FileFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("line 2, column"), std::string::npos) << e.what();
  }
}

TEST(AiSettingsFile, IsFourLinesWithTwoSpaceIndent) {
  EXPECT_EQ(format_ai_config("byok", std::string("sk-\xC3\xA9")),
            "{\n  \"mode\": \"byok\",\n  \"byok_api_key\": \"sk-\\u00e9\"\n}");
  EXPECT_EQ(format_ai_config("platform", std::nullopt), "{\n  \"mode\": \"platform\",\n  \"byok_api_key\": null\n}");
}

struct OverlayCase {
  const char* content;
  Json mode;
  std::optional<std::string> key;
};

TEST(AiSettingsFile, StoredMembersAreLaidOverTheDefault) {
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
  const AIConfig config = load_ai_config(home / ".kestrovane/ai_config.json");
  EXPECT_EQ(config.mode, "platform");
  EXPECT_FALSE(config.byok_api_key);
  EXPECT_FALSE(std::filesystem::exists(home / ".kestrovane"));
}

TEST(AiSettingsFile, SaveDropsExtraMembers) {
  TempDir home;
  const auto path = home / ".kestrovane/ai_config.json";
  std::filesystem::create_directories(path.parent_path());
  write_file(path, R"({"mode": "byok", "byok_api_key": "k", "note": "hand-made"})");
  save_ai_config(path, "platform");
  EXPECT_EQ(read_file_text(path), "{\n  \"mode\": \"platform\",\n  \"byok_api_key\": null\n}");
}

}  // namespace
}  // namespace kv
