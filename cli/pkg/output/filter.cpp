#include <memory>
#include <string>

#include "lib/jq/query.h"
#include "lib/json/json.h"
#include "lib/log/log.h"
#include "pkg/output/capture.h"
#include "pkg/output/decode.h"
#include "pkg/output/output.h"

namespace kivo::output {

namespace {

using cmdtree::Args;
using cmdtree::Command;
using cmdtree::HookFunc;

// kivo ends soon after a filter's results are written, and taking a large input apart value
// by value costs about a tenth of the run: one reference to the input is kept until the
// process ends, which hands the memory back whole. A later filter in the same process (only
// tests run several) releases the one before.
void KeepUntilExit(jq::Jv input) {
  static auto* kept = new jq::Jv();  // never freed, on purpose
  *kept = std::move(input);
}

// Writes each result of the filter as plain value text on a line of its own.
errors::Error WriteFilterResults(io::Writer& to, const std::string& filterText, jq::Query& query,
                                 const errors::Result<std::string>& captured) {
  if (!captured.ok()) return errors::Wrap("output parse error", captured.err());
  auto value = DecodeForQuery(captured.value());
  if (!value.ok()) return errors::Wrap("output parse error", value.err());
  log::Debug("filtering output with " + filterText);

  KeepUntilExit(value.value());
  jq::Results results = query.Run(std::move(value).value());
  json::Value result;
  errors::Error err;
  for (;;) {
    switch (results.Next(result, err)) {
      case jq::Results::Step::End: return {};
      case jq::Results::Step::Error: return err;
      case jq::Results::Step::Value: break;
    }
    if (auto writeErr = to.Write(json::PlainText(result) + "\n")) return writeErr;
  }
}

}  // namespace

errors::Error filterPreRunE(Command& cmd, const Args&) {
  auto filter = cmd.GetString("filter");
  if (!filter.ok()) return errors::Wrap("get filter flag", filter.err());
  const std::string filterText = filter.value();
  if (filterText.empty()) return {};

  auto parsed = jq::Query::Parse(filterText);
  if (!parsed.ok()) return errors::Wrap("invalid filter", parsed.err());
  std::shared_ptr<jq::Query> query = std::move(parsed).value();

  auto capture = Capture::InstallOn(cmd);
  HookFunc earlier = cmd.postRunE;
  cmd.postRunE = [capture, filterText, query, earlier](Command& c, const Args& args) mutable -> errors::Error {
    auto captured = capture->Uninstall(c);
    errors::Error err = WriteFilterResults(capture->Previous(), filterText, *query, captured);
    // The query has done its one run: its jq state goes now rather than with the tree,
    // which kivo never takes apart.
    query.reset();
    if (err) return err;
    return earlier ? earlier(c, args) : errors::Error();
  };
  return {};
}

errors::Error AddFilterFlag(Command& cmd) {
  auto flag = cmd.Flags().AddString("filter", "f", "", "Output filter query (jsonpath)");
  if (!flag.ok()) return flag.err();
  cmd.preRunE = [successor = std::move(cmd.preRunE)](Command& c, const Args& args) -> errors::Error {
    if (auto err = filterPreRunE(c, args)) return err;
    return successor ? successor(c, args) : errors::Error();
  };
  return {};
}

}  // namespace kivo::output
