// The process-wide levelled logger: one key=value line per message, e.g.
//   time="2026-12-21T08:14:16Z" level=debug msg="running plugin hello"
#pragma once

#include <string>
#include <string_view>

#include "lib/io/io.h"

namespace kivo::log {

// Most to least severe.
enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

void SetLevel(Level level);
// Where lines go; nullptr discards them. The writer must outlive its use.
void SetOutput(io::Writer* out);

// True when a message at this level would be written.
bool Enabled(Level level);

void Log(Level level, std::string_view message);
inline void Error(std::string_view m) { Log(Level::Error, m); }
inline void Warn(std::string_view m) { Log(Level::Warn, m); }
inline void Info(std::string_view m) { Log(Level::Info, m); }
inline void Debug(std::string_view m) { Log(Level::Debug, m); }
inline void Trace(std::string_view m) { Log(Level::Trace, m); }

// The line for a message, without the trailing newline; time is an RFC 3339 text.
std::string FormatLine(std::string_view time, Level level, std::string_view message);

}  // namespace kivo::log
