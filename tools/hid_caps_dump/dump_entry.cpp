/*
 * Renders one corpus entry as text: header, verdict, lengths per report ID, then a section per
 * collection. The parser is reached only through its function pointers, so dumps of different
 * parsers share one layout. Both ways out release the result, after the last read of what the
 * parser owns.
 */
#include "tools/hid_caps_dump/dump_entry.h"

#include <cstdio>

#include "tools/hid_caps_dump/caps_printer.h"

std::string DumpEntry(const CorpusEntry &entry,
                      const DescriptorParser &parser) {
  std::string out;
  char line[256];
  uint32_t hash = HashBytes(entry.descriptor);
  std::snprintf(line, sizeof line, "entry %s length=%u hash=%08lx\n",
                entry.name.c_str(),
                static_cast<unsigned>(entry.descriptor.size()),
                static_cast<unsigned long>(hash));
  out += line;

  // Starts out refused with a null owner, so a parse that returns early already reads as a
  // refusal.
  ParsedDescriptor parsed = {false, {}, {}, nullptr};
  parser.parse(parser.context, entry.descriptor, &parsed);
  if (!parsed.accepted) {
    out += "parse refused\n";
    parser.release(parser.context, &parsed);
    return out;
  }
  std::snprintf(line, sizeof line, "parse accepted collections=%u\n",
                static_cast<unsigned>(parsed.collections.size()));
  out += line;
  for (const ReportIdLengths &r : parsed.reportIds) {
    std::snprintf(line, sizeof line,
                  "reportid %u Input=%u Output=%u Feature=%u\n", r.reportId,
                  r.input, r.output, r.feature);
    out += line;
  }
  for (size_t i = 0; i < parsed.collections.size(); ++i) {
    std::snprintf(line, sizeof line, "collection %u\n",
                  static_cast<unsigned>(i));
    out += line;
    // XOR gives each collection its own value: collection 0 the hash itself, collection 1 the hash
    // with its lowest bit flipped.
    PrintCollection(parsed.collections[i], entry.reports,
                    hash ^ static_cast<uint32_t>(i), &out);
  }
  parser.release(parser.context, &parsed);
  return out;
}
