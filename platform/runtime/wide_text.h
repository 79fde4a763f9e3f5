// Lossless conversion between POSIX byte strings and wide text, whatever the
// locale: UTF-8 sequences become their characters, and every byte that is not
// part of one becomes U+DC80 + byte, which encodes back to that same byte.
#pragma once

#include <cstddef>

// Decodes `length` bytes into `text`, which has room for `length` + 1
// characters; returns the number of characters (a terminator follows).
size_t DecodeLossless(const char *bytes, size_t length, wchar_t *text);

// Encodes `length` characters into `bytes`, which has room for 4 * `length`
// bytes; returns the number of bytes. Characters no UTF-8 text can hold
// (other lone surrogates, values past U+10FFFF) become U+FFFD.
size_t EncodeLossless(const wchar_t *text, size_t length, char *bytes);
