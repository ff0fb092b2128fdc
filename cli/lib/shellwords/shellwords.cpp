/*
 * Scans the text once from left to right with a single index, gathering the current word in a
 * buffer that moves to the result at a separator or at the end of input. Quoted, escaped and bare
 * pieces all append to that buffer, so adjacent pieces join into one word. An unfinished quote or
 * escape returns an error at once, and the words gathered so far are dropped.
 */
#include "lib/shellwords/shellwords.h"

namespace kivo::shellwords {

const errors::Error ErrUnclosedQuote = errors::New("EOF found when expecting closing quote");
const errors::Error ErrTrailingEscape = errors::New("EOF found after escape character");

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

errors::Result<std::vector<std::string>> Split(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // A word exists once any part of it was seen, so that "" yields an empty word.
  bool inWord = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (isSeparator(c)) {
      if (inWord) {
        words.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is emptied before the next word
        // grows in it.
        word.clear();
        inWord = false;
      }
      ++i;
    } else if (c == '#' && !inWord) {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) return ErrTrailingEscape;
      word.push_back(text[i + 1]);
      inWord = true;
      i += 2;
    } else if (c == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return ErrUnclosedQuote;
      // For 'it' at i = 0, close is 3 and the piece is substr(1, 2).
      word.append(text.substr(i + 1, close - i - 1));
      inWord = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        if (text[i] == '\\') {
          if (i + 1 >= n) return ErrTrailingEscape;
          word.push_back(text[i + 1]);
          // Stepping over both characters keeps an escaped quote from closing the group.
          i += 2;
        } else {
          word.push_back(text[i++]);
        }
      }
      if (!closed) return ErrUnclosedQuote;
      inWord = true;
    } else {
      word.push_back(c);
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace kivo::shellwords
