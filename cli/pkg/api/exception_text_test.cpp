/*
 * Pins the exact text of ExceptionText for Boost and standard system errors, with and without a
 * context, and for exceptions that carry no error code.
 */
#include "pkg/api/exception_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <boost/system/system_error.hpp>

namespace kivo::api {
namespace {

TEST(ExceptionText, SystemErrorsReadAsContextAndTheSystemsText) {
  const boost::system::error_code tooMany(EMFILE, boost::system::system_category());
  EXPECT_EQ(ExceptionText(boost::system::system_error(tooMany, "epoll")), "epoll: too many open files");
  EXPECT_EQ(ExceptionText(boost::system::system_error(tooMany)), "too many open files");
  EXPECT_EQ(ExceptionText(std::system_error(EAGAIN, std::generic_category(), "thread")),
            "thread: resource temporarily unavailable");
  EXPECT_EQ(ExceptionText(std::system_error(EAGAIN, std::generic_category())), "resource temporarily unavailable");
}

TEST(ExceptionText, OtherExceptionsKeepTheirTextInLowerCase) {
  EXPECT_EQ(ExceptionText(std::runtime_error("Out of room")), "out of room");
  // This text is the standard library's own choice for what() and already starts in lower case, so
  // it passes unchanged.
  EXPECT_EQ(ExceptionText(std::bad_alloc()), "std::bad_alloc");
}

}  // namespace
}  // namespace kivo::api
