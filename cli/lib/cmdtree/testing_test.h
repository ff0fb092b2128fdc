// Shared by the tests of this library: run a tree on words and keep what it printed.
#pragma once

#include <string>

#include "cmdtree.h"

namespace kivo::cmdtree::testing {

struct RunResult {
  Command* cmd = nullptr;
  Error err;
  std::string out, err_text;
};

inline RunResult RunTree(Command& root, Args words) {
  io::StringWriter out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  root.SetArgs(std::move(words));
  RunResult r;
  r.cmd = root.ExecuteC(r.err);
  root.SetOut(nullptr);
  root.SetErr(nullptr);
  r.out = out.str();
  r.err_text = err.str();
  return r;
}

}  // namespace kivo::cmdtree::testing
