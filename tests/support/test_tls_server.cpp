#include "support/test_tls_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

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

// Subject and issuer are both `certificate`, as it signs itself; -1 appends the extension after
// any already there.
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
  // The version field counts from zero, so 2 makes an X.509 v3 certificate, which extensions need.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  // Starting a minute in the past leaves room for a small clock difference between client and
  // server.
  X509_gmtime_adj(X509_getm_notBefore(c), -60);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject is what makes the certificate self-signed.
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
  // mkstemp replaces the trailing XXXXXX in `path` itself and creates the file, so `path` names
  // the new file.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  FILE* file = ::fdopen(fd, "w");
  const bool written = file != nullptr && PEM_write_X509(file, certificate) == 1;
  // fclose also closes `fd`, which fdopen handed to `file`.
  if (file != nullptr) std::fclose(file);
  if (!written) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace

// Each failed step returns early with m_port still 0, so ready() stays false.
TestTlsServer::TestTlsServer() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return;
  Certificate certificate = makeCertificate(key.get());
  if (!certificate) return;
  m_certificateFile = writeCertificate(certificate.get());
  if (m_certificateFile.empty()) return;
  // The server keeps its own references to the certificate and the key.
  m_server = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
  if (!m_server->is_valid()) return;

  // The ".*" pattern takes every GET path; the request is counted before the lookup, so paths with
  // no answer are counted too.
  m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(m_mutex);
    ++m_requests[request.path];
    const auto answer = m_answers.find(request.path);
    if (answer == m_answers.end()) {
      response.status = 404;
    } else if (!answer->second.location.empty()) {
      response.set_redirect(answer->second.location, 302);
    } else {
      response.set_content(answer->second.body, "text/plain");
    }
  });
  // The system picks the free port; 0 or less means binding failed.
  const int port = m_server->bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // Polls every millisecond, for at most 5 seconds, until the listening thread reports running;
  // the port is set even if the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!m_server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_port = port;
}

TestTlsServer::~TestTlsServer() {
  // stop() must come first, since listen_after_bind() on m_thread blocks until the server stops.
  if (m_server) m_server->stop();
  if (m_thread.joinable()) m_thread.join();
  if (!m_certificateFile.empty()) ::unlink(m_certificateFile.c_str());
}

std::string TestTlsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestTlsServer::serve(const std::string& path, const std::string& body) {
  std::lock_guard lock(m_mutex);
  // An empty location makes this a plain answer and replaces any earlier redirect for `path`.
  m_answers[path] = {body, ""};
}

void TestTlsServer::redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(m_mutex);
  m_answers[path] = {"", location};
}

int TestTlsServer::requestCount(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_requests.find(path);
  // A path never requested counts 0.
  return it == m_requests.end() ? 0 : it->second;
}

}  // namespace mvgrab::testing
