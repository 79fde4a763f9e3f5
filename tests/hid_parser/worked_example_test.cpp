// The 14-report vendor collection, as Windows parses it.
#include "tests/hid_parser/parser_fixture.h"

#include <cstring>

namespace {

// gtest builds a new fixture for each test, so each one parses the descriptor afresh and cannot
// see what another did with its parse.
class WorkedExample : public ParserTest {
protected:
  void SetUp() override { Parse(FourteenReportDescriptor()); }
};

TEST_F(WorkedExample, DescriptorIs101Bytes) {
  EXPECT_EQ(FourteenReportDescriptor().size(), 101u);
}

TEST_F(WorkedExample, Caps) {
  HIDP_CAPS caps = Caps();
  EXPECT_EQ(caps.Usage, 0x0001);
  EXPECT_EQ(caps.UsagePage, 0xFF00);
  // A type without fields has length 0: no byte is counted for the report ID either.
  EXPECT_EQ(caps.InputReportByteLength, 0);
  EXPECT_EQ(caps.OutputReportByteLength, 0);
  // One byte for the report ID and one for the 8-bit value that each feature report carries.
  EXPECT_EQ(caps.FeatureReportByteLength, 2);
  for (USHORT reserved : caps.Reserved)
    EXPECT_EQ(reserved, 0);
  // The top-level collection is itself a node, at index 0, so the count is 1 although nothing is
  // nested in it.
  EXPECT_EQ(caps.NumberLinkCollectionNodes, 1);
  EXPECT_EQ(caps.NumberInputButtonCaps, 0);
  EXPECT_EQ(caps.NumberInputValueCaps, 0);
  EXPECT_EQ(caps.NumberInputDataIndices, 0);
  EXPECT_EQ(caps.NumberOutputButtonCaps, 0);
  EXPECT_EQ(caps.NumberOutputValueCaps, 0);
  EXPECT_EQ(caps.NumberOutputDataIndices, 0);
  EXPECT_EQ(caps.NumberFeatureButtonCaps, 0);
  EXPECT_EQ(caps.NumberFeatureValueCaps, 14);
  // Each of the 14 caps covers a single usage with a report count of 1, so there are as many data
  // indices as caps. A usage range would take one index per usage.
  EXPECT_EQ(caps.NumberFeatureDataIndices, 14);
}

TEST_F(WorkedExample, MaxDataListLength) {
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Feature, pp), 14u);
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Input, pp), 0u);
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Output, pp), 0u);
}

TEST_F(WorkedExample, EveryValueCap) {
  HIDP_VALUE_CAPS caps[14];
  USHORT length = 14;
  // Zero for page, collection and usage means no filter, so the call returns the type's whole
  // list.
  ASSERT_EQ(
      hidparser::GetSpecificValueCaps(HidP_Feature, 0, 0, 0, caps, &length, pp),
      HIDP_STATUS_SUCCESS);
  ASSERT_EQ(length, 14);
  for (int k = 0; k < 14; ++k) {
    SCOPED_TRACE(k);
    const HIDP_VALUE_CAPS &c = caps[k];
    EXPECT_EQ(c.UsagePage, 0xFF00);
    // The caps come back in the order of declaration, so the cap at position k belongs to report k
    // + 1.
    EXPECT_EQ(c.ReportID, k + 1);
    EXPECT_EQ(c.IsAlias, FALSE);
    EXPECT_EQ(c.BitField, 0x0002);
    EXPECT_EQ(c.LinkCollection, 0);
    EXPECT_EQ(c.LinkUsage, 0x0001);
    EXPECT_EQ(c.LinkUsagePage, 0xFF00);
    EXPECT_EQ(c.IsRange, FALSE);
    EXPECT_EQ(c.IsStringRange, FALSE);
    EXPECT_EQ(c.IsDesignatorRange, FALSE);
    EXPECT_EQ(c.IsAbsolute, TRUE);
    EXPECT_EQ(c.HasNull, FALSE);
    EXPECT_EQ(c.Reserved, 0);
    EXPECT_EQ(c.BitSize, 8);
    EXPECT_EQ(c.ReportCount, 1);
    for (USHORT reserved : c.Reserved2)
      EXPECT_EQ(reserved, 0);
    EXPECT_EQ(c.UnitsExp, 0u);
    EXPECT_EQ(c.Units, 0u);
    EXPECT_EQ(c.LogicalMin, 0);
    EXPECT_EQ(c.LogicalMax, 255);
    // The physical range stays 0 to 0; it does not take over the logical range of 0 to 255.
    EXPECT_EQ(c.PhysicalMin, 0);
    EXPECT_EQ(c.PhysicalMax, 0);
    EXPECT_EQ(c.NotRange.Usage, k + 1);
    // For a single usage the slot that would hold a range's maximum repeats the minimum. At k = 2
    // both usage slots hold 3 and both data index slots hold 2.
    EXPECT_EQ(c.NotRange.Reserved1, k + 1);
    EXPECT_EQ(c.NotRange.StringIndex, 0);
    EXPECT_EQ(c.NotRange.Reserved2, 0);
    EXPECT_EQ(c.NotRange.DesignatorIndex, 0);
    EXPECT_EQ(c.NotRange.Reserved3, 0);
    EXPECT_EQ(c.NotRange.DataIndex, k);
    EXPECT_EQ(c.NotRange.Reserved4, k);
  }
}

// The length goes in as the capacity in records and comes out as the number of matches. With room
// for 4 the call reports 14, the size a second call would need, and still fills the first 4.
TEST_F(WorkedExample, ValueCapQueries) {
  struct Case {
    const char *name;
    HIDP_REPORT_TYPE type;
    USAGE page, usage;
    USHORT capacity;
    NTSTATUS status;
    USHORT length;
  } cases[] = {
      {"usage 3", HidP_Feature, 0, 3, 14, HIDP_STATUS_SUCCESS, 1},
      {"page and usage", HidP_Feature, 0xFF00, 3, 14, HIDP_STATUS_SUCCESS, 1},
      {"other page", HidP_Feature, 0xFF01, 0, 14, HIDP_STATUS_USAGE_NOT_FOUND,
       0},
      {"capacity 4", HidP_Feature, 0, 0, 4, HIDP_STATUS_BUFFER_TOO_SMALL, 14},
      {"capacity 0", HidP_Feature, 0, 0, 0, HIDP_STATUS_BUFFER_TOO_SMALL, 14},
      {"input", HidP_Input, 0, 0, 14, HIDP_STATUS_USAGE_NOT_FOUND, 0},
      {"bad type", (HIDP_REPORT_TYPE)3, 0, 0, 14,
       HIDP_STATUS_INVALID_REPORT_TYPE, 0xdead},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HIDP_VALUE_CAPS caps[14];
    // The pattern marks slots the call has not written: their one-byte ReportID still reads 0xAB,
    // which no report of this collection uses.
    std::memset(caps, 0xAB, sizeof caps);
    // A bad type must leave the length alone, so that case passes in the same odd value it expects
    // back.
    USHORT length = c.type == 3 ? 0xdead : c.capacity;
    EXPECT_EQ(hidparser::GetSpecificValueCaps(c.type, c.page, 0, c.usage, caps,
                                              &length, pp),
              c.status);
    EXPECT_EQ(length, c.length);
    if (c.status == HIDP_STATUS_BUFFER_TOO_SMALL) {
      // With capacity 0 this loop does nothing and the check after it shows that even the first
      // slot is untouched.
      for (int k = 0; k < c.capacity; ++k)
        EXPECT_EQ(caps[k].ReportID, k + 1);       // filled up to the capacity
      EXPECT_EQ(caps[c.capacity].ReportID, 0xAB); // and no further
    }
    if (c.length == 1 && c.status == HIDP_STATUS_SUCCESS) {
      // Usage and report ID run in step in this descriptor, so the one cap found for usage 3 has
      // to come from report 3.
      EXPECT_EQ(caps[0].ReportID, 3);
    }
  }
}

TEST_F(WorkedExample, ReadSocketOne) {
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Feature, {0x03, 0x03}, &items, 14), HIDP_STATUS_SUCCESS);
  ASSERT_EQ(items.size(), 1u);
  // The first report byte is the ID and the second the value. Data indices count from 0 across the
  // reports, so report 3 holds index 2.
  EXPECT_EQ(items[0].DataIndex, 2);
  EXPECT_EQ(items[0].Reserved, 0);
  EXPECT_EQ(items[0].RawValue, 3u);

  EXPECT_EQ(Data(HidP_Feature, {0x03, 0xFF}, &items, 14), HIDP_STATUS_SUCCESS);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].RawValue, 0xFFu); // raw bits, not sign-extended
}

// The length goes in as room for items and comes out as the number of items: with no room it says
// 1 is needed, and the other failures set it to 0.
TEST_F(WorkedExample, GetDataVariations) {
  struct Case {
    const char *name;
    HIDP_REPORT_TYPE type;
    Bytes report;
    ULONG capacity;
    NTSTATUS status;
    ULONG length;
  } cases[] = {
      {"no room",
       HidP_Feature,
       {0x03, 0x03},
       0,
       HIDP_STATUS_BUFFER_TOO_SMALL,
       1},
      {"length 3",
       HidP_Feature,
       {0x03, 0x03, 0x00},
       14,
       HIDP_STATUS_INVALID_REPORT_LENGTH,
       0},
      {"length 1",
       HidP_Feature,
       {0x03},
       14,
       HIDP_STATUS_INVALID_REPORT_LENGTH,
       0},
      {"unknown ID 15",
       HidP_Feature,
       {0x0F, 0x03},
       14,
       HIDP_STATUS_INCOMPATIBLE_REPORT_ID,
       0},
      // Without an ID the buffer names no report of a collection that
      // numbers its reports.
      {"ID 0",
       HidP_Feature,
       {0x00, 0x07},
       14,
       HIDP_STATUS_INCOMPATIBLE_REPORT_ID,
       0},
      {"input",
       HidP_Input,
       {0x03, 0x03},
       14,
       HIDP_STATUS_REPORT_DOES_NOT_EXIST,
       0},
      {"bad type",
       (HIDP_REPORT_TYPE)3,
       {0x03, 0x03},
       14,
       HIDP_STATUS_INVALID_REPORT_TYPE,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HIDP_DATA items[14];
    // Filling with 0xCD makes an unwritten 16-bit DataIndex read 0xCDCD, far from the real indices
    // 0 to 13.
    std::memset(items, 0xCD, sizeof items);
    ULONG length = c.capacity;
    Bytes report = c.report;
    EXPECT_EQ(hidparser::GetData(c.type, items, &length, pp,
                                 reinterpret_cast<PCHAR>(report.data()),
                                 (ULONG)report.size()),
              c.status);
    EXPECT_EQ(length, c.length);
    if (c.capacity == 0) {
      EXPECT_EQ(items[0].DataIndex, 0xCDCD); // nothing written
    }
  }
}

// The buffer holds a valid report 3, so only the length of 0 passed with it can explain the
// refusal.
TEST_F(WorkedExample, ZeroLengthReport) {
  ULONG length = 14;
  HIDP_DATA items[14];
  char report[2] = {3, 3};
  EXPECT_EQ(hidparser::GetData(HidP_Feature, items, &length, pp, report, 0),
            HIDP_STATUS_INVALID_REPORT_LENGTH);
}

// Index 2 lives in report 3, so setting it to 1 must turn {0x03, 0x00} into {0x03, 0x01}. An ID
// byte of 0 is filled in with 3, but a different ID is refused. Index 14 is one past the last
// valid index, 13.
TEST_F(WorkedExample, SwitchSocketOneOn) {
  struct Case {
    const char *name;
    Bytes report;
    USHORT dataIndex;
    NTSTATUS status;
    ULONG length;
    Bytes after;
  } cases[] = {
      {"on", {0x03, 0x00}, 2, HIDP_STATUS_SUCCESS, 1, {0x03, 0x01}},
      {"fresh report takes the ID",
       {0x00, 0x00},
       2,
       HIDP_STATUS_SUCCESS,
       1,
       {0x03, 0x01}},
      {"index 14",
       {0x03, 0x00},
       14,
       HIDP_STATUS_DATA_INDEX_NOT_FOUND,
       0,
       {0x03, 0x00}},
      {"other report",
       {0x06, 0x00},
       2,
       HIDP_STATUS_INCOMPATIBLE_REPORT_ID,
       0,
       {0x06, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HIDP_DATA data = {};
    data.DataIndex = c.dataIndex;
    data.RawValue = 1;
    ULONG length = 1;
    // SetData writes into the buffer, so it works on a copy and the table's input stays as
    // declared.
    Bytes report = c.report;
    EXPECT_EQ(hidparser::SetData(HidP_Feature, &data, &length, pp,
                                 reinterpret_cast<PCHAR>(report.data()),
                                 (ULONG)report.size()),
              c.status);
    EXPECT_EQ(length, c.length);
    // Compares the whole buffer, so a refused call must have left both the ID and the value byte
    // unchanged.
    EXPECT_EQ(report, c.after);
  }
}

} // namespace
