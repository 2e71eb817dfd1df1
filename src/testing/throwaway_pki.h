// A certificate authority made up for one test run, and a server certificate
// it signed for the loopback address.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>

namespace kv::test {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// Generates a fresh CA and a server certificate for IP 127.0.0.1 and DNS
// localhost, writes the CA certificate as PEM to `ca_pem_path` (creating its
// directory), and returns a server context that presents the certificate.
SslCtxPtr make_server_context(const std::filesystem::path& ca_pem_path);

// Writes the certificate of a CA that signed nothing the emulator presents:
// trusting it alone must make every connection to the emulator fail.
void write_unrelated_ca(const std::filesystem::path& ca_pem_path);

}  // namespace kv::test
