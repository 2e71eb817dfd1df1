#include "kestrovane_cli/git_analysis/cache_fingerprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "kestrovane_cli/git_analysis/helper_thread.h"
#include "support/files.h"

namespace kv {
namespace {

// Files larger than this are taken by their size and times, not read: git
// itself ignores attribute files past 100 MB.
constexpr off_t kLargestReadFile = off_t{100} << 20;

// The fingerprint's text: labelled values, each with its length, so that no
// two different inputs give the same text.
class Text {
 public:
  void add(std::string_view label, std::string_view value) {
    text_.append(label).append(1, ':').append(std::to_string(value.size())).append(1, ':').append(value);
    text_.push_back('\n');
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string stat_text(const struct stat& st) {
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// What a file that git may read holds, links followed: its content, or its
// kind and times when it is not a regular file of a readable size.
std::string followed_file_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "absent";
  if (!S_ISREG(st.st_mode) || st.st_size > kLargestReadFile) return "special " + stat_text(st);
  try {
    if (auto content = read_file_if_exists(path)) return "file " + std::move(*content);
  } catch (const FileError&) {
  }
  return "unreadable " + stat_text(st);
}

// As followed_file_state, and what a link at `path` itself names.
std::string file_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  if (!S_ISLNK(st.st_mode)) return followed_file_state(path);
  std::error_code error;
  return "link " + std::filesystem::read_symlink(path, error).string() + "\n" + followed_file_state(path);
}

// Every ref and the object it names.
std::vector<std::string> ref_tips_command(const std::filesystem::path& repo_path) {
  return {"git", "-C", repo_path.string(), "for-each-ref", "--format=%(objectname) %(refname)"};
}

std::string tips_of(std::string_view refs, const Fingerprint& fingerprint);

// Output of a git command, or nothing when it could not run or failed.
std::optional<std::string> git_output(ProcessRunner& runner, const std::vector<std::string>& argv,
                                      const EnvironmentOverrides& environment) {
  std::string out;
  try {
    const ProcessResult result =
        runner.run(argv, [&](std::string_view chunk) { out.append(chunk); }, {.environment = environment});
    if (result.term_signal != 0 || result.exit_status != 0) return std::nullopt;
  } catch (const ProcessStartError&) {
    return std::nullopt;
  }
  return out;
}

// The environment git runs in: the inherited one with the analysis's changes.
std::map<std::string, std::string> effective_environment(const FingerprintInputs& inputs) {
  std::map<std::string, std::string> environment;
  if (inputs.inherited_environment != nullptr) {
    for (const char* const* entry = inputs.inherited_environment; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      environment.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  for (const auto& [name, value] : inputs.environment) {
    if (value) {
      environment.insert_or_assign(name, *value);
    } else {
      environment.erase(name);
    }
  }
  return environment;
}

std::string variable(const std::map<std::string, std::string>& environment, const std::string& name) {
  const auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

// The program that runs as "git", found through PATH as the process runner
// finds it.
std::optional<std::filesystem::path> find_git(const std::string& search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const std::string dir = search_path.substr(start, end - start);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / "git";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// `git config --list -z`: "key\nvalue\0" for each setting, "key\0" for one
// without a value.
std::vector<std::pair<std::string, std::string>> config_entries(std::string_view listed) {
  std::vector<std::pair<std::string, std::string>> entries;
  while (!listed.empty()) {
    const auto end = listed.find('\0');
    const std::string_view entry = listed.substr(0, end);
    const auto newline = entry.find('\n');
    entries.emplace_back(std::string(entry.substr(0, newline)),
                         newline == std::string_view::npos ? std::string() : std::string(entry.substr(newline + 1)));
    if (end == std::string_view::npos) break;
    listed.remove_prefix(end + 1);
  }
  return entries;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

std::filesystem::path expand_home(const std::string& path, const std::string& home, const std::filesystem::path& base) {
  if (path.starts_with("~/")) return std::filesystem::path(home) / path.substr(2);
  const std::filesystem::path given(path);
  return given.is_absolute() ? given : base / given;
}

// Every .gitattributes in the work tree under `top`, at any depth, tracked
// or not, in the order of their paths. Nothing when the walk fails.
std::optional<std::vector<std::pair<std::string, std::string>>> work_tree_attributes(const std::filesystem::path& top) {
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(top, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
  if (error) return std::nullopt;
  for (auto it = walk; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    const std::filesystem::path& path = it->path();
    const std::string name = path.filename().string();
    if (name == ".git") {
      it.disable_recursion_pending();
    } else if (name == ".gitattributes") {
      found.emplace_back(path.lexically_relative(top).string(), file_state(path));
    }
  }
  if (error) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

const std::vector<std::string_view>& fingerprinted_config_sections() {
  static const std::vector<std::string_view> kSections = {
      "attr", "color", "core",    "diff",  "extensions", "feature",  "filter",    "gpg",
      "i18n", "log",   "mailmap", "notes", "pretty",     "protocol", "submodule",
  };
  return kSections;
}

std::optional<Fingerprint> cache_fingerprint(const FingerprintInputs& inputs, ProcessRunner& runner) {
  Text text;
  text.add("kestrovane", inputs.program_version);
  for (const auto& command : inputs.commands) text.add("command", quote_command_line(command));

  const auto environment = effective_environment(inputs);
  const std::string home = variable(environment, "HOME");
  for (const auto& [name, value] : environment) {
    if (name.starts_with("GIT_") || name == "HOME" || name == "XDG_CONFIG_HOME" || name == "LANG" ||
        name.starts_with("LC_") || name == "TZ") {
      text.add("environment " + name, value);
    }
  }

  // Which git, and which build of it.
  const auto git = find_git(variable(environment, "PATH"));
  if (!git) return std::nullopt;
  struct stat git_stat {};
  if (::stat(git->c_str(), &git_stat) != 0) return std::nullopt;
  text.add("git", git->string() + " " + stat_text(git_stat));
  // The four questions to git are asked at once: a warm run waits for little else.
  const std::string repo = inputs.repo_path.string();
  std::optional<std::string> version, places, listed, refs;
  {
    const auto ask = [&](std::optional<std::string>& answer, std::vector<std::string> argv) {
      return helper_thread([&answer, &runner, &inputs, argv = std::move(argv)] {
        answer = git_output(runner, argv, inputs.environment);
      });
    };
    const std::jthread asked[] = {
        ask(version, {"git", "version"}),
        // Where the repository keeps its files.
        ask(places, {"git", "-C", repo, "rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir",
                     "--is-bare-repository", "--show-cdup"}),
        // The effective configuration, includes resolved, in git's order
        // (the last value of a key wins).
        ask(listed, {"git", "-C", repo, "config", "--list", "-z"}),
    };
    refs = git_output(runner, ref_tips_command(inputs.repo_path), inputs.environment);
  }
  if (!version || !places || !listed || !refs) return std::nullopt;
  text.add("git version", *version);

  // A path holding a line feed would make the lines ambiguous: no cache then.
  if (!places) return std::nullopt;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < places->size();) {
    const auto end = places->find('\n', start);
    lines.push_back(places->substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A bare repository has no work tree, so git prints no line for --show-cdup.
  if (lines.size() == 3 && lines[2] == "true") lines.emplace_back();
  if (lines.size() != 4) return std::nullopt;
  const std::filesystem::path git_dir = lines[0], common_dir = lines[1];
  const bool bare = lines[2] == "true";
  const std::filesystem::path top = bare ? git_dir : (inputs.repo_path / lines[3]).lexically_normal();
  text.add("places", *places);

  // The settings of the sections that can change the output.
  std::string attributes_file, order_file;
  for (const auto& [key, value] : config_entries(*listed)) {
    const std::string name = lower(key);
    const std::string section = name.substr(0, name.find('.'));
    if (std::find(fingerprinted_config_sections().begin(), fingerprinted_config_sections().end(), section) ==
        fingerprinted_config_sections().end()) {
      continue;
    }
    text.add("config " + key, value);
    if (name == "core.attributesfile") attributes_file = value;
    if (name == "diff.orderfile") order_file = value;
  }

  // Commits replaced, grafted or cut off change the history git shows.
  const std::string replace_base =
      environment.contains("GIT_REPLACE_REF_BASE") ? variable(environment, "GIT_REPLACE_REF_BASE") : "refs/replace/";
  std::string replaced;
  for (std::string_view lines = *refs; !lines.empty();) {
    const std::string_view line = lines.substr(0, lines.find('\n'));
    lines.remove_prefix(std::min(lines.size(), line.size() + 1));
    const std::string_view name = line.substr(std::min(line.size(), line.find(' ') + 1));
    if (name.starts_with("refs/replace/") || name.starts_with(replace_base)) replaced.append(line).push_back('\n');
  }
  text.add("replace refs", replaced);
  text.add("shallow", file_state(common_dir / "shallow"));
  text.add("grafts", file_state(common_dir / "info" / "grafts"));

  // Every attributes source git reads.
  text.add("info attributes", file_state(common_dir / "info" / "attributes"));
  if (git_dir != common_dir) text.add("worktree info attributes", file_state(git_dir / "info" / "attributes"));
  const std::string xdg_config_home = variable(environment, "XDG_CONFIG_HOME");
  const std::filesystem::path global_attributes =
      !attributes_file.empty()   ? expand_home(attributes_file, home, inputs.repo_path)
      : !xdg_config_home.empty() ? std::filesystem::path(xdg_config_home) / "git" / "attributes"
                                 : std::filesystem::path(home) / ".config" / "git" / "attributes";
  text.add("global attributes", file_state(global_attributes));
  text.add("system attributes", file_state("/etc/gitattributes"));
  text.add("git's own system attributes", file_state(git->parent_path().parent_path() / "etc" / "gitattributes"));
  if (!order_file.empty()) text.add("order file", file_state(expand_home(order_file, home, top)));
  if (!bare) {
    const auto attributes = work_tree_attributes(top);
    if (!attributes) return std::nullopt;
    for (const auto& [path, state] : *attributes) text.add("attributes " + path, state);
  }
  Fingerprint fingerprint{.text = text.take(), .git_dir = git_dir, .common_dir = common_dir};
  fingerprint.tips = tips_of(*refs, fingerprint);
  return fingerprint;
}

std::optional<std::string> ref_tips(const FingerprintInputs& inputs, const Fingerprint& fingerprint,
                                    ProcessRunner& runner) {
  const auto refs = git_output(runner, ref_tips_command(inputs.repo_path), inputs.environment);
  if (!refs) return std::nullopt;
  return tips_of(*refs, fingerprint);
}

namespace {

std::string tips_of(std::string_view refs, const Fingerprint& fingerprint) {
  Text text;
  text.add("refs", refs);
  // A HEAD names a branch (whose tip is listed above) or a commit.
  text.add("HEAD", file_state(fingerprint.common_dir / "HEAD"));
  if (fingerprint.git_dir != fingerprint.common_dir) {
    text.add("worktree HEAD", file_state(fingerprint.git_dir / "HEAD"));
  }
  std::vector<std::pair<std::string, std::string>> worktrees;
  std::error_code error;
  for (std::filesystem::directory_iterator it(fingerprint.common_dir / "worktrees", error), end; !error && it != end;
       it.increment(error)) {
    worktrees.emplace_back(it->path().filename().string(), file_state(it->path() / "HEAD"));
  }
  std::sort(worktrees.begin(), worktrees.end());
  for (const auto& [name, state] : worktrees) text.add("worktree " + name + " HEAD", state);
  return text.take();
}

}  // namespace

}  // namespace kv
