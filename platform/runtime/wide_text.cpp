/*
 * Converts between raw bytes and wide text so that decoding and then encoding gives back the same
 * bytes, valid UTF-8 or not. DecodeLossless steps through the input, taking one well-formed
 * sequence or one escaped byte at a time, and EncodeLossless reverses both. An escape cannot be
 * confused with real text, because a sequence that encodes a surrogate is itself rejected and
 * escaped byte by byte. No state is kept between calls.
 */
#include "platform/runtime/wide_text.h"

#include <cstdint>

namespace {

const uint32_t ESCAPE_BASE = 0xDC00; // + byte 0x80..0xFF
const uint32_t REPLACEMENT = 0xFFFD;

// Length of the well-formed UTF-8 sequence at `s`, 0 if there is none.
size_t SequenceLength(const unsigned char *s, size_t available,
                      uint32_t *codePoint) {
  unsigned char lead = s[0];
  size_t length;
  uint32_t value;
  uint32_t minimum;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off at the end is not read
  // past it.
  if (length > available)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    value = value << 6 | (s[i] & 0x3F);
  }
  // Overlong forms, encoded surrogates and values past U+10FFFF are not
  // characters: their bytes are escaped one by one.
  if (value < minimum || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *codePoint = value;
  return length;
}

// Expects a value up to U+10FFFF that is no surrogate; writes one to four bytes and no terminator.
size_t PutUtf8(uint32_t c, char *out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

} // namespace

size_t DecodeLossless(const char *bytes, size_t length, wchar_t *text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(bytes);
  size_t count = 0;
  size_t i = 0;
  while (i < length) {
    uint32_t codePoint;
    size_t used = SequenceLength(s + i, length - i, &codePoint);
    if (used == 0) {
      // Bytes below 0x80 always decode, so 0xFF, for example, becomes U+DCFF.
      codePoint = ESCAPE_BASE + s[i];
      used = 1;
    }
    text[count++] = static_cast<wchar_t>(codePoint);
    i += used;
  }
  text[count] = L'\0';
  return count;
}

size_t EncodeLossless(const wchar_t *text, size_t length, char *bytes) {
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    // Must precede the surrogate test below, which would turn these escapes into U+FFFD.
    if (c >= ESCAPE_BASE + 0x80 && c <= ESCAPE_BASE + 0xFF) {
      bytes[count++] = static_cast<char>(c - ESCAPE_BASE);
      continue;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
      c = REPLACEMENT;
    count += PutUtf8(c, bytes + count);
  }
  return count;
}
