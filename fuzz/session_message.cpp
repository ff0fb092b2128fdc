// Session messages: a decoded message carries the payload its type calls for, and the
// payload written as a message decodes to the same payload again.
#include <string>
#include <string_view>

#include "check.h"
#include "lib/json/json.h"
#include "pkg/ws/compactenvelope.h"
#include "pkg/ws/message.h"

namespace {

using kivo::ws::JSONMessage;

// The code unit of the escape \uXXXX at `at`, or -1 when there is none.
int EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Session messages read an escaped surrogate without its partner as U+FFFD, which the strict
// reader refuses: this is the text written with \ufffd in its place, for the strict reader.
std::string LoneSurrogatesReplaced(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i++];
      continue;
    }
    const int unit = EscapedUnit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = EscapedUnit(text, i + 6);
      const bool paired = next >= 0xDC00 && next <= 0xDFFF;
      out += paired ? text.substr(i, 12) : "\\ufffd";
      i += paired ? 12 : 6;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      out += text.substr(i, 2);  // any other escape, an escaped backslash included
      i += 2;
    }
  }
  return out;
}

bool Carries(const JSONMessage& m) {
  return m.Type == "ready" || m.Type == "start" || m.Type == "stdin" || m.Type == "stdout" ||
         m.Type == "stderr" || m.Type == "resize";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What the quick envelope reader takes, the strict reader reads the same way.
  if (auto quick = kivo::ws::ScanCompactEnvelope(AsText(data, size))) {
    auto strict = kivo::json::Parse(AsText(data, size));
    FUZZ_CHECK(strict.ok() && strict.value().is_object() && strict.value().size() == 2,
               "the quick reader took what is not a two-member object");
    FUZZ_CHECK(strict.value()["type"] == quick->type && strict.value()["data"] == quick->data,
               "the quick reader read other members than the strict reader");
  }
  auto decoded = JSONMessage::DecodeJSON(AsText(data, size));
  if (!decoded.ok()) {
    FUZZ_CHECK(!kivo::errors::Text(decoded.err()).empty(), "a failure without a message");
    return 0;
  }
  const JSONMessage& m = decoded.value();
  FUZZ_CHECK(Carries(m), "a message of unknown type was accepted: " + m.Type);
  const kivo::ws::Message* payload = m.Payload();
  const bool text = m.Type == "stdin" || m.Type == "stdout" || m.Type == "stderr";
  if (m.Type == "ready" || m.Type == "start") FUZZ_CHECK(payload != nullptr, "no payload for " + m.Type);
  if (m.Type == "resize") FUZZ_CHECK(payload == nullptr, "a payload for resize");
  (void)m.String();
  if (payload == nullptr) return 0;
  if (text) {
    // The text is the "data" member of the input, as the strict reader reads it.
    auto input = kivo::json::Parse(AsText(data, size));
    if (!input.ok()) input = kivo::json::Parse(LoneSurrogatesReplaced(AsText(data, size)));
    FUZZ_CHECK(input.ok(), "an accepted message is not JSON");
    FUZZ_CHECK(payload->String() == "&{Text:" + input.value()["data"].get<std::string>() + "}",
               "the text of a " + m.Type + " message is not its data");
  }

  // The envelope of the payload, as the session would write it, must read back the same.
  const std::string written = payload->ToJSONMessage().Encode();
  auto parsed = kivo::json::Parse(written);
  FUZZ_CHECK(parsed.ok() && parsed.value().is_object(), "a written message is not a JSON object: " + written);
  auto reread = JSONMessage::DecodeJSON(written);
  FUZZ_CHECK(reread.ok(), "a written message does not decode: " + written);
  FUZZ_CHECK(reread.value().Type == m.Type, "a written message changed type: " + written);
  FUZZ_CHECK(reread.value().Payload() != nullptr, "a written message lost its payload: " + written);
  FUZZ_CHECK(reread.value().Payload()->String() == payload->String(), "a written message decodes differently: " + written);
  if (text) FUZZ_CHECK(payload->TypeName() == reread.value().Payload()->TypeName(), "a text message changed kind");
  return 0;
}
