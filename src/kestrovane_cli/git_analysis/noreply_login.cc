// GitHub's no-reply commit addresses and the login they name.
#include "kestrovane_cli/git_analysis.h"

namespace kv {

// Gives a login only for the exact domain, compared case-sensitively. The local part may start
// with an all-digit id and a '+'. The rest must be letters, digits and hyphens, with no hyphen at
// either end. For example "12345+octo-dev" gives "octo-dev", while "1+2+octo" fails because only
// the first '+' splits, which leaves a '+' in the login.
std::optional<std::string> resolve_login_from_noreply_email(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos || email.substr(at + 1) != NOREPLY_EMAIL_DOMAIN) return std::nullopt;
  std::string_view login = email.substr(0, at);
  if (const auto plus = login.find('+'); plus != std::string_view::npos) {
    const std::string_view digits = login.substr(0, plus);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    login = login.substr(plus + 1);
  }
  const auto is_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (login.empty() || !is_alnum(login.front()) || !is_alnum(login.back())) return std::nullopt;
  for (const char c : login) {
    if (!is_alnum(c) && c != '-') return std::nullopt;
  }
  return std::string(login);
}

}  // namespace kv
