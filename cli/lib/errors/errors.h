// Error values for kivo: a message, an optional cause, and identity.
//
// An Error is a cheap handle to an immutable node. The empty handle is "no error".
// Fixed errors are created once (New) and recognised by identity through any number
// of wrappings (Is). Wrapping reproduces the usual "context: cause", "cause: value"
// and "cause: number" forms. Nothing here throws.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kivo::errors {

class Error;

// One link of an error chain. Subclass it to carry typed data (see As).
class Node {
 public:
  Node(std::string message, std::shared_ptr<const Node> cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  virtual ~Node() = default;

  const std::string& message() const { return message_; }
  const std::shared_ptr<const Node>& cause() const { return cause_; }

 private:
  std::string message_;
  std::shared_ptr<const Node> cause_;
};

// An error that nobody looks at is lost, so the compiler refuses to let one be dropped.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text of the error; empty for no error.
  const std::string& Message() const;
  // The wrapped error, or no error.
  Error Unwrap() const { return node_ ? Error(node_->cause()) : Error(); }
  // Identity: two handles are equal when they refer to the same node.
  bool operator==(const Error& other) const { return node_ == other.node_; }

  const Node* node() const { return node_.get(); }
  const std::shared_ptr<const Node>& shared() const { return node_; }

 private:
  std::shared_ptr<const Node> node_;
};

// A new error with its own identity.
Error New(std::string message);

// "context: cause" keeping cause as the cause ("%s: %w"). A nil cause gives a nil error.
Error Wrap(std::string_view context, const Error& cause);
// "cause: text" keeping cause ("%w: %s").
Error WithText(const Error& cause, std::string_view text);
// "cause: number" keeping cause ("%w: %d").
Error WithNumber(const Error& cause, std::int64_t number);
// A new message that keeps cause for Is without repeating its text.
Error WithCause(std::string message, const Error& cause);

// True when err or any error it wraps is target.
bool Is(const Error& err, const Error& target);

// The first node of the chain of the given type, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Node* n = err.node(); n != nullptr; n = n->cause().get()) {
    if (auto* typed = dynamic_cast<const T*>(n)) return typed;
  }
  return nullptr;
}

// The %v text of an error: its message, or "<nil>" for no error.
std::string Text(const Error& err);

// The system's text for an error number, starting in lower case like every message of ours
// ("no such file or directory").
std::string SystemText(int err);
// The same for any text the system gives in sentence case (strsignal, gai_strerror).
std::string LowerFirst(std::string text);

// A value or an error; as with Error, dropping one unread is refused.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : err_(std::move(err)) {}    // NOLINT(google-explicit-constructor)

  bool ok() const { return !err_; }
  const Error& err() const { return err_; }
  // Only a result that holds a value has one to give.
  T& value() & {
    assert(ok());
    return value_;
  }
  const T& value() const& {
    assert(ok());
    return value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(value_);
  }

 private:
  T value_{};
  Error err_;
};

}  // namespace kivo::errors
