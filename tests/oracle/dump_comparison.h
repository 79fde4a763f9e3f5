// Our parser's dump against Wine's, entry by entry and line by line, with
// the differences that known_differences.txt explains set aside and
// counted.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// The file of known differences: "rule NAME" lines (each a way in which
// Wine is known to differ everywhere it applies) and "entry NAME" lines (one
// corpus entry that differs as a whole), each followed by its reason on
// indented lines. A rule the comparison knows is applied only when listed.
struct KnownDifferences {
  std::map<std::string, std::string> rules;   // name -> reason
  std::map<std::string, std::string> entries; // entry name -> reason
};

bool ReadKnownDifferences(const std::string &path, KnownDifferences *known,
                          std::string *error);

// The rules the comparison can apply, for checking the file's names.
const std::set<std::string> &ComparisonRules();

struct Comparison {
  int entries = 0;
  int identical = 0;
  std::map<std::string, int> setAside;  // rule or entry name -> how often
  std::vector<std::string> differences; // one text per differing entry
};

// Compares two dumps in the format of tools/hid_caps_dump.
Comparison CompareDumps(const std::string &ours, const std::string &wine,
                        const KnownDifferences &known);

// A few lines for the test log: counts and what was set aside.
std::string SummarizeComparison(const Comparison &comparison);
