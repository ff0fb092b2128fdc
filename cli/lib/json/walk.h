// A depth-first walk over a value with an explicit stack, so that deeply nested values
// cannot exhaust the call stack of the encoders.
#pragma once

#include <vector>

#include "lib/json/json.h"

namespace kivo::json::walk {

// The visitor provides: Scalar(const Value&), Open(bool object), Close(bool object),
// Separator(bool object) between two members, and Key(const std::string&) before each
// object member's value.
template <class Visitor>
void Walk(const Value& root, Visitor& visitor) {
  struct Frame {
    const Value* container;
    Value::const_iterator next;
  };
  std::vector<Frame> stack;
  const auto enter = [&](const Value& v) {
    if (v.is_array() || v.is_object()) {
      visitor.Open(v.is_object());
      stack.push_back(Frame{&v, v.cbegin()});
    } else {
      visitor.Scalar(v);
    }
  };
  enter(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const bool object = top.container->is_object();
    if (top.next == top.container->cend()) {
      stack.pop_back();
      visitor.Close(object);
      continue;
    }
    if (top.next != top.container->cbegin()) visitor.Separator(object);
    if (object) visitor.Key(top.next.key());
    const Value& child = *top.next;
    ++top.next;
    enter(child);  // may grow the stack: top is not used after this
  }
}

}  // namespace kivo::json::walk
