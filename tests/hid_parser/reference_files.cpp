/*
 * Loads reference data for the parser tests from text dumps on disk. One reader turns the
 * assignment lines of a dump into a map from field name to number, and lookups in that map fail
 * the running test when a name is missing. A directory scan supplies the device stems from which
 * callers build file paths.
 */
#include "tests/hid_parser/reference_files.h"

#include <gtest/gtest.h>

#include "tools/hid_caps_dump/annotated_descriptor.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

bool ReadPreparsedDump(const std::string &path, DumpFields *fields) {
  std::vector<std::string> lines;
  if (!ReadTextLines(path, &lines))
    return false;
  const std::string prefix = "pp_data->";
  for (const std::string &line : lines) {
    if (line.compare(0, prefix.size(), prefix) != 0)
      continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    std::string name = line.substr(prefix.size(), equals - prefix.size());
    // Drops the blanks before the equals sign. For a name of blanks alone the search gives npos,
    // and npos + 1 is 0, so the name becomes empty.
    name.erase(name.find_last_not_of(' ') + 1);
    // Base 0 lets the number be decimal or, with a 0x prefix, hexadecimal; strtoll stops at the
    // first character that does not fit.
    std::string value = line.substr(equals + 1);
    (*fields)[name] = std::strtoll(value.c_str(), nullptr, 0);
  }
  return !fields->empty();
}

long long DumpField(const DumpFields &fields, const std::string &name) {
  DumpFields::const_iterator found = fields.find(name);
  if (found == fields.end()) {
    ADD_FAILURE() << "dump has no field " << name;
    return -1;
  }
  return found->second;
}

std::vector<std::string> ListReferenceDevices(const std::string &directory) {
  std::vector<std::string> stems;
  std::error_code error;
  // The error_code overloads do not throw, so a missing directory gives an empty list.
  for (std::filesystem::directory_iterator it(directory, error), end;
       !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    const std::string suffix = ".pp_data";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      stems.push_back(name.substr(0, name.size() - suffix.size()));
  }
  // Directory order is unspecified; sorting keeps the order of test cases stable.
  std::sort(stems.begin(), stems.end());
  return stems;
}
