#include "pkg/plugin/flag/quick_reader.h"

#include <cstdint>
#include <string>

namespace kivo::plugin::flag {

namespace {

constexpr int kMaxQuickDigits = 18;  // always within 64 bits

// Room made up front: a member's key is const, so growing an object copies every key.
constexpr std::size_t kTypicalMembers = 16;
constexpr std::size_t kTypicalItems = 4;

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Document(flag::Document& out) {
    skipBlanks();
    if (!value(out)) return false;
    skipBlanks();
    return p_ == end_;
  }

 private:
  void skipBlanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(flag::Document& out) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return word("true", out, true);
      case 'f': return word("false", out, false);
      case 'n': return word("null", out, nullptr);
      default: return integer(out);
    }
  }

  template <class T>
  bool word(std::string_view w, flag::Document& out, T v) {
    // The length is tested first so that the view cannot reach past end_. Letters after the word,
    // as in "truex", are left for the caller, which accepts just a separator or the end there.
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    out = v;
    return true;
  }

  bool integer(flag::Document& out) {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    std::uint64_t magnitude = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') magnitude = magnitude * 10 + static_cast<unsigned>(*p_++ - '0');
    const auto count = p_ - digits;
    // A long run of digits may have wrapped the unsigned magnitude, but its count rejects it here.
    // Eighteen nines are below 2^63, so the negation further down cannot overflow. A lone minus
    // has a count of 0, and "007" fails because JSON forbids leading zeros.
    if (count == 0 || count > kMaxQuickDigits || (count > 1 && *digits == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;  // floats: the full parser
    if (negative) {
      out = -static_cast<std::int64_t>(magnitude);
    } else {
      out = magnitude;
    }
    return true;
  }

  bool string(std::string& s) {
    ++p_;  // the opening quote
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      s.append(run, p_);
      // JSON requires control characters to be escaped. The cast keeps bytes from 0x80 up from
      // comparing as negative where char is signed.
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_++ == '"') return true;
      if (p_ == end_) return false;
      switch (*p_++) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        default: return false;  // \u and invalid escapes
      }
    }
  }

  bool array(flag::Document& out) {
    ++p_;
    out = flag::Document(flag::Document::value_t::array);
    // This refers to storage inside out, so out must not be reassigned while the loop fills it.
    auto& items = out.get_ref<flag::Document::array_t&>();
    items.reserve(kTypicalItems);
    skipBlanks();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skipBlanks();
      // The element is added first and then filled in place, which saves a move. In "[1,]" the
      // value read after the comma starts at the bracket and fails as an integer without digits.
      items.emplace_back();
      if (!value(items.back())) return false;
      skipBlanks();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool object(flag::Document& out) {
    ++p_;
    out = flag::Document(flag::Document::value_t::object);
    auto& members = out.get_ref<flag::Document::object_t&>();
    members.reserve(kTypicalMembers);
    skipBlanks();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skipBlanks();
      // Requiring a quote here also refuses a trailing comma, as in {"a":1,}.
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      // Keys are compared exactly, so "text" and "TEXT" are both kept, in document order.
      for (const auto& member : members) {
        if (member.first == key) return false;  // the full parser's rules for repeated keys
      }
      skipBlanks();
      if (p_ == end_ || *p_++ != ':') return false;
      skipBlanks();
      // The null holds the place until the value is read into it.
      members.emplace_back(std::move(key), nullptr);
      if (!value(members.back().second)) return false;
      skipBlanks();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<Document> QuickRead(std::string_view text) {
  Document doc;
  if (!Reader(text).Document(doc)) return std::nullopt;
  return doc;
}

}  // namespace kivo::plugin::flag
