#include "kestrovane_cli/git_analysis/git_command.h"

#include <charconv>

#include "kestrovane_cli/git_analysis/quoted_for_message.h"

namespace kv {
namespace {

// Variables that would make git read another repository than the one named
// (or reshape its history from a file elsewhere): git's own list of
// repository-local variables (`git rev-parse --local-env-vars`) less those
// that only carry configuration or choose replacement refs, plus the
// namespace and the quarantine directory of a receiving repository.
constexpr std::string_view kRepositorySelectingVariables[] = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_COMMON_DIR",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_QUARANTINE_PATH",
    "GIT_PREFIX",
    "GIT_NAMESPACE",
    "GIT_GRAFT_FILE",
    "GIT_SHALLOW_FILE",
    "GIT_INTERNAL_SUPER_PREFIX",
};

// Configuration that would let a repository's own config run a program or
// open a connection during `git log --numstat`: signature display runs
// gpg.program (gpg.ssh.program, gpg.x509.program), and a lazy fetch runs a
// transport (core.sshCommand, a remote's uploadpack). Diff drivers and
// textconv filters are not used for numstat output, and the pager only runs
// on a terminal.
//
// And the encoding of the formatted output: git re-encodes the whole header
// line, marker included, into i18n.logOutputEncoding (or, without it,
// i18n.commitEncoding), so a repository asking for UTF-16 would hide every
// header, and one asking for an EBCDIC code page would let an author name
// turn into header lines. Asking for UTF-8 still converts each commit from
// the encoding it records.
constexpr std::pair<std::string_view, std::string_view> kForcedGitConfig[] = {
    {"log.showSignature", "false"},
    {"protocol.allow", "never"},
    {"i18n.logOutputEncoding", "UTF-8"},
};

std::vector<std::string> git_in(const std::filesystem::path& repo_path, std::initializer_list<std::string_view> args) {
  std::vector<std::string> command = {"git", "-C", repo_path.string()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace

std::vector<std::string> git_log_command(const std::filesystem::path& repo_path) {
  return git_in(repo_path, {"log", "--all", "--numstat", kPrettyFormat});
}

std::vector<std::string> git_count_command(const std::filesystem::path& repo_path) {
  return git_in(repo_path, {"rev-list", "--all", "--count"});
}

std::vector<std::string> git_rev_list_command(const std::filesystem::path& repo_path) {
  return git_in(repo_path, {"rev-list", "--all"});
}

std::vector<std::string> git_log_worker_command(const std::filesystem::path& repo_path) {
  return git_in(repo_path, {"log", "--no-walk=unsorted", "--stdin", "--numstat", kPrettyFormat});
}

EnvironmentOverrides git_environment(const char* const* inherited) {
  EnvironmentOverrides environment;
  for (const std::string_view name : kRepositorySelectingVariables) environment.emplace_back(name, std::nullopt);
  // Into a pipe, git writes each commit with a system call of its own and
  // wakes this process for it; fully buffered output is the same text in
  // far fewer writes.
  environment.emplace_back("GIT_FLUSH", "0");
  // Lazy fetches of a partial clone would contact a server: no transport is
  // allowed, whatever the repository's configuration says.
  environment.emplace_back("GIT_ALLOW_PROTOCOL", "");
  environment.emplace_back("GIT_NO_LAZY_FETCH", "1");

  // Configuration given this way comes after every file's, so it wins over
  // the repository's own; the caller's entries stay in front.
  std::string_view count_text;
  std::optional<std::string_view> parameters;
  const std::string_view count_name = "GIT_CONFIG_COUNT=";
  const std::string_view parameters_name = "GIT_CONFIG_PARAMETERS=";
  for (const char* const* entry = inherited; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    if (variable.starts_with(count_name)) count_text = variable.substr(count_name.size());
    if (variable.starts_with(parameters_name)) parameters = variable.substr(parameters_name.size());
  }
  std::size_t count = 0;
  if (!count_text.empty()) {
    // Digits only (no sign, no space), few enough that the count cannot overflow.
    const char* const end = count_text.data() + count_text.size();
    if (count_text.size() > 9 || std::from_chars(count_text.data(), end, count).ptr != end) {
      throw AnalysisError("GIT_CONFIG_COUNT in the environment is not a count: " + quoted_for_message(count_text));
    }
  }
  for (const auto& [key, value] : kForcedGitConfig) {
    environment.emplace_back("GIT_CONFIG_KEY_" + std::to_string(count), std::string(key));
    environment.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(count), std::string(value));
    ++count;
  }
  environment.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
  // What `git -c` passes on to the git it runs is read after the numbered
  // entries, so inherited, it would win over them: the same entries go at
  // its end too, in its quoted form (none of them holds a quote).
  if (parameters) {
    std::string appended(*parameters);
    for (const auto& [key, value] : kForcedGitConfig) {
      appended += " '" + std::string(key) + "'='" + std::string(value) + "'";
    }
    environment.emplace_back("GIT_CONFIG_PARAMETERS", std::move(appended));
  }
  return environment;
}

bool failed(const ProcessResult& result) { return result.term_signal != 0 || result.exit_status != 0; }

std::string failure_of(const std::vector<std::string>& command, const ProcessResult& result) {
  if (result.term_signal != 0) {
    return "Command " + quote_command_line(command) + " was ended by signal " + std::to_string(result.term_signal) +
           ".";
  }
  return "Command " + quote_command_line(command) + " returned non-zero exit status " +
         std::to_string(result.exit_status) + ".";
}

}  // namespace kv
