// Which caps, data indices and report lengths Windows makes of a descriptor.
#include "platform/hid_parser/parser_inspection.h"
#include "tests/hid_parser/descriptor_fixtures.h"

#include <cstring>

namespace {

// A vendor application collection around `body`.
Bytes WrapInVendorCollection(const Bytes &body) {
  // 06 00 FF sets Usage Page 0xFF00, 09 01 sets Usage 1 and A1 01 opens an Application collection.
  // Opening it uses up that usage, so a body starts with no usages pending, but page 0xFF00 stays
  // in force until the body sets another.
  static const uint8_t head[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
  Bytes d(head, head + sizeof head);
  d.reserve(sizeof head + body.size() + 1);
  for (uint8_t byte : body)
    d.push_back(byte);
  // C0 is End Collection and closes the one opened by head, so a body has to close any collection
  // it opens itself.
  d.push_back(0xC0);
  return d;
}

TEST_F(ParserTest, BootKeyboard) {
  Parse(BootKeyboardDescriptor());
  HIDP_CAPS caps = Caps();
  EXPECT_EQ(caps.UsagePage, 0x01);
  EXPECT_EQ(caps.Usage, 0x06);
  // Byte 0 is the report ID slot even without numbered reports: 1 + 8 bytes of input here, and 1 +
  // 1 for the output report, where five LED bits round up to a byte.
  EXPECT_EQ(caps.InputReportByteLength, 9);
  EXPECT_EQ(caps.OutputReportByteLength, 2);
  EXPECT_EQ(caps.FeatureReportByteLength, 0);
  EXPECT_EQ(caps.NumberInputButtonCaps, 2);
  EXPECT_EQ(caps.NumberInputValueCaps, 0);
  // Indices count usages, not fields: 0xE0 to 0xE7 gives 8, and the key array's range 0x00 to 0x65
  // gives 102, although the array has six fields.
  EXPECT_EQ(caps.NumberInputDataIndices, 8 + 102);
  EXPECT_EQ(caps.NumberOutputButtonCaps, 1);
  EXPECT_EQ(caps.NumberOutputDataIndices, 5);
  // The list bound counts what one report can carry at once: 8 modifier bits plus one key for each
  // of the 6 array fields, far below the 110 data indices.
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Input, pp), 8u + 6u);
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Output, pp), 5u);

  std::vector<HIDP_BUTTON_CAPS> input = ButtonCaps(HidP_Input);
  // An ASSERT rather than an EXPECT, because the lines below index both elements and a shorter
  // vector would be read past its end.
  ASSERT_EQ(input.size(), 2u);
  EXPECT_TRUE(input[0].IsRange);
  EXPECT_EQ(input[0].UsagePage, 0x07);
  EXPECT_EQ(input[0].Range.UsageMin, 0xE0);
  EXPECT_EQ(input[0].Range.UsageMax, 0xE7);
  EXPECT_EQ(input[0].Range.DataIndexMin, 0);
  EXPECT_EQ(input[0].Range.DataIndexMax, 7);
  EXPECT_EQ(input[0].BitField, 0x02);
  EXPECT_TRUE(input[1].IsRange);
  EXPECT_EQ(input[1].Range.UsageMin, 0x00);
  EXPECT_EQ(input[1].Range.UsageMax, 0x65);
  EXPECT_EQ(input[1].Range.DataIndexMin, 8);
  EXPECT_EQ(input[1].Range.DataIndexMax, 8 + 0x65);
  EXPECT_EQ(input[1].BitField, 0x00);
  USHORT keys = 0;
  // Version 2 of the struct puts ReportCount where Reserved begins, so the first two bytes are
  // copied out. memcpy works whatever the element type of Reserved and breaks no aliasing rule.
  std::memcpy(&keys, input[1].Reserved, sizeof keys);
  EXPECT_EQ(keys, 6); // ReportCount of API version 2

  std::vector<HIDP_BUTTON_CAPS> leds = ButtonCaps(HidP_Output);
  ASSERT_EQ(leds.size(), 1u);
  EXPECT_EQ(leds[0].UsagePage, 0x08);
  EXPECT_EQ(leds[0].Range.UsageMin, 1);
  EXPECT_EQ(leds[0].Range.UsageMax, 5);
  // Output indices start again at 0, since each report type numbers its own; the same index under
  // HidP_Input would mean a modifier key.
  EXPECT_EQ(leds[0].Range.DataIndexMin, 0);
  EXPECT_EQ(leds[0].Range.DataIndexMax, 4);
}

TEST_F(ParserTest, MouseListsWheelYX) {
  Parse(MouseDescriptor());
  HIDP_CAPS caps = Caps();
  EXPECT_EQ(caps.InputReportByteLength, 5);
  EXPECT_EQ(caps.NumberLinkCollectionNodes, 2);
  EXPECT_EQ(caps.NumberInputButtonCaps, 1);
  EXPECT_EQ(caps.NumberInputValueCaps, 3);
  // The buttons take indices 0 to 2 and the three values 3 to 5, so the 6 indices come from four
  // caps.
  EXPECT_EQ(caps.NumberInputDataIndices, 6);

  std::vector<HIDP_VALUE_CAPS> values = ValueCaps(HidP_Input);
  ASSERT_EQ(values.size(), 3u);
  // Wheel, Y, X. The list is ordered last usage first and the data indices rise along it, so the
  // wheel gets 3, Y gets 4 and X gets 5.
  const USAGE usages[3] = {0x38, 0x31, 0x30};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(values[i].NotRange.Usage, usages[i]);
    EXPECT_EQ(values[i].NotRange.DataIndex, 3 + i);
    // Node 0 is the application collection and node 1 the collection nested in it. The link usage
    // checked below is that of node 1, the Pointer, not the Mouse usage of the root.
    EXPECT_EQ(values[i].LinkCollection, 1);
    EXPECT_EQ(values[i].LinkUsage, 0x01);
    EXPECT_EQ(values[i].LinkUsagePage, 0x01);
    EXPECT_EQ(values[i].LogicalMin, -127);
    EXPECT_EQ(values[i].LogicalMax, 127);
    EXPECT_FALSE(values[i].IsAbsolute);
    // 0x06 has bit 1 (variable) and bit 2 (relative) set and bit 0 (constant) clear. Bit 2 is also
    // why IsAbsolute is false.
    EXPECT_EQ(values[i].BitField, 0x06);
    EXPECT_EQ(values[i].ReportCount, 1);
  }
}

TEST_F(ParserTest, UnnumberedReportsKeepTheIdSlot) {
  Parse(UnnumberedDescriptor());
  HIDP_CAPS caps = Caps();
  EXPECT_EQ(caps.InputReportByteLength, 2);
  // The ID slot plus the two bytes of one 16-bit value. The transfer length below counts the slot
  // too, so both answers are 3.
  EXPECT_EQ(caps.FeatureReportByteLength, 3);
  EXPECT_FALSE(hidparser::UsesReportIds(pp));
  EXPECT_EQ(hidparser::GetReportTransferLength(pp, HidP_Feature, 0), 3u);
  // An ID that the descriptor doesn't declare yields length 0, not an error code, so a caller has
  // to test for 0.
  EXPECT_EQ(hidparser::GetReportTransferLength(pp, HidP_Feature, 1), 0u);
  std::vector<HIDP_VALUE_CAPS> feature = ValueCaps(HidP_Feature);
  ASSERT_EQ(feature.size(), 1u);
  EXPECT_EQ(feature[0].ReportID, 0);
  EXPECT_EQ(feature[0].BitSize, 16);
  EXPECT_EQ(feature[0].LogicalMax, 65535);
  EXPECT_EQ(feature[0].NotRange.DataIndex, 0); // indices count per type
}

// What one main item makes, counted per report type.
TEST(ItemRules, CapsIndicesAndLengths) {
  // In the bodies, 75 is Report Size, 95 Report Count and B1 a Feature item whose data byte has
  // bit 0 for constant and bit 1 for variable. featureLength is the ID slot plus the bits rounded
  // up to bytes. In the last case 4 + 4 + 1 = 9 bits take 2 bytes, giving 3. In the Push and Pop
  // case a size left at 16 would give 3 instead of 2.
  struct Case {
    const char *name;
    Bytes body;
    USHORT buttonCaps, valueCaps, dataIndices, featureLength;
  } cases[] = {
      {"padding without usage is bits only",
       {0x75, 0x08, 0x95, 0x01, 0xB1, 0x03},
       0,
       0,
       0,
       2},
      {"usage 0 on a constant field is padding",
       {0x09, 0x00, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x03},
       0,
       0,
       0,
       2},
      {"constant variable field with a usage is a cap",
       {0x09, 0x05, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x03},
       0,
       1,
       1,
       2},
      {"constant array with a usage is padding",
       {0x09, 0x05, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x01},
       0,
       0,
       0,
       3},
      {"data field with usage 0 is a cap",
       {0x09, 0x00, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02},
       0,
       1,
       1,
       2},
      {"report count 0 makes the report but no cap",
       {0x09, 0x05, 0x75, 0x08, 0x95, 0x00, 0xB1, 0x02},
       0,
       0,
       0,
       1},
      {"one-bit variable field is a button",
       {0x09, 0x05, 0x75, 0x01, 0x95, 0x01, 0x25, 0x05, 0xB1, 0x02},
       1,
       0,
       1,
       2},
      {"two-bit variable field is a value whatever its range",
       {0x09, 0x05, 0x75, 0x02, 0x95, 0x01, 0x25, 0x01, 0xB1, 0x02},
       0,
       1,
       1,
       2},
      {"report size 0 variable field is a value",
       {0x09, 0x05, 0x75, 0x00, 0x95, 0x01, 0xB1, 0x02},
       0,
       1,
       1,
       1},
      {"several usages make one cap each",
       {0x09, 0x05, 0x09, 0x06, 0x09, 0x07, 0x75, 0x08, 0x95, 0x03, 0xB1, 0x02},
       0,
       3,
       3,
       4},
      {"usages beyond the fields are dropped",
       {0x09, 0x05, 0x09, 0x06, 0x09, 0x07, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x02},
       0,
       2,
       2,
       3},
      {"one usage over four fields is one value array",
       {0x09, 0x05, 0x75, 0x08, 0x95, 0x04, 0xB1, 0x02},
       0,
       1,
       1,
       5},
      {"one usage over eight bits is one button index",
       {0x09, 0x05, 0x75, 0x01, 0x95, 0x08, 0xB1, 0x02},
       1,
       0,
       1,
       2},
      {"a usage range counts one index per usage",
       {0x19, 0x01, 0x29, 0x03, 0x75, 0x08, 0x95, 0x03, 0xB1, 0x02},
       0,
       1,
       3,
       4},
      {"array with three usages is three caps",
       {0x09, 0x05, 0x09, 0x06, 0x09, 0x07, 0x15, 0x01, 0x25, 0x03, 0x75, 0x02,
        0x95, 0x01, 0xB1, 0x00},
       3,
       0,
       3,
       2},
      {"a long item in between is skipped",
       {0x09, 0x05, 0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x01, 0xB1,
        0x02},
       0,
       1,
       1,
       2},
      {"Push and Pop restore the report size",
       {0x75, 0x08, 0xA4, 0x75, 0x10, 0xB4, 0x09, 0x05, 0x95, 0x01, 0xB1, 0x02},
       0,
       1,
       1,
       2},
      {"bits of one report add up across items",
       {0x09, 0x05, 0x75, 0x04, 0x95, 0x01, 0xB1, 0x02, 0x09, 0x06, 0xB1, 0x02,
        0x09, 0x07, 0x75, 0x01, 0xB1, 0x02},
       1,
       2,
       3,
       3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = WrapInVendorCollection(c.body);
    PHIDP_PREPARSED_DATA pp = nullptr;
    // A failed parse ends the whole test here, so the remaining cases don't run. The checks after
    // it are EXPECTs, so a mismatch still reaches the free at the end of the loop body.
    ASSERT_EQ(hidparser::ParseReportDescriptor(d.data(), d.size(), 0, &pp),
              (DWORD)ERROR_SUCCESS);
    // Zeroed so that a failing GetCaps leaves defined values for the comparisons below.
    HIDP_CAPS caps = {};
    EXPECT_EQ(hidparser::GetCaps(pp, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.NumberFeatureButtonCaps, c.buttonCaps);
    EXPECT_EQ(caps.NumberFeatureValueCaps, c.valueCaps);
    EXPECT_EQ(caps.NumberFeatureDataIndices, c.dataIndices);
    EXPECT_EQ(caps.FeatureReportByteLength, c.featureLength);
    hidparser::FreeParsedDescriptor(pp);
  }
}

TEST_F(ParserTest, SeveralUsagesListedLastFirst) {
  // Usage X, Usage Y, two 8-bit fields: X owns byte 1, Y byte 2.
  Parse(WrapInVendorCollection({0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x75, 0x08,
                                0x95, 0x02, 0xB1, 0x02}));
  std::vector<HIDP_VALUE_CAPS> caps = ValueCaps(HidP_Feature);
  ASSERT_EQ(caps.size(), 2u);
  // The data index follows the listing and not the place in the report: Y is declared second and
  // lies in byte 2, yet it is listed first and gets index 0.
  EXPECT_EQ(caps[0].NotRange.Usage, 0x31);
  EXPECT_EQ(caps[0].NotRange.DataIndex, 0);
  EXPECT_EQ(caps[1].NotRange.Usage, 0x30);
  EXPECT_EQ(caps[1].NotRange.DataIndex, 1);
  std::vector<HIDP_DATA> items;
  // The leading 0x00 is the ID slot. The items come back in data index order, so the byte furthest
  // into the report, 0x22, arrives first.
  EXPECT_EQ(Data(HidP_Feature, {0x00, 0x11, 0x22}, &items),
            HIDP_STATUS_SUCCESS);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].DataIndex, 0);
  EXPECT_EQ(items[0].RawValue, 0x22u); // Y
  EXPECT_EQ(items[1].DataIndex, 1);
  EXPECT_EQ(items[1].RawValue, 0x11u); // X
}

TEST_F(ParserTest, LastUsageTakesTheRemainingFields) {
  // Usage 5, Usage 6 over four fields: 5 has one, 6 a value array of three.
  Parse(WrapInVendorCollection(
      {0x09, 0x05, 0x09, 0x06, 0x75, 0x08, 0x95, 0x04, 0xB1, 0x02}));
  std::vector<HIDP_VALUE_CAPS> caps = ValueCaps(HidP_Feature);
  ASSERT_EQ(caps.size(), 2u);
  // Usage 6 is listed first and so holds index 0, which is why the one item read back below has
  // index 1, for usage 5.
  EXPECT_EQ(caps[0].NotRange.Usage, 6);
  EXPECT_EQ(caps[0].ReportCount, 3);
  EXPECT_EQ(caps[1].NotRange.Usage, 5);
  EXPECT_EQ(caps[1].ReportCount, 1);
  // The bound counts the value array although GetData leaves it out, so a list of this length can
  // come back partly filled.
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Feature, pp), 2u);
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Feature, {0x00, 0x11, 0x22, 0x33, 0x44}, &items),
            HIDP_STATUS_SUCCESS);
  ASSERT_EQ(items.size(), 1u); // the value array is left out
  EXPECT_EQ(items[0].DataIndex, 1);
  EXPECT_EQ(items[0].RawValue, 0x11u);
}

// Three usages with logical range 1 to 3 share two 8-bit array fields. The caps are listed last
// first, as for variable fields, but here the indices follow the declaration: usage 7 comes first
// with index 2, and usage 5 last with index 0.
TEST_F(ParserTest, ArrayCapsListedLastFirstIndexedInOrder) {
  Parse(
      WrapInVendorCollection({0x09, 0x05, 0x09, 0x06, 0x09, 0x07, 0x15, 0x01,
                              0x25, 0x03, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x00}));
  std::vector<HIDP_BUTTON_CAPS> caps = ButtonCaps(HidP_Feature);
  ASSERT_EQ(caps.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(caps[i].NotRange.Usage, 7 - i);
    EXPECT_EQ(caps[i].NotRange.DataIndex, 2 - i);
  }
  // The 6 matches two fields counted for each of three caps. It is an upper bound: two array
  // fields can name at most two usages in one report.
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Feature, pp), 6u);
}

// Extents are sign-extended from the size of their item, so FF in one byte is -1 while FF 00 in
// two bytes is 255. A maximum below the minimum, as in the first case, is kept as declared. The
// unit exponent is read as a whole signed byte: FD gives -3, held as 0xFFFFFFFD in an unsigned
// field, and 0D gives 13. Units are not sign-extended, or 0xF001 would become 0xFFFFF001.
TEST(ItemRules, ExtentsAndUnits) {
  struct Case {
    const char *name;
    Bytes globals;
    LONG logicalMin, logicalMax, physicalMin, physicalMax;
    ULONG units, unitsExp;
  } cases[] = {
      {"25 FF is -1", {0x15, 0x00, 0x25, 0xFF}, 0, -1, 0, 0, 0, 0},
      {"26 FF 00 is 255", {0x15, 0x00, 0x26, 0xFF, 0x00}, 0, 255, 0, 0, 0, 0},
      {"15 80 is -128", {0x15, 0x80, 0x25, 0x7F}, -128, 127, 0, 0, 0, 0},
      {"four-byte extents",
       {0x17, 0x00, 0x00, 0x00, 0x80, 0x27, 0xFF, 0xFF, 0xFF, 0x7F},
       INT32_MIN,
       INT32_MAX,
       0,
       0,
       0,
       0},
      {"physical extents signed too",
       {0x35, 0xF6, 0x45, 0x0A},
       0,
       0,
       -10,
       10,
       0,
       0},
      {"unit exponent FD is -3", {0x55, 0xFD}, 0, 0, 0, 0, 0, 0xFFFFFFFDu},
      {"unit exponent 0D is 13", {0x55, 0x0D}, 0, 0, 0, 0, 0, 13},
      {"unit kept as declared", {0x66, 0x01, 0xF0}, 0, 0, 0, 0, 0xF001u, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = c.globals;
    // The field sets no extents or units of its own, so the cap shows what the case declared
    // before it, and 0 where the case declared nothing.
    Bytes item = {0x09, 0x05, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02};
    body.insert(body.end(), item.begin(), item.end());
    Bytes d = WrapInVendorCollection(body);
    PHIDP_PREPARSED_DATA pp = nullptr;
    ASSERT_EQ(hidparser::ParseReportDescriptor(d.data(), d.size(), 0, &pp),
              (DWORD)ERROR_SUCCESS);
    HIDP_VALUE_CAPS caps = {};
    // Passed in as the room in caps, which is one element; the single usage in the item makes
    // exactly one value cap.
    USHORT length = 1;
    EXPECT_EQ(hidparser::GetValueCaps(HidP_Feature, &caps, &length, pp),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.LogicalMin, c.logicalMin);
    EXPECT_EQ(caps.LogicalMax, c.logicalMax);
    EXPECT_EQ(caps.PhysicalMin, c.physicalMin);
    EXPECT_EQ(caps.PhysicalMax, c.physicalMax);
    EXPECT_EQ(caps.Units, c.units);
    EXPECT_EQ(caps.UnitsExp, c.unitsExp);
    hidparser::FreeParsedDescriptor(pp);
  }
}

TEST_F(ParserTest, ValueRangeIsOneCap) {
  Parse(WrapInVendorCollection({0x05, 0x01, 0x19, 0x30, 0x29, 0x32, 0x75, 0x08,
                                0x95, 0x03, 0xB1, 0x02}));
  std::vector<HIDP_VALUE_CAPS> caps = ValueCaps(HidP_Feature);
  // 19 and 29 declare a usage minimum and maximum, which stay together in one cap. The same three
  // usages declared one by one would make three caps.
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_TRUE(caps[0].IsRange);
  EXPECT_EQ(caps[0].Range.UsageMin, 0x30);
  EXPECT_EQ(caps[0].Range.UsageMax, 0x32);
  EXPECT_EQ(caps[0].Range.DataIndexMin, 0);
  EXPECT_EQ(caps[0].Range.DataIndexMax, 2);
  // ReportCount is the number of fields for each usage, not for the range: three fields over
  // usages 0x30 to 0x32 leave one each. Each usage still has its own index, so the list bound is
  // 3.
  EXPECT_EQ(caps[0].ReportCount, 1);
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Feature, pp), 3u);
}

TEST_F(ParserTest, ExtendedUsagesCarryTheirPage) {
  Parse(WrapInVendorCollection(
      {0x0B, 0x30, 0x00, 0x01, 0x00, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02}));
  std::vector<HIDP_VALUE_CAPS> caps = ValueCaps(HidP_Feature);
  ASSERT_EQ(caps.size(), 1u);
  // 0B carries four bytes, 0x00010030 in little-endian order. The high half is the page and the
  // low half the usage, so page 1 wins over the 0xFF00 set by the wrapper.
  EXPECT_EQ(caps[0].UsagePage, 0x0001);
  EXPECT_EQ(caps[0].NotRange.Usage, 0x30);
}

// A Usage Page declared after short usages re-pages them (Windows reads
// the last page before the main item), back to the first usage already on
// that page; extended usages keep their own.
TEST(ItemRules, UsagePagesSettleAtTheMainItem) {
  // The walk goes back from the newest usage and stops at one already on the last page. With 0x30
  // on page 1 and then 1 on page 9, the last page is 9, the walk stops at once and the pages stay
  // {9, 1}. If page 1 is declared again at the end, usage 1 moves to page 1 and the walk stops at
  // 0x30, giving {1, 1}.
  struct Case {
    const char *name;
    Bytes usages;
    std::vector<USAGE> pages; // of the caps as listed: last usage first
  } cases[] = {
      {"page after the usage", {0x05, 0x01, 0x09, 0x30, 0x05, 0x09}, {9}},
      {"page after two usages",
       {0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x05, 0x09},
       {9, 9}},
      {"page between usages",
       {0x05, 0x01, 0x09, 0x30, 0x05, 0x09, 0x09, 0x01},
       {9, 1}},
      {"back to the first usage already on the last page",
       {0x05, 0x01, 0x09, 0x30, 0x05, 0x09, 0x09, 0x01, 0x05, 0x01},
       {1, 1}},
      {"extended usage keeps its page",
       {0x0B, 0x30, 0x00, 0x01, 0x00, 0x05, 0x09},
       {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = c.usages;
    // One field per expected page, so each usage gets a field and a cap of its own. With fewer
    // fields the surplus usages would be dropped.
    Bytes item = {0x75, 0x08, 0x95, (uint8_t)c.pages.size(), 0xB1, 0x02};
    body.insert(body.end(), item.begin(), item.end());
    Bytes d = WrapInVendorCollection(body);
    PHIDP_PREPARSED_DATA pp = nullptr;
    ASSERT_EQ(hidparser::ParseReportDescriptor(d.data(), d.size(), 0, &pp),
              (DWORD)ERROR_SUCCESS);
    // Room for two caps, the most that a case here declares. A case with three usages needs a
    // larger array and a larger length below.
    HIDP_VALUE_CAPS caps[2];
    USHORT length = 2;
    EXPECT_EQ(hidparser::GetValueCaps(HidP_Feature, caps, &length, pp),
              HIDP_STATUS_SUCCESS);
    ASSERT_EQ(length, c.pages.size());
    for (size_t i = 0; i < c.pages.size(); ++i)
      EXPECT_EQ(caps[i].UsagePage, c.pages[i]) << i;
    hidparser::FreeParsedDescriptor(pp);
  }
}

TEST_F(ParserTest, StringAndDesignatorIndices) {
  Parse(WrapInVendorCollection({0x09, 0x05, 0x79, 0x04, 0x49, 0x02, 0x59, 0x03,
                                0x75, 0x08, 0x95, 0x01, 0xB1, 0x02}));
  std::vector<HIDP_VALUE_CAPS> caps = ValueCaps(HidP_Feature);
  ASSERT_EQ(caps.size(), 1u);
  // 79 gives one string index while 49 and 59 give a designator minimum and maximum, so a single
  // cap can be plain for strings and a range for designators. Each flag tells which member of the
  // union to read.
  EXPECT_FALSE(caps[0].IsStringRange);
  EXPECT_EQ(caps[0].NotRange.StringIndex, 4);
  EXPECT_TRUE(caps[0].IsDesignatorRange);
  EXPECT_EQ(caps[0].Range.DesignatorMin, 2);
  EXPECT_EQ(caps[0].Range.DesignatorMax, 3);
}

TEST_F(ParserTest, LinkCollectionNodes) {
  // Application { Physical(usage 1) { value }, Logical(no usage) { button } }
  Parse({0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,             //
         0x09, 0x01, 0xA1, 0x00,                         //
         0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, //
         0xC0,                                           //
         0xA1, 0x02,                                     //
         0x05, 0x09, 0x09, 0x01, 0x75, 0x01, 0x81, 0x02, //
         0x75, 0x07, 0x81, 0x03,                         //
         0xC0,                                           //
         0xC0});
  HIDP_LINK_COLLECTION_NODE nodes[3];
  // One less than the three nodes, to provoke the failure. The call then writes the needed count
  // into length, and the second call passes that 3 back as its capacity, so the order of the two
  // calls matters.
  ULONG length = 2;
  EXPECT_EQ(hidparser::GetLinkCollectionNodes(nodes, &length, pp),
            HIDP_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3u);
  ASSERT_EQ(hidparser::GetLinkCollectionNodes(nodes, &length, pp),
            HIDP_STATUS_SUCCESS);
  // Children are chained last first: the root's firstChild is 2, node 2's sibling is 1 and node
  // 1's sibling 0 ends the chain. 0 can mean none because the root is nobody's child or sibling.
  // Types 0, 1 and 2 are physical, application and logical.
  struct Expected {
    USAGE usage, page;
    USHORT parent, children, sibling, firstChild;
    ULONG type;
  } expected[3] = {
      {0x04, 0x01, 0, 2, 0, 2, 1},
      {0x01, 0x01, 0, 0, 0, 0, 0},
      {0x00, 0x01, 0, 0, 1, 0, 2}, // no usage: the page in force
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nodes[i].LinkUsage, expected[i].usage);
    EXPECT_EQ(nodes[i].LinkUsagePage, expected[i].page);
    EXPECT_EQ(nodes[i].Parent, expected[i].parent);
    EXPECT_EQ(nodes[i].NumberOfChildren, expected[i].children);
    EXPECT_EQ(nodes[i].NextSibling, expected[i].sibling);
    EXPECT_EQ(nodes[i].FirstChild, expected[i].firstChild);
    EXPECT_EQ(nodes[i].CollectionType, expected[i].type);
  }
  std::vector<HIDP_BUTTON_CAPS> buttons = ButtonCaps(HidP_Input);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].LinkCollection, 2);
  EXPECT_EQ(buttons[0].LinkUsage, 0);
  // The link page was fixed when the collection opened, while page 1 was in force. The change to
  // page 9 inside it affects the button's own page and not the link page.
  EXPECT_EQ(buttons[0].LinkUsagePage, 0x01);
  EXPECT_EQ(buttons[0].UsagePage, 0x09);
}

TEST_F(ParserTest, SpecificCapsFilters) {
  Parse(MouseDescriptor());
  // A 0 in page, link or usage matches anything. Since link 0 is thus taken, the root node needs
  // the separate value HIDP_LINK_COLLECTION_ROOT, and it finds nothing here because the mouse's
  // fields lie in node 1.
  struct Case {
    const char *name;
    bool buttons;
    USAGE page;
    USHORT link;
    USAGE usage;
    NTSTATUS status;
    USHORT length;
  } cases[] = {
      {"values on page 1", false, 0x01, 0, 0, HIDP_STATUS_SUCCESS, 3},
      {"Y only", false, 0, 0, 0x31, HIDP_STATUS_SUCCESS, 1},
      {"values in node 1", false, 0, 1, 0, HIDP_STATUS_SUCCESS, 3},
      {"nothing in the root", false, 0, HIDP_LINK_COLLECTION_ROOT, 0,
       HIDP_STATUS_USAGE_NOT_FOUND, 0},
      {"no node 2", false, 0, 2, 0, HIDP_STATUS_USAGE_NOT_FOUND, 0},
      {"button 2 is inside the range", true, 0x09, 0, 2, HIDP_STATUS_SUCCESS,
       1},
      {"button 4 is not", true, 0x09, 0, 4, HIDP_STATUS_USAGE_NOT_FOUND, 0},
      {"buttons are not on page 1", true, 0x01, 0, 0,
       HIDP_STATUS_USAGE_NOT_FOUND, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HIDP_VALUE_CAPS values[4];
    HIDP_BUTTON_CAPS buttons[4];
    // Set again for each case because the call overwrites it with the number of matches, 0 when
    // nothing is found. Four is more than the three value caps of the mouse, so the buffer is
    // never the limit.
    USHORT length = 4;
    NTSTATUS status =
        c.buttons
            ? hidparser::GetSpecificButtonCaps(HidP_Input, c.page, c.link,
                                               c.usage, buttons, &length, pp)
            : hidparser::GetSpecificValueCaps(HidP_Input, c.page, c.link,
                                              c.usage, values, &length, pp);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(length, c.length);
  }
}

TEST(TopLevelCollections, EachParsesOnItsOwn) {
  // The second collection never states a Report Count: the 95 01 of the first is global and
  // carries over. Parsing collection 1 alone therefore still has to follow the global items before
  // it, or the lengths checked below would be wrong.
  Bytes d = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,                   //
             0x85, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, //
             0x02, 0xC0,                                           //
             0x06, 0x00, 0xFF, 0x09, 0x07, 0xA1, 0x01,             //
             0x85, 0x02, 0x09, 0x01, 0x75, 0x10, 0xB1, 0x02,       //
             0x85, 0x03, 0x09, 0x02, 0x75, 0x08, 0xB1, 0x02, 0xC0};
  EXPECT_EQ(hidparser::CountTopLevelCollections(d.data(), d.size()), 2u);

  PHIDP_PREPARSED_DATA first = nullptr, second = nullptr, third = nullptr;
  ASSERT_EQ(hidparser::ParseReportDescriptor(d.data(), d.size(), 0, &first),
            (DWORD)ERROR_SUCCESS);
  ASSERT_EQ(hidparser::ParseReportDescriptor(d.data(), d.size(), 1, &second),
            (DWORD)ERROR_SUCCESS);
  // Indices start at 0, so 2 is one past the last collection. The failed call leaves the output
  // pointer null.
  EXPECT_EQ(hidparser::ParseReportDescriptor(d.data(), d.size(), 2, &third),
            (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(third, nullptr);

  HIDP_CAPS caps = {};
  hidparser::GetCaps(first, &caps);
  EXPECT_EQ(caps.Usage, 0x02);
  EXPECT_EQ(caps.UsagePage, 0x01);
  EXPECT_EQ(caps.InputReportByteLength, 2);
  EXPECT_EQ(caps.FeatureReportByteLength, 0);
  EXPECT_EQ(caps.NumberLinkCollectionNodes, 1);

  hidparser::GetCaps(second, &caps);
  EXPECT_EQ(caps.Usage, 0x07);
  EXPECT_EQ(caps.UsagePage, 0xFF00);
  EXPECT_EQ(caps.InputReportByteLength, 0);
  // The length is that of the longest report and not a sum: report 2 takes 1 + 2 bytes and report
  // 3 takes 1 + 1. GetReportTransferLength below gives the length for a single ID.
  EXPECT_EQ(caps.FeatureReportByteLength, 3); // report 2: ID + 16 bits
  EXPECT_EQ(caps.NumberFeatureValueCaps, 2);
  EXPECT_EQ(hidparser::GetReportTransferLength(second, HidP_Feature, 3), 2u);
  // Input report 1 belongs to the first collection, so this preparsed data doesn't know it and
  // answers 0.
  EXPECT_EQ(hidparser::GetReportTransferLength(second, HidP_Input, 1), 0u);

  // Each parse returned its own block, and each has to be freed by itself.
  EXPECT_TRUE(hidparser::FreeParsedDescriptor(first));
  EXPECT_TRUE(hidparser::FreeParsedDescriptor(second));
}

TEST(PreparsedData, ForeignPointersAreRefused) {
  // Readable memory of the right alignment that the parser did not make, so the refusal has to
  // come from what the block holds and not from a null test.
  alignas(8) unsigned char zeroed[256] = {};
  PHIDP_PREPARSED_DATA foreign = reinterpret_cast<PHIDP_PREPARSED_DATA>(zeroed);
  for (PHIDP_PREPARSED_DATA pp : {PHIDP_PREPARSED_DATA(nullptr), foreign}) {
    SCOPED_TRACE(pp ? "zeroed block" : "null");
    HIDP_CAPS caps;
    HIDP_VALUE_CAPS values[1];
    HIDP_BUTTON_CAPS buttons[1];
    HIDP_LINK_COLLECTION_NODE nodes[1];
    HIDP_DATA data[1] = {};
    USHORT length = 1;
    ULONG count = 1;
    char report[2] = {0, 0};
    const NTSTATUS invalid = HIDP_STATUS_INVALID_PREPARSED_DATA;
    EXPECT_EQ(hidparser::GetCaps(pp, &caps), invalid);
    EXPECT_EQ(hidparser::GetValueCaps(HidP_Input, values, &length, pp),
              invalid);
    EXPECT_EQ(hidparser::GetSpecificValueCaps(HidP_Input, 0, 0, 0, values,
                                              &length, pp),
              invalid);
    EXPECT_EQ(hidparser::GetButtonCaps(HidP_Input, buttons, &length, pp),
              invalid);
    EXPECT_EQ(hidparser::GetSpecificButtonCaps(HidP_Input, 0, 0, 0, buttons,
                                               &length, pp),
              invalid);
    EXPECT_EQ(hidparser::GetLinkCollectionNodes(nodes, &count, pp), invalid);
    // Functions without a status report refusal through their ordinary result: 0 for lengths,
    // false for yes-or-no answers.
    EXPECT_EQ(hidparser::MaxDataListLength(HidP_Feature, pp), 0u);
    EXPECT_EQ(hidparser::GetData(HidP_Feature, data, &count, pp, report, 2),
              invalid);
    // The earlier calls take count by pointer and may have changed it. Starting again from 1 lets
    // the check below show that a refused SetData leaves it alone.
    count = 1;
    EXPECT_EQ(hidparser::SetData(HidP_Feature, data, &count, pp, report, 2),
              invalid);
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(hidparser::IsParsedDescriptor(pp));
    // The zeroed block is on the stack, so this also checks that the free declines a pointer it
    // does not own instead of passing it to the heap.
    EXPECT_FALSE(hidparser::FreeParsedDescriptor(pp));
    EXPECT_FALSE(hidparser::UsesReportIds(pp));
    EXPECT_EQ(hidparser::GetReportTransferLength(pp, HidP_Feature, 0), 0u);
  }
}

} // namespace
