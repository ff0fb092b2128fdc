/*
 * Builds a flag object from a record in two passes over one parsed document: the first reads only
 * "type", the second lets the chosen class bind and decode all its keys. Each pass wraps its
 * errors with its own prefix, so a message tells which one failed.
 */
#include "pkg/plugin/flag/decoder.h"

#include "pkg/plugin/flag/bool.h"
#include "pkg/plugin/flag/enum.h"
#include "pkg/plugin/flag/file.h"
#include "pkg/plugin/flag/int.h"
#include "pkg/plugin/flag/string.h"

namespace kivo::plugin::flag {

const errors::Error ErrUnknownFlagType = errors::New("unknown flag type");

namespace {

template <class T, class... Options>
errors::Result<std::unique_ptr<Flag>> decodeAs(const Document& doc, Options... options) {
  auto flag = std::make_unique<T>(options...);
  // Decode is not part of the Flag interface, so it has to run while the concrete type is known.
  // On failure the partly filled flag is destroyed here.
  if (auto e = flag->Decode(doc)) return errors::Wrap("json decode flag", e);
  return std::unique_ptr<Flag>(std::move(flag));
}

}  // namespace

errors::Result<std::unique_ptr<Flag>> DecodeRaw(std::string_view raw) {
  auto doc = ParseDocument(raw);
  if (!doc.ok()) return errors::Wrap("json decode flag type", doc.err());
  return DecodeParsed(doc.value());
}

errors::Result<std::unique_ptr<Flag>> DecodeParsed(const Document& doc) {
  std::string type;
  ObjectFields flagType("flagType");
  flagType.Text("type", type);
  // Only "type" is bound, so a strict pass would refuse "name". A null type leaves the text empty
  // and selects the string flag.
  if (auto e = flagType.DecodeLenient(doc)) return errors::Wrap("json decode flag type", e);

  if (type.empty() || type == "string") return decodeAs<StringFlag>(doc);
  if (type == "bool") return decodeAs<Bool>(doc);
  if (type == "int") return decodeAs<Int>(doc);
  if (type == "enum") return decodeAs<Enum>(doc);
  if (type == "file") return decodeAs<File>(doc);
  if (type == "dir") return decodeAs<StringFlag>(doc, StringFlag::Names::kDirectory);
  return errors::WithText(ErrUnknownFlagType, type);
}

}  // namespace kivo::plugin::flag
