#include "support/tls_context.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace mvgrab::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

bool addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A self-signed certificate for the address 127.0.0.1, valid for an hour.
Certificate makeCertificate(EVP_PKEY* key) {
  Certificate certificate(X509_new());
  if (!certificate) return nullptr;
  X509* c = certificate.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  X509_gmtime_adj(X509_getm_notBefore(c), -60);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(c, name);
  if (!addExtension(c, NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(c, NID_subject_alt_name, "IP:127.0.0.1") ||
      X509_sign(c, key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return certificate;
}

// Writes the certificate to a new file in the temporary folder; its path, or empty.
std::string writeCertificate(X509* certificate) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                     "/mvgrab-tls-test-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  FILE* file = ::fdopen(fd, "w");
  const bool written = file != nullptr && PEM_write_X509(file, certificate) == 1;
  if (file != nullptr) std::fclose(file);
  if (!written) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace

TlsContext::TlsContext() {
  // OpenSSL writes with write(), which raises SIGPIPE when a client has already
  // left; a test process must see that as a failed send instead.
  std::signal(SIGPIPE, SIG_IGN);
  Key key(EVP_EC_gen("P-256"));
  if (!key) return;
  Certificate certificate = makeCertificate(key.get());
  if (!certificate) return;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return;
  if (SSL_CTX_use_certificate(context, certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
    SSL_CTX_free(context);
    return;
  }
  // Sends go out in pieces on a non-blocking socket and are tried again from
  // wherever the unsent rest now starts.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  m_context = context;
  m_certificateFile = writeCertificate(certificate.get());
}

TlsContext::~TlsContext() {
  if (m_context != nullptr) SSL_CTX_free(m_context);
  if (!m_certificateFile.empty()) ::unlink(m_certificateFile.c_str());
}

SSL* TlsContext::newSession(int fd) const {
  if (!ready()) return nullptr;
  SSL* session = SSL_new(m_context);
  if (session != nullptr && SSL_set_fd(session, fd) != 1) {
    SSL_free(session);
    return nullptr;
  }
  return session;
}

}  // namespace mvgrab::testing
