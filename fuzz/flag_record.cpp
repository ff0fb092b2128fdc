// Flag records: decoding is deterministic; a decoded flag registers on a command under its
// name, a second registration of it is refused, and it renders as "" or as its option.
#include <string>

#include "check.h"
#include "lib/cmdtree/cmdtree.h"
#include "pkg/plugin/flag/base.h"
#include "pkg/plugin/flag/decoder.h"

namespace {

using kivo::errors::Text;
using kivo::plugin::flag::Base;

// The option that Render starts with: the rename, the shorthand, else the long name.
std::string Option(const Base& b) {
  if (!b.RenderOpts.Rename.empty()) return b.RenderOpts.Rename;
  if (b.RenderOpts.Short) return "-" + b.Shorthand;
  return "--" + b.Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  auto decoded = kivo::plugin::flag::DecodeRaw(input);
  auto again = kivo::plugin::flag::DecodeRaw(input);
  FUZZ_CHECK(decoded.ok() == again.ok(), "decoding twice disagrees");
  if (!decoded.ok()) {
    FUZZ_CHECK(Text(decoded.err()) == Text(again.err()), "decoding twice disagrees");
    FUZZ_CHECK(!Text(decoded.err()).empty(), "a failure without a message");
    return 0;
  }
  const auto& flag = *decoded.value();
  FUZZ_CHECK(flag.String() == again.value()->String(), "decoding twice disagrees");

  kivo::cmdtree::Command cmd("fuzz");
  kivo::io::Discard quiet;
  cmd.SetOut(&quiet);
  cmd.SetErr(&quiet);
  const kivo::errors::Error added = flag.AddToCommand(cmd);
  kivo::cmdtree::Command other("fuzz");
  FUZZ_CHECK(Text(added) == Text(again.value()->AddToCommand(other)), "registering twice disagrees");
  if (added) return 0;

  FUZZ_CHECK(cmd.Flags().Lookup(flag.GetName()) != nullptr, "a registered flag is not found: " + flag.GetName());
  FUZZ_CHECK(flag.AddToCommand(cmd), "a second flag of the same name was accepted: " + flag.GetName());

  const auto* base = dynamic_cast<const Base*>(&flag);
  FUZZ_CHECK(base != nullptr, "a decoded flag is no record");
  const std::string rendered = flag.Render(cmd);
  const std::string option = Option(*base);
  FUZZ_CHECK(rendered.empty() || rendered.compare(0, option.size(), option) == 0,
             "rendered as " + rendered + " instead of " + option + "...");
  return 0;
}
