// The system's shared TLS library (OpenSSL 3), loaded on the first https connection.
//
// kivo starts for every command and every completion request; linking OpenSSL in would
// make each start relocate and copy its pointer tables, and most starts never speak TLS.
// Each function is typed from the library's own headers, so that a signature that does
// not match them fails to compile. Macros of the headers go through the functions they
// expand to (SSL_ctrl, SSL_CTX_ctrl).
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "lib/errors/errors.h"

static_assert(OPENSSL_VERSION_MAJOR == 3, "the TLS library is loaded as libssl.so.3");

namespace kivo::api::tls {

#define KIVO_TLS_FUNCTIONS(X)          \
  X(TLS_client_method)                 \
  X(SSL_CTX_new)                       \
  X(SSL_CTX_ctrl)                      \
  X(SSL_CTX_set_options)               \
  X(SSL_CTX_set_default_verify_paths)  \
  X(SSL_CTX_set_verify)                \
  X(SSL_new)                           \
  X(SSL_free)                          \
  X(SSL_ctrl)                          \
  X(SSL_set1_host)                     \
  X(SSL_set_bio)                       \
  X(SSL_connect)                       \
  X(SSL_read_ex)                       \
  X(SSL_write_ex)                      \
  X(SSL_get_error)                     \
  X(BIO_new_bio_pair)                  \
  X(BIO_free)                          \
  X(BIO_read)                          \
  X(BIO_write)                         \
  X(BIO_ctrl_pending)                  \
  X(ERR_get_error)                     \
  X(ERR_clear_error)                   \
  X(ERR_reason_error_string)           \
  X(ERR_lib_error_string)

struct Library {
#define KIVO_TLS_MEMBER(name) decltype(&::name) name = nullptr;
  KIVO_TLS_FUNCTIONS(KIVO_TLS_MEMBER)
#undef KIVO_TLS_MEMBER
};

// The library, loaded once per process (thread-safe); or "tls: cannot load the TLS
// library: <reason>" when the system has none that fits.
errors::Result<const Library*> Load();

}  // namespace kivo::api::tls
