/*
 * Turns one JSON object into a command descriptor and derives its checks and names. DecodeJSON
 * parses the text and hands the document to DecodeParsed, which fills the plain fields first, then
 * decodes the flag records, and moves those records into Flags last. Decoding does not validate,
 * so Validate is a separate call, and a failed decode can leave the fields partly filled.
 */
#include "pkg/plugin/command.h"

#include "pkg/plugin/flag/decoder.h"
#include "pkg/plugin/flag/fields.h"

namespace kivo::plugin {

const errors::Error ErrFlagExists = errors::New("flag already exists");
const errors::Error ErrInvalidParent = errors::New("invalid parent");
const errors::Error ErrValidationFailed = errors::New("validation failed");
const errors::Error ErrUseRequired = errors::WithText(ErrValidationFailed, "use is required");
const errors::Error ErrTableWithoutJSON =
    errors::WithText(ErrValidationFailed, "table config is set but command is not marked as JSON");

namespace {

using flag::Document;
using flag::ObjectFields;

// Decodes into a local, so target keeps its earlier value when a key or column is wrong.
errors::Error decodeTable(const Document& v, std::optional<TableConfig>& target) {
  if (!v.is_object()) return ObjectFields::WrongType(v, "table", "TableConfig");
  TableConfig table;
  ObjectFields fields("TableConfig");
  fields.TextList("columns", table.Columns).Text("filter", table.Filter);
  if (auto e = fields.Decode(v)) return e;
  target = std::move(table);
  return {};
}

}  // namespace

errors::Error Command::DecodeJSON(std::string_view data) {
  auto doc = flag::ParseDocument(data);
  if (!doc.ok()) return errors::Wrap("json decode", doc.err());
  return DecodeParsed(std::move(doc).value());
}

errors::Error Command::DecodeParsed(flag::Document&& doc) {
  // The "flags" value as last decoded: a repeated key replaces earlier ones.
  const Document* flagList = nullptr;
  ObjectFields fields("Command");
  fields.Text("use", Use)
      .TextList("aliases", Aliases)
      .TextList("suggestFor", SuggestFor)
      .Text("short", Short)
      .Text("long", Long)
      .Text("example", Example)
      .TextList("validArgs", ValidArgs)
      .Text("deprecated", Deprecated)
      .Text("version", Version)
      .Boolean("hidden", Hidden)
      .Boolean("silenceErrors", SilenceErrors)
      .Boolean("silenceUsage", SilenceUsage)
      .Boolean("disableFlagParsing", DisableFlagParsing)
      .Text("run", Run)
      .Text("parent", Parent)
      .Custom("flags",
              [&flagList](const Document& v) -> errors::Error {
                if (!v.is_array()) return ObjectFields::WrongType(v, "flags", "[]json.RawMessage");
                // Only a pointer into doc is kept, so the records of a list that a later key
                // replaces are never decoded.
                flagList = &v;
                return {};
              })
      .TextMap("env", Env)
      .Boolean("isJSON", IsJSON)
      .Custom("table", [this](const Document& v) { return decodeTable(v, Table); })
      .Boolean("rawSTDIN", RawSTDIN);
  if (auto e = fields.Decode(doc)) return errors::Wrap("json decode", e);

  // Both lists are reset ahead of the early return, so an object without flags leaves none from an
  // earlier call.
  DecodedFlags.clear();
  Flags.assign({});
  if (flagList == nullptr) return {};
  DecodedFlags.reserve(flagList->size());
  for (const Document& element : *flagList) {
    auto decoded = flag::DecodeParsed(element);
    if (!decoded.ok()) return errors::Wrap("decode flag", decoded.err());
    DecodedFlags.push_back(std::move(decoded).value());
  }
  // The decoder only reads; the list is in doc, which is this call's to take apart.
  Flags.assign(std::move(const_cast<Document&>(*flagList).get_ref<Document::array_t&>()));
  return {};
}

errors::Error Command::Validate() const {
  if (Use.empty()) return ErrUseRequired;
  if (Table && !IsJSON) return ErrTableWithoutJSON;
  return {};
}

// Without a blank, find gives npos and substr takes the whole text; a leading blank gives an empty
// name.
std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::String() const { return Parent.empty() ? Name() : Parent + " " + Name(); }

std::vector<std::string> Command::parentWords() const {
  constexpr std::string_view kWhite = " \t\n\v\f\r";
  std::vector<std::string> words;
  // For " a  b", at is 1 and end is 2, which gives "a"; the next at is 4, where end is npos and
  // the rest, "b", is the last word.
  for (std::size_t at = Parent.find_first_not_of(kWhite); at != std::string::npos;) {
    const std::size_t end = Parent.find_first_of(kWhite, at);
    words.push_back(Parent.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : Parent.find_first_not_of(kWhite, end);
  }
  return words;
}

std::string Command::sortKey() const {
  std::string key;
  for (const std::string& word : parentWords()) key += word + " ";
  return key + Name();
}

}  // namespace kivo::plugin
