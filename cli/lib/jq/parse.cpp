#include "lib/jq/parse.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/json/utf8.h"

namespace kivo::jq {

namespace {

// The same short strings come back in record after record: object keys above all, and
// values such as states and kinds. The engine's strings are shared by reference count, so a
// string read before is handed out again: that saves an allocation, the engine's UTF-8
// check and its hashing per member, and on large documents much memory. A string enters
// the cache the second time its slot sees it, so that values met once (names, ids) cost no
// reference traffic on strings long out of the processor's cache.
class StringCache {
 public:
  StringCache() : entries_(kSize) {}

  Jv Get(std::string_view text) {
    if (text.size() > kMaxLength) return Make(text);
    const std::size_t hash = std::hash<std::string_view>()(text);
    Entry& entry = entries_[hash & (kSize - 1)];
    if (entry.hash == hash && entry.length == text.size() &&
        std::memcmp(jv_string_value(entry.text.get()), text.data(), text.size()) == 0) {
      return entry.text;
    }
    if (entry.candidate != hash) {
      entry.candidate = hash;
      return Make(text);
    }
    entry.text = Make(text);
    entry.hash = hash;
    entry.length = text.size();
    return entry.text;
  }

 private:
  static constexpr std::size_t kSize = 1024;  // a power of two
  static constexpr std::size_t kMaxLength = 64;

  struct Entry {
    Jv text;
    std::size_t hash = 0;
    std::size_t length = kMaxLength + 1;  // none yet
    std::size_t candidate = 0;            // the hash of the last string missed here
  };

  static Jv Make(std::string_view text) {
    return Jv(jv_string_sized(text.data(), static_cast<int>(text.size())));
  }

  std::vector<Entry> entries_;
};

// Events of the JSON library's reader, built straight into engine values. An object is
// filled as its members come, each value under the key that came before it. The elements
// of open arrays wait on one shared list until their array ends, so that each array is
// made at its final size: the engine's default room is sixteen elements, most of it unused
// by the short lists of typical records. Every number is a decoded one, whatever its
// literal looked like.
class Builder {
 public:
  bool null() { return Put(Jv(jv_null())); }
  bool boolean(bool v) { return Put(Jv(jv_bool(v))); }
  bool number_integer(json::Value::number_integer_t v) { return Put(Jv(DecodedNumber(static_cast<double>(v)))); }
  bool number_unsigned(json::Value::number_unsigned_t v) { return Put(Jv(DecodedNumber(static_cast<double>(v)))); }
  bool number_float(json::Value::number_float_t v, const json::Value::string_t&) { return Put(Jv(DecodedNumber(v))); }
  bool string(json::Value::string_t& v) { return Put(strings_.Get(v)); }
  bool binary(json::Value::binary_t&) { return false; }  // not in JSON text
  bool start_object(std::size_t) { return Open(Jv(jv_object()), false); }
  bool key(json::Value::string_t& v) {
    open_.back().key = strings_.Get(v);
    return true;
  }
  bool end_object() { return Close(std::move(open_.back().object)); }
  bool start_array(std::size_t) { return Open(Jv(), true); }
  bool end_array() {
    const std::size_t first = open_.back().firstElement;
    Jv array(jv_array_sized(static_cast<int>(elements_.size() - first)));
    for (std::size_t i = first; i < elements_.size(); i++) {
      array = Jv(jv_array_set(array.release(), static_cast<int>(i - first), elements_[i].release()));
    }
    elements_.resize(first);
    return Close(std::move(array));
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  Jv& result() { return result_; }

 private:
  struct Level {
    Jv object;                 // of an object
    Jv key;                    // of the object member whose value comes next
    bool isArray;
    std::size_t firstElement;  // of an array, on elements_
  };

  bool Put(Jv value) {
    if (open_.empty()) {
      result_ = std::move(value);
    } else if (Level& top = open_.back(); !top.isArray) {
      top.object = Jv(jv_object_set(top.object.release(), top.key.release(), value.release()));
    } else {
      elements_.push_back(std::move(value));
    }
    return true;
  }

  bool Open(Jv object, bool isArray) {
    if (static_cast<int>(open_.size()) >= kMaxDepth) return false;
    open_.push_back({std::move(object), Jv(), isArray, elements_.size()});
    return true;
  }

  bool Close(Jv done) {
    open_.pop_back();
    return Put(std::move(done));
  }

  std::vector<Level> open_;
  std::vector<Jv> elements_;
  Jv result_;
  StringCache strings_;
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
