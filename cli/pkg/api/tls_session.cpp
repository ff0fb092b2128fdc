#include "pkg/api/tls_session.h"

#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include "pkg/api/tls_error.h"
#include "pkg/api/tls_library.h"

namespace kivo::api::tls {
namespace {

// A whole TLS record with its overhead fits, so that one record goes out per write and
// everything received fits the library's side of the pair at once: the library asks for
// input only once it has taken all it was given.
constexpr std::size_t kBufferSize = 17 * 1024;

// The process's client settings, made once: the system's trusted certificates, peers
// verified, TLS 1.2 at least, no compression.
SSL_CTX* ClientContext(const Library& lib) {
  static SSL_CTX* const context = [&lib]() -> SSL_CTX* {
    SSL_CTX* ctx = lib.SSL_CTX_new(lib.TLS_client_method());
    if (ctx == nullptr) return nullptr;
    lib.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    lib.SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    // Without a usable store every peer fails verification, with that as the reason.
    lib.SSL_CTX_set_default_verify_paths(ctx);
    lib.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
  }();
  return context;
}

}  // namespace

errors::Result<Session> Session::ForHost(const std::string& host) {
  auto loaded = Load();
  if (!loaded.ok()) return loaded.err();
  const Library& lib = *loaded.value();
  SSL_CTX* context = ClientContext(lib);
  if (context == nullptr) return errors::New("tls: cannot set up the TLS library");

  auto fail = [&lib] { return errors::New("tls: " + TakeLibraryError(lib).message()); };
  Session session;
  session.lib_ = &lib;
  lib.ERR_clear_error();
  session.ssl_ = lib.SSL_new(context);
  if (session.ssl_ == nullptr) return fail();
  BIO* internal = nullptr;
  if (lib.BIO_new_bio_pair(&internal, kBufferSize, &session.network_, kBufferSize) != 1) return fail();
  lib.SSL_set_bio(session.ssl_, internal, internal);
  // A write may end after a part (one record) has gone, as a stream's write may; idle
  // connections give their buffers back.
  lib.SSL_ctrl(session.ssl_, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS, nullptr);
  boost::system::error_code notAddress;
  boost::asio::ip::make_address(host, notAddress);
  if (notAddress &&
      lib.SSL_ctrl(session.ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                   const_cast<char*>(host.c_str())) != 1) {
    return fail();
  }
  // An IP address is matched against the certificate's addresses, a name against its names.
  if (lib.SSL_set1_host(session.ssl_, host.c_str()) != 1) return fail();
  session.output_ = std::make_unique<char[]>(kBufferSize);
  session.input_ = std::make_unique<char[]>(kBufferSize);
  return session;
}

Session::~Session() { Release(); }

Session::Session(Session&& other) noexcept { *this = std::move(other); }

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    Release();
    lib_ = std::exchange(other.lib_, nullptr);
    ssl_ = std::exchange(other.ssl_, nullptr);
    network_ = std::exchange(other.network_, nullptr);
    output_ = std::move(other.output_);
    input_ = std::move(other.input_);
  }
  return *this;
}

void Session::Release() {
  if (network_ != nullptr) lib_->BIO_free(network_);
  // Frees the library's side of the pair too.
  if (ssl_ != nullptr) lib_->SSL_free(ssl_);
  network_ = nullptr;
  ssl_ = nullptr;
}

Session::Outcome Session::Try(Call call, void* data, std::size_t size) {
  Outcome out;
  if (call != Call::handshake && size == 0) {
    out.finished = true;
    return out;
  }
  lib_->ERR_clear_error();
  int result = 0;
  switch (call) {
    case Call::handshake:
      result = lib_->SSL_connect(ssl_);
      break;
    case Call::read:
      result = lib_->SSL_read_ex(ssl_, data, size, &out.bytes);
      break;
    case Call::write:
      result = lib_->SSL_write_ex(ssl_, data, size, &out.bytes);
      break;
  }
  if (result == 1) {
    out.finished = true;
    return out;
  }
  out.bytes = 0;
  switch (lib_->SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      out.wantsInput = true;
      return out;
    case SSL_ERROR_WANT_WRITE:
      // The output buffer is full; once it has gone, the call goes on.
      if (lib_->BIO_ctrl_pending(network_) > 0) return out;
      out.ec = MakeError(StreamError::unexpected_result);
      break;
    case SSL_ERROR_ZERO_RETURN:
      // The peer closed the connection with the closing alert.
      out.ec = boost::asio::error::eof;
      break;
    case SSL_ERROR_SSL:
    case SSL_ERROR_SYSCALL:
      out.ec = TakeLibraryError(*lib_);
      break;
    default:
      out.ec = MakeError(StreamError::unexpected_result);
      break;
  }
  out.finished = true;
  return out;
}

boost::asio::const_buffer Session::TakeOutput() {
  int n = lib_->BIO_read(network_, output_.get(), static_cast<int>(kBufferSize));
  return {output_.get(), n > 0 ? static_cast<std::size_t>(n) : 0};
}

boost::asio::mutable_buffer Session::InputSpace() { return {input_.get(), kBufferSize}; }

boost::system::error_code Session::Received(std::size_t n) {
  int put = lib_->BIO_write(network_, input_.get(), static_cast<int>(n));
  if (put < 0 || static_cast<std::size_t>(put) != n) return MakeError(StreamError::unexpected_result);
  return {};
}

}  // namespace kivo::api::tls
