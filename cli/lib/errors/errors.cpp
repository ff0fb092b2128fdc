/*
 * Builds error chains out of immutable shared nodes and searches them by node address. Wrap,
 * WithCause, WithText and WithNumber all end in Link, which makes a new node whose cause is the
 * node of the given error, and Is walks those causes from the outside in.
 */
#include "errors.h"

#include <cstring>

namespace kivo::errors {

const std::string& Error::Message() const {
  static const std::string empty;
  // The static string gives the returned reference something to refer to when the handle holds no
  // node.
  return node_ ? node_->message() : empty;
}

Error New(std::string message) {
  return Error(std::make_shared<const Node>(std::move(message), nullptr));
}

static Error Link(std::string message, const Error& cause) {
  // The cause's node is shared, never copied, so identity survives wrapping.
  return Error(std::make_shared<const Node>(std::move(message), cause.shared()));
}

Error WithCause(std::string message, const Error& cause) { return Link(std::move(message), cause); }

Error Wrap(std::string_view context, const Error& cause) {
  // Link makes a node in any case, so without this test wrapping a success would turn it into a
  // failure.
  if (!cause) return Error();
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return Link(std::move(message), cause);
}

Error WithText(const Error& cause, std::string_view text) {
  std::string message = cause.Message();
  message += ": ";
  message += text;
  return Link(std::move(message), cause);
}

Error WithNumber(const Error& cause, std::int64_t number) {
  return WithText(cause, std::to_string(number));
}

bool Is(const Error& err, const Error& target) {
  // The loop below never meets a null node, so an empty target is settled here: only an empty err
  // matches it.
  if (!target) return !err;
  for (const Node* n = err.node(); n != nullptr; n = n->cause().get()) {
    if (n == target.node()) return true;
  }
  return false;
}

std::string Text(const Error& err) { return err ? err.Message() : std::string("<nil>"); }

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string SystemText(int err) { return LowerFirst(std::strerror(err)); }

}  // namespace kivo::errors
