// The jq front end's command line and input reading.
//
// Options: a cluster of distinct one-letter options means what the letters mean one by one
// ("-nr" is "-n -r"), whatever else the command line holds; and every argument list either ends at
// once with a usage status (0 or 2) or gives a program.
// Input: "-c ." over a file of fuzzed bytes prints what libjq's own parser reads from the
// same bytes, value by value, up to the first parse error, which ends the run with status 4
// and libjq's message.
//
// Input: a selector byte (even: options, odd: input), then the arguments separated by NUL
// bytes, or the input text.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "check.h"
#include "libjq_leaks.h"
#include "lib/jq/fd_output.h"
#include "lib/jq/frontend.h"
#include "lib/jq/frontend_options.h"
#include "lib/jq/libjq.h"

namespace {

using kivo::jq::FdOutput;
using kivo::jq::Jv;

// A descriptor whose content can be read back; closed with the object.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz", 0)) {}
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  std::string Content() const {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

struct Parsed {
  kivo::jq::ParsedCommandLine line;
  std::string out, err;
};

Parsed ParseArgs(const std::vector<std::string>& args) {
  MemoryFile out, err;
  Parsed p;
  {
    FdOutput o(out.fd()), e(err.fd());
    p.line = kivo::jq::ParseFrontEndArgs(args, "jq", o, e);
  }
  p.out = out.Content();
  p.err = err.Content();
  return p;
}

// What decides a run, as text.
std::string Summary(const Parsed& p) {
  const auto& o = p.line.options;
  std::string s = p.line.exitNow ? "exit " + std::to_string(*p.line.exitNow) + p.out + p.err : "run ";
  if (p.line.exitNow) return s;
  s += o.program ? "program " + *o.program : "no program";
  for (const auto& f : o.files) s += " file " + f;
  for (bool b : {o.programFromFile, o.sortKeys, o.asciiOutput, o.colorOutput, o.monochrome, o.rawOutput, o.joinOutput,
                 o.seq, o.unbuffered, o.nullInput, o.rawInput, o.slurp, o.stream, o.exitStatus}) {
    s += b ? '1' : '0';
  }
  return s + " flags " + std::to_string(o.dumpFlags);
}

// How many of the following arguments an option takes as its values.
std::size_t ValuesTaken(const std::string& option) {
  if (option == "-L" || option == "--indent") return 1;
  for (const char* named : {"--arg", "--argjson", "--slurpfile", "--rawfile", "--argfile"}) {
    if (option == named) return 2;
  }
  return 0;
}

void CheckOptions(std::string_view text) {
  std::vector<std::string> args = Split(text);
  const Parsed whole = ParseArgs(args);
  if (whole.line.exitNow) {
    FUZZ_CHECK(*whole.line.exitNow == 0 || *whole.line.exitNow == 2, "exit status " + std::to_string(*whole.line.exitNow));
  }
  // The first cluster of letters, taken apart. The values of options that take some are
  // skipped: in "--arg x -nr", "-nr" is the value of $x.
  for (std::size_t i = 0; i < args.size(); i += 1 + ValuesTaken(args[i])) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() < 3 || a[0] != '-' || a[1] == '-' || a[1] == 'L') continue;
    // Known letters, each once (jq refuses a cluster that repeats one).
    bool letters = true;
    for (std::size_t k = 1; k < a.size(); ++k) {
      letters &= std::string("hVsrjacneSCMRf").find(a[k]) != std::string::npos && a.find(a[k], k + 1) == std::string::npos;
    }
    if (!letters) return;
    std::vector<std::string> apart(args.begin(), args.begin() + static_cast<long>(i));
    for (std::size_t k = 1; k < a.size(); ++k) apart.push_back(std::string("-") + a[k]);
    apart.insert(apart.end(), args.begin() + static_cast<long>(i) + 1, args.end());
    const Parsed split = ParseArgs(apart);
    // Help and version stop at the first that asks; in a cluster they win over the rest.
    if (a.find_first_of("hV") != std::string::npos) return;
    FUZZ_CHECK(Summary(whole) == Summary(split), "the cluster " + a + " is not its letters");
    return;
  }
}

std::string Message(jv invalid) {
  Jv message(jv_invalid_get_msg(invalid));
  return message.kind() == JV_KIND_STRING ? jv_string_value(message.get()) : "";
}

void CheckInput(std::string_view text) {
  // libjq's file reader reads NUL bytes its own way (jq 1.6 prints 0 for " \0 \0"), so the
  // front end, which uses it, and the parser alone part there.
  if (text.find('\0') != std::string_view::npos) return;
  // Outside --seq, libjq's parser drops the text it is in at an RS byte and returns as if it
  // needed more input. Whether the file reader then reads on after the RS depends on where its
  // reads of the file end, so the parser alone cannot stand in for it there.
  if (text.find('\x1e') != std::string_view::npos) return;
  MemoryFile input, out, err;
  if (write(input.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
  const int status = kivo::jq::RunFrontEnd({"-c", ".", input.Path()}, "jq", {out.fd(), err.fd()});

  std::string want, wantErr;
  int wantStatus = 0;
  jv_parser* parser = jv_parser_new(0);
  jv_parser_set_buf(parser, text.data(), static_cast<int>(text.size()), 0);
  for (;;) {
    jv value = jv_parser_next(parser);
    if (jv_is_valid(value)) {
      Jv dumped(jv_dump_string(value, 0));
      want += std::string(jv_string_value(dumped.get())) + "\n";
      continue;
    }
    if (jv_invalid_has_msg(jv_copy(value))) {
      wantErr = "parse error: " + Message(value) + "\n";
      wantStatus = 4;
    } else {
      jv_free(value);
    }
    break;
  }
  jv_parser_free(parser);
  FUZZ_CHECK(out.Content() == want, "printed another value than libjq reads");
  FUZZ_CHECK(err.Content() == wantErr, "reported " + err.Content() + " instead of " + wantErr);
  FUZZ_CHECK(status == wantStatus, "status " + std::to_string(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text = AsText(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckOptions(text);
  } else {
    CheckInput(text);
  }
  return 0;
}
