// The run-text splitter: split words, quoted and joined again, split back into the same
// words; words with nothing special in them need no quotes; no word is longer than the text.
#include <string>
#include <vector>

#include "check.h"
#include "lib/shellwords/shellwords.h"

namespace {

// Inside single quotes a backslash is an ordinary character, so a quote in the word closes the
// string, adds \' and opens it again: it's becomes 'it'\''s'. An empty word becomes '' and so
// survives the join.
std::string SingleQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// An empty word is not plain: written without quotes it would vanish from the joined text.
bool Plain(const std::string& word) {
  return !word.empty() && word.find_first_of(" \t\r\n'\"\\#") == std::string::npos;
}

std::string Join(const std::vector<std::string>& words, bool quote) {
  std::string out;
  // An empty `out` stands for "no word yet", which holds only while no word adds nothing: quoted
  // words have at least two characters, and unquoted ones must have passed Plain.
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + (quote ? SingleQuoted(w) : w);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  auto words = kivo::shellwords::Split(input);
  if (!words.ok()) {
    FUZZ_CHECK(kivo::errors::Is(words.err(), kivo::shellwords::ErrUnclosedQuote) ||
                   kivo::errors::Is(words.err(), kivo::shellwords::ErrTrailingEscape),
               "an unexpected failure: " + kivo::errors::Text(words.err()));
    return 0;
  }
  std::size_t letters = 0;
  for (const std::string& w : words.value()) letters += w.size();
  FUZZ_CHECK(letters <= size, "the words hold more than the text");

  const std::string quoted = Join(words.value(), true);
  auto back = kivo::shellwords::Split(quoted);
  FUZZ_CHECK(back.ok() && back.value() == words.value(), "quoted words split differently: " + quoted);

  // Judged on the words, not the input: 'a' b counts as plain too. With no words at all, both
  // joins are empty and must split into none.
  bool plain = true;
  for (const std::string& w : words.value()) plain = plain && Plain(w);
  if (plain) {
    const std::string joined = Join(words.value(), false);
    auto again = kivo::shellwords::Split(joined);
    FUZZ_CHECK(again.ok() && again.value() == words.value(), "plain words split differently: " + joined);
  }
  return 0;
}
