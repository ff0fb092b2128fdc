/*
 * Turns the argument list into a FrontEndOptions in one left-to-right pass, or into an exit status
 * when the run must end at once. Parse sorts the arguments into the filter, files, positional
 * values and options, and passes options to Short for letter clusters or Long for double-dash
 * names. Both write into the same result and return false once exitNow is set, which stops the
 * pass. Options that take values move the shared index past them, so Parse never sees those values
 * as arguments. Help and version text go to out, usage errors to err.
 */
#include "lib/jq/frontend_options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kivo::jq {

namespace {

// Also the status when a file named by --slurpfile, --rawfile or --argfile does not load.
constexpr int kUsageStatus = 2;

// Every print flag that shapes indentation.
constexpr int kLayoutFlags = JV_PRINT_TAB | JV_PRINT_INDENT_FLAGS(7);

// Shared by the short usage and the full help, so both open with the same text. The help test
// compares its first line exactly.
std::string UsageHead(const std::string& name) {
  return "Usage:\t" + name + " [OPTIONS] FILTER [FILES...]\n" +
         "\t" + name + " [OPTIONS] --args FILTER [STRINGS...]\n" +
         "\t" + name + " [OPTIONS] --jsonargs FILTER [JSON_TEXTS...]\n"
         "\n"
         "Applies the jq filter FILTER to every JSON text read from FILES, or from the\n"
         "standard input when no file is named, and prints each result as JSON.\n";
}

std::string FullUsage(const std::string& name) {
  return UsageHead(name) +
         "\n"
         "Input:\n"
         "  -n, --null-input          run the filter once, with null as its input\n"
         "  -R, --raw-input           read each line of input as a string\n"
         "  -s, --slurp               read all inputs into one array (one string with -R)\n"
         "      --stream              read inputs as streams of [path, leaf] events\n"
         "      --seq                 read and write RS-separated JSON text sequences\n"
         "  -f, --from-file           read the filter from the file named first\n"
         "  -L DIR                    search DIR for modules\n"
         "Output:\n"
         "  -c, --compact-output      one line per result\n"
         "      --tab                 indent with tabs\n"
         "      --indent N            indent with N spaces (0 to 7; -1 for a tab)\n"
         "  -r, --raw-output          write strings without quotes\n"
         "  -j, --join-output         like -r, and no newline after each result\n"
         "  -a, --ascii-output        escape every non-ASCII character\n"
         "  -S, --sort-keys           write object keys in sorted order\n"
         "  -C, --color-output        colour the output (JQ_COLORS sets the colours)\n"
         "  -M, --monochrome-output   never colour the output\n"
         "      --unbuffered          write each result at once\n"
         "Variables:\n"
         "      --arg NAME TEXT       $NAME is the string TEXT\n"
         "      --argjson NAME JSON   $NAME is the JSON value\n"
         "      --slurpfile NAME FILE $NAME is the array of JSON texts in FILE\n"
         "      --rawfile NAME FILE   $NAME is the contents of FILE as a string\n"
         "      --args                further arguments are strings for $ARGS.positional\n"
         "      --jsonargs            further arguments are JSON texts for $ARGS.positional\n"
         "                            ($ARGS.named holds the named variables)\n"
         "Status:\n"
         "  -e, --exit-status         1 when the last result is false or null, 4 without\n"
         "                            any result\n"
         "  -h, --help                this text\n"
         "  -V, --version             the engine's version\n"
         "      --                    no more options\n";
}

// Good for one Parse call: further_ and the options taken so far carry over from one argument to
// the next and are not reset.
class Parser {
 public:
  Parser(const std::vector<std::string>& args, const std::string& name, FdOutput& out,
         FdOutput& err)
      : args_(args), name_(name), out_(out), err_(err) {}

  // When exitNow is set, the options hold only what was read before the stop, so a caller must
  // look at exitNow first.
  ParsedCommandLine Parse() {
    ParsedCommandLine result;
    FrontEndOptions& o = result.options;
    bool optionsDone = false;

    for (i_ = 0; i_ < args_.size(); i_++) {
      const std::string& text = args_[i_];
      // A negative number ("-1", "-.5") is the filter or a file, not an option.
      const bool isOption = !optionsDone && text.size() > 1 && text[0] == '-' &&
                            !std::isdigit(static_cast<unsigned char>(text[1])) && text[1] != '.';
      if (!isOption) {
        // The first plain argument is the filter even after --args or --jsonargs, so "--args . a"
        // gives the filter "." and one positional "a". After "--" this branch is closed, and plain
        // arguments go to the list that further_ selects.
        if (!optionsDone && !o.program) {
          o.program = text;
        } else if (further_ == Further::Strings) {
          // libjq calls consume the references they are given. release() hands the array over, and
          // the new Jv takes ownership of the array that comes back.
          o.positional = Jv(jv_array_append(o.positional.release(), jv_string(text.c_str())));
        } else if (further_ == Further::JsonTexts) {
          Jv parsed(jv_parse(text.c_str()));
          // jv_parse accepts exactly one JSON text, so "{" and "1 2" both end the run here.
          if (parsed.kind() == JV_KIND_INVALID) {
            Fail(result, "invalid JSON text passed to --jsonargs");
            return result;
          }
          o.positional = Jv(jv_array_append(o.positional.release(), parsed.release()));
        } else {
          o.files.push_back(text);
        }
        continue;
      }
      // Must come before the double-dash test below, which would pass an empty name to Long and
      // report an unknown option.
      if (text == "--") {
        optionsDone = true;
        continue;
      }
      if (text[1] == '-') {
        if (!Long(result, text)) return result;
        continue;
      }
      // Handled before Short because -L takes a value and so cannot be part of a cluster:
      // everything after the two characters is the directory, as in -Lmods.
      if (text.compare(0, 2, "-L") == 0) {
        if (text.size() > 2) {
          o.libraryPaths.push_back(text.substr(2));
        } else if (i_ + 1 < args_.size()) {
          // The next argument is taken as it stands, even when it begins with a dash.
          o.libraryPaths.push_back(args_[++i_]);
        } else {
          err_.Write("-L takes a parameter: (e.g. -L /search/path or -L/search/path)\n");
          Hint();
          result.exitNow = kUsageStatus;
          return result;
        }
        continue;
      }
      if (!Short(result, text)) return result;
    }
    return result;
  }

 private:
  // A cluster of one-letter options such as -nr: every letter must be known, and each
  // may appear once.
  bool Short(ParsedCommandLine& result, const std::string& text) {
    FrontEndOptions& o = result.options;
    std::string_view letters(text);
    letters.remove_prefix(1);
    // Counts the distinct letters recognised. For -nrx it ends at 2 against 3 letters, and for -rr
    // at 1 against 2, so both are refused below. A new letter has to be tested through has, or it
    // would be reported as unknown.
    std::size_t known = 0;
    const auto has = [&](char c) {
      bool found = letters.find(c) != std::string_view::npos;
      if (found) known++;
      return found;
    };
    // Help and version are tested before the count is checked, so -nh shows the help, and so does
    // a cluster that also holds an unknown letter.
    if (has('h')) return Help(result);
    if (has('V')) return Version(result);
    if (has('s')) o.slurp = true;
    if (has('r')) o.rawOutput = true;
    if (has('j')) o.rawOutput = o.joinOutput = true;
    if (has('a')) o.asciiOutput = true;
    if (has('c')) o.dumpFlags &= ~kLayoutFlags;
    if (has('n')) o.nullInput = true;
    if (has('e')) o.exitStatus = true;
    if (has('S')) o.sortKeys = true;
    if (has('C')) o.colorOutput = true;
    if (has('M')) o.monochrome = true;
    if (has('R')) o.rawInput = true;
    if (has('f')) o.programFromFile = true;
    // Known letters have already been applied by now, which does no harm because exitNow keeps the
    // options from being used.
    if (known != letters.size()) {
      Fail(result, "Unknown option " + text);
      return false;
    }
    return true;
  }

  // Returns true to go on with the next argument, and false once exitNow is set. Values are read
  // from args_ after i_, which is left on the last one used so that the loop's increment moves to
  // the next argument.
  bool Long(ParsedCommandLine& result, const std::string& text) {
    FrontEndOptions& o = result.options;
    const std::string_view name = std::string_view(text).substr(2);
    if (name == "help") return Help(result);
    if (name == "version") return Version(result);
    if (name == "slurp") o.slurp = true;
    else if (name == "raw-output") o.rawOutput = true;
    else if (name == "join-output") o.rawOutput = o.joinOutput = true;
    else if (name == "ascii-output") o.asciiOutput = true;
    else if (name == "compact-output") o.dumpFlags &= ~kLayoutFlags;
    else if (name == "null-input") o.nullInput = true;
    else if (name == "exit-status") o.exitStatus = true;
    else if (name == "sort-keys") o.sortKeys = true;
    else if (name == "color-output") o.colorOutput = true;
    else if (name == "monochrome-output") o.monochrome = true;
    else if (name == "raw-input") o.rawInput = true;
    else if (name == "from-file") o.programFromFile = true;
    else if (name == "seq") o.seq = true;
    else if (name == "stream") o.stream = true;
    else if (name == "unbuffered") o.unbuffered = true;
    else if (name == "args") further_ = Further::Strings;
    else if (name == "jsonargs") further_ = Further::JsonTexts;
    else if (name == "tab") {
      // Clears the width bits of the default or of an earlier --indent. Setting the pretty flag
      // again on the next line lets --tab undo an earlier -c.
      o.dumpFlags &= ~JV_PRINT_INDENT_FLAGS(7);
      o.dumpFlags |= JV_PRINT_TAB | JV_PRINT_PRETTY;
    } else if (name == "indent") {
      if (i_ + 1 >= args_.size()) return Fail(result, "--indent takes one parameter");
      int n = std::atoi(args_[++i_].c_str());
      // The range matters because the width has only three bits in the print flags, which hold 0
      // to 7.
      if (n < -1 || n > 7) return Fail(result, "--indent takes a number between -1 and 7");
      // Widths are combined with OR, so the old one has to go first: the default 2 with a new 5
      // would otherwise give 7.
      o.dumpFlags &= ~kLayoutFlags;
      // The macro turns -1 into tab indentation and 0 into no layout flags at all, which prints
      // the same single line as -c.
      o.dumpFlags |= JV_PRINT_INDENT_FLAGS(n);
    } else if (name == "arg" || name == "argjson") {
      const bool json = name == "argjson";
      // Both values must exist before either is read. With "--arg x" as the whole command line, i_
      // is 0 and the size 2, so 2 >= 2 reports the error.
      if (i_ + 2 >= args_.size()) {
        return Fail(result, json ? "--argjson takes two parameters (e.g. --argjson varname text)"
                                 : "--arg takes two parameters (e.g. --arg varname value)");
      }
      // These refer to elements of args_, not to positions, so they stay valid when i_ moves on.
      const std::string& var = args_[i_ + 1];
      const std::string& value = args_[i_ + 2];
      i_ += 2;
      Jv bound(json ? jv_parse(value.c_str()) : jv_string(value.c_str()));
      // Only --argjson can get here, since jv_string always makes a string.
      if (bound.kind() == JV_KIND_INVALID) return Fail(result, "invalid JSON text passed to --argjson");
      Bind(o, var, std::move(bound));
    } else if (name == "slurpfile" || name == "rawfile" || name == "argfile") {
      if (i_ + 2 >= args_.size()) {
        return Fail(result, "--" + std::string(name) + " takes two parameters (e.g. --" +
                                std::string(name) + " varname filename)");
      }
      const std::string& var = args_[i_ + 1];
      const std::string& file = args_[i_ + 2];
      i_ += 2;
      // Raw loading gives the contents as one string; otherwise the result is an array of every
      // JSON text in the file.
      Jv loaded(jv_load_file(file.c_str(), name == "rawfile" ? 1 : 0));
      if (loaded.kind() == JV_KIND_INVALID) {
        Jv message(jv_invalid_get_msg(loaded.release()));
        // An invalid value need not carry a message. Asking for the string of any other kind would
        // break libjq's precondition, so the reason is then left empty.
        std::string why = message.kind() == JV_KIND_STRING ? jv_string_value(message.get()) : "";
        err_.Write(name_ + ": Bad JSON in --" + std::string(name) + " " + var + " " + file + ": " +
                   why + "\n");
        result.exitNow = kUsageStatus;
        return false;
      }
      // A file with one text binds that text itself: [1] in the file gives [1], not [[1]]. With
      // none or several, the array stays. The copy is needed because jv_array_length consumes its
      // argument, and loaded is used again afterwards.
      if (name == "argfile" && jv_array_length(loaded.copy()) == 1) {
        loaded = Jv(jv_array_get(loaded.release(), 0));
      }
      Bind(o, var, std::move(loaded));
    } else {
      return Fail(result, "Unknown option " + text);
    }
    return true;
  }

  // A repeated name is dropped without an error, so "--arg a 1 --arg a 2" leaves $a as "1". The
  // has test runs on copies because it consumes both the object and the key, which are needed
  // again for the set.
  static void Bind(FrontEndOptions& o, const std::string& var, Jv value) {
    Jv key(jv_string(var.c_str()));
    if (jv_object_has(o.named.copy(), key.copy())) return;
    o.named = Jv(jv_object_set(o.named.release(), key.release(), value.release()));
  }

  bool Help(ParsedCommandLine& result) {
    out_.Write(FullUsage(name_));
    result.exitNow = 0;
    result.helpShown = true;
    return false;
  }

  bool Version(ParsedCommandLine& result) {
    out_.Write("jq-1.6\n");
    result.exitNow = 0;
    return false;
  }

  void Hint() {
    err_.Write("Use " + name_ + " --help for help with command-line options,\n"
               "or see the jq manpage, or online docs  at https://stedolan.github.io/jq\n");
  }

  // Returns false so that Short and Long can pass the result straight on to Parse.
  bool Fail(ParsedCommandLine& result, const std::string& message) {
    err_.Write(name_ + ": " + message + "\n");
    Hint();
    result.exitNow = kUsageStatus;
    return false;
  }

  // The arguments, the name and both outputs are borrowed and must outlive the parser.
  // ParseFrontEndArgs ensures this by using a temporary that is gone when it returns.
  const std::vector<std::string>& args_;
  const std::string& name_;
  FdOutput& out_;
  FdOutput& err_;
  // A member rather than a loop variable, because Long moves it past the values it takes.
  std::size_t i_ = 0;
  // What arguments after the filter are.
  enum class Further { Files, Strings, JsonTexts } further_ = Further::Files;
};

}  // namespace

ParsedCommandLine ParseFrontEndArgs(const std::vector<std::string>& args,
                                    const std::string& programName, FdOutput& out, FdOutput& err) {
  return Parser(args, programName, out, err).Parse();
}

void WriteShortUsage(const std::string& programName, FdOutput& to) {
  to.Write(UsageHead(programName) + "\nFor the options, use " + programName + " --help.\n");
}

}  // namespace kivo::jq
