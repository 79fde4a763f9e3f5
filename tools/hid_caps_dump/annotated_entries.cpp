/*
 * Builds corpus entries from a directory's annotated dumps: matching names are collected and
 * sorted as stems, then each file goes through ReadAnnotatedDescriptor, so the order of entries
 * does not depend on the order readdir gives.
 */
#include "tools/hid_caps_dump/annotated_descriptor.h"
#include "tools/hid_caps_dump/corpus_sources.h"

#include <algorithm>
#include <dirent.h>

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
    // Strictly longer, so a file named just like the suffix, which would get an empty stem, is
    // left out.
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
      // Entries added for earlier stems stay in `entries`.
      return false;
    }
    entries->push_back(entry);
  }
  return true;
}
