#include "support/fake_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace tarvelix::test_support {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake HTTPS server: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1, shaped like `openssl req -x509`.
X509* make_certificate(EVP_PKEY* key) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_subject_key_identifier, "hash");
  add_extension(cert, NID_authority_key_identifier, "keyid:always");
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  require(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
  return cert;
}

bool write_all(SSL* ssl, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The target of the request line, or nullopt when the head never arrived.
std::optional<std::string> read_request_path(SSL* ssl) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
  return head.substr(first_space + 1, second_space - first_space - 1);
}

}  // namespace

HttpsReply HttpsReply::body(std::string content) {
  HttpsReply reply;
  reply.chunks.push_back(std::move(content));
  return reply;
}

struct FakeHttpsServer::Impl {
  SSL_CTX* context = nullptr;
  int listener = -1;
  int port = 0;
  std::filesystem::path certificate_file;
  std::atomic<bool> stopping = false;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, HttpsHandler> routes;
  std::vector<std::string> paths;

  void serve_forever() {
    while (!stopping) {
      pollfd waiting{listener, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) continue;
      serve_connection(connection);
      ::close(connection);
    }
  }

  void serve_connection(int connection) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
      if (auto path = read_request_path(ssl)) answer(ssl, *path);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  void answer(SSL* ssl, const std::string& path) {
    HttpsHandler handler;
    {
      std::lock_guard g(mutex);
      paths.push_back(path);
      if (auto it = routes.find(path); it != routes.end()) handler = it->second;
    }
    HttpsReply reply = handler ? handler() : HttpsReply{.status = 404};
    const std::size_t total = std::accumulate(reply.chunks.begin(), reply.chunks.end(), std::size_t{0},
                                              [](std::size_t sum, const std::string& c) { return sum + c.size(); });
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nConnection: close\r\n";
    if (!reply.omit_length) head += "Content-Length: " + std::to_string(reply.declared_length.value_or(total)) + "\r\n";
    for (const auto& [key, value] : reply.headers) head += key + ": " + value + "\r\n";
    if (!write_all(ssl, head + "\r\n")) return;
    for (std::size_t i = 0; i < reply.chunks.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(reply.pause_between_chunks);
      if (!write_all(ssl, reply.chunks[i])) return;
    }
  }
};

FakeHttpsServer::FakeHttpsServer(const std::filesystem::path& folder) : impl_(std::make_unique<Impl>()) {
  // A client that hangs up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr, "key generation");
  X509* cert = make_certificate(key);
  impl_->certificate_file = folder / "fake-https-server.pem";
  std::FILE* pem = std::fopen(impl_->certificate_file.c_str(), "w");
  require(pem != nullptr, "certificate file");
  PEM_write_X509(pem, cert);
  std::fclose(pem);

  impl_->context = SSL_CTX_new(TLS_server_method());
  require(impl_->context != nullptr, "TLS context");
  require(SSL_CTX_use_certificate(impl_->context, cert) == 1 && SSL_CTX_use_PrivateKey(impl_->context, key) == 1,
          "TLS credentials");
  X509_free(cert);
  EVP_PKEY_free(key);

  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  require(impl_->listener >= 0 && ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(impl_->listener, 16) == 0 &&
              ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "listening on 127.0.0.1");
  impl_->port = ntohs(address.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve_forever(); });
}

FakeHttpsServer::~FakeHttpsServer() {
  impl_->stopping = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->listener);
  SSL_CTX_free(impl_->context);
}

int FakeHttpsServer::port() const { return impl_->port; }

std::string FakeHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

const std::filesystem::path& FakeHttpsServer::certificate_file() const { return impl_->certificate_file; }

void FakeHttpsServer::route(const std::string& path, HttpsHandler handler) {
  std::lock_guard g(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

std::vector<std::string> FakeHttpsServer::requested_paths() const {
  std::lock_guard g(impl_->mutex);
  return impl_->paths;
}

}  // namespace tarvelix::test_support
