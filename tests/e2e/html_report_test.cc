// The HTML report of `analyze --html FILE` as a person sees it: rendered by
// headless Chromium, its DOM read back and its screenshot looked at. The
// report is made in-process over a recorded log; what it holds is checked
// in src/kestrovane_cli/html_report_test.cc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <stdexcept>

#include "testing/in_process.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kChromium = "/usr/bin/chromium";

// brightness sums the three channels, from 0 to 765: the tests take above 600 as light and below
// 150 as dark.
struct Pixel {
  std::uint8_t r, g, b;
  int brightness() const { return r + g + b; }
};

// An 8-bit RGB or RGBA PNG without interlacing, as Chromium writes its
// screenshots, decoded to pixels.
class Png {
 public:
  // Walks the chunks, each a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC,
  // hence the step of 12 + length. IHDR gives the size, bit depth (byte 8), colour type (byte 9)
  // and interlacing (byte 12); all IDAT data is joined into one zlib stream. CRCs are not checked
  // and other chunks are skipped.
  explicit Png(const std::string& bytes) {
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) throw std::runtime_error("not a PNG");
    std::string compressed;
    int colour_type = -1;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
      const std::uint32_t length = be32(bytes, at);
      const std::string type = bytes.substr(at + 4, 4);
      const std::string data = bytes.substr(at + 8, length);
      if (type == "IHDR") {
        width_ = be32(data, 0);
        height_ = be32(data, 4);
        if (data[8] != 8 || data[12] != 0) throw std::runtime_error("not an 8-bit, non-interlaced PNG");
        colour_type = data[9];
      } else if (type == "IDAT") {
        compressed += data;
      }
      at += 12 + length;
    }
    // Colour type 2 is RGB and 6 is RGBA.
    if (colour_type != 2 && colour_type != 6) throw std::runtime_error("not an RGB or RGBA PNG");
    channels_ = colour_type == 2 ? 3 : 4;
    const std::size_t stride = width_ * channels_;
    // Each row inflates to one filter byte followed by its pixels: a 1200-pixel RGBA row is 4800
    // bytes plus 1, so 4801 bytes per row.
    std::vector<std::uint8_t> raw(height_ * (stride + 1));
    uLongf raw_size = raw.size();
    // The inflated data must come out exactly that size; a short or failing inflate is rejected.
    if (::uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) !=
            Z_OK ||
        raw_size != raw.size()) {
      throw std::runtime_error("PNG data does not inflate to its size");
    }
    pixels_.resize(height_ * stride);
    for (std::size_t y = 0; y < height_; ++y) {
      // Each row's filter predicts every byte from a (same channel, one pixel left), b (above) and
      // c (above-left), all already decoded, and the stored byte is added to the prediction mod
      // 256. Filters 0 to 4 are none, left, above, average and Paeth. Paeth picks the neighbour
      // closest to a + b - c: a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c.
      const std::uint8_t filter = raw[y * (stride + 1)];
      const std::uint8_t* in = &raw[y * (stride + 1) + 1];
      std::uint8_t* row = &pixels_[y * stride];
      const std::uint8_t* above = y > 0 ? &pixels_[(y - 1) * stride] : nullptr;
      for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= channels_ ? row[i - channels_] : 0;
        const int b = above ? above[i] : 0;
        const int c = above && i >= channels_ ? above[i - channels_] : 0;
        int predicted = 0;
        switch (filter) {
          case 0: break;
          case 1: predicted = a; break;
          case 2: predicted = b; break;
          case 3: predicted = (a + b) / 2; break;
          case 4: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
          }
          default: throw std::runtime_error("unknown PNG filter");
        }
        row[i] = static_cast<std::uint8_t>(in[i] + predicted);
      }
    }
  }

  // Reads the first three channels of pixel (x, y), dropping alpha.
  Pixel at(std::size_t x, std::size_t y) const {
    const std::uint8_t* p = &pixels_[(y * width_ + x) * channels_];
    return {p[0], p[1], p[2]};
  }
  // Packs each colour into one 24-bit number to count the distinct colours across the image.
  std::size_t distinct_colours() const {
    std::set<std::uint32_t> colours;
    for (std::size_t y = 0; y < height_; ++y) {
      for (std::size_t x = 0; x < width_; ++x) {
        const Pixel p = at(x, y);
        colours.insert(p.r << 16 | p.g << 8 | p.b);
      }
    }
    return colours.size();
  }
  std::size_t width() const { return width_; }

 private:
  // The unsigned char casts keep bytes of 0x80 and above from turning negative before the shifts.
  static std::uint32_t be32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at]) << 24 |
                                      static_cast<unsigned char>(s[at + 1]) << 16 |
                                      static_cast<unsigned char>(s[at + 2]) << 8 | static_cast<unsigned char>(s[at + 3]));
  }

  std::size_t width_ = 0, height_ = 0, channels_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// Searches again one past each hit, so overlapping matches all count: "aa" occurs 3 times in
// "aaaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class HtmlReportInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed (scripts/install-deps.sh)";
  }

  // The report of `log`, written by `analyze --html`.
  std::filesystem::path report_of(const std::string& log) {
    // The in-process CLI's git answers with `log`. The report path is returned even when the run
    // fails, after the status check has recorded the failure.
    cli_.git.log = log;
    const auto file = cli_.dir_ / "report.html";
    const auto result = cli_.run({"analyze", "--html", file.string(), cli_.repo().string()});
    EXPECT_EQ(result.status, 0) << result.err;
    return file;
  }

  // Headless Chromium on `page` with `options`, given at most a minute.
  RunResult chromium(const std::filesystem::path& page, std::vector<std::string> options) {
    // timeout ends Chromium after 60 seconds; its own profile directory and a HOME under the test
    // directory keep runs from sharing state.
    std::vector<std::string> args = {"60",          kChromium,          "--headless",   "--no-sandbox",
                                     "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                                     "--user-data-dir=" + (cli_.dir_ / "profile").string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("file://" + page.string());
    return run_program("/usr/bin/timeout", args, {.env = {{"HOME", cli_.home().string()}}});
  }

  std::string dom_of(const std::filesystem::path& page) {
    const auto result = chromium(page, {"--dump-dom"});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  Png screenshot_of(const std::filesystem::path& page, const std::vector<std::string>& options = {}) {
    const auto shot = cli_.dir_ / "shot.png";
    // Removed first so a failed run cannot leave an earlier screenshot to be decoded.
    std::filesystem::remove(shot);
    // The 1200-pixel window width is what the width checks in the tests expect.
    std::vector<std::string> args = {"--screenshot=" + shot.string(), "--window-size=1200,1400"};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = chromium(page, args);
    EXPECT_EQ(result.status, 0) << result.err;
    return Png(read_file_text(shot));
  }

  InProcessCli cli_;
};

// Twelve authors, one commit each, in the years 2012 to 2023, each commit touching two files with
// cycled extensions; e.g. commit 0 adds 10 lines to src/a.py and 0 to b.rs. The page must hold
// three charts and a table with a row for Author 11, and it must look light by default and dark
// under --force-dark-mode.
TEST_F(HtmlReportInBrowser, SmallHistoryShowsItsChartsAndTableInBothSchemes) {
  std::string log;
  const char* languages[] = {"py", "c", "go", "rs", "md", "sh", "yml", "ts"};
  for (int i = 0; i < 12; ++i) {
    log += log_entry("c" + std::to_string(i), "Author " + std::to_string(i), std::to_string(i) + "@x.org",
                     "20" + std::to_string(12 + i) + "-03-05T10:00:00+00:00",
                     {std::to_string(10 * (i + 1)) + "\t3\tsrc/a." + languages[i % 8],
                      std::to_string(5 * i) + "\t1\tb." + languages[(i + 3) % 8]});
  }
  const auto page = report_of(log);
  const std::string dom = dom_of(page);
  EXPECT_EQ(occurrences(dom, "<svg"), 3u);
  EXPECT_THAT(dom, HasSubstr("<table>"));
  EXPECT_THAT(dom, HasSubstr("<td class=\"handle\">Author 11<span"));

  const Png light = screenshot_of(page);
  EXPECT_EQ(light.width(), 1200u);
  EXPECT_GT(light.distinct_colours(), 12u) << "the page looks blank";
  // The pixel at (4, 4) stands for the page background.
  EXPECT_GT(light.at(4, 4).brightness(), 600) << "a light page by default";
  const Png dark = screenshot_of(page, {"--force-dark-mode"});
  EXPECT_GT(dark.distinct_colours(), 12u);
  EXPECT_LT(dark.at(4, 4).brightness(), 150) << "a dark page when the system prefers dark";
}

// Author names and emails that would add a script, an image with an onerror handler or an iframe
// if written unescaped. The DOM must contain none of these elements, keep its own title and show
// the names as escaped text.
TEST_F(HtmlReportInBrowser, HostileNamesRunNothingAndShowAsText) {
  const std::string hostile[] = {
      "<script>document.title='pwned'</script>",
      "\"><img src=x onerror=\"document.body.innerHTML='pwned'\">",
      "</text></svg><iframe srcdoc='<script>parent.document.title=1</script>'>",
  };
  std::string log;
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    // Added lines of 10, 9 and 8 give the three authors different totals.
    log += log_entry("c" + std::to_string(i), hostile[i], hostile[i] + "@x.org", "2024-01-01T00:00:00+00:00",
                     {std::to_string(10 - i) + "\t0\ta.py"});
  }
  const auto page = report_of(log);
  const std::string dom = dom_of(page);
  EXPECT_THAT(dom, HasSubstr("<title>Contribution history of "));
  EXPECT_THAT(dom, Not(HasSubstr("pwned</title>")));
  for (const char* element : {"<script", "<img", "<iframe"}) EXPECT_THAT(dom, Not(HasSubstr(element)));
  EXPECT_THAT(dom, HasSubstr("&lt;script&gt;document.title='pwned'&lt;/script&gt;"));
  // Still three charts and one table row per author, so the names broke nothing in the layout.
  EXPECT_EQ(occurrences(dom, "<svg"), 3u);
  EXPECT_EQ(occurrences(dom, "<td class=\"handle\">"), 3u);
  EXPECT_GT(screenshot_of(page).distinct_colours(), 12u);
}

}  // namespace
}  // namespace kv::test
