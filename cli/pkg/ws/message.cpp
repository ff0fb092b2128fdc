#include "pkg/ws/message.h"

#include "pkg/ws/compactenvelope.h"

namespace kivo::ws {

const errors::Error ErrUnexpectedMessageType = errors::New("unexpected message type");
const errors::Error ErrAPIClientNotInitialized = errors::New("api client not initialized");
const errors::Error ErrPanic = errors::New("panic");
const errors::Error ErrConnectionClosed = errors::New("connection closed");
const errors::Error ErrInvalidMessageData = errors::New("invalid message data");
const errors::Error ErrInvalidMessageType = errors::New("invalid message type");

namespace {

// Writes an object whose members keep the order they are added in; each value goes
// through the shared encoder.
class orderedObject {
 public:
  orderedObject& raw(std::string_view key, std::string_view valueJSON) {
    text_ += text_.empty() ? "{" : ",";
    text_ += json::Marshal(json::Value(std::string(key)));
    text_ += ':';
    text_ += valueJSON;
    return *this;
  }
  orderedObject& add(std::string_view key, const json::Value& value) {
    return raw(key, json::Marshal(value));
  }
  std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape \uXXXX at text[at], or -1 when there is none there.
long escapedUnit(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The text with every escape of an unpaired surrogate (a lone \ud800, a \udc00 without a
// high half before it) written as \ufffd, so that it decodes as the replacement character
// like any other text that is not valid UTF-16; nothing when there is none. Outside strings a
// backslash is invalid JSON anyway, so the escapes need no tracking of where strings are.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') continue;
    const long unit = escapedUnit(text, at);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++at;  // the escaped character, whatever it is, is not a backslash of its own
      continue;
    }
    const long next = escapedUnit(text, at + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      at += 11;
      continue;
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, at - copied));
    out->append("\\ufffd");
    copied = at + 6;
    at += 5;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// Gives the envelope read its typed payload, by the type's rules.
errors::Result<JSONMessage> decodePayload(JSONMessage m) {
  json::Value& data = m.Decoded;
  if (m.Type == "ready") {
    m.payload = std::make_shared<ReadyMessage>();
  } else if (m.Type == "start") {
    m.payload = std::make_shared<StartMessage>();
  } else if (m.Type == "stdin") {
    if (data.is_string()) m.payload = std::make_shared<STDINMessage>(data.get<std::string>());
  } else if (m.Type == "resize") {
    // Only the client sends size changes; the data is not looked at.
  } else if (m.Type == "stdout" || m.Type == "stderr") {
    if (data.is_string()) {
      // The text moves into the payload; the envelope keeps no second copy of it.
      std::string text = std::move(data.get_ref<std::string&>());
      data = nullptr;
      if (m.Type == "stdout") {
        m.payload = std::make_shared<STDOUTMessage>(std::move(text));
      } else {
        m.payload = std::make_shared<STDERRMessage>(std::move(text));
      }
    } else if (!data.is_null()) {
      return ErrInvalidMessageData;
    }
  } else {
    return ErrInvalidMessageType;
  }
  return m;
}

template <class Map>
json::Value mapOrNull(const std::optional<Map>& m) {
  if (!m) return nullptr;
  json::Value obj = json::Value::object();
  for (const auto& [k, v] : *m) obj[k] = v;
  return obj;
}

}  // namespace

std::string JSONMessage::Encode() const {
  const std::string data = Data.empty() ? json::Marshal(Decoded) : Data;
  return orderedObject().add("type", Type).raw("data", data).str();
}

std::string JSONMessage::String() const {
  std::string s = "&{Type:" + Type + " Data:" + (Data.empty() ? json::Marshal(Decoded) : Data);
  if (payload) s += " Payload:" + payload->String();
  return s + "}";
}

errors::Result<JSONMessage> JSONMessage::DecodeJSON(std::string_view bytes) {
  const std::optional<std::string> replaced = withLoneSurrogatesReplaced(bytes);
  if (replaced) bytes = *replaced;
  if (std::optional<CompactEnvelope> compact = ScanCompactEnvelope(bytes)) {
    JSONMessage m;
    m.Type = std::move(compact->type);
    m.Decoded = std::move(compact->data);
    return decodePayload(std::move(m));
  }
  auto parsed = json::Parse(bytes);
  if (!parsed.ok()) return errors::Wrap("unmarshal websocket message", parsed.err());
  json::Value& doc = parsed.value();
  JSONMessage m;
  json::Value& data = m.Decoded;  // absent data reads as null
  if (doc.is_object()) {
    if (auto it = doc.find("type"); it != doc.end()) {
      if (it->is_string()) {
        m.Type = it->get<std::string>();
      } else if (!it->is_null()) {
        return errors::Wrap("unmarshal websocket message",
                            errors::New("cannot decode " + std::string(it->type_name()) +
                                        " into the string member \"type\""));
      }
    }
    if (auto it = doc.find("data"); it != doc.end()) data = std::move(*it);
  } else if (!doc.is_null()) {
    return errors::Wrap("unmarshal websocket message",
                        errors::New("cannot decode " + std::string(doc.type_name()) +
                                    " into a message object"));
  }
  return decodePayload(std::move(m));
}


JSONMessage ReadyMessage::ToJSONMessage() const {
  JSONMessage m;
  m.Type = "ready";
  return m;
}

std::string StartMessage::DataJSON() const {
  json::Value args = nullptr;
  if (Args) args = *Args;
  return orderedObject()
      .add("command", Command)
      .add("args", args)
      .add("flags", mapOrNull(Flags))
      .add("env", mapOrNull(Env))
      .add("cwd", Cwd)
      .add("width", Cols)
      .add("height", Rows)
      .add("stdin", Stdin)
      .add("tty", TTY)
      .str();
}

JSONMessage StartMessage::ToJSONMessage() const {
  JSONMessage m;
  m.Type = "start";
  m.Data = DataJSON();
  return m;
}

std::string StartMessage::String() const {
  return "&{Command:" + Command + " Data:" + DataJSON() + "}";
}

JSONMessage ResizeMessage::ToJSONMessage() const {
  JSONMessage m;
  m.Type = "resize";
  m.Data = orderedObject().add("height", Rows).add("width", Cols).str();
  return m;
}

std::string ResizeMessage::String() const {
  return "&{Rows:" + std::to_string(Rows) + " Cols:" + std::to_string(Cols) + "}";
}

JSONMessage EndMessage::ToJSONMessage() const {
  JSONMessage m;
  m.Type = "end";
  m.Data = orderedObject().add("code", Code).add("reason", Reason).str();
  return m;
}

std::string EndMessage::String() const {
  return "&{Code:" + std::to_string(Code) + " Reason:" + Reason + "}";
}

errors::Error EndMessage::Err() const {
  if (Code == 1000) return {};
  const std::string reason = Reason.empty() ? "<no reason>" : Reason;
  return errors::WithText(ErrConnectionClosed, "(" + std::to_string(Code) + ") " + reason);
}

ws::StartMessage RunCommandRequest::StartMessage() const {
  ws::StartMessage m;
  m.Command = Command;
  m.Args = Args;
  m.Flags = Flags;
  m.Env = Env;
  m.Cwd = Cwd;
  return m;
}

}  // namespace kivo::ws
