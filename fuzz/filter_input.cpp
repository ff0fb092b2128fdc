// The reader of filter and table input against the JSON library and against libjq's own
// parser: a text the reader takes is the value json::Parse and ToJv give (numbers tagged as
// decoded alike), and, when it is valid UTF-8 that libjq also reads, libjq's value; a text
// it refuses is one that json::Parse and ToJv refuse too. The whole decoding step of the
// output options gives what the general readers give.
#include <string>

#include "check.h"
#include "libjq_leaks.h"
#include "lib/jq/parse.h"
#include "lib/jq/value.h"
#include "lib/json/json.h"
#include "lib/json/utf8.h"
#include "pkg/output/decode.h"

namespace {

using kivo::jq::Jv;

std::string Shown(const Jv& v) {
  auto back = kivo::jq::FromJv(v);
  return back.ok() ? kivo::json::PlainText(back.value()) + " " + kivo::json::Marshal(back.value()) : "<invalid>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);
  auto ours = kivo::jq::ParseJSON(text);
  auto reference = kivo::json::Parse(text);
  auto referenceJv = reference.ok() ? kivo::jq::ToJv(reference.value()) : kivo::errors::Result<Jv>(reference.err());
  FUZZ_CHECK(ours.ok() == referenceJv.ok(), "the reader and json::Parse with ToJv disagree on taking the text");
  if (ours.ok()) {
    FUZZ_CHECK(jv_equal(ours.value().copy(), referenceJv.value().copy()), "a different value");
    FUZZ_CHECK(Shown(ours.value()) == Shown(referenceJv.value()), "numbers tagged differently");
    if (kivo::json::utf8::Valid(text)) {
      Jv engine(jv_parse_sized(text.data(), static_cast<int>(text.size())));
      if (engine.kind() != JV_KIND_INVALID) {
        FUZZ_CHECK(jv_equal(ours.value().copy(), engine.copy()), "libjq reads another value");
      }
    }
  }

  auto decoded = kivo::output::DecodeForQuery(text);
  auto general = kivo::output::DecodeOutput(text);
  if (general.ok()) {
    auto generalJv = kivo::jq::ToJv(general.value());
    if (generalJv.ok()) {
      FUZZ_CHECK(decoded.ok(), "the general readers take a text that the decoding step refuses");
      // Compared as text: YAML may give NaN, which is equal to nothing.
      FUZZ_CHECK(Shown(decoded.value()) == Shown(generalJv.value()), "the decoding step reads another value");
    }
  } else {
    FUZZ_CHECK(!decoded.ok(), "the decoding step takes a text that the general readers refuse");
  }
  return 0;
}
