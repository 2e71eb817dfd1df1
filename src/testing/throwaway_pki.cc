#include "testing/throwaway_pki.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

namespace kv::test {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

[[noreturn]] void fail(const std::string& what) {
  // Takes the earliest error on OpenSSL's queue, if there is one, to explain the failure.
  const unsigned long code = ERR_get_error();
  char reason[256] = "";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  throw std::runtime_error("test PKI: " + what + (code != 0 ? std::string(": ") + reason : ""));
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot generate a key");
  return key;
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  // The extension is built from config-style text, with ctx supplying the issuer and subject; it
  // is freed after add_ext.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (extension == nullptr) fail(std::string("cannot make extension ") + OBJ_nid2sn(nid));
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, valid from an hour ago for a
// day. `issuer` and `issuer_key` are null for a self-signed one.
CertPtr new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  CertPtr cert(X509_new());
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  // Random serials, so two CAs made in one run never look like one another.
  unsigned char serial_bytes[16];
  RAND_bytes(serial_bytes, sizeof serial_bytes);
  // Clearing the top bit keeps the serial a positive integer when encoded.
  serial_bytes[0] &= 0x7F;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // When the certificate is self-signed, it names itself as issuer, and ctx uses it as its own
  // signer.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  // "always" makes the step fail unless the signer's key identifier can be found.
  add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Signed with the issuer's key, or with the certificate's own key when it is self-signed.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) fail("cannot sign");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  BIO* out = BIO_new_file(path.c_str(), "w");
  if (out == nullptr) fail("cannot write " + path.string());
  const int written = PEM_write_bio_X509(out, cert);
  // The BIO is freed before the result is checked, so the file is closed either way.
  BIO_free(out);
  if (written == 0) fail("cannot write " + path.string());
}

}  // namespace

SslCtxPtr make_server_context(const std::filesystem::path& ca_pem_path) {
  const KeyPtr ca_key = new_key();
  const CertPtr ca = new_certificate(ca_key.get(), "kestrovane emulator test CA", nullptr, nullptr, true);
  const KeyPtr server_key = new_key();
  const CertPtr server = new_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
  // Only the CA certificate is written out; both private keys are freed when this function
  // returns.
  write_pem(ca_pem_path, ca.get());

  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) fail("cannot create a TLS context");
  // check_private_key confirms that the key matches the certificate just loaded.
  if (SSL_CTX_use_certificate(ctx.get(), server.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), server_key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    fail("cannot load the server certificate");
  }
  return ctx;
}

void write_unrelated_ca(const std::filesystem::path& ca_pem_path) {
  const KeyPtr key = new_key();
  // Same common name as the CA from make_server_context but a different key, so a client trusting
  // only this file cannot verify the test server's certificate.
  const CertPtr ca = new_certificate(key.get(), "kestrovane emulator test CA", nullptr, nullptr, true);
  write_pem(ca_pem_path, ca.get());
}

}  // namespace kv::test
