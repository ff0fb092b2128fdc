/*
 * Parses text into a Value, paying for a sanitized copy only when the text is not well-formed
 * UTF-8.
 */
#include <string>

#include "lib/json/document.h"
#include "lib/json/json.h"
#include "lib/json/utf8.h"

namespace kivo::json {

errors::Result<Value> Parse(std::string_view text) {
  if (utf8::Valid(text)) return ParseDocument<Value>(text, Numbers::kAllDoubles);
  return ParseDocument<Value>(utf8::Sanitize(text), Numbers::kAllDoubles);
}

}  // namespace kivo::json
