#include "lib/jq/parse.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/json/utf8.h"

namespace kivo::jq {

namespace {

const errors::Error ErrNotPlainJSON = errors::New("not plain JSON");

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

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Document(Jv& out) {
    SkipBlanks();
    if (!Value(out, 0)) return false;
    SkipBlanks();
    return p_ == end_;
  }

 private:
  void SkipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) p_++;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool Value(Jv& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return depth < kMaxDepth && Object(out, depth + 1);
      case '[': return depth < kMaxDepth && Array(out, depth + 1);
      case '"': {
        std::string_view text;
        std::string unescaped;
        if (!String(text, unescaped)) return false;
        out = Jv(jv_string_sized(text.data(), static_cast<int>(text.size())));
        return true;
      }
      case 't': return Literal("true") && (out = Jv(jv_true()), true);
      case 'f': return Literal("false") && (out = Jv(jv_false()), true);
      case 'n': return Literal("null") && (out = Jv(jv_null()), true);
      default: return Number(out);
    }
  }

  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') p_++;
    return p_ > start;
  }

  bool Number(Jv& out) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') p_++;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      p_++;
    } else if (!Digits()) {
      return false;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      p_++;
      if (!Digits()) return false;
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      p_++;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) p_++;
      if (!Digits()) return false;
      integral = false;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(start, p_, value);
    if (ec != std::errc() || ptr != p_) return false;
    // An integer zero has no sign, as the JSON reader reads it.
    if (integral && value == 0) value = 0;
    out = Jv(DecodedNumber(value));
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool Hex4(unsigned& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; i++) {
      int h = Hex(p_[i]);
      if (h < 0) return false;
      code = code * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }

  // The string's contents: a view into the text when it has no escapes, else a view of
  // unescaped.
  bool String(std::string_view& contents, std::string& unescaped) {
    p_++;  // the opening quote
    const char* start = p_;
    bool highBytes = false;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
      const auto byte = static_cast<unsigned char>(*p_);
      if (byte < 0x20) return false;
      highBytes |= byte >= 0x80;
      p_++;
    }
    if (p_ == end_) return false;
    if (*p_ == '"') {
      contents = std::string_view(start, static_cast<std::size_t>(p_ - start));
      p_++;
      return !highBytes || json::utf8::Valid(contents);
    }
    unescaped.assign(start, p_);
    while (p_ < end_ && *p_ != '"') {
      const auto byte = static_cast<unsigned char>(*p_);
      if (byte < 0x20) return false;
      if (byte != '\\') {
        highBytes |= byte >= 0x80;
        unescaped += *p_++;
        continue;
      }
      if (++p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': unescaped += '"'; break;
        case '\\': unescaped += '\\'; break;
        case '/': unescaped += '/'; break;
        case 'b': unescaped += '\b'; break;
        case 'f': unescaped += '\f'; break;
        case 'n': unescaped += '\n'; break;
        case 'r': unescaped += '\r'; break;
        case 't': unescaped += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xdc00 && code <= 0xdfff) return false;
          if (code >= 0xd800 && code <= 0xdbff) {
            unsigned low = 0;
            if (!Literal("\\u") || !Hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          json::utf8::Append(code, unescaped);
          break;
        }
        default: return false;
      }
    }
    if (p_ == end_) return false;
    p_++;
    contents = unescaped;
    return !highBytes || json::utf8::Valid(unescaped);
  }

  bool Array(Jv& out, int depth) {
    p_++;
    Jv array(jv_array());
    SkipBlanks();
    if (p_ < end_ && *p_ == ']') {
      p_++;
      out = std::move(array);
      return true;
    }
    for (;;) {
      Jv element;
      SkipBlanks();
      if (!Value(element, depth)) return false;
      array = Jv(jv_array_append(array.release(), element.release()));
      SkipBlanks();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        p_++;
        continue;
      }
      if (*p_ != ']') return false;
      p_++;
      out = std::move(array);
      return true;
    }
  }

  bool Object(Jv& out, int depth) {
    p_++;
    Jv object(jv_object());
    SkipBlanks();
    if (p_ < end_ && *p_ == '}') {
      p_++;
      out = std::move(object);
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (p_ == end_ || *p_ != '"') return false;
      std::string_view text;
      std::string unescaped;
      if (!String(text, unescaped)) return false;
      Jv key = keys_.Get(text);
      SkipBlanks();
      if (p_ == end_ || *p_ != ':') return false;
      p_++;
      SkipBlanks();
      Jv member;
      if (!Value(member, depth)) return false;
      object = Jv(jv_object_set(object.release(), key.release(), member.release()));
      SkipBlanks();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        p_++;
        continue;
      }
      if (*p_ != '}') return false;
      p_++;
      out = std::move(object);
      return true;
    }
  }

  const char* p_;
  const char* end_;
  KeyCache keys_;
};

}  // namespace

errors::Result<Jv> ParseJSON(std::string_view text) {
  Jv out;
  if (!Reader(text).Document(out)) return ErrNotPlainJSON;
  return out;
}

}  // namespace kivo::jq
