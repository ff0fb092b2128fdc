// 16-byte UUIDs and their 36-character text form.
#pragma once

#include <cstddef>

typedef unsigned char uuid_bytes[16];

constexpr size_t UUID_TEXT_LENGTH = 36;

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hex digits of either case) into out.
// Returns false, leaving out unchanged, when text is not exactly that form.
bool uuid_parse_text(const char *text, uuid_bytes out);

// Writes the lower-case text form and a terminating zero into text (37 bytes).
void uuid_format_text(const uuid_bytes id, char text[UUID_TEXT_LENGTH + 1]);

bool uuid_is_nil(const uuid_bytes id);

// Fills id with a random version-4 UUID from the system's random source.
// Returns false when the random source fails.
bool uuid_generate_v4(uuid_bytes id);
