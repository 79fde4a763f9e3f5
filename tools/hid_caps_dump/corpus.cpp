/*
 * Reads and writes the corpus text format and hashes descriptors. ReadCorpusFile strips each line
 * of comment and outer white space, then takes it as a name, a report or descriptor bytes; the
 * last two go to the entry named most recently. FormatCorpus writes the same three kinds of line.
 */
#include "tools/hid_caps_dump/corpus.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Hex bytes separated by white space ("05 01 09 02" or "050109"): false
// when anything else is there.
bool ParseHex(const std::string &text, std::vector<uint8_t> *bytes) {
  // The first digit of a pair, or -1 between pairs. "1F" stores 1, then pushes 1 * 16 + 15 = 31.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      // White space may not split a pair: "0 5" is refused.
      if (high >= 0)
        return false;
      continue;
    }
    int digit = HexDigit(c);
    if (digit < 0)
      return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes->push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // A digit left without its partner fails, though the bytes before it are already in `bytes`.
  return high < 0;
}

bool ParseReportType(const std::string &word, HIDP_REPORT_TYPE *type) {
  if (word == "Input")
    *type = HidP_Input;
  else if (word == "Output")
    *type = HidP_Output;
  else if (word == "Feature")
    *type = HidP_Feature;
  else
    return false;
  return true;
}

const char *ReportTypeName(HIDP_REPORT_TYPE type) {
  return type == HidP_Input    ? "Input"
         : type == HidP_Output ? "Output"
                               : "Feature";
}

std::string FormatHex(const std::vector<uint8_t> &bytes, size_t from,
                      size_t count) {
  std::string text;
  char digits[4];
  // The second bound lets a caller ask for a full row at the end; the last row is just shorter.
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%s%02X", i == from ? "" : " ",
                  bytes[i]);
    text += digits;
  }
  return text;
}

} // namespace

bool ReadCorpusFile(const std::string &path, std::vector<CorpusEntry> *entries,
                    std::string *error) {
  std::ifstream in(path.c_str());
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  // Not the same as `entries` being non-empty: it may already hold entries from another file,
  // which stray bytes here must not join.
  bool inEntry = false;
  while (std::getline(in, line)) {
    ++number;
    std::string where = path + ":" + std::to_string(number) + ": ";
    // Comes before the name check, so "[a#b]" is cut to "[a" and refused.
    line = line.substr(0, line.find('#'));
    size_t end = line.find_last_not_of(" \t\r");
    line = end == std::string::npos ? "" : line.substr(0, end + 1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
      continue;
    line = line.substr(start);
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) {
        *error = where + "an entry's name is written [name]";
        return false;
      }
      // A repeated name is not merged; it starts another entry.
      entries->push_back(CorpusEntry{line.substr(1, line.size() - 2), {}, {}});
      inEntry = true;
      continue;
    }
    if (!inEntry) {
      *error = where + "bytes before the first [name]";
      return false;
    }
    CorpusEntry &entry = entries->back();
    // A bare "report" has lost its trailing space by now, so it falls through and fails as hex.
    if (line.compare(0, 7, "report ") == 0) {
      std::istringstream words(line.substr(7));
      std::string typeWord, rest;
      words >> typeWord;
      std::getline(words, rest);
      CorpusReport report;
      if (!ParseReportType(typeWord, &report.type) ||
          !ParseHex(rest, &report.bytes) || report.bytes.empty()) {
        *error = where + "expected: report Input|Output|Feature <hex bytes>";
        return false;
      }
      entry.reports.push_back(report);
      continue;
    }
    // Appends, so a descriptor can span lines, but each line must hold whole bytes.
    if (!ParseHex(line, &entry.descriptor)) {
      *error = where + "expected hex bytes";
      return false;
    }
  }
  return true;
}

std::string FormatCorpus(const std::vector<CorpusEntry> &entries) {
  std::string text;
  for (const CorpusEntry &entry : entries) {
    text += "[" + entry.name + "]\n";
    // 40 bytes give a line of 32 and one of 8.
    for (size_t i = 0; i < entry.descriptor.size(); i += 32)
      text += FormatHex(entry.descriptor, i, 32) + "\n";
    for (const CorpusReport &report : entry.reports)
      text += std::string("report ") + ReportTypeName(report.type) + " " +
              FormatHex(report.bytes, 0, report.bytes.size()) + "\n";
  }
  return text;
}

uint32_t HashBytes(const std::vector<uint8_t> &bytes) {
  uint32_t hash = 2166136261u;
  for (uint8_t byte : bytes) {
    hash ^= byte;
    // Unsigned arithmetic wraps modulo 2^32, as the hash requires; no bytes at all give the
    // starting value.
    hash *= 16777619u;
  }
  return hash;
}
