/*
 * Checks the records a JSONifier produces against scripted input, where ChunkReader decides what
 * each read returns and counts the reads. The table cases compare whole call sequences through
 * drain, while the separate tests cover framing, the read size, destinations that are too small
 * and input failures. The read count shows whether a call went to the input or was answered from
 * what the JSONifier already held.
 */
#include "pkg/stream/jsonifier.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace kivo::stream {
namespace {

// Hands out the given chunks one read at a time; the last read may carry the end.
class ChunkReader : public io::Reader {
 public:
  // What one read returns: its bytes and, together with them, its error or end.
  struct Step {
    std::string bytes;
    errors::Error err;
  };
  explicit ChunkReader(std::deque<Step> steps) : steps_(std::move(steps)) {}
  // Each call uses up a whole step, so bytes beyond size are dropped and not offered again. Once
  // the steps run out, every further call reports the end and is not counted in reads.
  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override {
    if (steps_.empty()) {
      n = 0;
      return io::EOF_;
    }
    Step step = steps_.front();
    steps_.pop_front();
    n = std::min(size, step.bytes.size());
    std::copy_n(step.bytes.data(), n, buf);
    ++reads;
    return step.err;
  }
  int reads = 0;

 private:
  std::deque<Step> steps_;
};

struct Outcome {
  std::string record;
  bool eof;
};

// Makes exactly the given number of calls and does not stop at the end, so tests can also see what
// calls after the final record return. Any error other than the end fails the test.
std::vector<Outcome> drain(JSONifier& j, int calls, std::size_t size = 32768) {
  std::vector<Outcome> out;
  std::vector<char> buf(size);
  for (int i = 0; i < calls; ++i) {
    std::size_t n = 0;
    errors::Error err = j.Read(buf.data(), buf.size(), n);
    EXPECT_TRUE(!err || errors::Is(err, io::EOF_)) << err.Message();
    out.push_back({std::string(buf.data(), n), errors::Is(err, io::EOF_)});
  }
  return out;
}

TEST(JSONifier, FramesAroundTheDataValue) {
  io::StringReader in("");
  JSONifier j(in, "stdin", false);
  EXPECT_EQ(j.bef(), R"({"type":"stdin","data":)");
  // The braces, quotes and separators count too: {"type": is 8 bytes, "stdin", is 8 and "data": is
  // 7.
  EXPECT_EQ(j.bef().size(), 23u);
  EXPECT_EQ(j.aft(), "}");
  // 23 bytes before the value, 4 for null and 1 for the closing brace.
  EXPECT_EQ(j.minP(), 28u);

  io::StringReader in2("");
  JSONifier odd(in2, "a\"b\\", false);  // the type is encoded like any string
  EXPECT_EQ(odd.bef(), R"({"type":"a\"b\\","data":)");
}

// One row of the table: the scripted reads and the outcome wanted from each successive call.
struct Case {
  const char* name;
  std::deque<ChunkReader::Step> input;
  bool rawEOF;
  std::vector<Outcome> want;
};

const std::string kFinal = R"({"type":"stdin","data":null})";

class Records : public ::testing::TestWithParam<Case> {};

TEST_P(Records, MatchTheInputReads) {
  const Case& c = GetParam();
  ChunkReader in(c.input);
  JSONifier j(in, "stdin", c.rawEOF);
  // The number of wanted outcomes also sets the number of calls, so a row that should show the end
  // must list it.
  auto got = drain(j, static_cast<int>(c.want.size()));
  ASSERT_EQ(got.size(), c.want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].record, c.want[i].record) << "call " << i;
    EXPECT_EQ(got[i].eof, c.want[i].eof) << "call " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Records,
    ::testing::Values(
        Case{"EmptyInput", {{"", io::EOF_}}, false,
             {{"", false}, {kFinal, true}, {kFinal, true}}},
        Case{"TextThenEnd", {{"a b \n", {}}, {"", io::EOF_}}, false,
             {{R"({"type":"stdin","data":"a b \n"})", false}, {"", false}, {kFinal, true}}},
        Case{"DataWithTheEndIsStillSent", {{"xy", io::EOF_}}, false,
             {{R"({"type":"stdin","data":"xy"})", false}, {kFinal, true}}},
        Case{"HtmlCharacters", {{"<a> & \"q\" \\", {}}}, false,
             {{R"({"type":"stdin","data":"\u003ca\u003e \u0026 \"q\" \\"})", false}}},
        Case{"ControlBytes", {{std::string("\t\r\x01\x1f\x7f", 5), {}}}, false,
             {{"{\"type\":\"stdin\",\"data\":\"\\t\\r\\u0001\\u001f\x7f\"}", false}}},
        Case{"LoneInvalidByte", {{"\xff", {}}}, false,
             {{R"({"type":"stdin","data":"\ufffd"})", false}}},
        Case{"ValidMultiByteKept", {{"\xc3\xa9\xe2\x80\xa8", {}}}, false,
             {{"{\"type\":\"stdin\",\"data\":\"\xc3\xa9\\u2028\"}", false}}},
        // A character split between two reads arrives as replacement characters.
        Case{"SplitCharacter", {{"\xe2\x82", {}}, {"\xac", {}}}, false,
             {{R"({"type":"stdin","data":"\ufffd\ufffd"})", false},
              {R"({"type":"stdin","data":"\ufffd"})", false}}},
        Case{"RawEOFEndsAfterTheWholeChunk", {{"x\x04y", {}}, {"more", {}}}, true,
             {{R"({"type":"stdin","data":"x\u0004y"})", false}, {kFinal, true}}},
        Case{"CtrlDIsDataWithoutRawEOF", {{"x\x04y", {}}, {"", io::EOF_}}, false,
             {{R"({"type":"stdin","data":"x\u0004y"})", false}, {"", false}, {kFinal, true}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(JSONifier, OneRecordPerReadOfAtMost2048Bytes) {
  // ChunkReader discards the 2952 bytes that do not fit the first read, so only the first record
  // is worth checking here.
  std::string big(5000, 'z');
  ChunkReader in({{big, {}}, {"", io::EOF_}});
  JSONifier j(in, "stdin", false);
  auto got = drain(j, 1);
  EXPECT_EQ(got[0].record, R"({"type":"stdin","data":")" + std::string(2048, 'z') + "\"}");
  EXPECT_EQ(in.reads, 1);
}

TEST(JSONifier, ShortDestinationIsRefusedWithoutReading) {
  ChunkReader in({{"", io::EOF_}});
  JSONifier j(in, "stdin", false);
  char buf[28];
  // A non-zero start value shows that a refused call sets n to 0.
  std::size_t n = 99;
  // 27 is one byte below minP for the type stdin.
  EXPECT_TRUE(errors::Is(j.Read(buf, 27, n), ErrShortBuffer));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(in.reads, 0);
  // 28 bytes hold the final record.
  EXPECT_FALSE(j.Read(buf, 28, n));  // the empty read at the end
  EXPECT_TRUE(errors::Is(j.Read(buf, 28, n), io::EOF_));
  EXPECT_EQ(std::string(buf, n), kFinal);
}

TEST(JSONifier, RecordTooLongForDestinationIsKeptNotCut) {
  ChunkReader in({{"0123456789", {}}, {"", io::EOF_}});
  JSONifier j(in, "stdin", false);
  // 30 bytes pass the minP check of 28, so the chunk is read, but its record needs 23 + 12 + 1 =
  // 36 bytes.
  char small[30];
  std::size_t n = 0;
  EXPECT_TRUE(errors::Is(j.Read(small, sizeof small, n), ErrShortBuffer));
  EXPECT_EQ(n, 0u);
  auto got = drain(j, 1);
  EXPECT_EQ(got[0].record, R"({"type":"stdin","data":"0123456789"})");
  // Still one read: the second call was served from the kept record.
  EXPECT_EQ(in.reads, 1);
}

// A failure other than the end is passed on with a prefix and leaves the JSONifier usable, so the
// next call reads the input again. The original error can still be found through the wrapper with
// errors::Is.
TEST(JSONifier, ReadFailureIsWrappedAndDoesNotEnd) {
  const errors::Error broken = errors::New("device gone");
  ChunkReader in({{"", broken}, {"ok", {}}});
  JSONifier j(in, "stdin", false);
  char buf[64];
  std::size_t n = 7;
  errors::Error err = j.Read(buf, sizeof buf, n);
  EXPECT_EQ(err.Message(), "input stream read: device gone");
  EXPECT_TRUE(errors::Is(err, broken));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(j.Read(buf, sizeof buf, n));
  EXPECT_EQ(std::string(buf, n), R"({"type":"stdin","data":"ok"})");
}

}  // namespace
}  // namespace kivo::stream
