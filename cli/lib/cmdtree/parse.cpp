/*
 * Turns the words of a command line into flag values and positional words. ParseFlags walks the
 * words and hands those with a dash to parseLong or parseShort, which look the flag up, store the
 * value through setFlag and advance the shared index when the value is the next word. The first
 * error ends the walk, and nothing here undoes flags set before it. TakesNextWord applies the same
 * rules without setting anything, so a change to the accepted forms has to be made in both places.
 */
#include "parse.h"

#include "quote.h"

namespace kivo::cmdtree::detail {

namespace {

std::string quoteLetter(char c) { return std::string("'") + c + "'"; }

// Notices are written before the value is checked, so a deprecated flag with a bad value gives
// both the notice and the error. The error from Set is kept as the cause.
Error setFlag(Flag& flag, std::string_view value, io::Writer& notices, bool viaShorthand) {
  if (!flag.Deprecated().empty())
    (void)notices.Write("Flag --" + flag.Name() + " has been deprecated, " + flag.Deprecated() + "\n");
  if (viaShorthand && !flag.ShorthandDeprecated().empty())
    (void)notices.Write("Flag shorthand -" + flag.Shorthand() + " has been deprecated, " +
                        flag.ShorthandDeprecated() + "\n");
  if (Error err = flag.Set(value))
    return errors::WithCause("invalid argument " + Quote(value) + " for " + Quote(FlagDisplayName(flag)) +
                                 " flag: " + err.Message(),
                             err);
  return {};
}

// "--name", "--name=value" or "--name value"; i points at the word and moves past a value.
Error parseLong(Command& cmd, const Args& words, std::size_t& i, io::Writer& notices) {
  std::string_view body = std::string_view(words[i]).substr(2);
  std::size_t eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  Flag* flag = cmd.LookupFlag(name);
  if (flag == nullptr) return errors::New("unknown flag: --" + std::string(name));
  // The split is at the first "=", so "--name=a=b" stores "a=b", and "--name=" stores an empty
  // value instead of asking for one.
  if (eq != std::string_view::npos) return setFlag(*flag, body.substr(eq + 1), notices, false);
  // Must come before the next word is looked at: in "--all true" the second word stays positional.
  if (flag->Kind() == FlagKind::Bool) return setFlag(*flag, "true", notices, false);
  if (i + 1 >= words.size()) return errors::New("flag needs an argument: --" + std::string(name));
  // Taken whatever it looks like, so "--name --all" stores "--all" as the name.
  return setFlag(*flag, words[++i], notices, false);
}

// "-abc" groups of shorthands, the last of which may take "=value", the rest of the word,
// or the next word.
Error parseShort(Command& cmd, const Args& words, std::size_t& i, io::Writer& notices) {
  const std::string word = words[i];
  std::string_view letters = std::string_view(word).substr(1);
  // In "-ban7" b and a are set to true, then n takes the rest, "7". In "-axb" a is already set
  // when x fails.
  for (std::size_t j = 0; j < letters.size(); ++j) {
    char c = letters[j];
    Flag* flag = cmd.LookupShorthandFlag(c);
    if (flag == nullptr) return errors::New("unknown shorthand flag: " + quoteLetter(c) + " in " + word);
    std::string_view after = letters.substr(j + 1);
    // Tested ahead of the boolean case, or "-a=false" would set a and then look up "=" as a
    // letter.
    if (!after.empty() && after[0] == '=') return setFlag(*flag, after.substr(1), notices, true);
    if (flag->Kind() == FlagKind::Bool) {
      if (Error err = setFlag(*flag, "true", notices, true)) return err;
      continue;
    }
    if (!after.empty()) return setFlag(*flag, after, notices, true);
    if (i + 1 >= words.size())
      return errors::New("flag needs an argument: " + quoteLetter(c) + " in " + word);
    return setFlag(*flag, words[++i], notices, true);
  }
  return {};
}

}  // namespace

std::string FlagDisplayName(const Flag& flag) {
  if (flag.Shorthand().empty()) return "--" + flag.Name();
  return "-" + flag.Shorthand() + ", --" + flag.Name();
}

Error ParseFlags(Command& cmd, const Args& words, Args& positional, io::Writer& notices) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Reached only by a "--" that no flag took as its value.
    if (word == "--") {
      positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      return {};
    }
    Error err;
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      err = parseLong(cmd, words, i, notices);
    } else if (word.size() > 1 && word[0] == '-') {
      err = parseShort(cmd, words, i, notices);
    } else {
      positional.push_back(word);
    }
    if (err) return err;
  }
  return {};
}

bool TakesNextWord(Command& cmd, std::string_view word) {
  if (word.size() > 2 && word.substr(0, 2) == "--") {
    if (word.find('=') != std::string_view::npos) return false;
    Flag* flag = cmd.LookupFlag(word.substr(2));
    return flag != nullptr && flag->Kind() != FlagKind::Bool;
  }
  if (word.size() > 1 && word[0] == '-' && word[1] != '-') {
    // Only the last letter of a group can wait for the next word, and only when each
    // letter before it is a known boolean.
    for (std::size_t j = 1; j < word.size(); ++j) {
      Flag* flag = cmd.LookupShorthandFlag(word[j]);
      if (flag == nullptr) return false;
      // "-an" waits for the next word; in "-an5" the value is already there.
      if (flag->Kind() != FlagKind::Bool) return j + 1 == word.size();
      if (j + 1 < word.size() && word[j + 1] == '=') return false;
    }
  }
  return false;
}

}  // namespace kivo::cmdtree::detail
