/*
 * Pins the JSON wire form of the session messages in both directions. A table of raw texts goes
 * through DecodeJSON and is checked for an error, for a missing payload, or for the payload's type
 * and text. The encoding tests compare whole strings, so a change in member order, escaping or
 * null handling fails them. The last test covers how a close code and reason become an error.
 */
#include "pkg/ws/message.h"

#include <gtest/gtest.h>

namespace kivo::ws {
namespace {

struct DecodeCase {
  const char* name;
  const char* input;
  const char* wantErr;       // empty: decodes
  const char* wantPayload;   // type name of the payload, empty for none
  const char* wantText;      // the text of a stream payload
};

// Each table row runs as a test of its own, named by the row's name field.
class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, FollowsTheKindRules) {
  const DecodeCase& c = GetParam();
  auto m = JSONMessage::DecodeJSON(c.input);
  if (*c.wantErr != '\0') {
    ASSERT_FALSE(m.ok());
    // Finding the text at position 0 makes this a prefix match, so a row can give just "unmarshal
    // websocket message: " and leave the parser's own wording open.
    EXPECT_EQ(m.err().Message().rfind(c.wantErr, 0), 0u) << m.err().Message();
    return;
  }
  ASSERT_TRUE(m.ok()) << m.err().Message();
  const Message* payload = m.value().Payload();
  // Decoding can succeed without a payload: null stdout data and any resize end here, and callers
  // must be ready for a null pointer.
  if (*c.wantPayload == '\0') {
    EXPECT_EQ(payload, nullptr);
    return;
  }
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->TypeName(), c.wantPayload);
  // Only the three stream kinds carry text; for ready and start payloads the type name is the
  // whole check and wantText goes unused.
  if (auto* out = dynamic_cast<const STDOUTMessage*>(payload)) {
    EXPECT_EQ(out->Text, c.wantText);
  } else if (auto* err = dynamic_cast<const STDERRMessage*>(payload)) {
    EXPECT_EQ(err->Text, c.wantText);
  } else if (auto* in = dynamic_cast<const STDINMessage*>(payload)) {
    EXPECT_EQ(in->Text, c.wantText);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(
        DecodeCase{"StdoutString", R"({"type":"stdout","data":"a <b>\n"})", "",
                   "*ws.STDOUTMessage", "a <b>\n"},
        DecodeCase{"StdoutNull", R"({"type":"stdout","data":null})", "", "", ""},
        DecodeCase{"StdoutMissingData", R"({"type":"stdout"})", "", "", ""},
        DecodeCase{"StdoutNumber", R"({"type":"stdout","data":5})", "invalid message data", "", ""},
        DecodeCase{"StderrObject", R"({"type":"stderr","data":{}})", "invalid message data", "",
                   ""},
        DecodeCase{"StderrString", R"({"type":"stderr","data":"oops"})", "",
                   "*ws.STDERRMessage", "oops"},
        DecodeCase{"Capitals", R"({"type":"STDOUT","data":"x"})", "invalid message type", "", ""},
        DecodeCase{"ReadyWithObject", R"({"type":"ready","data":{"x":1}})", "",
                   "*ws.ReadyMessage", ""},
        DecodeCase{"StartIgnoresData", R"({"type":"start","data":7})", "", "*ws.StartMessage",
                   ""},
        DecodeCase{"StdinString", R"({"type":"stdin","data":"in"})", "", "*ws.STDINMessage", "in"},
        DecodeCase{"StdinNull", R"({"type":"stdin","data":null})", "", "", ""},
        DecodeCase{"ResizeHasNoPayload", R"({"type":"resize","data":{"height":1}})", "", "", ""},
        DecodeCase{"OtherMembersIgnored", R"({"type":"stdout","data":"x","extra":[1]})", "",
                   "*ws.STDOUTMessage", "x"},
        DecodeCase{"EmptyType", R"({"type":"","data":"x"})", "invalid message type", "", ""},
        DecodeCase{"MissingType", R"({"data":"x"})", "invalid message type", "", ""},
        DecodeCase{"BareNull", "null", "invalid message type", "", ""},
        DecodeCase{"NotJSON", "stdout please", "unmarshal websocket message: ", "", ""},
        DecodeCase{"Array", R"(["stdout"])", "unmarshal websocket message: ", "", ""},
        DecodeCase{"String", R"("stdout")", "unmarshal websocket message: ", "", ""},
        DecodeCase{"TypeNotString", R"({"type":1})", "unmarshal websocket message: ", "", ""},
        DecodeCase{"LoneHighSurrogate", R"({"type":"stdout","data":"a\ud800b"})", "", "*ws.STDOUTMessage",
                   "a\xEF\xBF\xBD" "b"},
        DecodeCase{"LoneLowSurrogate", R"({"type":"stdout","data":"\uDC00"})", "", "*ws.STDOUTMessage",
                   "\xEF\xBF\xBD"},
        DecodeCase{"HighThenHigh", R"({"type":"stderr","data":"\ud800\ud83d\ude00"})", "",
                   "*ws.STDERRMessage", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        DecodeCase{"SurrogateAtTheEnd", R"({ "type": "stdout", "data": "x\ud800" })", "", "*ws.STDOUTMessage",
                   "x\xEF\xBF\xBD"},
        DecodeCase{"EscapedBackslashBeforeU", R"({"type":"stdout","data":"\\ud800"})", "",
                   "*ws.STDOUTMessage", "\\ud800"},
        DecodeCase{"PairStaysOneCharacter", R"({"type":"stdout","data":"\ud83d\ude00"})", "",
                   "*ws.STDOUTMessage", "\xF0\x9F\x98\x80"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Unknown types and wrong data must be recognisable through errors::Is, not just by their message
// text.
TEST(Decode, ErrorsAreTheFixedValues) {
  EXPECT_TRUE(errors::Is(JSONMessage::DecodeJSON(R"({"type":"x"})").err(), ErrInvalidMessageType));
  EXPECT_TRUE(errors::Is(JSONMessage::DecodeJSON(R"({"type":"stdout","data":true})").err(),
                         ErrInvalidMessageData));
}

TEST(Encode, EnvelopesKeepMemberOrder) {
  // A ready message sets no data at all, so Encode falls back to the decoded value, which is null
  // by default; the member is still written.
  EXPECT_EQ(ReadyMessage().ToJSONMessage().Encode(), R"({"type":"ready","data":null})");
  EXPECT_EQ(STDOUTMessage("<&>").ToJSONMessage().Encode(),
            R"({"type":"stdout","data":"\u003c\u0026\u003e"})");
  // The constructor takes rows first, so 24 becomes the height and 80 the width.
  EXPECT_EQ(ResizeMessage(24, 80).ToJSONMessage().Encode(),
            R"({"type":"resize","data":{"height":24,"width":80}})");
}

TEST(Encode, StartMessageFromRequest) {
  RunCommandRequest req;
  req.Command = "hello world";
  req.Args = {"a", "b c"};
  req.Env = {{"LANG", "C"}, {"KIVO_CLI", "/bin/kivo"}};
  // Flags and environment are sorted maps, so the expected text lists count before name and
  // KIVO_CLI before LANG, whatever order is used here.
  req.Flags = {{"name", "x"}, {"count", 3}, {"debug", false}, {"tags", {"p", "q"}}};
  req.Cwd = "/tmp";
  // Raw input is set to show that it does not leak into the start message: Stdin must still be
  // false below.
  req.RawSTDIN = true;
  StartMessage start = req.StartMessage();
  EXPECT_EQ(start.Cols, 0);
  EXPECT_FALSE(start.Stdin);
  EXPECT_FALSE(start.TTY);
  start.Cols = 80;
  start.Rows = 24;
  start.TTY = true;
  EXPECT_EQ(start.ToJSONMessage().Encode(),
            R"({"type":"start","data":{"command":"hello world","args":["a","b c"],)"
            R"("flags":{"count":3,"debug":false,"name":"x","tags":["p","q"]},)"
            R"("env":{"KIVO_CLI":"/bin/kivo","LANG":"C"},"cwd":"/tmp","width":80,)"
            R"("height":24,"stdin":false,"tty":true}})");
}

// Here the optional members were never set. A message built from a request always sets them, so
// empty arguments there would be written as an empty list instead of null.
TEST(Encode, AbsentListsAndMapsAreNull) {
  StartMessage start;
  EXPECT_EQ(start.DataJSON(),
            R"({"command":"","args":null,"flags":null,"env":null,"cwd":"","width":0,)"
            R"("height":0,"stdin":false,"tty":false})");
}

struct EndCase {
  int code;
  const char* reason;
  const char* want;  // empty: success
};

// Code 1000 is success even with a reason, which is then dropped. Any other code is an error: 4000
// with an empty reason reads "(4000) <no reason>".
TEST(EndMessage, ErrFromCloseCode) {
  const EndCase cases[] = {
      {1000, "", ""},
      {1000, "thanks!", ""},
      {4000, "", "connection closed: (4000) <no reason>"},
      {4003, "exit status 3", "connection closed: (4003) exit status 3"},
      {1006, "failed to read: end of file", "connection closed: (1006) failed to read: end of file"},
  };
  for (const auto& c : cases) {
    errors::Error err = EndMessage(c.code, c.reason).Err();
    if (*c.want == '\0') {
      EXPECT_FALSE(err) << c.code;
    } else {
      EXPECT_EQ(err.Message(), c.want);
      // The code and reason change the message text, yet the error must still match the fixed
      // value.
      EXPECT_TRUE(errors::Is(err, ErrConnectionClosed));
    }
  }
}

}  // namespace
}  // namespace kivo::ws
