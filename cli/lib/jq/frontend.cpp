/*
 * Runs a jq command line on the given streams and returns its exit status. RunFrontEnd loads the
 * engine, parses the arguments and hands the options to Run, whose Execute settles the output
 * flags and the program text, compiles, sets up the inputs and calls Process for each value.
 * Results go to the buffered out and messages to err; while the filter runs, out is flushed before
 * a message is written, so that both appear in order on a shared terminal.
 */
#include "lib/jq/frontend.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "lib/jq/fd_output.h"
#include "lib/jq/frontend_options.h"
#include "lib/jq/libjq.h"

namespace kivo::jq {

namespace {

constexpr int kStatusFalseResult = 1;
constexpr int kStatusInputFailed = 2;
constexpr int kStatusCompileFailed = 3;
// Under exitStatus also the status each input starts with, until a first result replaces it.
constexpr int kStatusNoResult = 4;
constexpr int kStatusQueryFailed = 5;

// Takes the length from the engine instead of stopping at a zero byte, so strings with NUL inside
// stay whole. s is only borrowed: the length call consumes a reference, hence the jv_copy.
std::string StringOf(jv s) {
  return std::string(jv_string_value(s), static_cast<std::size_t>(jv_string_length_bytes(jv_copy(s))));
}

// The temporary Jv owns the dumped text until the full expression ends, by which time StringOf has
// copied it.
std::string Dump(const Jv& v, int flags) { return StringOf(Jv(jv_dump_string(v.copy(), flags)).get()); }

// The directory of the running program, for the engine's module search path.
std::string ProgramDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// One run of the engine with its inputs. The callbacks receive this object's address as self, so
// it must not move while the engine exists, and the options and both outputs must outlive it.
struct Run {
  const FrontEndOptions& o;
  FdOutput& out;
  FdOutput& err;
  jq_state* jq = nullptr;
  jq_util_input_state* input = nullptr;
  int dumpFlags = 0;

  // Messages of the engine (compile errors) arrive here; the callback owns the message.
  static void OnError(void* self, jv message) {
    auto* run = static_cast<Run*>(self);
    Jv formatted(jq_format_error(message));
    run->out.Flush();
    if (formatted.kind() == JV_KIND_STRING) {
      run->err.Write(jv_string_value(formatted.get()));
      run->err.Write("\n");
    }
    run->err.Flush();
  }

  // The debug builtin.
  static void OnDebug(void* self, jv message) {
    auto* run = static_cast<Run*>(self);
    Jv line(JV_ARRAY(jv_string("DEBUG:"), message));
    run->out.Flush();
    // A debug message stays on one line whatever the layout of the results: only the pretty and
    // tab flags are taken out, colour and sorting remain.
    run->err.Write(Dump(line, run->dumpFlags & ~(JV_PRINT_PRETTY | JV_PRINT_TAB)));
    run->err.Write("\n");
    run->err.Flush();
  }

  // An input file that cannot be opened.
  static void OnInputFailure(void* self, const char* file) {
    auto* run = static_cast<Run*>(self);
    // Saved first, because the flush and the string building below can change errno.
    const int saved = errno;
    run->out.Flush();
    run->err.Write("jq: error: Could not open file " + std::string(file) + ": " +
                   std::strerror(saved) + "\n");
    run->err.Flush();
  }

  void WriteResult(const Jv& result) {
    const bool isString = result.kind() == JV_KIND_STRING;
    // With rawOutput a string is written bare; with asciiOutput as well it goes through the
    // dumper, which puts it in quotes and escapes what is not ASCII.
    if (o.rawOutput && isString && o.asciiOutput) {
      out.Write(Dump(result, JV_PRINT_ASCII));
    } else if (o.rawOutput && isString) {
      out.Write(StringOf(result.get()));
    } else {
      // The separator precedes dumped results only, not strings written by the two raw branches.
      if (o.seq) out.Write("\x1e");
      out.Write(Dump(result, dumpFlags));
    }
    if (!o.joinOutput) out.Write("\n");
    if (o.unbuffered) out.Flush();
  }

  std::string Position() {
    Jv position(jq_util_input_get_position(jq));
    return position.kind() == JV_KIND_STRING ? jv_string_value(position.get()) : "<unknown>";
  }

  // Runs the filter on one input; returns that input's status.
  int Process(Jv value) {
    // jq_start takes over the value, hence release(); the loop then pulls the results one at a
    // time.
    jq_start(jq, value.release(), 0);
    int status = o.exitStatus ? kStatusNoResult : 0;
    for (;;) {
      Jv result(jq_next(jq));
      // An invalid value ends the results for one of three reasons: the program halted, an
      // uncaught error left a message, or the filter simply has no more to give. The has_msg call
      // consumes its argument and so gets a copy.
      if (result.kind() == JV_KIND_INVALID) {
        if (jq_halted(jq)) return Halted();
        if (jv_invalid_has_msg(result.copy())) {
          Jv message(jv_invalid_get_msg(result.release()));
          ReportError(message);
          return kStatusQueryFailed;
        }
        return status;
      }
      if (o.exitStatus) {
        const jv_kind k = result.kind();
        // The last result decides: the results 1, null give status 1, null, 1 give 0, and no
        // result at all leaves 4.
        status = (k == JV_KIND_NULL || k == JV_KIND_FALSE) ? kStatusFalseResult : 0;
      }
      WriteResult(result);
    }
  }

  void ReportError(const Jv& message) {
    out.Flush();
    if (message.kind() == JV_KIND_STRING) {
      err.Write("jq: error (at " + Position() + "): " + jv_string_value(message.get()) + "\n");
    } else {
      err.Write("jq: error (at " + Position() + ") (not a string): " + Dump(message, 0) + "\n");
    }
    err.Flush();
  }

  // Writes the message of a halted program: a string as it is, without a newline, another value as
  // JSON on a line, and nothing for null or a missing message. The status is the program's exit
  // code, or 0 when it set no number.
  int Halted() {
    Jv code(jq_get_exit_code(jq));
    Jv message(jq_get_error_message(jq));
    out.Flush();
    if (message.kind() == JV_KIND_STRING) {
      err.Write(StringOf(message.get()));
    } else if (message.kind() != JV_KIND_INVALID && message.kind() != JV_KIND_NULL) {
      err.Write(Dump(message, 0) + "\n");
    }
    err.Flush();
    if (code.kind() != JV_KIND_NUMBER) return 0;
    return static_cast<int>(jv_number_value(code.get()));
  }

  // Has to run before compiling, because the engine looks for imported modules by these
  // attributes.
  void SetEngineAttributes() {
    Jv paths(jv_array());
    if (o.libraryPaths.empty()) {
      for (const char* p : {"~/.jq", "$ORIGIN/../lib/jq", "$ORIGIN/../lib"}) {
        // jv_array_append consumes the array and returns the extended one, so the handle is
        // released and filled again at each step.
        paths = Jv(jv_array_append(paths.release(), jv_string(p)));
      }
    } else {
      for (const auto& p : o.libraryPaths) paths = Jv(jv_array_append(paths.release(), jv_string(p.c_str())));
    }
    jq_set_attr(jq, jv_string("JQ_LIBRARY_PATH"), paths.release());
    jq_set_attr(jq, jv_string("JQ_ORIGIN"), jv_string(ProgramDirectory().c_str()));
    std::string origin = ".";
    if (o.programFromFile && o.program) {
      // A program file lib/a.jq gives the origin "lib"; plain a.jq has an empty parent and keeps
      // ".".
      auto parent = std::filesystem::path(*o.program).parent_path();
      if (!parent.empty()) origin = parent.string();
    }
    jq_set_attr(jq, jv_string("PROGRAM_ORIGIN"), jv_string(origin.c_str()));
  }

  int Execute(const std::string& programName) {
    const char* colors = std::getenv("JQ_COLORS");
    if (colors != nullptr && !jq_set_colors(colors)) err.Write("Failed to set $JQ_COLORS\n");

    dumpFlags = o.dumpFlags;
    if (o.sortKeys) dumpFlags |= JV_PRINT_SORTED;
    if (o.asciiOutput) dumpFlags |= JV_PRINT_ASCII;
    const bool outIsTerminal = ::isatty(out.fd()) == 1;
    if (outIsTerminal) dumpFlags |= JV_PRINT_ISATTY;
    // Colour needs a request or a terminal, and monochrome overrules both.
    if (!o.monochrome && (o.colorOutput || outIsTerminal)) dumpFlags |= JV_PRINT_COLOR;

    std::string program;
    if (o.program) {
      program = *o.program;
    } else if (o.files.empty() && (::isatty(STDIN_FILENO) != 1 || !outIsTerminal)) {
      program = ".";
    } else {
      WriteShortUsage(programName, err);
      return kStatusInputFailed;
    }
    std::string programPath;
    if (o.programFromFile) {
      // Up to here program holds the file's name; the file's text replaces it below. The 1 asks
      // jv_load_file for raw text instead of parsed JSON.
      programPath = program;
      Jv text(jv_load_file(programPath.c_str(), 1));
      if (text.kind() == JV_KIND_INVALID) {
        Jv message(jv_invalid_get_msg(text.release()));
        err.Write(programName + ": " +
                  (message.kind() == JV_KIND_STRING ? StringOf(message.get()) : std::string()) + "\n");
        return kStatusInputFailed;
      }
      program = StringOf(text.get());
    }

    jq = jq_init();
    if (jq == nullptr) {
      err.Write(programName + ": cannot start the jq engine\n");
      return kStatusInputFailed;
    }
    // Set before compiling, so that compile errors reach OnError.
    jq_set_error_cb(jq, &Run::OnError, this);
    jq_set_debug_cb(jq, &Run::OnDebug, this);
    SetEngineAttributes();

    // With x named as 1, the program sees both $x and $ARGS.named.x as 1.
    Jv arguments = o.named;
    arguments = Jv(jv_object_set(arguments.release(), jv_string("ARGS"),
                                 JV_OBJECT(jv_string("positional"), o.positional.copy(),
                                           jv_string("named"), o.named.copy())));
    if (!jq_compile_args(jq, program.c_str(), arguments.release())) return kStatusCompileFailed;

    input = jq_util_input_init(&Run::OnInputFailure, this);
    const int parserFlags = (o.seq ? JV_PARSE_SEQ : 0) | (o.stream ? JV_PARSE_STREAMING : 0);
    // Without a parser the engine delivers the input as strings instead of parsing it as JSON.
    jq_util_input_set_parser(input, o.rawInput ? nullptr : jv_parser_new(parserFlags), o.slurp);
    if (o.files.empty()) {
      jq_util_input_add_input(input, "-");
    } else {
      for (const auto& f : o.files) jq_util_input_add_input(input, f.c_str());
    }
    // Lets the input and inputs builtins draw on the same inputs as the loop below, also under
    // nullInput, where that loop does not run.
    jq_set_input_cb(jq, jq_util_input_next_input_cb, input);

    int status = 0;
    if (o.nullInput) {
      status = Process(Jv(jv_null()));
    } else {
      // Reading stops at the first input that fails to open or parse.
      while (jq_util_input_errors(input) == 0) {
        Jv value(jq_util_input_next_input(input));
        if (value.kind() != JV_KIND_INVALID) {
          status = Process(std::move(value));
          continue;
        }
        // An invalid value without a message is the ordinary end of the inputs.
        if (!jv_invalid_has_msg(value.copy())) break;
        Jv message(jv_invalid_get_msg(value.release()));
        out.Flush();
        if (o.seq) {
          err.Write("ignoring parse error: " + StringOf(message.get()) + "\n");
          continue;
        }
        err.Write("parse error: " + StringOf(message.get()) + "\n");
        status = kStatusNoResult;
        break;
      }
    }
    // An input failure outranks whatever status the filter gave.
    if (jq_util_input_errors(input) != 0) status = kStatusInputFailed;
    return status;
  }

  // Runs on every return from Execute, also on those before the engine or the inputs exist, hence
  // the null checks.
  ~Run() {
    out.Flush();
    err.Flush();
    if (input != nullptr) jq_util_input_free(&input);
    if (jq != nullptr) jq_teardown(&jq);
  }
};

}  // namespace

int RunFrontEnd(const std::vector<std::string>& args, const std::string& programName,
                FrontEndStreams streams) {
  FdOutput out(streams.out);
  FdOutput err(streams.err);
  // Comes before parsing, because the parsed options already hold engine values such as named and
  // positional.
  if (auto loaded = lib::Load(); !loaded.ok()) {
    err.Write("jq: error: " + loaded.err().Message() + "\n");
    return kStatusInputFailed;
  }
  ParsedCommandLine parsed = ParseFrontEndArgs(args, programName, out, err);
  // Relies on exitNow being set whenever helpShown is.
  if (parsed.helpShown) return *parsed.exitNow;
  int status = 0;
  if (parsed.exitNow) {
    status = *parsed.exitNow;
  } else {
    Run run{parsed.options, out, err};
    status = run.Execute(programName);
  }
  // Output that could not be written is a failure whatever the filter did (jq's own text).
  out.Flush();
  // Output shorter than the buffer's 64 KiB may reach the descriptor only in this last flush, so
  // an earlier check could miss a full disk.
  if (out.failure() != 0) {
    err.Write(std::string("Error: writing output failed: ") + std::strerror(out.failure()) + "\n");
    return kStatusInputFailed;
  }
  return status;
}

}  // namespace kivo::jq
