// One corpus entry through one parser: the descriptor's collections, the
// report lengths per report ID, and each collection as the HidP_ operations
// report it (see caps_printer.h).
#pragma once

#include <string>
#include <vector>

#include "tools/hid_caps_dump/corpus.h"

struct ReportIdLengths {
  UCHAR reportId;
  USHORT input, output, feature; // bytes, the ID byte included; 0: none
};

// What a parser made of a descriptor. The parser owns everything in it
// until its release function runs.
struct ParsedDescriptor {
  bool accepted;
  std::vector<PHIDP_PREPARSED_DATA> collections;
  std::vector<ReportIdLengths> reportIds; // ascending by ID
  void *owner;
};

struct DescriptorParser {
  void *context; // the parser's own, handed to both functions
  void (*parse)(void *context, const std::vector<uint8_t> &descriptor,
                ParsedDescriptor *parsed);
  void (*release)(void *context, ParsedDescriptor *parsed);
};

std::string DumpEntry(const CorpusEntry &entry, const DescriptorParser &parser);
