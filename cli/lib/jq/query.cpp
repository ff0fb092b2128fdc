/*
 * Compiles a jq program, feeds it one input at a time and turns what the engine yields into JSON
 * values or errors. Compile messages arrive through a callback that stores them on the Query, and
 * Parse joins them when compilation fails. Run starts the engine and returns a Results that steps
 * the same engine state, so the Query must outlive it and a later Run takes the state over. The
 * engine's functions mostly consume their arguments, hence the copy() where a value is still
 * needed and release() where it is given up.
 */
#include "lib/jq/query.h"

#include <string>

namespace kivo::jq {

namespace {

// The length comes from the engine, so a string with a NUL inside is kept whole.
std::string StringOf(const Jv& s) {
  return std::string(jv_string_value(s.get()),
                     static_cast<std::size_t>(jv_string_length_bytes(s.copy())));
}

std::string DumpJson(const Jv& v) { return StringOf(Jv(jv_dump_string(v.copy(), 0))); }

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// True for a line such as "jq: 3 compile errors", which has a digit at index 4. "jq: error: ..."
// has an "e" there and is kept.
bool IsCompileErrorCount(const std::string& message) {
  return StartsWith(message, "jq: ") && message.find("compile error") != std::string::npos &&
         message.size() > 4 && message[4] >= '0' && message[4] <= '9';
}

// The text of a runtime error value: a string as it is, anything else as JSON.
std::string ErrorText(const Jv& message) {
  if (message.kind() == JV_KIND_STRING) return StringOf(message);
  return DumpJson(message) + " (not a string)";
}

}  // namespace

void Query::OnMessage(void* self, jv message) {
  // The callback owns the message.
  Jv formatted(jq_format_error(message));
  auto* query = static_cast<Query*>(self);
  if (formatted.kind() == JV_KIND_STRING) query->messages_.push_back(StringOf(formatted));
}

errors::Result<std::unique_ptr<Query>> Query::Parse(std::string_view text) {
  if (auto loaded = lib::Load(); !loaded.ok()) return loaded.err();
  std::unique_ptr<Query> query(new Query());
  query->state_ = jq_init();
  if (query->state_ == nullptr) return errors::New("cannot start the jq engine");
  // The engine keeps this raw pointer. The Query lives on the heap, so its address holds when the
  // unique_ptr moves to the caller.
  jq_set_error_cb(query->state_, &Query::OnMessage, query.get());
  std::string program(text);
  // jq_compile reads a C string and would stop at the NUL, compiling just the part before it.
  if (program.find('\0') != std::string::npos) return errors::New("query contains a NUL byte");
  if (jq_compile(query->state_, program.c_str())) return query;

  std::string message;
  for (const auto& m : query->messages_) {
    if (IsCompileErrorCount(m)) continue;
    std::string_view line = m;
    if (StartsWith(m, "jq: error: ")) line.remove_prefix(11);
    if (!message.empty()) message += '\n';
    message += line;
    // The engine pads the quoted query line with blanks.
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n')) message.pop_back();
  }
  if (message.empty()) message = "query does not compile";
  return errors::New(message);
}

Query::~Query() {
  if (state_ != nullptr) jq_teardown(&state_);
}

Results Query::Run(const json::Value& input) {
  auto converted = ToJv(input);
  // The engine is not started. The error waits in the Results and comes out of its first Next.
  if (!converted.ok()) return Results(state_, converted.err());
  return Run(std::move(converted).value());
}

Results Query::Run(Jv input) {
  messages_.clear();
  jq_start(state_, input.release(), 0);
  return Results(state_, {});
}

Results::Step Results::Next(json::Value& value, errors::Error& err) {
  if (pending_) {
    err = std::exchange(pending_, {});
    done_ = true;
    return Step::Error;
  }
  if (done_) return Step::End;

  Jv result(jq_next(state_));
  // An invalid result can mean the end, an error or a halt; the code below tells them apart.
  if (result.kind() != JV_KIND_INVALID) {
    auto converted = FromJv(result);
    if (!converted.ok()) {
      err = converted.err();
      done_ = true;
      return Step::Error;
    }
    value = std::move(converted).value();
    return Step::Value;
  }
  done_ = true;
  if (jq_halted(state_)) {
    Jv code(jq_get_exit_code(state_));
    Jv message(jq_get_error_message(state_));
    // A plain halt carries no code and counts as status 0, which ends the run without an error and
    // drops any message.
    int status = code.kind() == JV_KIND_NUMBER ? static_cast<int>(jv_number_value(code.get())) : 0;
    if (status == 0) return Step::End;
    std::string text;
    if (message.kind() == JV_KIND_STRING) {
      text = StringOf(message);
      if (!text.empty() && text.back() == '\n') text.pop_back();
    } else if (message.kind() != JV_KIND_INVALID && message.kind() != JV_KIND_NULL) {
      text = DumpJson(message);
    }
    if (text.empty()) text = "jq halted with exit status " + std::to_string(status);
    err = errors::New(text);
    return Step::Error;
  }
  // The check consumes its argument, and the message is still to be taken from result.
  if (!jv_invalid_has_msg(result.copy())) return Step::End;  // the end, or error(null)
  Jv message(jv_invalid_get_msg(result.release()));
  err = errors::New(ErrorText(message));
  return Step::Error;
}

}  // namespace kivo::jq
