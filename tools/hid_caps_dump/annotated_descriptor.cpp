#include "tools/hid_caps_dump/corpus_sources.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool IsHexByte(const std::string &token, uint8_t *byte) {
  if (token.size() != 2 || HexDigit(token[0]) < 0 || HexDigit(token[1]) < 0)
    return false;
  *byte = static_cast<uint8_t>(HexDigit(token[0]) * 16 + HexDigit(token[1]));
  return true;
}

size_t ItemLength(uint8_t prefix, const std::vector<uint8_t> &following) {
  if (prefix == 0xFE)
    return following.empty() ? 3 : 3 + static_cast<size_t>(following[0]);
  static const size_t DATA_BYTES[4] = {0, 1, 2, 4};
  return 1 + DATA_BYTES[prefix & 3];
}

// "0x05, 0x01, // Usage Page": the 0xNN tokens before the comment.
bool ReadCodeLine(const std::string &line, std::vector<uint8_t> *bytes) {
  std::string code = line.substr(0, line.find("//"));
  std::replace(code.begin(), code.end(), ',', ' ');
  std::istringstream words(code);
  std::string token;
  std::vector<uint8_t> found;
  while (words >> token) {
    uint8_t byte;
    if (token.size() != 4 || token[0] != '0' ||
        (token[1] != 'x' && token[1] != 'X') ||
        !IsHexByte(token.substr(2), &byte))
      return false;
    found.push_back(byte);
  }
  bytes->insert(bytes->end(), found.begin(), found.end());
  return !found.empty();
}

// "Usage Page (Generic Desktop) 05 01": of the trailing hex tokens, the
// last whole item (a name may end in something that looks like hex).
void ReadAnnotatedLine(const std::string &line, std::vector<uint8_t> *bytes) {
  std::istringstream words(line);
  std::vector<std::string> tokens;
  std::string token;
  while (words >> token)
    tokens.push_back(token);
  std::vector<uint8_t> trailing;
  size_t first = tokens.size();
  uint8_t byte;
  while (first > 0 && IsHexByte(tokens[first - 1], &byte))
    --first;
  for (size_t i = first; i < tokens.size(); ++i) {
    IsHexByte(tokens[i], &byte);
    trailing.push_back(byte);
  }
  for (size_t start = 0; start < trailing.size(); ++start) {
    std::vector<uint8_t> rest(trailing.begin() + start + 1, trailing.end());
    if (ItemLength(trailing[start], rest) == trailing.size() - start) {
      bytes->insert(bytes->end(), trailing.begin() + start, trailing.end());
      return;
    }
  }
}

} // namespace

bool ReadAnnotatedDescriptor(const std::string &path,
                             std::vector<uint8_t> *bytes) {
  std::ifstream in(path.c_str());
  if (!in)
    return false;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // "# 0x05, 0x01, ..." is a code line too.
    size_t start = line.find_first_not_of(" \t#");
    lines.push_back(start == std::string::npos ? "" : line.substr(start));
  }
  // A file is in one of the two forms; in the code form, annotated lines
  // (an "R: 94 05 01 ..." summary, say) are not bytes of the descriptor.
  bool codeForm = false;
  for (const std::string &text : lines) {
    std::vector<uint8_t> probe;
    codeForm = codeForm || ReadCodeLine(text, &probe);
  }
  for (const std::string &text : lines) {
    if (codeForm)
      ReadCodeLine(text, bytes);
    else
      ReadAnnotatedLine(text, bytes);
  }
  return !bytes->empty();
}

bool AddAnnotatedDescriptors(const std::string &directory,
                             std::vector<CorpusEntry> *entries,
                             std::string *error) {
  const std::string suffix = "_real.rpt_desc";
  DIR *listing = opendir(directory.c_str());
  if (listing == nullptr) {
    *error = "cannot list " + directory;
    return false;
  }
  std::vector<std::string> stems;
  while (dirent *file = readdir(listing)) {
    std::string name = file->d_name;
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      stems.push_back(name.substr(0, name.size() - suffix.size()));
  }
  closedir(listing);
  std::sort(stems.begin(), stems.end());
  for (const std::string &stem : stems) {
    CorpusEntry entry{stem, {}, {}};
    if (!ReadAnnotatedDescriptor(directory + "/" + stem + suffix,
                                 &entry.descriptor)) {
      *error = "no descriptor in " + directory + "/" + stem + suffix;
      return false;
    }
    entries->push_back(entry);
  }
  return true;
}
