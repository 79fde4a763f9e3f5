// What our parser makes of report descriptors, in the format that
// wine_oracle.exe prints for Wine's: to look at a descriptor, and to
// assemble the corpus that the oracle reads.
//   hid_caps_dump [--export] SOURCE...
// Sources: --corpus FILE, --outlet-model, --annotated DIR (*_real.rpt_desc),
// --generated COUNT SEED. --export writes the corpus file instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/hid_caps_dump/corpus_sources.h"
#include "tools/hid_caps_dump/dump_entry.h"
#include "tools/hid_caps_dump/our_parser.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: hid_caps_dump [--export] [--corpus FILE] "
               "[--outlet-model] [--annotated DIR] [--generated COUNT SEED]"
               "...\n");
  return 2;
}

bool ReadCount(const char *text, unsigned long *value) {
  char *end = nullptr;
  *value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0';
}

} // namespace

int main(int argc, char **argv) {
  bool exporting = false;
  std::vector<CorpusEntry> entries;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    bool hasValue = i + 1 < argc;
    if (option == "--export") {
      exporting = true;
    } else if (option == "--outlet-model") {
      AddOutletModelEntries(&entries);
    } else if (option == "--corpus" && hasValue) {
      if (!ReadCorpusFile(argv[++i], &entries, &error))
        break;
    } else if (option == "--annotated" && hasValue) {
      if (!AddAnnotatedDescriptors(argv[++i], &entries, &error))
        break;
    } else if (option == "--generated" && i + 2 < argc) {
      unsigned long count = 0, seed = 0;
      if (!ReadCount(argv[i + 1], &count) || !ReadCount(argv[i + 2], &seed))
        return Usage();
      AddGeneratedEntries(static_cast<uint32_t>(seed), static_cast<int>(count),
                          &entries);
      i += 2;
    } else {
      return Usage();
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "hid_caps_dump: %s\n", error.c_str());
    return 1;
  }
  if (exporting) {
    std::string corpus = FormatCorpus(entries);
    std::fwrite(corpus.data(), 1, corpus.size(), stdout);
  } else {
    for (const CorpusEntry &entry : entries) {
      std::string dump = DumpEntry(entry, OUR_PARSER);
      std::fwrite(dump.data(), 1, dump.size(), stdout);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
