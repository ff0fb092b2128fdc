#include "pkg/api/tls_library.h"

#include <dlfcn.h>

#include <string>

namespace kivo::api::tls {
namespace {

errors::Result<const Library*> Open() {
  auto fail = [](const std::string& reason) {
    return errors::New("tls: cannot load the TLS library: " + reason);
  };
  // libssl brings libcrypto, whose functions are found through the same handle. The
  // library stays loaded for the life of the process.
  void* handle = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(dlerror());
  static Library library;
#define KIVO_TLS_BIND(name)                                                        \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));   \
  if (library.name == nullptr) return fail("no function " #name);
  KIVO_TLS_FUNCTIONS(KIVO_TLS_BIND)
#undef KIVO_TLS_BIND
  return &library;
}

}  // namespace

errors::Result<const Library*> Load() {
  static const errors::Result<const Library*> loaded = Open();
  return loaded;
}

}  // namespace kivo::api::tls
