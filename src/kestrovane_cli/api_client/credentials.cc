/*
 * Reads and writes the credentials file, one JSON object with access_token and dev_id members.
 * Both loaders go through read_credential, which treats no file, no member or a null member as
 * nothing and refuses any other non-string value with FileFormatError. Saving checks both values
 * for control characters before touching the disk, then creates the parent directory and replaces
 * the whole file atomically with owner-only permissions.
 */
#include "kestrovane_cli/api_client/credentials.h"

#include "support/files.h"
#include "support/json_text.h"
#include "support/text_decode.h"

namespace kv {
namespace {

std::optional<std::string> read_credential(const std::filesystem::path& credentials_path, const char* member) {
  const auto document = read_json_object_file(credentials_path);
  // When read_json_object_file yields no document, the credential is reported as absent rather
  // than as an error.
  if (!document) return std::nullopt;
  const auto it = document->find(member);
  if (it == document->end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw FileFormatError(credentials_path.string() + ": \"" + member + "\" should be a string, but is " +
                          json_type_phrase(*it));
  }
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> load_token(const std::filesystem::path& credentials_path) {
  return read_credential(credentials_path, "access_token");
}

std::optional<std::string> load_dev_id(const std::filesystem::path& credentials_path) {
  return read_credential(credentials_path, "dev_id");
}

std::string format_credentials(const std::string& access_token, const std::optional<std::string>& dev_id) {
  // The text is assembled directly, so access_token always comes before dev_id and an absent
  // dev_id is written as null.
  return "{\"access_token\": " + json_string_ascii(access_token) +
         ", \"dev_id\": " + (dev_id ? json_string_ascii(*dev_id) : std::string("null")) + "}";
}

void save_credentials(const std::filesystem::path& credentials_path, const std::string& access_token,
                      const std::optional<std::string>& dev_id) {
  // Either would go into requests (the token into a header); a line break
  // there adds headers of the sender's choosing.
  if (holds_control_character(access_token)) {
    throw UnsafeCredentials("refused to save the credentials: the access token holds a control character");
  }
  if (dev_id && holds_control_character(*dev_id)) {
    throw UnsafeCredentials("refused to save the credentials: the dev id holds a control character");
  }
  // Both checks come before the directory is created, so a refused save leaves nothing on disk.
  ensure_private_directory(credentials_path.parent_path());
  atomic_write(credentials_path, format_credentials(access_token, dev_id), FileMode::kOwnerOnly);
}

}  // namespace kv
