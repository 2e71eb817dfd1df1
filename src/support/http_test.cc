// The HTTPS layer over real TLS, against the local emulator.
#include "support/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <map>

#include "testing/emulator.h"
#include "testing/harness.h"

namespace kv {
namespace {

using test::Emulator;
using test::Reply;
using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;
using Clock = std::chrono::steady_clock;

// Members are initialised in declaration order, so `dir_` exists before the emulator writes its CA
// certificate into it and before the transport is given that file as its only trusted CA. The
// transport's empty user agent means it sends no User-Agent header.
class HttpTest : public ::testing::Test {
 protected:
  // The timeout bounds connecting and each single wait on the answer, not the whole exchange,
  // which is what the time-out tests below rely on.
  HttpRequest get(const std::string& path, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    return HttpRequest{.method = "GET", .url = emulator_.api_url() + path, .timeout = timeout};
  }

  test::TempDir dir_;
  Emulator emulator_{{.ca_pem_path = dir_ / "ca.pem"}};
  CurlTransport http_{(dir_ / "ca.pem").string(), ""};
};

TEST_F(HttpTest, ReturnsStatusReasonHeadersAndBody) {
  Reply reply = Reply::json(201, R"({"ok": true})");
  reply.headers.emplace_back("X-Trace", "abc 123");
  emulator_.script("GET", "/actions/dev", reply);

  // The query goes out already encoded, as HttpRequest requires, and the emulator decodes `%20`
  // back to a space.
  const HttpResponse response = http_.send(get("/actions/dev?dev_id=a%20b"));

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.reason, "Created");
  // The response's url is the requested URL unchanged, query included.
  EXPECT_EQ(response.url, emulator_.api_url() + "/actions/dev?dev_id=a%20b");
  EXPECT_THAT(response.headers, ::testing::Contains(std::pair<std::string, std::string>("X-Trace", "abc 123")));
  EXPECT_EQ(response.body, R"({"ok": true})");
  const auto requests = emulator_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/actions/dev");
  EXPECT_EQ(requests[0].query_param("dev_id"), "a b");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(HttpTest, PostSendsTheBodyPiecesInOrderAndTheGivenHeaders) {
  emulator_.script("POST", "/upload", Reply::json(200, "{}"));
  // 3 << 20 is 3,145,728 bytes, large enough that the body cannot go out in one small write.
  const std::string big(3 << 20, 'x');  // several reads' worth
  HttpRequest request{.method = "POST",
                      .url = emulator_.api_url() + "/upload",
                      .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                      .body = {"[\"", big, "\", ", "", "1]"}};

  EXPECT_EQ(http_.send(request).status, 200);

  const auto recorded = emulator_.requests_to("POST", "/upload");
  ASSERT_EQ(recorded.size(), 1u);
  // The pieces arrive joined in order, and the empty fourth piece adds nothing.
  EXPECT_EQ(recorded[0].body, "[\"" + big + "\", 1]");
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
  EXPECT_EQ(recorded[0].header("Authorization"), "Bearer t");
  // 7 counts the small pieces: 2 bytes for `["`, 3 for `", `, 0 for the empty piece and 2 for
  // `1]`.
  EXPECT_EQ(recorded[0].header("Content-Length"), std::to_string(big.size() + 7));
  // No Expect header is sent, so the body goes out without waiting for an interim 100 answer.
  EXPECT_EQ(recorded[0].header("Expect"), std::nullopt);
}

TEST_F(HttpTest, ReasonPhraseIsTheServersOrElseTheStandardOne) {
  struct Case {
    int status;
    std::optional<std::string> sent;  // nothing: the standard phrase; "": none at all
    std::string expected;
  };
  // A phrase the server sends wins even over the standard one ("All Good" for 200). An empty one
  // falls back to the standard phrase. 599 has no standard phrase, so only a sent one can name it.
  // 399 has neither, so the reason is empty.
  const Case cases[] = {
      {200, "All Good", "All Good"}, {200, "", "OK"},
      {403, "", "Forbidden"},        {599, "Network Connect Timeout", "Network Connect Timeout"},
      {399, std::nullopt, ""},  // neither sent nor standard
  };
  for (const auto& c : cases) {
    Reply reply = Reply::json(c.status, "{}");
    reply.reason = c.sent;
    emulator_.script("GET", "/status", reply);
    const HttpResponse response = http_.send(get("/status"));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, c.expected) << c.status << " '" << c.sent.value_or("(standard)") << "'";
  }
}

TEST_F(HttpTest, RedirectsAreNotFollowed) {
  Reply reply = Reply::json(302, "{}");
  reply.headers.emplace_back("Location", emulator_.api_url() + "/elsewhere");
  emulator_.script("GET", "/moved", reply);

  // The 302 comes back as the answer itself, and the emulator saw one request, so Location was
  // never followed.
  EXPECT_EQ(http_.send(get("/moved")).status, 302);
  EXPECT_EQ(emulator_.requests().size(), 1u);
}

TEST_F(HttpTest, NoConnectionIsAConnectionFailure) {
  test::write_unrelated_ca(dir_ / "other-ca.pem");
  CurlTransport trusting_another_ca((dir_ / "other-ca.pem").string(), "");
  CurlTransport trusting_the_system("", "");
  test::TempDir refused_dir;
  Emulator refusing({.ca_pem_path = refused_dir / "ca.pem"});
  refusing.stop();

  struct Case {
    const char* name;
    HttpTransport& transport;
    std::string url;
  };
  const Case cases[] = {
      {"refused", http_, refusing.api_url() + "/actions/dev"},
      {"unresolvable host", http_, "https://nonexistent.invalid/actions/dev"},
      {"untrusted CA", trusting_another_ca, emulator_.api_url() + "/actions/dev"},
      {"not in the system store", trusting_the_system, emulator_.api_url() + "/actions/dev"},
      {"plain HTTP refused", http_, "http://127.0.0.1:" + std::to_string(emulator_.port()) + "/actions/dev"},
  };
  for (const auto& c : cases) {
    // The failure message must name the URL, so a caller can tell which request failed.
    EXPECT_THAT([&] { c.transport.send(HttpRequest{.url = c.url}); },
                ThrowsMessage<ConnectionFailure>(HasSubstr(c.url)))
        << c.name;
  }
  // Certificates were refused before any request was made.
  EXPECT_TRUE(emulator_.requests().empty());
}

// The TLS handshake belongs to connecting, so a stalled handshake under a one-second limit is a
// ConnectionFailure, not a ReadTimeout.
TEST_F(HttpTest, HandshakeThatNeverEndsIsAConnectionFailure) {
  emulator_.set_mode(Emulator::Mode::kStallHandshake);
  EXPECT_THROW(http_.send(get("/actions/dev", std::chrono::seconds(1))), ConnectionFailure);
}

TEST_F(HttpTest, SilenceAfterTheRequestIsAReadTimeout) {
  emulator_.set_mode(Emulator::Mode::kSilent);
  const auto start = Clock::now();
  try {
    http_.send(get("/actions/dev", std::chrono::seconds(1)));
    FAIL() << "no failure";
  } catch (const ReadTimeout& e) {
    EXPECT_THAT(e.what(), HasSubstr(emulator_.api_url() + "/actions/dev"));
  }
  const auto waited = Clock::now() - start;
  // The wait must last at least the one-second limit, with up to three seconds of slack for the
  // machine.
  EXPECT_GE(waited, std::chrono::seconds(1));
  EXPECT_LT(waited, std::chrono::seconds(4));
  // One recorded request shows the request did arrive, which is what separates a read time-out
  // from a connection failure.
  EXPECT_EQ(emulator_.requests().size(), 1u);
}

TEST_F(HttpTest, AnAnswerThatKeepsComingIsNotCutOff) {
  // Twelve bytes over about three seconds: each wait is short, the whole is
  // longer than the one-second time-out.
  Reply reply = Reply::json(200, R"({"a": "xx"})");
  // The 600 ms delay and the 200 ms drip each stay under the one-second limit that applies per
  // wait.
  reply.delay = std::chrono::milliseconds(600);
  reply.drip = std::chrono::milliseconds(200);
  emulator_.script("GET", "/slow", reply);

  const HttpResponse response = http_.send(get("/slow", std::chrono::seconds(1)));

  EXPECT_EQ(response.body, R"({"a": "xx"})");
}

TEST_F(HttpTest, AConnectionDroppedAfterConnectingIsATransportFailure) {
  // Both faults come after the connection is made: one before any answer, one in the middle of the
  // body.
  for (const auto fault : {Reply::Fault::kDropBeforeAnswer, Reply::Fault::kDropMidBody}) {
    Reply reply = Reply::json(200, R"({"output_status": "SUCCESS"})");
    reply.fault = fault;
    emulator_.script("GET", "/drop", reply);
    EXPECT_THROW(http_.send(get("/drop")), TransportFailure);
  }
}

TEST_F(HttpTest, AHeaderWithALineBreakOrNulIsNeverSent) {
  // The cases are CRLF, a bare LF, a NUL, and a break in the header's name. The NUL string is
  // built with length 10 (8 bytes of "Bearer t", the NUL, then X) so the NUL is not cut off at
  // construction.
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization", "Bearer t\r\nX-Injected: 1"},
      {"Authorization", "Bearer t\nX-Injected: 1"},
      {"Authorization", std::string("Bearer t\0X", 10)},
      {"X-Injected: 1\r\nAccept", "text/plain"},
  };
  for (const auto& header : cases) {
    HttpRequest request = get("/actions/identity_map");
    request.headers.push_back(header);
    EXPECT_THROW(http_.send(request), TransportFailure) << header.first;
  }
  // The transport's own user agent is checked as well as request headers.
  CurlTransport bad_agent((dir_ / "ca.pem").string(), "kestrovane/1\r\nX-Injected: 1");
  EXPECT_THROW(bad_agent.send(get("/actions/dev")), TransportFailure);
  // An empty log shows that no bad request reached the server, not even a partial one.
  EXPECT_TRUE(emulator_.requests().empty());
}

TEST_F(HttpTest, TheUserAgentIsTheOneGivenOrNone) {
  CurlTransport named((dir_ / "ca.pem").string(), "kestrovane/1.2.3");
  named.send(get("/actions/dev"));
  http_.send(get("/actions/dev"));
  const auto requests = emulator_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "kestrovane/1.2.3");
  // Requests are logged in order. The transport with an empty agent sends no User-Agent header at
  // all, rather than an empty one or libcurl's.
  EXPECT_EQ(requests[1].header("User-Agent"), std::nullopt);
}

// Compresses in memory for the test server. windowBits 15 + 16 selects the gzip wrapper instead of
// zlib's. The output is sized by deflateBound, so one Z_FINISH call completes the stream, and the
// string is then trimmed to total_out.
std::string gzip(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST_F(HttpTest, AnAnswerBeyondSixteenMebibytesIsRefusedEvenWhenItCameCompressed) {
  const std::size_t limit = CurlTransport::kMaxAnswerBytes;
  ASSERT_EQ(limit, std::size_t{16} << 20);
  struct Case {
    const char* name;
    std::size_t size;
    bool compressed;
    bool refused;
  };
  // The limit counts decoded bytes. Case one is 16,777,217 plain bytes. In case two, 32 MiB of
  // spaces are only kilobytes on the wire but decode past the limit. In case three, 15 MiB decode
  // below the limit and come back whole.
  const Case cases[] = {
      {"plain, one byte too many", limit + 1, false, true},
      {"a few kilobytes of gzip that grow past the limit", 2 * limit, true, true},
      {"compressed below the limit", limit - (1 << 20), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body(c.size, ' ');
    Reply reply{.status = 200, .body = c.compressed ? gzip(body) : body};
    if (c.compressed) reply.headers.emplace_back("Content-Encoding", "gzip");
    emulator_.script("GET", "/big", reply);
    if (c.refused) {
      // The whole message is fixed: it names the URL and the 16 MiB limit.
      EXPECT_THAT([&] { http_.send(get("/big")); },
                  ThrowsMessage<TransportFailure>(Eq("the answer from " + emulator_.api_url() +
                                                     "/big is larger than 16 MiB, more than any real answer")));
    } else {
      EXPECT_EQ(http_.send(get("/big")).body.size(), c.size);
    }
  }
}

TEST_F(HttpTest, TheCaBundleFromTheEnvironmentReplacesTheBuiltInOne) {
  const char* const names[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE"};
  // The environment is process-wide, so both variables are saved here and restored at the end.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : names) {
    if (const char* value = std::getenv(name))
      saved[name] = value;
    else
      saved[name] = std::nullopt;
  }
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  struct Case {
    const char* curl_ca_bundle;
    const char* ssl_cert_file;
    const char* expected;
  };
  // An empty variable counts as unset: "" and "" give the built-in bundle, and an empty
  // CURL_CA_BUNDLE falls through to SSL_CERT_FILE.
  const Case cases[] = {
      {nullptr, nullptr, "built-in.pem"},  {"", "", "built-in.pem"},   {nullptr, "ssl.pem", "ssl.pem"},
      {"curl.pem", "ssl.pem", "curl.pem"}, {"", "ssl.pem", "ssl.pem"},
  };
  for (const auto& c : cases) {
    set("CURL_CA_BUNDLE", c.curl_ca_bundle);
    set("SSL_CERT_FILE", c.ssl_cert_file);
    EXPECT_EQ(ca_bundle_from_environment("built-in.pem"), c.expected)
        << (c.curl_ca_bundle ? c.curl_ca_bundle : "unset") << " " << (c.ssl_cert_file ? c.ssl_cert_file : "unset");
  }
  // On the wire: a bundle from SSL_CERT_FILE is what verifies the server.
  test::write_unrelated_ca(dir_ / "other-ca.pem");
  set("CURL_CA_BUNDLE", nullptr);
  set("SSL_CERT_FILE", (dir_ / "ca.pem").c_str());
  // The built-in bundle here is the unrelated CA, so success proves the bundle named by
  // SSL_CERT_FILE was the one used.
  CurlTransport trusting_the_environment(ca_bundle_from_environment((dir_ / "other-ca.pem").string()), "");
  EXPECT_NO_THROW(trusting_the_environment.send(get("/actions/dev")));
  set("SSL_CERT_FILE", (dir_ / "other-ca.pem").c_str());
  // The reverse case: the built-in bundle is the right CA, but the environment names the unrelated
  // one, so verification fails.
  CurlTransport distrusting((ca_bundle_from_environment((dir_ / "ca.pem").string())), "");
  EXPECT_THROW(distrusting.send(get("/actions/dev")), ConnectionFailure);
  // An unset variable is unset again rather than left as an empty string.
  for (const auto& [name, value] : saved) set(name.c_str(), value ? value->c_str() : nullptr);
}

TEST_F(HttpTest, StatusFailureTextNamesStatusReasonAndUrl) {
  HttpResponse response{.status = 403, .reason = "Forbidden", .url = "https://api.example/actions/x"};
  // what() has the form "HTTP status <code> <reason> from <url>".
  EXPECT_STREQ(HttpStatusFailure(response).what(), "HTTP status 403 Forbidden from https://api.example/actions/x");
}

TEST(ReasonPhraseTest, KnownStatusesHaveTheirPhraseAndOthersNone) {
  const struct {
    int status;
    std::string_view phrase;
  } cases[] = {{100, "Continue"},
               {200, "OK"},
               {308, "Permanent Redirect"},
               {422, "Unprocessable Content"},
               {511, "Network Authentication Required"},
               {99, ""},
               {306, ""},
               {512, ""},
               {999, ""}};
  for (const auto& c : cases) EXPECT_EQ(standard_reason_phrase(c.status), c.phrase) << c.status;
}

TEST(UrlEncodingTest, KeepsUnreservedCharactersAndEscapesTheRest) {
  EXPECT_EQ(url_encode("aZ09-._~"), "aZ09-._~");
  // Every reserved character and `%` itself is escaped. The two UTF-8 bytes of é are escaped one
  // byte at a time, giving %C3%A9.
  EXPECT_EQ(url_encode("dev 1+2/&=?%\xC3\xA9"), "dev%201%2B2%2F%26%3D%3F%25%C3%A9");
  // Form fields are encoded the same way and joined with `&`. The `:` in the scope becomes %3A,
  // and an empty value still gives `e=`.
  EXPECT_EQ(form_encode({{"client_id", "Iv1.x"}, {"scope", "read:user"}, {"e", ""}}),
            "client_id=Iv1.x&scope=read%3Auser&e=");
}

}  // namespace
}  // namespace kv
