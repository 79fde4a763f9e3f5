// Our parser against Wine's (hidparse.sys and hid.dll under Wine 8.0) over
// the comparison corpus. Wine's dumps of the named corpora are committed in
// wine/ (tests/oracle/regenerate.sh remakes them); the generated corpus is
// dumped under Wine by tests/windows/run.sh, which hands both files over in
// ORACLE_GENERATED_CORPUS and ORACLE_GENERATED_DUMP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "tests/oracle/dump_comparison.h"
#include "tools/hid_caps_dump/corpus_sources.h"
#include "tools/hid_caps_dump/dump_entry.h"
#include "tools/hid_caps_dump/our_parser.h"

namespace {

const std::string ORACLE = ORACLE_DIR;

bool ReadFile(const std::string &path, std::string *text) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in)
    return false;
  std::ostringstream contents;
  contents << in.rdbuf();
  *text = contents.str();
  return true;
}

std::string DumpWithOurs(const std::vector<CorpusEntry> &entries) {
  std::string dump;
  for (const CorpusEntry &entry : entries)
    dump += DumpEntry(entry, OUR_PARSER);
  return dump;
}

// `unused` names rules that cannot apply to these entries: a difference
// that looks like one of them is a fault there.
void ExpectAgreesWithWine(const std::vector<CorpusEntry> &entries,
                          const std::string &wineDumpPath,
                          const std::vector<std::string> &unused = {}) {
  KnownDifferences known;
  std::string error;
  ASSERT_TRUE(
      ReadKnownDifferences(ORACLE + "/known_differences.txt", &known, &error))
      << error;
  for (const std::string &rule : unused)
    known.rules.erase(rule);
  std::string wine;
  ASSERT_TRUE(ReadFile(wineDumpPath, &wine)) << "cannot read " << wineDumpPath;
  Comparison comparison = CompareDumps(DumpWithOurs(entries), wine, known);
  std::cout << SummarizeComparison(comparison);
  EXPECT_GT(comparison.entries, 0);
  for (const std::string &difference : comparison.differences)
    ADD_FAILURE() << difference;
}

TEST(WineOracle, FixturesAgree) {
  std::vector<CorpusEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadCorpusFile(ORACLE + "/fixtures.corpus", &entries, &error))
      << error;
  ExpectAgreesWithWine(entries, ORACLE + "/wine/fixtures.dump");
}

TEST(WineOracle, OutletModelAgrees) {
  std::vector<CorpusEntry> entries;
  AddOutletModelEntries(&entries);
  ExpectAgreesWithWine(entries, ORACLE + "/wine/outlet-model.dump");
}

TEST(WineOracle, RealDevicesAgree) {
  struct stat info;
  if (stat(REFERENCE_DIR, &info) != 0)
    GTEST_SKIP() << "no real-Windows reference data at " << REFERENCE_DIR;
  std::vector<CorpusEntry> entries;
  std::string error;
  ASSERT_TRUE(AddAnnotatedDescriptors(REFERENCE_DIR, &entries, &error))
      << error;
  ExpectAgreesWithWine(entries, ORACLE + "/wine/real-devices.dump");
}

TEST(WineOracle, GeneratedDescriptorsAgree) {
  const char *corpus = std::getenv("ORACLE_GENERATED_CORPUS");
  const char *dump = std::getenv("ORACLE_GENERATED_DUMP");
  if (corpus == nullptr || dump == nullptr)
    GTEST_SKIP() << "the generated corpus is dumped under Wine by "
                    "tests/windows/run.sh (ORACLE_GENERATED_CORPUS, "
                    "ORACLE_GENERATED_DUMP)";
  std::vector<CorpusEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadCorpusFile(corpus, &entries, &error)) << error;
  // The generator makes no 1-bit items with more fields than usages.
  ExpectAgreesWithWine(entries, dump,
                       {"wine-reads-first-field-of-repeated-button"});
}

TEST(WineOracle, KnownDifferencesNameRulesTheComparisonHas) {
  KnownDifferences known;
  std::string error;
  ASSERT_TRUE(
      ReadKnownDifferences(ORACLE + "/known_differences.txt", &known, &error))
      << error;
  for (const std::string &rule : ComparisonRules())
    EXPECT_EQ(known.rules.count(rule), 1u)
        << rule << " is applied nowhere: list it with its reason or drop it";
}

} // namespace
