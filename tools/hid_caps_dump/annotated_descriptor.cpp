#include "tools/hid_caps_dump/annotated_descriptor.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace {

int ParseHexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// A whole token of exactly two hex digits.
bool ParseHexByte(const std::string &token, uint8_t *byte) {
  if (token.size() != 2 || ParseHexDigit(token[0]) < 0 ||
      ParseHexDigit(token[1]) < 0)
    return false;
  *byte = static_cast<uint8_t>(ParseHexDigit(token[0]) * 16 +
                               ParseHexDigit(token[1]));
  return true;
}

// "0x05, 0x01," before any "//" on a line that starts with such a token
// (after an optional "#"): one byte per 0xNN token.
void ReadCodeBytes(const std::string &line, std::vector<uint8_t> *bytes) {
  std::string code = line.substr(0, line.find("//"));
  size_t first = code.find_first_not_of(" \t#");
  if (first == std::string::npos || code.compare(first, 2, "0x") != 0)
    return;
  for (size_t i = 0; i + 4 <= code.size(); ++i) {
    if (code[i] != '0' || (code[i + 1] != 'x' && code[i + 1] != 'X'))
      continue;
    if (i > 0 && std::isalnum(static_cast<unsigned char>(code[i - 1])))
      continue;
    if (ParseHexDigit(code[i + 2]) < 0 || ParseHexDigit(code[i + 3]) < 0)
      continue;
    if (i + 4 < code.size() && ParseHexDigit(code[i + 4]) >= 0)
      continue;
    bytes->push_back(static_cast<uint8_t>(ParseHexDigit(code[i + 2]) * 16 +
                                          ParseHexDigit(code[i + 3])));
    i += 3;
  }
}

size_t CountItemBytes(uint8_t prefix, const uint8_t *next, size_t available) {
  if (prefix == 0xFE)
    return available >= 1 ? 3 + static_cast<size_t>(next[0]) : 3;
  static const size_t sizes[4] = {0, 1, 2, 4};
  return 1 + sizes[prefix & 3];
}

// "Usage Page (Generic Desktop) 05 01": of the trailing hex tokens, the
// last whole item (a name may end in something that looks like hex).
void ReadTrailingItem(const std::string &line, std::vector<uint8_t> *bytes) {
  std::istringstream words(line);
  std::vector<std::string> tokens;
  std::string token;
  while (words >> token)
    tokens.push_back(token);
  std::vector<uint8_t> tail;
  for (size_t i = tokens.size(); i-- > 0;) {
    uint8_t byte = 0;
    if (!ParseHexByte(tokens[i], &byte))
      break;
    tail.insert(tail.begin(), byte);
  }
  for (size_t start = 0; start < tail.size(); ++start) {
    size_t rest = tail.size() - start;
    if (CountItemBytes(tail[start], tail.data() + start + 1, rest - 1) ==
        rest) {
      bytes->insert(bytes->end(), tail.begin() + start, tail.end());
      return;
    }
  }
}

} // namespace

bool ReadTextLines(const std::string &path, std::vector<std::string> *lines) {
  std::ifstream in(path);
  if (!in)
    return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines->push_back(line);
  }
  return true;
}

bool ReadAnnotatedDescriptor(const std::string &path,
                             std::vector<uint8_t> *bytes) {
  std::vector<std::string> lines;
  if (!ReadTextLines(path, &lines))
    return false;
  // A file is in one of the two forms; in the code form, annotated lines
  // (an "R: 94 05 01 ..." summary, say) are not bytes of the descriptor.
  bool code = std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
    std::vector<uint8_t> probe;
    ReadCodeBytes(l, &probe);
    return !probe.empty();
  });
  for (const std::string &line : lines) {
    if (code)
      ReadCodeBytes(line, bytes);
    else
      ReadTrailingItem(line, bytes);
  }
  return !bytes->empty();
}
