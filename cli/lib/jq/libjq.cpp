#define KIVO_JQ_LOADER
#include "lib/jq/libjq.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kivo::jq::lib {
namespace {

errors::Result<const Functions*> Open() {
  auto fail = [](const std::string& reason) {
    return errors::New("cannot load the jq library: " + reason);
  };
  // The library stays loaded for the life of the process.
  void* handle = dlopen("libjq.so.1", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(dlerror());
  // Decoded numbers carry a tag in libjq 1.6's value layout (value.h); later versions share
  // the file name but mark numbers differently, and declare this function.
  if (dlsym(handle, "jv_number_with_literal") != nullptr) return fail("libjq.so.1 is not version 1.6");
  static Functions functions;
#define KIVO_JQ_BIND(name)                                                            \
  functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(handle, #name)); \
  if (functions.name == nullptr) return fail("no function " #name);
  KIVO_JQ_FUNCTIONS(KIVO_JQ_BIND)
#undef KIVO_JQ_BIND
  return &functions;
}

}  // namespace

std::atomic<const Functions*> loaded{nullptr};

errors::Result<const Functions*> Load() {
  static const errors::Result<const Functions*> opened = [] {
    auto result = Open();
    if (result.ok()) loaded.store(result.value(), std::memory_order_release);
    return result;
  }();
  return opened;
}

const Functions& LoadOrExit() {
  auto opened = Load();
  if (!opened.ok()) {
    std::string line = "kivo: " + opened.err().Message() + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(1);
  }
  return *opened.value();
}

}  // namespace kivo::jq::lib
