/*
 * Renders a Value as unquoted, unescaped text. PlainText hands a PlainWriter to walk::Walk, whose
 * callbacks append to one string that is moved out at the end. An object prints like map[a:1 b:[2
 * 3]], and since strings go in verbatim, one holding a space looks the same as two elements.
 */
#include <cmath>
#include <string>

#include "lib/json/json.h"
#include "lib/json/number_text.h"
#include "lib/json/walk.h"

namespace kivo::json {

namespace {

std::string DoubleText(double value) {
  // Non-finite values have no decimal digits, so they are settled before Shortest is asked for
  // any.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const number_text::Decimal d = number_text::Shortest(value);
  if (d.exponent >= -4 && d.exponent <= 5) return number_text::Positional(d);
  return number_text::Exponential(d, 2);
}

struct PlainWriter {
  std::string out;

  void Scalar(const Value& v) {
    switch (v.type()) {
      case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
      case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
      case Value::value_t::number_float: out += DoubleText(v.get<double>()); break;
      case Value::value_t::string: out += v.get_ref<const std::string&>(); break;
      // Binary and discarded values are never produced by kivo's readers.
      case Value::value_t::null:
      case Value::value_t::binary:
      case Value::value_t::discarded:
      // Walk passes containers to Open and never to Scalar, so these labels only complete the
      // switch.
      case Value::value_t::array:
      case Value::value_t::object: out += "<nil>"; break;
    }
  }
  void Open(bool object) { out += object ? "map[" : "["; }
  void Close(bool) { out += ']'; }
  void Separator(bool) { out += ' '; }
  void Key(const std::string& key) {
    out += key;
    out += ':';
  }
};

}  // namespace

std::string PlainText(const Value& value) {
  PlainWriter writer;
  walk::Walk(value, writer);
  return std::move(writer.out);
}

}  // namespace kivo::json
