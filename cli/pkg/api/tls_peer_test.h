// A TLS server for tests, on a UNIX socket, built on OpenSSL directly (not on kivo's
// stream): after each handshake the test decides what the server does with the connection,
// so that peers that stall, close abruptly or send large bodies can be tried.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/api/listener_test.h"

namespace kivo::api::testing {

// One accepted connection after its handshake.
class TlsPeerConnection {
 public:
  explicit TlsPeerConnection(SSL* ssl) : ssl_(ssl) {}

  // The request head up to its blank line; empty once the client has closed.
  std::string ReadHead() {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (SSL_read(ssl_, &c, 1) != 1) return "";
      head.push_back(c);
    }
    return head;
  }
  // Exactly n bytes, or fewer when the client closed first.
  std::string Read(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      std::size_t r = 0;
      if (SSL_read_ex(ssl_, out.data() + got, n - got, &r) != 1) break;
      got += r;
    }
    out.resize(got);
    return out;
  }
  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) != 1) return false;
      bytes.remove_prefix(n);
    }
    return true;
  }
  // Sends the closing alert; without it the connection just ends.
  void CloseNotify() { SSL_shutdown(ssl_); }
  // Waits until the client has gone.
  void Stall() {
    char c;
    while (SSL_read(ssl_, &c, 1) == 1) {
    }
  }
  // The name the client asked for (SNI), or empty.
  std::string ServerName() const {
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
  }
  SSL* ssl() const { return ssl_; }

 private:
  SSL* ssl_;
};

class TlsPeer {
 public:
  using Serve = std::function<void(TlsPeerConnection& conn)>;

  TlsPeer(const std::string& certFile, const std::string& keyFile, Serve serve) : serve_(std::move(serve)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load " + certFile);
    }
    thread_ = std::thread([this] { Run(); });
  }

  ~TlsPeer() {
    listener_.Stop();
    thread_.join();
    SSL_CTX_free(ctx_);
  }

  std::string Setting() const { return listener_.Setting(); }
  // Connections whose handshake succeeded.
  int Connections() const { return connections_; }

 private:
  void Run() {
    // A client that has gone must not end the test process when the server writes to it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
      int fd = listener_.Accept();
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        ++connections_;
        TlsPeerConnection conn(ssl);
        serve_(conn);
      }
      SSL_free(ssl);
      ERR_clear_error();
      close(fd);
    }
  }

  Serve serve_;
  SSL_CTX* ctx_ = nullptr;
  TestListener listener_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace kivo::api::testing
