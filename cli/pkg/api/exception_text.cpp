/*
 * Turns an exception into a message in lower case, cutting a system error's text back to its
 * context and the message of its code.
 */
#include "pkg/api/exception_text.h"

#include <system_error>

#include <boost/system/system_error.hpp>

#include "lib/errors/errors.h"

namespace kivo::api {
namespace {

// Both libraries write "context: message", Boost adding " [category:number]".
std::string WithContext(const std::string& what, const std::string& message) {
  // For "epoll: Too many open files [system:24]" the match is at 5, which keeps "epoll" and drops
  // the suffix; without a context nothing matches and the message stands alone.
  const std::size_t at = what.find(": " + message);
  std::string text = errors::LowerFirst(message);
  return at == std::string::npos ? text : what.substr(0, at) + ": " + text;
}

}  // namespace

std::string ExceptionText(const std::exception& e) {
  if (const auto* boostError = dynamic_cast<const boost::system::system_error*>(&e)) {
    return WithContext(boostError->what(), boostError->code().message());
  }
  if (const auto* stdError = dynamic_cast<const std::system_error*>(&e)) {
    return WithContext(stdError->what(), stdError->code().message());
  }
  return errors::LowerFirst(e.what());
}

}  // namespace kivo::api
