#include "io.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace kivo::io {
namespace {

TEST(Io, StringReaderEndsWithEOF) {
  StringReader r("abc");
  char buf[2];
  std::size_t n = 0;
  EXPECT_FALSE(r.Read(buf, 2, n));
  EXPECT_EQ(std::string(buf, n), "ab");
  EXPECT_FALSE(r.Read(buf, 2, n));
  EXPECT_EQ(std::string(buf, n), "c");
  EXPECT_TRUE(errors::Is(r.Read(buf, 2, n), EOF_));
  EXPECT_EQ(n, 0u);
}

TEST(Io, CopyThroughAPipeKeepsEveryByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string payload(100000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  FdWriter w(fds[1]);
  std::thread writer([&] {
    EXPECT_FALSE(w.Write(payload));
    close(fds[1]);
  });
  FdReader r(fds[0]);
  StringWriter sink;
  EXPECT_FALSE(Copy(sink, r));
  writer.join();
  close(fds[0]);
  EXPECT_EQ(sink.str(), payload);
}

TEST(Io, WriteToClosedDescriptorFails) {
  FdWriter w(-1);
  EXPECT_TRUE(w.Write("x"));
}

}  // namespace
}  // namespace kivo::io
