// The credentials file: the platform's access token and the account's dev id.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace kv {

// The credentials file's `access_token`, or nothing (no file, no member, null).
// Throws FileFormatError (naming the file) when it cannot be read, is not a
// JSON object, or the member is neither text nor null.
std::optional<std::string> load_token(const std::filesystem::path& credentials_path);

// The credentials file's `dev_id`, or nothing; fails like load_token.
std::optional<std::string> load_dev_id(const std::filesystem::path& credentials_path);

// Credentials that must not be stored: a token or dev id holding a control
// character (a line break in a header value would add headers).
class UnsafeCredentials : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `{"access_token": "...", "dev_id": "..."|null}` on one line, ASCII, no final
// line feed; the file is replaced atomically with mode 0600. Throws
// UnsafeCredentials, writing nothing, when either value holds a control
// character.
std::string format_credentials(const std::string& access_token, const std::optional<std::string>& dev_id);
void save_credentials(const std::filesystem::path& credentials_path, const std::string& access_token,
                      const std::optional<std::string>& dev_id = std::nullopt);

}  // namespace kv
