#include <exception>
#include <string>

#include "lib/json/json.h"
#include "lib/json/utf8.h"

namespace kivo::json {

namespace {

struct TooDeep {};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is
// the useful part.
std::string WithoutExceptionTag(const char* what) {
  std::string text = what;
  if (!text.empty() && text[0] == '[') {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

Value ParseValid(std::string_view text) {
  // The callback turns every integer into a double as soon as it is read, and refuses
  // containers nested beyond the limit.
  const auto callback = [](int depth, Value::parse_event_t event, Value& parsed) {
    if ((event == Value::parse_event_t::object_start ||
         event == Value::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      throw TooDeep{};
    }
    if (event == Value::parse_event_t::value && parsed.is_number_integer()) {
      parsed = parsed.is_number_unsigned() ? static_cast<double>(parsed.get<std::uint64_t>())
                                           : static_cast<double>(parsed.get<std::int64_t>());
    }
    return true;
  };
  return Value::parse(text.begin(), text.end(), callback);
}

}  // namespace

errors::Result<Value> Parse(std::string_view text) {
  try {
    if (utf8::Valid(text)) return ParseValid(text);
    const std::string sanitized = utf8::Sanitize(text);
    return ParseValid(sanitized);
  } catch (const TooDeep&) {
    return errors::New("exceeded max depth");
  } catch (const Value::exception& e) {
    return errors::New(WithoutExceptionTag(e.what()));
  } catch (const std::exception& e) {
    return errors::New(e.what());
  }
}

}  // namespace kivo::json
