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

TEST(Io, ReadAllWithALimitTakesUpToItAndRefusesMore) {
  struct Case {
    std::size_t length, limit;
    bool fits;
  } cases[] = {{0, 0, true}, {1, 0, false}, {10, 10, true}, {11, 10, false}, {100000, 99999, false},
               {100000, 100000, true}};
  for (const auto& c : cases) {
    StringReader r(std::string(c.length, 'x'));
    auto all = ReadAll(r, c.limit);
    EXPECT_EQ(all.ok(), c.fits) << c.length << " / " << c.limit;
    if (all.ok()) {
      EXPECT_EQ(all.value().size(), c.length);
    } else {
      EXPECT_TRUE(errors::Is(all.err(), ErrTooLarge));
    }
  }
  EXPECT_EQ(TooLarge(kMaxInMemory).Message(), "too large to keep in memory: more than 64 MiB");
  EXPECT_EQ(TooLarge(1000).Message(), "too large to keep in memory: more than 1000 bytes");
}

TEST(Io, WriteToClosedDescriptorFails) {
  FdWriter w(-1);
  EXPECT_TRUE(w.Write("x"));
}

}  // namespace
}  // namespace kivo::io
