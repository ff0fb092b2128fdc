#include "cmd/jq.h"

#include "cmd/descriptors.h"

#include "lib/jq/frontend.h"
#include "lib/term/term.h"
#include "pkg/api/client.h"
#include "pkg/api/telemetry.h"
#include "pkg/telemetry/reporter.h"

namespace kivo::cmd {

bool jqShortCut(const Args& args) { return !args.empty() && args[0] == "jq"; }

void runJQ(const Args& args, io::Reader& in, const ExitFunc& exit) {
  telemetry::Reporter& reporter = telemetry::Get();
  reporter.SetAction("jq");
  Args jqArgs(args.begin() + 1, args.end());
  // `kivo jq` alone at a console would wait for typed JSON: show the usage instead.
  if (jqArgs.empty() && term::IsCharDevice(in.Fd())) jqArgs = {"--help"};
  // A stream that was closed at start stays closed for jq, whose writes then fail as
  // they would have.
  const StandardDescriptors& at = StandardDescriptorsAtStart();
  int status = jq::RunFrontEnd(jqArgs, "jq", {at.outClosed ? -1 : 1, at.errClosed ? -1 : 2});
  reporter.End(status == 0);
  api::SendTelemetry(reporter.payload());
  telemetry::Reset();
  exit(status);
}

}  // namespace kivo::cmd
