/*
 * Checks that bytes turned into wide text come back unchanged: valid UTF-8 becomes characters, and
 * a byte that fits no valid sequence becomes 0xDC00 plus its value, as 0x80 becomes 0xDC80. Decode
 * and Encode give the two library calls a buffer large enough for the worst case, then cut it to
 * the length returned.
 */
#include "platform/runtime/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Decode(const std::string &bytes) {
  std::wstring text(bytes.size() + 1, L'?');
  text.resize(DecodeLossless(bytes.data(), bytes.size(), &text[0]));
  return text;
}

std::string Encode(const std::wstring &text) {
  // A character takes at most 4 bytes in UTF-8, and an escape turns back into one.
  std::string bytes(4 * text.size(), '\0');
  bytes.resize(EncodeLossless(text.data(), text.size(), &bytes[0]));
  return bytes;
}

struct DecodeCase {
  const char *name;
  std::string bytes;
  std::wstring text;
};

TEST(WideText, DecodesUtf8AndEscapesEverythingElse) {
  const DecodeCase cases[] = {
      {"ascii", "-o", L"-o"},
      {"two-byte letter", "\xC3\xBC", L"\u00FC"},
      {"four-byte character", "\xF0\x9F\x94\x8C", L"\U0001F50C"},
      {"lone continuation byte", "a\x80z", L"a\xDC80z"},
      {"latin-1 byte", "\xFC", L"\xDCFC"},
      {"truncated sequence", "\xE2\x82", L"\xDCE2\xDC82"},
      {"overlong slash", "\xC0\xAF", L"\xDCC0\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},
      {"empty", "", L""},
  };
  for (const DecodeCase &c : cases) {
    EXPECT_EQ(Decode(c.bytes), c.text) << c.name;
    EXPECT_EQ(Encode(c.text), c.bytes) << c.name;
  }
}

// Byte 0 is not covered. The tail adds valid sequences and ends in a lone 0xC3, so the input stops
// inside a sequence.
TEST(WideText, EveryByteStringSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    all += static_cast<char>(b);
  all += "\xE2\x82\xAC\xF0\x9F\x94\x8C\xC3";
  EXPECT_EQ(Encode(Decode(all)), all);
}

TEST(WideText, CharactersWithoutUtf8FormBecomeTheReplacementCharacter) {
  EXPECT_EQ(Encode(std::wstring(1, static_cast<wchar_t>(0xD800))),
            "\xEF\xBF\xBD");
  EXPECT_EQ(Encode(std::wstring(1, static_cast<wchar_t>(0x110000))),
            "\xEF\xBF\xBD");
}

} // namespace
