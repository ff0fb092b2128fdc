// The messages of a remote session: one JSON envelope {"type":...,"data":...} per
// WebSocket message.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/json/json.h"
#include "pkg/stream/types.h"

namespace kivo::ws {

extern const errors::Error ErrUnexpectedMessageType;  // "unexpected message type"
extern const errors::Error ErrAPIClientNotInitialized;  // "api client not initialized"
extern const errors::Error ErrPanic;                   // "panic"
extern const errors::Error ErrConnectionClosed;        // "connection closed"
extern const errors::Error ErrInvalidMessageData;      // "invalid message data"
extern const errors::Error ErrInvalidMessageType;      // "invalid message type"

struct JSONMessage;

// Every message record: its envelope for writing, and the typed message it carries.
class Message {
 public:
  virtual ~Message() = default;
  virtual JSONMessage ToJSONMessage() const = 0;
  // The typed message: the record itself, or for an envelope its decoded payload (nullptr
  // when there is none).
  virtual const Message* Payload() const = 0;
  // The record's type name, as an error about it shows it.
  virtual std::string TypeName() const = 0;
  // The record with its field names, for logs.
  virtual std::string String() const = 0;
};

// The envelope. A message to write holds its "data" member as JSON text in Data; a message
// read holds it decoded in Decoded (and Data stays empty: output is not encoded again).
struct JSONMessage : Message {
  std::string Type;
  std::string Data;  // empty: Decoded is the data
  json::Value Decoded;
  std::shared_ptr<const Message> payload;  // set by DecodeJSON

  JSONMessage ToJSONMessage() const override { return *this; }
  const Message* Payload() const override { return payload.get(); }
  std::string TypeName() const override { return "*ws.JSONMessage"; }
  std::string String() const override;

  // The compact JSON of the envelope, members in the order type, data.
  std::string Encode() const;
  // Reads one envelope from the bytes of one message and decodes its payload.
  static errors::Result<JSONMessage> DecodeJSON(std::string_view bytes);
};

struct ReadyMessage : Message {
  JSONMessage ToJSONMessage() const override;
  const Message* Payload() const override { return this; }
  std::string TypeName() const override { return "*ws.ReadyMessage"; }
  std::string String() const override { return "&{}"; }
};

struct StartMessage : Message {
  std::string Command;
  std::optional<std::vector<std::string>> Args;  // absent: written as null
  std::optional<std::map<std::string, json::Value>> Flags;
  std::optional<std::map<std::string, std::string>> Env;
  std::string Cwd;
  int Cols = 0;  // "width"
  int Rows = 0;  // "height"
  bool Stdin = false;
  bool TTY = false;

  JSONMessage ToJSONMessage() const override;
  const Message* Payload() const override { return this; }
  std::string TypeName() const override { return "*ws.StartMessage"; }
  std::string String() const override;
  // The "data" object, members in their fixed order.
  std::string DataJSON() const;
};

// The three stream kinds carry text.
template <const char* Kind, const char* Name>
struct TextMessage : Message {
  TextMessage() = default;
  explicit TextMessage(std::string text) : Text(std::move(text)) {}
  std::string Text;

  JSONMessage ToJSONMessage() const override {
    JSONMessage m;
    m.Type = Kind;
    m.Data = json::Marshal(json::Value(Text));
    return m;
  }
  const Message* Payload() const override { return this; }
  std::string TypeName() const override { return std::string("*ws.") + Name; }
  std::string String() const override { return "&{Text:" + Text + "}"; }
};

inline constexpr char kStdin[] = "stdin";
inline constexpr char kStdout[] = "stdout";
inline constexpr char kStderr[] = "stderr";
inline constexpr char kSTDINName[] = "STDINMessage";
inline constexpr char kSTDOUTName[] = "STDOUTMessage";
inline constexpr char kSTDERRName[] = "STDERRMessage";
using STDINMessage = TextMessage<kStdin, kSTDINName>;
using STDOUTMessage = TextMessage<kStdout, kSTDOUTName>;
using STDERRMessage = TextMessage<kStderr, kSTDERRName>;

struct ResizeMessage : Message {
  ResizeMessage() = default;
  ResizeMessage(int rows, int cols) : Rows(rows), Cols(cols) {}
  int Rows = 0;  // "height"
  int Cols = 0;  // "width"

  JSONMessage ToJSONMessage() const override;
  const Message* Payload() const override { return this; }
  std::string TypeName() const override { return "*ws.ResizeMessage"; }
  std::string String() const override;
};

// How the connection ended; never sent.
struct EndMessage : Message {
  EndMessage() = default;
  EndMessage(int code, std::string reason) : Code(code), Reason(std::move(reason)) {}
  int Code = 0;
  std::string Reason;

  JSONMessage ToJSONMessage() const override;
  const Message* Payload() const override { return this; }
  std::string TypeName() const override { return "*ws.EndMessage"; }
  std::string String() const override;
  // No error for code 1000; otherwise "connection closed: (code) reason".
  errors::Error Err() const;
};

// The input of one remote run.
struct RunCommandRequest {
  stream::StandardStreams Streams;
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::map<std::string, json::Value> Flags;
  std::string Cwd;
  bool RawSTDIN = false;

  // A start message with the request's command, arguments, flags, environment and
  // directory; size 0 and no input or terminal (the session fills those in).
  ws::StartMessage StartMessage() const;
};

}  // namespace kivo::ws
