/*
 * Turns a command's captured JSON into YAML or a table, and decides at each run whether that
 * happens. AddOutputFlag defines the option and puts the hook from outputFlagPreRunE in front;
 * that hook picks the format and, for yaml and table, installs a Capture and a post-run hook
 * wrapping the one it finds. The new post-run hook restores the output, converts, writes to the
 * former destination and runs the wrapped hook. With json and raw nothing is captured here, so the
 * text passes on as it is written.
 */
#include "pkg/output/output.h"

#include <memory>
#include <string>

#include "lib/jq/query.h"
#include "lib/json/json.h"
#include "lib/log/log.h"
#include "lib/tabwriter/tabwriter.h"
#include "lib/yaml/yaml.h"
#include "pkg/output/capture.h"
#include "pkg/output/decode.h"
#include "pkg/output/upper.h"

namespace kivo::output {

const errors::Error ErrUnsupportedFormat = errors::New("unsupported output format");
const errors::Error ErrTableNotAvailable =
    errors::New("table output is not available for this command");

namespace {

using cmdtree::Args;
using cmdtree::Command;
using cmdtree::HookFunc;

// The order matters: the usage text and the completion list both show it as it stands here.
std::vector<std::string> AllowedFormats(const std::vector<std::string>& columns) {
  std::vector<std::string> formats = {"json", "yaml", "raw"};
  if (!columns.empty()) formats.push_back("table");
  return formats;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Runs the post-run hook that was there before a converting hook took its place.
errors::Error RunEarlier(const HookFunc& earlier, Command& cmd, const Args& args) {
  return earlier ? earlier(cmd, args) : errors::Error();
}

// Writes the header and rows of the table query's results; the caller flushes the table.
errors::Error WriteTable(tabwriter::Writer& table, const std::vector<std::string>& columns,
                         jq::Query& query, const errors::Result<std::string>& captured) {
  std::vector<std::string> header;
  header.reserve(columns.size());
  for (const auto& c : columns) header.push_back(UpperCase(c));
  // The header goes out before the capture is looked at, so a run whose output cannot be decoded
  // still prints its column names.
  if (auto err = table.Write(Join(header, "\t") + "\n")) return err;

  if (!captured.ok()) return errors::Wrap("failed to unmarshal json", captured.err());
  auto value = DecodeForQuery(captured.value());
  if (!value.ok()) return errors::Wrap("failed to unmarshal json", value.err());

  jq::Results results = query.Run(std::move(value).value());
  json::Value row;
  errors::Error err;
  for (;;) {
    switch (results.Next(row, err)) {
      case jq::Results::Step::End: return {};
      case jq::Results::Step::Error: return err;
      case jq::Results::Step::Value: break;
    }
    if (!row.is_array()) continue;  // only lists are rows
    // The list [1e6, [1, 2], 2] becomes "1e+06", "[1 2]" and "2" with tabs between; an empty list
    // becomes an empty line.
    std::string line;
    for (std::size_t i = 0; i < row.size(); i++) {
      if (i > 0) line += '\t';
      line += json::PlainText(row[i]);
    }
    if (auto err = table.Write(line + "\n")) return err;
  }
}

}  // namespace

void setJSONtoYAMLOutput(Command& cmd) {
  auto capture = Capture::InstallOn(cmd);
  // Taken before postRunE is overwritten, or the hook that was there would be lost.
  HookFunc earlier = cmd.postRunE;
  cmd.postRunE = [capture, earlier](Command& c, const Args& args) -> errors::Error {
    // Uninstalling first gives c its output back on the failing paths too, and keeps the wrapped
    // hook from writing into the capture.
    auto captured = capture->Uninstall(c);
    if (!captured.ok()) return errors::Wrap("json to yaml conversion failed", captured.err());
    auto converted = yaml::JSONToYAML(captured.value());
    if (!converted.ok()) return errors::Wrap("json to yaml conversion failed", converted.err());
    if (auto err = capture->Previous().Write(converted.value())) return err;
    return RunEarlier(earlier, c, args);
  };
}

errors::Error setTableOutput(Command& cmd, const std::vector<std::string>& columns,
                             const std::string& tableQuery) {
  auto parsed = jq::Query::Parse(tableQuery);
  if (!parsed.ok()) return errors::Wrap("failed to parse table query", parsed.err());
  // Shared, because the hook holding it is a HookFunc and those get copied.
  std::shared_ptr<jq::Query> query = std::move(parsed).value();

  auto capture = Capture::InstallOn(cmd);
  HookFunc earlier = cmd.postRunE;
  cmd.postRunE = [capture, columns, query, earlier](Command& c, const Args& args) mutable -> errors::Error {
    auto captured = capture->Uninstall(c);
    tabwriter::Writer table(capture->Previous());
    errors::Error err = WriteTable(table, columns, *query, captured);
    // The query has done its one run: its jq state goes now rather than with the tree,
    // which kivo never takes apart.
    query.reset();
    // A failed conversion skips the wrapped hook, but not the flush below.
    if (!err) err = RunEarlier(earlier, c, args);
    // The table reaches the destination on every way out, after the earlier hook.
    errors::Error flushErr = table.Flush();
    // The conversion's or hook's error came first and wins; a flush error is reported only when
    // there was no other.
    return err ? err : flushErr;
  };
  return {};
}

HookFunc outputFlagPreRunE(Command& cmd, const std::vector<std::string>& columns,
                           const std::string& tableQuery) {
  // The hook runs long after this call has returned, so it holds its own copies of the columns and
  // query.
  return [columns, tableQuery, successor = std::move(cmd.preRunE)](Command& c, const Args& args) -> errors::Error {
    auto format = c.GetString("output");
    if (!format.ok()) return errors::Wrap("failed to get output flag", format.err());
    std::string chosen = format.value();
    // A command without a filter option makes this lookup fail, which is no error here and simply
    // means that no filter is set.
    auto filter = c.GetString("filter");
    // The filter brings its own capture and needs the command's unconverted text, so the format
    // gives way: "-o xml" passes unnoticed beside a filter.
    if (filter.ok() && !filter.value().empty()) chosen = "json";

    if (chosen == "raw") {
      // Makes the writer in force now the command's own setting; no capture is involved.
      c.SetOut(&c.OutOrStdout());
    } else if (chosen == "json") {
      log::Debug("using json output");
    } else if (chosen == "yaml") {
      log::Debug("using yaml output");
      setJSONtoYAMLOutput(c);
    } else if (chosen == "table") {
      if (columns.empty()) return ErrTableNotAvailable;
      if (auto err = setTableOutput(c, columns, tableQuery)) return err;
      log::Debug("using table output");
    } else {
      return ErrUnsupportedFormat;
    }
    // Reached only with a valid format and any capture in place; an error above keeps the
    // successor from running.
    return successor ? successor(c, args) : errors::Error();
  };
}

errors::Error AddOutputFlag(Command& cmd, const std::vector<std::string>& columns,
                            const std::string& tableQuery) {
  const std::vector<std::string> formats = AllowedFormats(columns);
  auto flag = cmd.Flags().AddString("output", "o", columns.empty() ? "json" : "table",
                                    "Output format. One of: " + Join(formats, "|"));
  if (!flag.ok()) return flag.err();
  // The typed text is ignored, so the whole list is offered each time.
  flag.value()->SetCompletion(
      [formats](Command&, const Args&, const std::string&) -> cmdtree::Completions {
        return {formats, cmdtree::DirectiveNoFileComp | cmdtree::DirectiveKeepOrder};
      });
  // Each added hook goes in front, so when the filter flag was added first, the format is settled
  // before the filter hook runs.
  cmd.preRunE = outputFlagPreRunE(cmd, columns, tableQuery);
  return {};
}

}  // namespace kivo::output
