#include "lib/json/document.h"

#include <string>

#include <nlohmann/detail/input/json_sax.hpp>

namespace kivo::json {

namespace {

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

// Builds the value with nlohmann's own DOM builder, converting integers on the way and
// counting the nesting depth.
class Builder {
 public:
  Builder(Value& root, Numbers numbers) : dom_(root, false), numbers_(numbers) {}

  const std::string& error() const { return error_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) {
    if (numbers_ == Numbers::kAllDoubles) return dom_.number_float(static_cast<double>(v), {});
    return dom_.number_integer(v);
  }
  bool number_unsigned(Value::number_unsigned_t v) {
    if (numbers_ == Numbers::kAllDoubles) return dom_.number_float(static_cast<double>(v), {});
    return dom_.number_unsigned(v);
  }
  bool number_float(Value::number_float_t v, const Value::string_t& text) {
    return dom_.number_float(v, text);
  }
  bool string(Value::string_t& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return Deeper() && dom_.start_object(n); }
  bool key(Value::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error_ = WithoutExceptionTag(ex.what());
    return false;
  }

 private:
  bool Deeper() {
    if (++depth_ <= kMaxDepth) return true;
    error_ = "exceeded max depth";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  Numbers numbers_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

errors::Result<Value> ParseDocument(std::string_view text, Numbers numbers) {
  Value root;
  Builder builder(root, numbers);
  try {
    if (Value::sax_parse(text.begin(), text.end(), &builder)) return root;
  } catch (const std::exception& e) {  // allocation failure and the like
    return errors::New(e.what());
  }
  return errors::New(builder.error().empty() ? "invalid json" : builder.error());
}

}  // namespace kivo::json
