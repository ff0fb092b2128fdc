// Session messages: a decoded message carries the payload its type calls for, and the
// payload written as a message decodes to the same payload again.
#include <string>

#include "check.h"
#include "lib/json/json.h"
#include "pkg/ws/compactenvelope.h"
#include "pkg/ws/message.h"

namespace {

using kivo::ws::JSONMessage;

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
