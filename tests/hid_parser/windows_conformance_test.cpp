// Our parse of real devices' descriptors against what Windows made of them.
#include "platform/hid_parser/hid_parser.h"
#include "platform/hid_parser/preparsed_layout.h"
#include "tests/hid_parser/reference_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string REFERENCE_DIR = PREPARSED_REFERENCE_DIR;
// Indexed by HIDP_REPORT_TYPE, whose values are 0 for input, 1 for output and 2 for feature, so
// the order of the names matters.
const char *const TYPE_NAMES[3] = {"Input", "Output", "Feature"};

// Where our parse of a file differs from Windows' and why. An entry that
// stops differing fails too, so that this list stays true.
struct KnownDifference {
  const char *device;
  // Compared as a whole string with the name Check receives, so the index prefix is part of it:
  // "cap[0]->NotButton.LogicalMax", not just the last part.
  const char *field;
  long long ours, windows;
  const char *reason;
};

const KnownDifference KNOWN_DIFFERENCES[] = {
    {"047F_C056_0003_FFA0", "cap[0]->NotButton.LogicalMax", 0, 1,
     "the captured descriptor declares no Logical Maximum before report 3; "
     "the Windows machine most likely read another firmware's descriptor"},
    {"047F_C056_0003_FFA0", "cap[8]->NotButton.LogicalMax", 0, 1,
     "as cap[0]: report 3's output field comes before any Logical Maximum"},
};

// The test body must fill dump and pp before it calls the Expect helpers, because they read one or
// both. The cap indices they take are the dump's own numbers, which for a report type start at its
// FirstCap.
class WindowsConformance : public ::testing::TestWithParam<std::string> {
protected:
  // Owned by the fixture once FindCollection has stored a parse here. TearDown also runs after a
  // failed ASSERT, so an early return from the test body still frees it; null means there is
  // nothing to free.
  PHIDP_PREPARSED_DATA pp = nullptr;
  DumpFields dump;

  void TearDown() override {
    if (pp)
      hidparser::FreeParsedDescriptor(pp);
  }

  long long Field(const std::string &name) { return DumpField(dump, name); }

  // Ours against the dump's field `name`, allowing the known differences.
  void Check(const std::string &name, long long ours) {
    long long windows = Field(name);
    for (const KnownDifference &known : KNOWN_DIFFERENCES) {
      if (GetParam() != known.device || name != known.field)
        continue;
      // Both values are pinned: for cap[0] of 047F_C056_0003_FFA0 ours must be 0 and Windows' must
      // be 1. If our parse began to give 1, it would agree with Windows and still fail here until
      // the entry is removed.
      EXPECT_TRUE(ours == known.ours && windows == known.windows)
          << name << ": known difference no longer holds (ours " << ours
          << ", Windows " << windows << ")";
      return;
    }
    EXPECT_EQ(ours, windows) << name;
  }

  long long CapField(long long index, const std::string &name) {
    return Field("cap[" + std::to_string(index) + "]->" + name);
  }

  void CheckCap(long long index, const std::string &name, long long ours) {
    Check("cap[" + std::to_string(index) + "]->" + name, ours);
  }

  // The union as the dump shows it: Range.* for range caps, else NotRange.*.
  void ExpectUnion(long long index, const USHORT view[8], bool isRange) {
    // Both tables follow the union's eight USHORT slots in order, so slot 1 is checked either as
    // Range.UsageMax or as NotRange.Reserved1. The reserved slots count too: what Windows left in
    // them has to match.
    static const char *const RANGE[8] = {
        "Range.UsageMin",     "Range.UsageMax",      "Range.StringMin",
        "Range.StringMax",    "Range.DesignatorMin", "Range.DesignatorMax",
        "Range.DataIndexMin", "Range.DataIndexMax"};
    static const char *const NOT_RANGE[8] = {
        "NotRange.Usage",           "NotRange.Reserved1",
        "NotRange.StringIndex",     "NotRange.Reserved2",
        "NotRange.DesignatorIndex", "NotRange.Reserved3",
        "NotRange.DataIndex",       "NotRange.Reserved4"};
    for (int i = 0; i < 8; ++i) {
      const char *name = isRange ? RANGE[i] : NOT_RANGE[i];
      CheckCap(index, name, view[i]);
    }
  }

  template <typename Caps> void ExpectCommon(long long index, const Caps &c) {
    CheckCap(index, "UsagePage", c.UsagePage);
    CheckCap(index, "ReportID", c.ReportID);
    CheckCap(index, "BitField", c.BitField);
    CheckCap(index, "LinkCollection", c.LinkCollection);
    CheckCap(index, "LinkUsage", c.LinkUsage);
    CheckCap(index, "LinkUsagePage", c.LinkUsagePage);
    CheckCap(index, "IsRange", c.IsRange);
    CheckCap(index, "IsAbsolute", c.IsAbsolute);
    CheckCap(index, "IsAlias", c.IsAlias);
    CheckCap(index, "IsStringRange", c.IsStringRange);
    CheckCap(index, "IsDesignatorRange", c.IsDesignatorRange);
    USHORT view[8];
    // Range and NotRange share the same 16 bytes, so one copy serves both layouts and IsRange only
    // decides which names the slots are looked up under.
    std::memcpy(view, &c.Range, sizeof view);
    ExpectUnion(index, view, c.IsRange != 0);
  }

  void ExpectValueCaps(long long index, const HIDP_VALUE_CAPS &c) {
    ExpectCommon(index, c);
    CheckCap(index, "BitSize", c.BitSize);
    CheckCap(index, "ReportCount", c.ReportCount);
    CheckCap(index, "NotButton.HasNull", c.HasNull);
    CheckCap(index, "NotButton.LogicalMin", c.LogicalMin);
    CheckCap(index, "NotButton.LogicalMax", c.LogicalMax);
    CheckCap(index, "NotButton.PhysicalMin", c.PhysicalMin);
    CheckCap(index, "NotButton.PhysicalMax", c.PhysicalMax);
    CheckCap(index, "Units", c.Units);
    CheckCap(index, "UnitsExp", c.UnitsExp);
  }

  void ExpectButtonCaps(long long index, const HIDP_BUTTON_CAPS &c) {
    ExpectCommon(index, c);
    USHORT reportCount = 0;
    // The button record's report count is taken from the first two bytes of its Reserved area,
    // copied as raw bytes to avoid reading the array through another type.
    std::memcpy(&reportCount, c.Reserved, sizeof reportCount);
    CheckCap(index, "ReportCount", reportCount);
  }

  // Where the cap's first field starts, and how wide the fields are:
  // not in the public records, so read from ours.
  void ExpectLayout(long long index, const hidparser::CapRecord &cap) {
    // The dump splits the position into a byte and a bit within it, while our record holds a
    // single bit offset: byte 2, bit 3 is bit 19.
    long long start =
        CapField(index, "BytePosition") * 8 + CapField(index, "BitPosition");
    EXPECT_EQ(cap.startBit, start) << "start bit";
    EXPECT_EQ(cap.bitSize, CapField(index, "BitSize")) << "bit size";
    EXPECT_EQ(cap.isButton, CapField(index, "IsButtonCap") != 0);
  }

  // Windows numbers a type's buttons and values in one sequence, the half-open range from FirstCap
  // to LastCap, while our public calls return them in two separate lists. The method walks the
  // dump's sequence and keeps one cursor per list.
  void ExpectType(HIDP_REPORT_TYPE type, const HIDP_CAPS &caps) {
    std::string info = "caps_info[" + std::to_string(type) + "]->";
    long long first = Field(info + "FirstCap");
    long long last = Field(info + "LastCap");
    USHORT lengths[3] = {caps.InputReportByteLength,
                         caps.OutputReportByteLength,
                         caps.FeatureReportByteLength};
    EXPECT_EQ(lengths[type], Field(info + "ReportByteLength"))
        << "report byte length";

    // The spare slot keeps the buffers non-empty when the type has no caps and first equals last.
    std::vector<HIDP_BUTTON_CAPS> buttons(last - first + 1);
    std::vector<HIDP_VALUE_CAPS> values(last - first + 1);
    USHORT buttonCount = (USHORT)buttons.size();
    USHORT valueCount = (USHORT)values.size();
    NTSTATUS status =
        hidparser::GetButtonCaps(type, buttons.data(), &buttonCount, pp);
    // This status is the normal answer for a type without buttons. The count is then set to 0, so
    // that the loop reads nothing from the buffer and the final check expects no button in the
    // dump.
    if (status == HIDP_STATUS_USAGE_NOT_FOUND)
      buttonCount = 0;
    status = hidparser::GetValueCaps(type, values.data(), &valueCount, pp);
    if (status == HIDP_STATUS_USAGE_NOT_FOUND)
      valueCount = 0;

    const hidparser::PreparsedHeader *header =
        hidparser::ReadPreparsedHeader(pp);
    const hidparser::CapRecord *records = hidparser::GetTypeCaps(header, type);
    uint32_t ours = header->capCount[type];
    EXPECT_EQ(ours, last - first) << "caps";

    USHORT nextButton = 0, nextValue = 0;
    for (long long index = first; index < last; ++index) {
      SCOPED_TRACE("cap[" + std::to_string(index) + "]");
      // The dump's index is global but our records start at 0 for each type: with first at 5,
      // cap[6] is records[1]. The bound matters because the count check above does not stop the
      // test when we have fewer caps.
      if (index - first < (long long)ours)
        ExpectLayout(index, records[index - first]);
      // The dump decides the kind. For a button, a value and a button it compares buttons[0],
      // values[0] and buttons[1], which requires our lists to keep Windows' order.
      if (CapField(index, "IsButtonCap")) {
        if (nextButton < buttonCount)
          ExpectButtonCaps(index, buttons[nextButton]);
        // Advances even when our list has run out, so that after the loop the cursor holds
        // Windows' total for the count check.
        ++nextButton;
      } else {
        if (nextValue < valueCount)
          ExpectValueCaps(index, values[nextValue]);
        ++nextValue;
      }
    }
    EXPECT_EQ(buttonCount, nextButton) << "button caps";
    EXPECT_EQ(valueCount, nextValue) << "value caps";
  }

  void ExpectLinkNodes(const HIDP_CAPS &caps) {
    long long count = Field("NumberLinkCollectionNodes");
    // Fatal, unlike the field checks, because the count sizes the buffer and bounds the loop. It
    // leaves only this method, not the test body.
    ASSERT_EQ(caps.NumberLinkCollectionNodes, count);
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes(count);
    ULONG length = (ULONG)count;
    ASSERT_EQ(hidparser::GetLinkCollectionNodes(nodes.data(), &length, pp),
              HIDP_STATUS_SUCCESS);
    for (long long i = 0; i < count; ++i) {
      SCOPED_TRACE("node " + std::to_string(i));
      std::string node = "LinkCollectionArray[" + std::to_string(i) + "]->";
      const HIDP_LINK_COLLECTION_NODE &n = nodes[i];
      EXPECT_EQ(n.LinkUsage, Field(node + "LinkUsage"));
      EXPECT_EQ(n.LinkUsagePage, Field(node + "LinkUsagePage"));
      EXPECT_EQ(n.Parent, Field(node + "Parent"));
      EXPECT_EQ(n.NumberOfChildren, Field(node + "NumberOfChildren"));
      EXPECT_EQ(n.NextSibling, Field(node + "NextSibling"));
      EXPECT_EQ(n.FirstChild, Field(node + "FirstChild"));
      // The last two members are bit-fields, so the cast gives the comparison an ordinary value of
      // the dump's type.
      EXPECT_EQ((long long)n.CollectionType, Field(node + "CollectionType"));
      EXPECT_EQ((long long)n.IsAlias, Field(node + "IsAlias"));
    }
  }
};

// The collection whose Usage and UsagePage the file name gives.
bool FindCollection(const std::vector<uint8_t> &bytes, USAGE usage,
                    USAGE usagePage, PHIDP_PREPARSED_DATA *pp) {
  // Tries the top-level collections in order and takes the first match. The caller then owns the
  // parse stored in *pp; parses that do not match are freed here. One collection that fails to
  // parse ends the search, even if a later one would match.
  ULONG count = hidparser::CountTopLevelCollections(bytes.data(), bytes.size());
  for (ULONG k = 0; k < count; ++k) {
    PHIDP_PREPARSED_DATA candidate = nullptr;
    if (hidparser::ParseReportDescriptor(bytes.data(), bytes.size(), k,
                                         &candidate) != ERROR_SUCCESS)
      return false;
    HIDP_CAPS caps = {};
    hidparser::GetCaps(candidate, &caps);
    if (caps.Usage == usage && caps.UsagePage == usagePage) {
      *pp = candidate;
      return true;
    }
    hidparser::FreeParsedDescriptor(candidate);
  }
  return false;
}

TEST_P(WindowsConformance, MatchesWindows) {
  const std::string stem = GetParam();
  if (stem.empty())
    GTEST_SKIP() << "no reference data in " << REFERENCE_DIR;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadAnnotatedDescriptor(
      REFERENCE_DIR + "/" + stem + "_real.rpt_desc", &bytes));
  ASSERT_TRUE(
      ReadPreparsedDump(REFERENCE_DIR + "/" + stem + ".pp_data", &dump));

  // VID_PID_USAGE_USAGEPAGE
  USAGE usage = (USAGE)std::strtoul(stem.substr(10, 4).c_str(), nullptr, 16);
  // The stem has fixed columns: in 047F_C056_0003_FFA0 the usage 0003 starts at character 10 and
  // the page FFA0 at character 15, both in hexadecimal.
  USAGE page = (USAGE)std::strtoul(stem.substr(15, 4).c_str(), nullptr, 16);
  ASSERT_TRUE(FindCollection(bytes, usage, page, &pp))
      << "no collection with usage " << usage << " page " << page << " in "
      << bytes.size() << " bytes ("
      << hidparser::CountTopLevelCollections(bytes.data(), bytes.size())
      << " collections)";

  HIDP_CAPS caps = {};
  ASSERT_EQ(hidparser::GetCaps(pp, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.Usage, Field("Usage"));
  EXPECT_EQ(caps.UsagePage, Field("UsagePage"));
  for (int type = HidP_Input; type <= HidP_Feature; ++type) {
    SCOPED_TRACE(TYPE_NAMES[type]);
    ExpectType((HIDP_REPORT_TYPE)type, caps);
  }
  ExpectLinkNodes(caps);
}

// gtest calls this while registering the tests, so the cases are fixed by the files present at
// that moment.
std::vector<std::string> ReferenceDevices() {
  std::vector<std::string> stems = ListReferenceDevices(REFERENCE_DIR);
  if (stems.empty())
    stems.push_back(""); // one case that reports the missing data
  return stems;
}

// gtest allows only letters, digits and underscores in a case name and rejects an empty one, so
// the placeholder stem needs a name of its own.
std::string CaseName(const ::testing::TestParamInfo<std::string> &info) {
  return info.param.empty() ? std::string("ReferenceDataMissing")
                            : "Device_" + info.param;
}

INSTANTIATE_TEST_SUITE_P(RealDevices, WindowsConformance,
                         ::testing::ValuesIn(ReferenceDevices()), CaseName);

} // namespace
