// Writes a `git fast-import` stream of a large synthetic history to stdout.
//
//   kv_gen_history [--commits N] [--authors N] [--even] [--seed N] | git fast-import --quiet
//
// The history is deterministic for a given seed. With --even the authors take
// their turns one commit each, so every author has about commits/authors
// commits; otherwise a few of them write most of the history. It mixes what real histories
// hold: many authors with a skewed share of the commits, non-ASCII and Latin-1
// author names, a name with '|', no-reply and mixed-case addresses, several UTC
// offsets, author dates out of order, merges of short topic branches, tags, an
// unmerged branch, renames, deletions, binary files, quoted (non-ASCII) paths
// and paths that the analysis excludes (vendored and generated files).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast and good enough for test data.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) * n >> 32); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
};

class Out {
 public:
  Out() { buffer_.reserve(kFlushAt + 65536); }
  ~Out() { flush(); }
  void put(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= kFlushAt) flush();
  }
  void putf(const char* format, auto... args) {
    char line[512];
    const int n = std::snprintf(line, sizeof line, format, args...);
    put(std::string_view(line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1))));
  }
  void flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) {
      std::perror("kv_gen_history: write");
      std::exit(1);
    }
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  std::string buffer_;
};

struct Author {
  std::string name;
  std::string other_name;  // used now and then for the same address
  std::string email;
  std::vector<const char*> zones;
};

const char* const kFirst[] = {"Ada",   "Linus", "Grace",    "José",  "Zoë",    "Łukasz", "Mårten", "Søren", "Ingrid",
                              "Kenji", "Priya", "Olusegun", "Chloé", "Dmitri", "Ana",    "Mei",    "Omar",  "Fatma",
                              "Björn", "Nadia", "Tomás",    "Yuki",  "Henrik", "Aisha",  "Pavel",  "Elif"};
const char* const kLast[] = {"Lovelace", "Torvalds",   "Hopper",  "García",       "Müller",  "Nowak",
                             "Öberg",    "Kristensen", "Tanaka",  "Sharma",       "Adeyemi", "Dubois",
                             "Ivanov",   "Silva",      "Chen",    "Haddad",       "Yılmaz",  "Lindqvist",
                             "Petrov",   "Kowalski",   "O'Brien", "van der Berg", "李",      "Ng"};
const char* const kDomains[] = {"example.com", "example.org", "mail.example.net", "corp.example", "uni.example.edu"};
const char* const kZones[] = {"+0000", "+0100", "+0200", "-0500", "-0800", "+0530",
                              "+0900", "-0330", "+1245", "-1000", "+0545", "-0300"};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Keeps an e-mail local part to letters, digits, dots and hyphens.
std::string local_part(const std::string& first, const std::string& last) {
  std::string out;
  for (const char c : lower_ascii(first + "." + last)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') out.push_back(c);
  }
  return out.empty() ? "dev" : out;
}

std::vector<Author> make_authors(std::uint32_t count, Rng& rng) {
  std::vector<Author> authors;
  authors.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string first = kFirst[rng.below(std::size(kFirst))];
    const std::string last = kLast[rng.below(std::size(kLast))];
    Author a;
    a.name = first + " " + last;
    const std::string login = local_part(first, "") + "-" + std::to_string(i);
    const std::uint32_t kind = rng.below(100);
    if (kind < 10) {
      a.email = std::to_string(100000 + i * 37) + "+" + login.substr(0, login.find('.')) + std::to_string(i) +
                "@users.noreply.github.com";
    } else if (kind < 14) {
      a.email = login.substr(0, login.find('.')) + "x" + std::to_string(i) + "@users.noreply.github.com";
    } else {
      a.email = local_part(first, last) + std::to_string(i) + "@" + kDomains[rng.below(std::size(kDomains))];
    }
    if (i % 97 == 5) a.name = "Build Bot | " + std::to_string(i);        // '|' inside a name
    if (i % 211 == 7) a.name = "Ren\xE9 Lat\xEDn " + std::to_string(i);  // Latin-1 bytes, not UTF-8
    a.other_name = i % 5 == 0 ? lower_ascii(first) + std::to_string(i) : a.name;
    a.zones.push_back(kZones[rng.below(std::size(kZones))]);
    if (i % 4 == 0) a.zones.push_back(kZones[rng.below(std::size(kZones))]);  // travels
    authors.push_back(std::move(a));
  }
  // A few people commit under the same address spelled in two letter cases.
  for (std::uint32_t i = 9; i + 1 < count; i += 401) {
    authors[i + 1].email = authors[i].email;
    for (char& c : authors[i + 1].email) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
        break;
      }
    }
  }
  return authors;
}

// Picks authors with a skewed share: a few write most of the history.
class AuthorPicker {
 public:
  explicit AuthorPicker(std::uint32_t count) {
    double total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      total += 1.0 / (1.0 + i);
      cumulative_.push_back(total);
    }
  }
  std::uint32_t pick(Rng& rng) const {
    const double x = static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * cumulative_.back();
    return static_cast<std::uint32_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), x) -
                                      cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

const char* const kDirs[] = {"src/",       "src/core/",       "src/net/", "lib/",           "app/models/",
                             "app/views/", "web/components/", "tests/",   "docs/",          "scripts/",
                             "infra/",     "tools/gen/",      "pkg/api/", "internal/store/"};
const char* const kExtensions[] = {".py",   ".py",    ".js",   ".ts",  ".tsx",  ".go",  ".rs",   ".java", ".kt",
                                   ".c",    ".h",     ".cc",   ".cpp", ".hpp",  ".rb",  ".php",  ".sh",   ".sql",
                                   ".html", ".css",   ".scss", ".vue", ".yaml", ".yml", ".json", ".toml", ".md",
                                   ".tf",   ".swift", ".m",    ".txt", ".cfg",  ".PY",  ".Md"};
const char* const kPlainNames[] = {"Makefile", "Dockerfile",     "README", "LICENSE",
                                   "Pipfile",  "app.Dockerfile", "CHANGES"};
// Paths the analysis leaves out of the line counts.
const char* const kExcluded[] = {"node_modules/left-pad/index.js",
                                 "vendor/github.com/x/y/z.go",
                                 "dist/app.js",
                                 "build/gen/out.c",
                                 "static/app.min.js",
                                 "package-lock.json",
                                 "pnpm-lock.yaml",
                                 "Cargo.lock",
                                 "yarn.lock",
                                 "graphify-out/graph.json",
                                 "src/__pycache__/m.pyc",
                                 ".venv/lib/site.py"};

struct File {
  std::string path;
  std::vector<std::uint32_t> lines;  // line ids; text is rendered from them
  bool binary = false;
};

class Repo {
 public:
  explicit Repo(Rng& rng) : rng_(rng) {}

  // A new, unused path. Directories hold at most about 64 entries each, as
  // in a real tree, so no commit rewrites a huge tree object.
  std::string new_path() {
    const std::uint32_t n = serial_++;
    const std::string group = "g" + std::to_string(n / 4096) + "/h" + std::to_string(n / 64 % 64) + "/";
    const std::string dir = kDirs[rng_.below(std::size(kDirs))];
    const std::uint32_t kind = rng_.below(1000);
    if (kind < 25) return dir + group + "p" + std::to_string(n) + "/" + kExcluded[rng_.below(std::size(kExcluded))];
    if (kind < 40) return "assets/" + group + "img" + std::to_string(n) + ".png";
    if (kind < 43) return "docs/" + group + "résumé-" + std::to_string(n) + ".md";  // git quotes this path
    if (kind < 45) return "docs/" + group + "notes " + std::to_string(n) + ".txt";
    if (kind < 80) return dir + group + "d" + std::to_string(n) + "/" + kPlainNames[rng_.below(std::size(kPlainNames))];
    return dir + group + "file" + std::to_string(n) + kExtensions[rng_.below(std::size(kExtensions))];
  }

  // Creates a file with fresh content; returns its index.
  std::size_t create(Out& out) {
    File file;
    file.path = new_path();
    file.binary = file.path.find(".png") != std::string::npos;
    const std::uint32_t count = 3 + rng_.below(30);
    for (std::uint32_t i = 0; i < count; ++i) file.lines.push_back(next_line_++);
    files_.push_back(std::move(file));
    write(out, files_.back());
    return files_.size() - 1;
  }

  void modify(Out& out, std::size_t index) {
    File& file = files_[index];
    if (file.binary) {
      file.lines.assign(1, next_line_++);
    } else {
      const std::uint32_t removed =
          std::min<std::uint32_t>(rng_.below(5), static_cast<std::uint32_t>(file.lines.size()));
      for (std::uint32_t i = 0; i < removed; ++i)
        file.lines.erase(file.lines.begin() + rng_.below(static_cast<std::uint32_t>(file.lines.size())));
      const std::uint32_t added = rng_.below(9) + (removed == 0 ? 1 : 0);
      for (std::uint32_t i = 0; i < added; ++i) {
        file.lines.insert(file.lines.begin() + rng_.below(static_cast<std::uint32_t>(file.lines.size()) + 1),
                          next_line_++);
      }
      if (file.lines.size() > 120) file.lines.resize(60);
    }
    write(out, file);
  }

  // Writes the file's current content again (for a merge commit).
  void rewrite(Out& out, std::size_t index) { write(out, files_[index]); }

  void remove(Out& out, std::size_t index) {
    out.put("D ");
    out.put(files_[index].path);
    out.put("\n");
    files_[index] = std::move(files_.back());
    files_.pop_back();
  }

  void rename(Out& out, std::size_t index) {
    File& file = files_[index];
    std::string to = file.path;
    const auto slash = to.rfind('/');
    to.insert(slash == std::string::npos ? 0 : slash + 1, "renamed-" + std::to_string(serial_++) + "-");
    // Quoted, since a path may hold a space (none holds '"' or '\\').
    out.put("R \"");
    out.put(file.path);
    out.put("\" \"");
    out.put(to);
    out.put("\"\n");
    file.path = std::move(to);
  }

  std::size_t size() const { return files_.size(); }
  std::size_t random_file() { return rng_.below(static_cast<std::uint32_t>(files_.size())); }

 private:
  void write(Out& out, const File& file) {
    content_.clear();
    if (file.binary) {
      content_.append("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
      for (int i = 0; i < 64; ++i) content_.push_back(static_cast<char>(rng_.next()));
    } else {
      char line[48];
      for (const std::uint32_t id : file.lines) {
        const int n = std::snprintf(line, sizeof line, "value_%u = compute(%u);\n", id, id % 977);
        content_.append(line, static_cast<std::size_t>(n));
      }
    }
    out.putf("M 100644 inline %s\ndata %zu\n", file.path.c_str(), content_.size());
    out.put(content_);
    out.put("\n");
  }

  Rng& rng_;
  std::vector<File> files_;
  std::uint32_t serial_ = 0;
  std::uint32_t next_line_ = 0;
  std::string content_;
};

struct Options {
  std::uint32_t commits = 200000;
  std::uint32_t authors = 2000;
  std::uint64_t seed = 1;
  bool even = false;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 < argc && arg == "--commits") {
      options.commits = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (i + 1 < argc && arg == "--authors") {
      options.authors = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (i + 1 < argc && arg == "--seed") {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--even") {
      options.even = true;
    } else {
      std::fprintf(stderr, "usage: kv_gen_history [--commits N] [--authors N] [--even] [--seed N]\n");
      std::exit(2);
    }
  }
  if (options.authors == 0 || options.commits < options.authors) {
    std::fprintf(stderr, "kv_gen_history: need at least one author and one commit per author\n");
    std::exit(2);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  Rng rng{options.seed};
  const std::vector<Author> authors = make_authors(options.authors, rng);
  const AuthorPicker picker(options.authors);
  Repo repo(rng);
  Out out;

  std::uint64_t when = 1388534400;  // 2014-01-01
  const std::uint64_t step = std::max<std::uint64_t>(1, 10ULL * 365 * 86400 / options.commits);
  std::uint32_t mark = 0;
  std::uint32_t main_tip = 0;
  // Every author gets at least one commit: one in every `spread` goes to the
  // next author in turn, the rest are drawn with a skew.
  const std::uint32_t spread = options.commits / options.authors;

  const auto header = [&](std::string_view ref, std::uint32_t index, std::string_view message) {
    const Author& a = authors[index];
    const std::string& name = rng.chance(0.1) ? a.other_name : a.name;
    const char* zone = a.zones[rng.below(static_cast<std::uint32_t>(a.zones.size()))];
    when += rng.below(static_cast<std::uint32_t>(2 * step));
    // Author dates wander a little around the commit date, so they are not in order.
    const std::uint64_t authored = when - rng.below(3 * 86400);
    out.putf("commit %.*s\nmark :%u\n", static_cast<int>(ref.size()), ref.data(), ++mark);
    out.putf("author %s <%s> %llu %s\n", name.c_str(), a.email.c_str(), static_cast<unsigned long long>(authored),
             zone);
    out.putf("committer %s <%s> %llu %s\n", name.c_str(), a.email.c_str(), static_cast<unsigned long long>(when), zone);
    out.putf("data %zu\n", message.size());
    out.put(message);
    out.put("\n");
  };

  // Changes 1 to 10 files, about 5.4 on average. A topic branch only modifies
  // files, and `touched` collects them for the merge commit.
  const auto changes = [&](std::vector<std::size_t>* touched) {
    std::uint32_t count = 1 + rng.below(5) + rng.below(6);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t what = rng.below(1000);
      if (touched != nullptr) {
        touched->push_back(repo.random_file());
        repo.modify(out, touched->back());
      } else if (repo.size() < 50 || what < 80) {
        repo.create(out);
      } else if (what < 100) {
        repo.remove(out, repo.random_file());
      } else if (what < 106) {
        repo.rename(out, repo.random_file());
      } else {
        repo.modify(out, repo.random_file());
      }
    }
  };

  std::uint32_t made = 0;
  std::uint32_t next_tag = 1;
  const auto pick_author = [&]() {
    if (options.even) return made % options.authors;
    return made % spread == 0 ? (made / spread) % options.authors : picker.pick(rng);
  };
  while (made < options.commits) {
    if (made > 100 && rng.chance(0.02) && made + 4 < options.commits) {
      // A topic branch of one to three commits, merged back with a merge commit.
      const std::uint32_t fork = main_tip;
      const std::uint32_t topic_commits = 1 + rng.below(3);
      std::vector<std::size_t> touched;
      for (std::uint32_t i = 0; i < topic_commits; ++i) {
        header("refs/heads/topic", pick_author(), "Work on a topic\n");
        if (i == 0) out.putf("from :%u\n", fork);
        changes(&touched);
        ++made;
      }
      const std::uint32_t topic_tip = mark;
      // The merge result is the topic's tree: main did not move meanwhile.
      header("refs/heads/main", pick_author(), "Merge branch 'topic'\n");
      out.putf("from :%u\nmerge :%u\n", fork, topic_tip);
      for (const std::size_t index : touched) repo.rewrite(out, index);
      main_tip = mark;
      ++made;
    } else {
      header("refs/heads/main", pick_author(), "Change things\n");
      if (main_tip != 0) out.putf("from :%u\n", main_tip);
      changes(nullptr);
      main_tip = mark;
      ++made;
    }
    if (made % 10000 == 0) out.putf("reset refs/tags/v%u.0\nfrom :%u\n\n", next_tag++, main_tip);
  }
  // An empty commit and a branch that was never merged.
  header("refs/heads/main", 0, "Empty commit\n");
  out.putf("from :%u\n", main_tip);
  main_tip = mark;
  header("refs/heads/abandoned", 1, "Experiment\n");
  out.putf("from :%u\n", main_tip);
  out.put("M 100644 inline experiments/try.py\ndata 13\nprint('try')\n\n");
  return 0;
}
