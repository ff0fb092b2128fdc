/*
 * Converts UUIDs between bytes and text, and makes random ones. Parsing works on a local copy
 * until the whole text is accepted, while generation writes straight into the caller's array.
 */
#include "platform/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Offsets of the hyphens in the text form.
bool is_hyphen_position(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool uuid_parse_text(const char *text, uuid_bytes out) {
  if (text == nullptr || strlen(text) != UUID_TEXT_LENGTH) return false;
  uuid_bytes parsed;
  size_t byte = 0;
  // Each group has an even number of digits, so a pair never straddles a hyphen, and the length
  // check keeps text[i + 1] inside the text. The digits 6 and E give 6 << 4 | 14, which is 0x6e.
  for (size_t i = 0; i < UUID_TEXT_LENGTH;) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return false;
      i++;
      continue;
    }
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    parsed[byte++] = static_cast<unsigned char>(high << 4 | low);
    i += 2;
  }
  memcpy(out, parsed, sizeof parsed);
  return true;
}

void uuid_format_text(const uuid_bytes id, char text[UUID_TEXT_LENGTH + 1]) {
  snprintf(text, UUID_TEXT_LENGTH + 1,
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0], id[1],
           id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13],
           id[14], id[15]);
}

bool uuid_is_nil(const uuid_bytes id) {
  for (size_t i = 0; i < sizeof(uuid_bytes); i++) {
    if (id[i] != 0) return false;
  }
  return true;
}

bool uuid_generate_v4(uuid_bytes id) {
  size_t filled = 0;
  while (filled < sizeof(uuid_bytes)) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from
    // what is filled.
    ssize_t n = getrandom(id + filled, sizeof(uuid_bytes) - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  // Only the high four bits change: 0xde becomes 0x4e.
  id[6] = static_cast<unsigned char>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<unsigned char>((id[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return true;
}
