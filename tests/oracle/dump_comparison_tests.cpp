// The comparison itself: what it sets aside under each rule, and what it
// must still call a difference.
#include <gtest/gtest.h>

#include "tests/oracle/dump_comparison.h"

namespace {

// Lists each rule the comparison has, taken from ComparisonRules() itself, so a rule added there
// is in force here without a change to these tests. The entries map stays empty: no entry is
// excused as a whole, and whatever is set aside is the work of a rule.
KnownDifferences AllRules() {
  KnownDifferences known;
  for (const std::string &rule : ComparisonRules())
    known.rules[rule] = "reason";
  return known;
}

// Opens the entry named e, the name that ListedEntriesAreSetAsideUntilTheyAgree puts in its
// entries map. Both sides of a case normally get this same head, so what differs lies in the body.
// Cases about a refused descriptor, another collection count or another hash write their own two
// lines for one side.
const char HEAD[] = "entry e length=3 hash=01020304\n"
                    "parse accepted collections=1\n";

// Our caps for the getdata cases: report 1 with an array button cap (data
// indices 4..7) and a range value cap (8..9), report 2 with a value and a
// variable button of one usage (10).
const char CAPS[] =
    "reportid 1 Input=4 Output=0 Feature=0\n"
    "reportid 2 Input=2 Output=0 Feature=0\n"
    "collection 0\n"
    "buttoncap Input 0 UsagePage=0x0007 ReportID=1 BitField=0x0000 IsRange=1 "
    "DataIndexMin=4 DataIndexMax=7\n"
    "valuecap Input 0 UsagePage=0x0001 ReportID=1 BitField=0x0002 IsRange=1 "
    "DataIndexMin=8 DataIndexMax=9\n"
    "valuecap Input 1 UsagePage=0x0001 ReportID=2 BitField=0x0002 IsRange=0 "
    "DataIndex=0 Reserved4=0\n"
    "buttoncap Input 1 UsagePage=0x0009 ReportID=2 BitField=0x0002 IsRange=0 "
    "DataIndex=10 Reserved4=10\n";

// The body is zero or more complete lines, each with its newline, because nothing is inserted
// between it and HEAD or after it. A body joined from CAPS and a literal needs std::string(CAPS)
// first, since two char arrays cannot be added.
std::string Entry(const std::string &body) { return HEAD + body; }

// One pair of dumps with the verdict expected. Apart from the identical pair, a case either names
// the rule that excuses it or differs, not both: an entry that still differs is credited to no
// rule, even if one of its fields would fit one.
struct Case {
  const char *what;
  std::string ours, wine;
  bool differs;
  const char *setAsideAs; // "" when nothing is set aside
};

// Several cases pair what a rule explains with a near miss it must not swallow. Report ID 3
// missing from Wine's list is set aside at Input=1, where the report is the ID byte alone, but not
// at Input=2, where a data byte follows. Direction counts too: a repeated button at index 10 that
// we read on and Wine off is set aside, the reverse is not. Likewise a descriptor refused by us
// alone is set aside, one refused by Wine alone is not.
TEST(CompareDumps, SetsAsideOnlyWhatARuleExplains) {
  // The indices in the items lists have to be read against CAPS. We list 5 and 6 where Wine lists
  // 4 and 5: all lie in the array's 4..7, so the array rule applies. When Wine lists 4 twice for
  // out-of-range values, the same rule covers it; with 8 as the second item, the index falls in
  // the value cap's 8..9 and the entry differs. Leaving out both 8 and 9 is excused, but 8 with
  // 0x3 against our 0x2 is not.
  const Case cases[] = {
      {"identical", Entry(CAPS), Entry(CAPS), false, ""},
      {"mirrored Reserved fields",
       Entry("valuecap Feature 0 Usage=0x0003 Reserved1=0x0003 DataIndex=2 "
             "Reserved4=2\n"),
       Entry("valuecap Feature 0 Usage=0x0003 Reserved1=0x0000 DataIndex=2 "
             "Reserved4=0\n"),
       false, "wine-zeroes-mirrored-reserved-fields"},
      {"another field differs beside the Reserved ones",
       Entry("valuecap Feature 0 Usage=0x0003 Reserved1=0x0003 BitSize=8\n"),
       Entry("valuecap Feature 0 Usage=0x0003 Reserved1=0x0000 BitSize=7\n"),
       true, ""},
      {"array items one low",
       Entry(std::string(CAPS) +
             "getdata Input report=01000504 status=SUCCESS count=2 "
             "items=5:0x1,6:0x1\n"),
       Entry(std::string(CAPS) +
             "getdata Input report=01000504 status=SUCCESS count=2 "
             "items=4:0x1,5:0x1\n"),
       false, "wine-reads-array-fields-differently"},
      {"out-of-range array values listed by Wine",
       Entry(std::string(CAPS) +
             "getdata Input report=01ffffff status=SUCCESS count=0 items=\n"),
       Entry(std::string(CAPS) + "getdata Input report=01ffffff "
                                 "status=BUFFER_TOO_SMALL count=5 "
                                 "items=4:0x1,4:0x1\n"),
       false, "wine-reads-array-fields-differently"},
      {"a value Wine lists in a report with an array is not ours",
       Entry(std::string(CAPS) +
             "getdata Input report=01ffffff status=SUCCESS count=0 items=\n"),
       Entry(std::string(CAPS) + "getdata Input report=01ffffff "
                                 "status=BUFFER_TOO_SMALL count=5 "
                                 "items=4:0x1,8:0x3\n"),
       true, ""},
      {"a repeated button Wine reads off",
       Entry(std::string(CAPS) + "getdata Input report=02ff04 status=SUCCESS "
                                 "count=2 items=0:0xff,10:0x1\n"),
       Entry(std::string(CAPS) + "getdata Input report=02ff04 status=SUCCESS "
                                 "count=1 items=0:0xff\n"),
       false, "wine-reads-first-field-of-repeated-button"},
      {"a button only Wine reads on",
       Entry(std::string(CAPS) + "getdata Input report=02ff04 status=SUCCESS "
                                 "count=1 items=0:0xff\n"),
       Entry(std::string(CAPS) + "getdata Input report=02ff04 status=SUCCESS "
                                 "count=2 items=0:0xff,10:0x1\n"),
       true, ""},
      {"a report ID without fields",
       Entry("reportid 3 Input=1 Output=0 Feature=0\n"
             "reportid 4 Input=2 Output=0 Feature=0\n"),
       Entry("reportid 4 Input=2 Output=0 Feature=0\n"), false,
       "wine-omits-reports-without-fields"},
      {"a report ID with fields missing from Wine's list",
       Entry("reportid 3 Input=2 Output=0 Feature=0\n"
             "reportid 4 Input=2 Output=0 Feature=0\n"),
       Entry("reportid 4 Input=2 Output=0 Feature=0\n"), true, ""},
      {"a value differs",
       Entry(std::string(CAPS) +
             "getdata Input report=02ff status=SUCCESS count=1 items=0:0xff\n"),
       Entry(std::string(CAPS) +
             "getdata Input report=02ff status=SUCCESS count=1 items=0:0xfe\n"),
       true, ""},
      {"a range value differs in a report with an array",
       Entry(std::string(CAPS) + "getdata Input report=01000102 "
                                 "status=SUCCESS count=2 items=4:0x1,8:0x2\n"),
       Entry(std::string(CAPS) + "getdata Input report=01000102 "
                                 "status=SUCCESS count=2 items=4:0x1,8:0x3\n"),
       true, ""},
      {"range values missing from Wine's list",
       Entry(std::string(CAPS) +
             "getdata Input report=01000000 status=SUCCESS count=2 "
             "items=8:0x0,9:0x0\n"),
       Entry(std::string(CAPS) +
             "getdata Input report=01000000 status=SUCCESS count=0 items=\n"),
       false, "wine-getdata-drops-range-values"},
      {"report ID 0 in a collection with IDs",
       Entry(std::string(CAPS) + "getdata Input report=0007 "
                                 "status=INCOMPATIBLE_REPORT_ID count=0 "
                                 "items=\n"),
       Entry(std::string(CAPS) +
             "getdata Input report=0007 status=SUCCESS count=1 items=0:0x7\n"),
       false, "getdata-report-id-zero"},
      {"statuses differ",
       Entry(std::string(CAPS) + "getdata Input report=0207 "
                                 "status=INCOMPATIBLE_REPORT_ID count=0 "
                                 "items=\n"),
       Entry(std::string(CAPS) +
             "getdata Input report=0207 status=SUCCESS count=1 items=0:0x7\n"),
       true, ""},
      {"refused by us, accepted by Wine",
       "entry e length=3 hash=01020304\nparse refused\n",
       Entry("collection 0\ncaps Usage=0x0000\n"), false,
       "wine-accepts-malformed-descriptors"},
      {"accepted by us, refused by Wine", Entry("collection 0\n"),
       "entry e length=3 hash=01020304\nparse refused\n", true, ""},
      {"several top-level collections",
       "entry e length=3 hash=01020304\nparse accepted collections=2\n",
       Entry("collection 0\n"), false, "wine-joins-top-level-collections"},
      {"another descriptor", Entry(""),
       "entry e length=3 hash=ffffffff\nparse accepted collections=1\n", true,
       ""},
      {"a list maximum above what the reports hold",
       Entry("reportid 0 Input=2\nbuttoncap Input 0 BitField=0x00\n"
             "maxdatalist Input 9\n"),
       Entry("reportid 0 Input=2\nbuttoncap Input 0 BitField=0x00\n"
             "maxdatalist Input 18\n"),
       false, "wine-counts-every-usage-of-an-array"},
      {"a list maximum lower than Wine's but above what the reports hold",
       Entry("reportid 0 Input=2\nmaxdatalist Input 12\n"),
       Entry("reportid 0 Input=2\nmaxdatalist Input 18\n"), true, ""},
      {"a line more", Entry("maxdatalist Input 3\n"),
       Entry("maxdatalist Input 3\nmaxdatalist Output 0\n"), true, ""},
  };
  // All rules are in force for each case, so a case that must differ shows that no rule excuses
  // it, not merely that one does not.
  const KnownDifferences known = AllRules();
  for (const Case &c : cases) {
    Comparison comparison = CompareDumps(c.ours, c.wine, known);
    // An entry's differences are gathered in one text and each dump here holds one entry, so the
    // size is 1 or 0 however many lines differ.
    EXPECT_EQ(comparison.differences.size(), c.differs ? 1u : 0u) << c.what;
    // The count asks whether the rule's name is a key of the map, not how often the rule was
    // applied. Without a name the whole map has to be empty, which catches a rule credited for an
    // entry that still differs.
    if (*c.setAsideAs != '\0')
      EXPECT_EQ(comparison.setAside.count(c.setAsideAs), 1u) << c.what;
    else
      EXPECT_TRUE(comparison.setAside.empty()) << c.what;
  }
}

// Repeats the mirrored Reserved1 pair from the table, 0x0003 against 0x0000, but with both maps
// empty: what was set aside there stays a difference here.
TEST(CompareDumps, AppliesOnlyListedRules) {
  KnownDifferences none;
  Comparison comparison = CompareDumps(
      Entry("valuecap Feature 0 Usage=0x0003 Reserved1=0x0003\n"),
      Entry("valuecap Feature 0 Usage=0x0003 Reserved1=0x0000\n"), none);
  EXPECT_EQ(comparison.differences.size(), 1u);
}

// Line a against line b is excused by the entry's name alone, with no rule listed.
TEST(CompareDumps, ListedEntriesAreSetAsideUntilTheyAgree) {
  KnownDifferences known;
  known.entries["e"] = "reason";
  EXPECT_TRUE(
      CompareDumps(Entry("a\n"), Entry("b\n"), known).differences.empty());
  // Equal dumps otherwise give no difference. With e still listed they give one, so a name has to
  // leave the list once both sides agree.
  EXPECT_EQ(CompareDumps(Entry("a\n"), Entry("a\n"), known).differences.size(),
            1u)
      << "a known difference that no longer differs is reported";
}

// Our dump holds only e and Wine's only f, so each entry lacks its counterpart and the count is 2.
// Pairing them by position instead of by name would give one differing pair. Passing AllRules()
// shows that no rule excuses a missing entry.
TEST(CompareDumps, EntriesMissingOnEitherSideDiffer) {
  std::string other = "entry f length=1 hash=00000000\nparse refused\n";
  EXPECT_EQ(CompareDumps(Entry(""), other, AllRules()).differences.size(), 2u);
}

} // namespace
