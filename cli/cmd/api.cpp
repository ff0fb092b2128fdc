/*
 * Builds the hidden command group that sends raw HTTP requests, one subcommand for each row of a
 * table. When a subcommand runs, it picks a body if its method takes one, hands the URL argument,
 * the output and the body to the API client, and ends a successful response with a newline. The
 * body source is chosen at run time, since the flag and the input are known only then.
 */
#include "cmd/api.h"

#include <string>

#include "lib/errors/errors.h"
#include "lib/log/log.h"
#include "lib/term/term.h"
#include "pkg/api/client.h"
#include "pkg/output/output.h"

namespace kivo::cmd {
namespace {

// The command's input seen through without owning it; keeps its descriptor visible so
// that the request streams it (chunked) under the request's deadline.
class BorrowedReader : public io::Reader {
 public:
  explicit BorrowedReader(io::Reader& r) : r_(r) {}
  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override { return r_.Read(buf, size, n); }
  int Fd() const override { return r_.Fd(); }

 private:
  // Must outlive this object. Callers of bodyReader own what they get back, and this wrapper lets
  // them destroy it without destroying the command's input.
  io::Reader& r_;
};

struct RequestCommand {
  const char* name;
  const char* method;
  const char* shortDesc;
  const char* longDesc;
  // Decides three things together: whether a body is looked for, which flags the command gets, and
  // whether a failure also prints the usage.
  bool sendsBody;
};

const RequestCommand kRequests[] = {
    {"delete", "DELETE", "API DELETE request", "Perform a HTTP DELETE to the Kivo CLI backend API", true},
    {"get", "GET", "API GET request", "Perform a HTTP GET to the Kivo CLI backend API", false},
    {"patch", "PATCH", "API PATCH request", "Perform a HTTP PATCH to the Kivo CLI backend API", true},
    {"post", "POST", "API POST request", "Perform a HTTP POST to the Kivo CLI backend API", true},
    {"put", "PUT", "API PUT request", "Perform a HTTP PUT to the Kivo CLI backend API", true},
};

std::unique_ptr<cmdtree::Command> NewRequestCommand(const RequestCommand& spec) {
  auto cmd = std::make_unique<cmdtree::Command>(std::string(spec.name) + " [url]");
  cmd->shortDesc = spec.shortDesc;
  cmd->longDesc = spec.longDesc;
  // Guarantees that args[0] exists when runE reads it.
  cmd->args = cmdtree::ExactArgs(1);
  // A failing get prints only its error line; the others add their usage.
  cmd->silenceUsage = !spec.sendsBody;
  std::string name = spec.name;
  std::string method = spec.method;
  bool sendsBody = spec.sendsBody;
  // Captures copies, because the closure runs after this function has returned and must not refer
  // to spec.
  cmd->runE = [name, method, sendsBody](cmdtree::Command& c, const cmdtree::Args& args) -> errors::Error {
    io::Writer& out = c.OutOrStdout();
    std::unique_ptr<io::Reader> body;
    if (sendsBody) body = bodyReader(c);
    // The client gets a bare pointer, so body has to stay alive in this scope until the call
    // returns; it is null for get or when no body was found. A failure returns here, before the
    // newline is written.
    if (auto err = api::DoRequest(method, args[0], out, body.get())) {
      return errors::Wrap("api " + name + " failed", err);
    }
    (void)out.Write("\n");
    return {};
  };
  if (sendsBody) {
    (void)cmd->Flags().AddString("body", "", "", "request body (default: stdin)");
  } else {
    (void)output::AddFilterFlag(*cmd);
    (void)output::AddOutputFlag(*cmd, {}, "");
  }
  return cmd;
}

}  // namespace

std::unique_ptr<io::Reader> bodyReader(cmdtree::Command& cmd) {
  // Fails on a command that has no such flag; the request then goes on without a body, after a
  // warning.
  auto flag = cmd.GetString("body");
  if (!flag.ok()) {
    log::Warn("failed to get body flag: " + errors::Text(flag.err()));
    return nullptr;
  }
  // An explicitly empty flag counts as not given, so piped input is still used.
  if (!flag.value().empty()) return std::make_unique<io::StringReader>(flag.value());
  io::Reader& in = cmd.InOrStdin();
  if (term::HasData(in.Fd())) return std::make_unique<BorrowedReader>(in);
  return nullptr;
}

std::unique_ptr<cmdtree::Command> NewAPICommand() {
  auto api = std::make_unique<cmdtree::Command>("api");
  api->shortDesc = "Kivo API commands";
  api->longDesc = "Used for issuing requests to the Kivo socket API";
  api->hidden = true;
  for (const auto& spec : kRequests) api->AddCommand(NewRequestCommand(spec));
  return api;
}

}  // namespace kivo::cmd
