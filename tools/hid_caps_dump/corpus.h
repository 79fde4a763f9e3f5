// Report descriptors to compare parsers on, each with a name and optional
// report buffers of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vocabulary/hid_platform.h"

struct CorpusReport {
  HIDP_REPORT_TYPE type;
  std::vector<uint8_t> bytes;
};

struct CorpusEntry {
  std::string name;
  std::vector<uint8_t> descriptor;
  std::vector<CorpusReport> reports;
};

// A corpus file: "[name]" starts an entry, lines of hex bytes follow (as
// many as the descriptor needs), "report Input|Output|Feature <hex>" adds a
// report buffer, "#" starts a comment. Appends to `entries`; false with a
// message in `error` when the file cannot be read or is malformed.
bool ReadCorpusFile(const std::string &path, std::vector<CorpusEntry> *entries,
                    std::string *error);

// Writes the entries in the corpus file format.
std::string FormatCorpus(const std::vector<CorpusEntry> &entries);

// 32-bit FNV-1a of the bytes: names a descriptor in a dump without
// repeating it.
uint32_t HashBytes(const std::vector<uint8_t> &bytes);
