/*
 * Fills a script template by plain replacement; the program "my-tool" becomes "my_tool" for @FN@
 * and stays "my-tool" for @PROG@.
 */
#include "script.h"

#include <cctype>

namespace kivo::cmdtree::detail {

namespace {

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the marker cannot
  // loop forever.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::string FillScript(std::string_view templ, const std::string& program) {
  std::string fn;
  for (char c : program) fn += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  std::string out(templ);
  replaceAll(out, "@FN@", fn);
  replaceAll(out, "@PROG@", program);
  return out;
}

}  // namespace kivo::cmdtree::detail
