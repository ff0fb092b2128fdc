#include "lib/jq/parse.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/json/utf8.h"

namespace kivo::jq {

namespace {

// The same object keys come back in record after record. The engine's strings are shared
// by reference count, so a key read before is handed out again: that saves an allocation,
// the engine's UTF-8 check and its hashing per member, and on large documents much memory.
class KeyCache {
 public:
  KeyCache() : entries_(kSize) {}

  Jv Get(std::string_view text) {
    if (text.size() > kMaxLength) return Make(text);
    Entry& entry = entries_[std::hash<std::string_view>()(text) & (kSize - 1)];
    if (entry.length == text.size() &&
        std::memcmp(jv_string_value(entry.key.get()), text.data(), text.size()) == 0) {
      return entry.key;
    }
    entry.key = Make(text);
    entry.length = text.size();
    return entry.key;
  }

 private:
  static constexpr std::size_t kSize = 1024;  // a power of two
  static constexpr std::size_t kMaxLength = 64;

  struct Entry {
    Jv key;
    std::size_t length = kMaxLength + 1;  // no key yet
  };

  static Jv Make(std::string_view text) {
    return Jv(jv_string_sized(text.data(), static_cast<int>(text.size())));
  }

  std::vector<Entry> entries_;
};

// Events of the JSON library's reader, built straight into engine values: containers on a
// stack, each member waiting for its value under the key that came before it. Every number
// is a decoded one, whatever its literal looked like.
class Builder {
 public:
  bool null() { return Put(Jv(jv_null())); }
  bool boolean(bool v) { return Put(Jv(jv_bool(v))); }
  bool number_integer(json::Value::number_integer_t v) { return Put(Jv(DecodedNumber(static_cast<double>(v)))); }
  bool number_unsigned(json::Value::number_unsigned_t v) { return Put(Jv(DecodedNumber(static_cast<double>(v)))); }
  bool number_float(json::Value::number_float_t v, const json::Value::string_t&) { return Put(Jv(DecodedNumber(v))); }
  bool string(json::Value::string_t& v) { return Put(Jv(jv_string_sized(v.data(), static_cast<int>(v.size())))); }
  bool binary(json::Value::binary_t&) { return false; }  // not in JSON text
  bool start_object(std::size_t) { return Open(Jv(jv_object()), false); }
  bool key(json::Value::string_t& v) {
    stack_.back().key = keys_.Get(v);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Jv(jv_array()), true); }
  bool end_array() { return Close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  Jv& result() { return result_; }

 private:
  struct Level {
    Jv container;
    bool isArray;
    Jv key;  // of the member whose value comes next
  };

  bool Put(Jv value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Level& top = stack_.back();
    if (top.isArray) {
      top.container = Jv(jv_array_append(top.container.release(), value.release()));
    } else {
      top.container = Jv(jv_object_set(top.container.release(), top.key.release(), value.release()));
    }
    return true;
  }

  bool Open(Jv container, bool isArray) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) return false;
    stack_.push_back({std::move(container), isArray, Jv()});
    return true;
  }

  bool Close() {
    Jv done = std::move(stack_.back().container);
    stack_.pop_back();
    return Put(std::move(done));
  }

  std::vector<Level> stack_;
  Jv result_;
  KeyCache keys_;
};

errors::Result<Jv> Read(std::string_view text) {
  Builder builder;
  try {
    if (json::Value::sax_parse(text.begin(), text.end(), &builder)) return std::move(builder.result());
  } catch (const std::exception& e) {  // allocation failure and the like
    return errors::New(e.what());
  }
  return errors::New("not a JSON text that the engine can hold");
}

}  // namespace

errors::Result<Jv> ParseJSON(std::string_view text) {
  if (json::utf8::Valid(text)) return Read(text);
  return Read(json::utf8::Sanitize(text));
}

}  // namespace kivo::jq
