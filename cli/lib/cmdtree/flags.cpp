// Typed flags and flag sets.
#include <algorithm>
#include <limits>

#include "cmdtree.h"
#include "quote.h"

namespace kivo::cmdtree {

// Fixed error values which the checks below wrap with WithText: errors::Is still matches them,
// while the message gains detail, as in "flag redefined: output".
const Error ErrFlagExists = errors::New("flag redefined");
const Error ErrInvalidShorthand = errors::New("invalid flag shorthand");
const Error ErrInvalidFlagName = errors::New("invalid flag name");

namespace {

Error syntaxError(std::string_view text) {
  return errors::New("parsing " + Quote(text) + ": invalid syntax");
}

// Letters count on from 10 up to 35 for z, whatever the base; the caller refuses a digit that is
// not below its base. 99 lies above every base, so other characters fail the same test.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

// Reads a sign, then a base prefix, then digits with single underscores between them. The work is
// done on s, while text stays whole for the error messages.
errors::Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntaxError(text);

  int base = 10;
  bool prefixed = false;  // a prefix letter lets an underscore follow it directly
  // A lone "0" is too short for a prefix and stays decimal. "017" becomes octal and gives 15,
  // while "08" fails because 8 is no octal digit.
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x': case 'X': base = 16; prefixed = true; break;
      case 'o': case 'O': base = 8; prefixed = true; break;
      case 'b': case 'B': base = 2; prefixed = true; break;
      default: base = 8; break;  // the leading 0 stays and reads as an octal digit
    }
    if (prefixed) s.remove_prefix(2);
  }
  if (s.empty()) return syntaxError(text);

  // The largest magnitude allowed, kept unsigned because the one for INT64_MIN is one more than
  // INT64_MAX and would not fit the signed type.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  bool overflow = false;
  bool lastWasDigit = prefixed;  // what an underscore needs before it
  bool sawDigit = false;
  for (char c : s) {
    if (c == '_') {
      if (!lastWasDigit) return syntaxError(text);
      lastWasDigit = false;
      continue;
    }
    int d = digitValue(c);
    if (d >= base) return syntaxError(text);
    lastWasDigit = true;
    sawDigit = true;
    // Asks whether value * base + d would pass the limit, without computing it and wrapping. For
    // 9223372036854775808 the last digit gives (limit - 8) / 10 = 922337203685477579, and value is
    // already 922337203685477580, so it overflows; with a last digit of 7 the quotient equals
    // value and it fits.
    if (value > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      overflow = true;  // keep scanning: a syntax error elsewhere wins
      continue;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  // Refuses "0x_", which has no digit, and "1_", which ends in an underscore. The loop itself only
  // checks what stands before an underscore.
  if (!sawDigit || s.back() == '_') return syntaxError(text);
  if (overflow) return errors::New("parsing " + Quote(text) + ": value out of range");
  // Negated while still unsigned, since a magnitude of 2^63 has no positive counterpart in the
  // signed type.
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

errors::Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view truthy[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view falsy[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : truthy)
    if (text == t) return true;
  for (auto f : falsy)
    if (text == f) return false;
  return syntaxError(text);
}

// Members are set up in the order they are declared, so defValue_ must be declared before value_:
// it copies def, and value_ then moves it away.
Flag::Flag(FlagKind kind, std::string name, std::string shorthand, std::string def, std::string usage)
    : kind_(kind),
      name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      usage_(std::move(usage)),
      defValue_(def),
      value_(std::move(def)) {}

const char* Flag::KindName() const {
  switch (kind_) {
    case FlagKind::String: return "string";
    case FlagKind::Bool: return "bool";
    case FlagKind::Int: return "int";
  }
  return "string";
}

// Parses before it stores, so refused text leaves both the value and the changed mark as they
// were. Booleans and numbers are stored in one canonical form, "T" as "true" and "0x10" as "16",
// which GetBool and GetInt count on.
Error Flag::Set(std::string_view text) {
  switch (kind_) {
    case FlagKind::String:
      value_ = std::string(text);
      break;
    case FlagKind::Bool: {
      auto b = ParseBool(text);
      if (!b.ok()) return b.err();
      value_ = b.value() ? "true" : "false";
      break;
    }
    case FlagKind::Int: {
      auto n = ParseInt(text);
      if (!n.ok()) return n.err();
      value_ = std::to_string(n.value());
      break;
    }
  }
  // Set even if the new value equals the default: it records that a value was given, not that it
  // differs.
  changed_ = true;
  return {};
}

bool Flag::GetBool() const { return value_ == "true"; }

std::int64_t Flag::GetInt() const {
  auto n = ParseInt(value_);  // the stored text is always canonical decimal
  return n.ok() ? n.value() : 0;
}

// A shorthand must be one printable ASCII character other than '-' and '='. This also keeps it
// below 128, the size of the letter table that Add writes to without a further check.
Error FlagSet::CheckDefinition(std::string_view name, std::string_view shorthand) {
  if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos)
    return errors::WithText(ErrInvalidFlagName, Quote(name));
  if (!shorthand.empty()) {
    unsigned char c = static_cast<unsigned char>(shorthand[0]);
    if (shorthand.size() != 1 || c <= ' ' || c >= 0x7f || c == '-' || c == '=')
      return errors::WithText(ErrInvalidShorthand, Quote(shorthand) + " for " + std::string(name));
  }
  return {};
}

// Every check comes before the first change, so a refused flag leaves the set as it was.
errors::Result<Flag*> FlagSet::Add(FlagKind kind, std::string name, std::string shorthand,
                                   std::string def, std::string usage) {
  if (Error e = CheckDefinition(name, shorthand)) return e;
  if (Lookup(name) != nullptr) return errors::WithText(ErrFlagExists, name);
  if (!shorthand.empty() && LookupShorthand(shorthand[0]) != nullptr)
    return errors::WithText(ErrFlagExists, "-" + shorthand + " for " + name);
  // Each flag is allocated on its own, so the pointers in both indexes and in callers' hands stay
  // good when the vector grows.
  flags_.push_back(std::unique_ptr<Flag>(
      new Flag(kind, std::move(name), std::move(shorthand), std::move(def), std::move(usage))));
  Flag* added = flags_.back().get();
  // The arguments have been moved from by now, so name and letter are read back from the flag.
  byName_.emplace(added->Name(), added);
  if (!added->Shorthand().empty()) {
    // The table is made with the first shorthand and starts out all null; a set without letters
    // goes without it.
    if (!byLetter_) byLetter_ = std::make_unique<std::array<Flag*, 128>>();
    (*byLetter_)[static_cast<unsigned char>(added->Shorthand()[0])] = added;
  }
  return added;
}

errors::Result<Flag*> FlagSet::AddString(std::string name, std::string shorthand, std::string def,
                                         std::string usage) {
  return Add(FlagKind::String, std::move(name), std::move(shorthand), std::move(def), std::move(usage));
}

errors::Result<Flag*> FlagSet::AddBool(std::string name, std::string shorthand, bool def,
                                       std::string usage) {
  return Add(FlagKind::Bool, std::move(name), std::move(shorthand), def ? "true" : "false",
             std::move(usage));
}

errors::Result<Flag*> FlagSet::AddInt(std::string name, std::string shorthand, std::int64_t def,
                                      std::string usage) {
  return Add(FlagKind::Int, std::move(name), std::move(shorthand), std::to_string(def),
             std::move(usage));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

Flag* FlagSet::LookupShorthand(char letter) const {
  const auto index = static_cast<unsigned char>(letter);
  // The cast to unsigned keeps a negative char from becoming a wild index. Bytes from 128 up find
  // nothing, and neither does any letter while there is no table.
  return byLetter_ && index < byLetter_->size() ? (*byLetter_)[index] : nullptr;
}

// Returns a sorted copy of the pointers; flags_ itself keeps the order in which the flags were
// added.
std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  return out;
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(),
                     [](const auto& f) { return !f->Hidden() && f->Deprecated().empty(); });
}

}  // namespace kivo::cmdtree
