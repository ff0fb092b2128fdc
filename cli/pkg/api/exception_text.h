// What an exception from the libraries below says, in the form of kivo's other messages.
#pragma once

#include <exception>
#include <string>

namespace kivo::api {

// A system error as "context: the system's text" ("epoll: too many open files"), without the
// library's category and number; anything else as its own text. Both start in lower case.
std::string ExceptionText(const std::exception& e);

}  // namespace kivo::api
