// The platform's side of the submit benchmark: answers every relay call and
// submission at once, on the loopback port the emulated build talks to.
//
//   kv_submit_bench_server PORT CA_PEM [DUMP_DIR]
//
// Writes its CA certificate to CA_PEM, prints "ready" when it listens, and
// serves until it gets SIGTERM or SIGINT. With DUMP_DIR, the body of the n-th
// request is written to DUMP_DIR/body-n and its path to DUMP_DIR/path-n, so
// that another client can send exactly the same requests.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/https_server.h"
#include "testing/throwaway_pki.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT CA_PEM [DUMP_DIR]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const std::string dump_dir = argc > 3 ? argv[3] : "";
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the server's threads inherit this

  std::atomic<int> count{0};
  kv::test::HttpsServer server(
      port, kv::test::make_server_context(argv[2]), [&](const kv::test::RecordedRequest& request) {
        const int n = ++count;
        if (!dump_dir.empty()) {
          std::ofstream(dump_dir + "/body-" + std::to_string(n), std::ios::binary) << request.body;
          std::ofstream(dump_dir + "/path-" + std::to_string(n)) << request.path;
        }
        if (request.path == "/actions/ai_relay") {
          return kv::test::Reply::json(200, R"({"output_status": "SUCCESS", "output_message": "", )"
                                            R"("output_details": {"result": []}})");
        }
        return kv::test::Reply::json(200, R"({"output_status": "SUCCESS", "output_message": "", )"
                                          R"("output_details": {"id": "bench-run", "status": "pending"}})");
      });
  std::printf("ready\n");
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.stop();
  return 0;
}
