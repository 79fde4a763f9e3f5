// HidP_GetData and HidP_SetData: where data items come from and go to.
#include "tests/hid_parser/descriptor_fixtures.h"

namespace {

// The two parts of a data item that differ between expectations. ExpectItems checks the reserved
// part against 0 itself.
struct Item {
  USHORT dataIndex;
  ULONG rawValue;
};

// RawValue shares its storage with On, so passing TRUE or FALSE here also describes a button.
HIDP_DATA MakeData(USHORT dataIndex, ULONG rawValue) {
  HIDP_DATA data = {};
  data.DataIndex = dataIndex;
  data.RawValue = rawValue;
  return data;
}

void ExpectItems(const std::vector<HIDP_DATA> &items,
                 const std::vector<Item> &expected) {
  // Must be fatal, because the loop indexes both lists by the same i.
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].DataIndex, expected[i].dataIndex);
    EXPECT_EQ(items[i].Reserved, 0);
    EXPECT_EQ(items[i].RawValue, expected[i].rawValue);
  }
}

class DataTest : public ParserTest {
protected:
  // SetData of `items` into `report`; returns the status, leaves the count
  // in *length.
  NTSTATUS Store(HIDP_REPORT_TYPE type, std::vector<HIDP_DATA> items,
                 Bytes *report, ULONG *length) {
    *length = (ULONG)items.size();
    return hidparser::SetData(type, items.data(), length, pp,
                              reinterpret_cast<PCHAR>(report->data()),
                              (ULONG)report->size());
  }

  NTSTATUS StoreOne(HIDP_REPORT_TYPE type, HIDP_DATA item, Bytes *report) {
    ULONG length = 0;
    return Store(type, {item}, report, &length);
  }
};

TEST_F(DataTest, KeyboardModifiersAndKeys) {
  // The report has nine bytes: the ID slot, the modifiers, the reserved byte and six key slots.
  // Modifiers take data indices 0 to 7, so a key in the array has index 8 plus its usage.
  Parse(BootKeyboardDescriptor());
  std::vector<HIDP_DATA> items;
  // Left Shift, then keys A (4) and B (5) in the first two slots.
  EXPECT_EQ(
      Data(HidP_Input, {0x00, 0x02, 0x00, 0x04, 0x05, 0, 0, 0, 0}, &items),
      HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{1, 1}, {8 + 4, 1}, {8 + 5, 1}});
  EXPECT_EQ(items[0].On, TRUE);

  // Empty slots and values past the logical range name nothing.
  EXPECT_EQ(
      Data(HidP_Input, {0x00, 0x00, 0xFF, 0x00, 0x66, 0, 0, 0, 0}, &items),
      HIDP_STATUS_SUCCESS);
  // The reserved byte holds 0xFF here and yields no item either, since it is a constant without a
  // usage.
  EXPECT_TRUE(items.empty());
}

TEST_F(DataTest, KeyboardKeySlots) {
  Parse(BootKeyboardDescriptor());
  Bytes report(9, 0);
  EXPECT_EQ(StoreOne(HidP_Input, MakeData(8 + 4, TRUE), &report),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(StoreOne(HidP_Input, MakeData(8 + 5, TRUE), &report),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(StoreOne(HidP_Input, MakeData(8 + 4, TRUE), &report),
            HIDP_STATUS_SUCCESS); // held already, and given a second slot
  EXPECT_EQ(report, Bytes({0, 0, 0, 4, 5, 4, 0, 0, 0}));

  // A key taken out closes its gap.
  EXPECT_EQ(StoreOne(HidP_Input, MakeData(8 + 4, FALSE), &report),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(report, Bytes({0, 0, 0, 5, 4, 0, 0, 0, 0}));
  EXPECT_EQ(StoreOne(HidP_Input, MakeData(8 + 4, FALSE), &report),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(report, Bytes({0, 0, 0, 5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(StoreOne(HidP_Input, MakeData(8 + 4, FALSE), &report),
            HIDP_STATUS_BUTTON_NOT_PRESSED);
  // Usage 0, "no key", would read back as an empty slot.
  EXPECT_EQ(StoreOne(HidP_Input, MakeData(8, TRUE), &report),
            HIDP_STATUS_DATA_INDEX_OUT_OF_RANGE);

  std::vector<HIDP_DATA> keys;
  for (USHORT k = 0; k < 6; ++k)
    keys.push_back(MakeData(8 + 0x10 + k, TRUE));
  ULONG length = 0;
  EXPECT_EQ(Store(HidP_Input, keys, &report, &length),
            HIDP_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 5u); // the sixth key found no free slot
  EXPECT_EQ(report, Bytes({0, 0, 0, 5, 0x10, 0x11, 0x12, 0x13, 0x14}));
}

TEST_F(DataTest, LedButtons) {
  Parse(BootKeyboardDescriptor());
  Bytes report(2, 0);
  ULONG length = 0;
  EXPECT_EQ(Store(HidP_Output, {MakeData(0, TRUE), MakeData(1, TRUE)}, &report,
                  &length),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(report, Bytes({0x00, 0x03}));
  // LED 0 is lit and goes out, but LED 4 was never on, so the second entry fails. The first change
  // stays in the report, and the count of 1 says so.
  EXPECT_EQ(Store(HidP_Output, {MakeData(0, FALSE), MakeData(4, FALSE)},
                  &report, &length),
            HIDP_STATUS_BUTTON_NOT_PRESSED);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(report, Bytes({0x00, 0x02}));
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Output, report, &items), HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{1, 1}});
}

TEST_F(DataTest, MouseOrderAndRawBits) {
  Parse(MouseDescriptor());
  // 0x05 sets bits 0 and 2, which are buttons 1 and 3 with data indices 0 and 2. The next three
  // bytes are X, Y and Wheel.
  Bytes report = {0x00, 0x05, 0x10, 0xF0, 0x01};
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Input, report, &items), HIDP_STATUS_SUCCESS);
  // Buttons 1 and 3, then Wheel, Y, X as listed; Y is -16 but reads raw.
  ExpectItems(items, {{0, 1}, {2, 1}, {3, 0x01}, {4, 0xF0}, {5, 0x10}});

  EXPECT_EQ(Data(HidP_Input, report, &items, 2), HIDP_STATUS_BUFFER_TOO_SMALL);
  ExpectItems(items, {{0, 1}, {2, 1}});
  // Calls GetData directly because the Data helper keeps the returned length to itself. With room
  // for two items, the call still reports the five it needs.
  ULONG needed = 2;
  HIDP_DATA two[2];
  hidparser::GetData(HidP_Input, two, &needed, pp,
                     reinterpret_cast<PCHAR>(report.data()), 5);
  EXPECT_EQ(needed, 5u);
}

// Entries are stored in list order, and storing is not undone on failure. X takes 0x7F, Y takes
// the low byte of 0x180, and index 9 does not exist, as the mouse has indices 0 to 5.
TEST_F(DataTest, SetDataStopsAtTheFirstFailingEntry) {
  Parse(MouseDescriptor());
  Bytes report(5, 0);
  ULONG length = 0;
  EXPECT_EQ(Store(HidP_Input,
                  {MakeData(5, 0x7F), MakeData(4, 0x180), MakeData(9, 1),
                   MakeData(3, 0x22)},
                  &report, &length),
            HIDP_STATUS_DATA_INDEX_NOT_FOUND);
  EXPECT_EQ(length, 2u);
  // X and Y (low 8 bits) written; the Wheel after the failure is not.
  EXPECT_EQ(report, Bytes({0x00, 0x00, 0x7F, 0x80, 0x00}));
}

// These errors are found before any entry is handled. The length therefore keeps its input value
// of 1, unlike a failing entry, which replaces it with the number stored.
TEST_F(DataTest, SetDataParameterErrorsChangeNothing) {
  Parse(MouseDescriptor());
  struct Case {
    const char *name;
    HIDP_REPORT_TYPE type;
    size_t reportLength;
    NTSTATUS status;
  } cases[] = {
      {"bad type", (HIDP_REPORT_TYPE)3, 5, HIDP_STATUS_INVALID_REPORT_TYPE},
      {"short report", HidP_Input, 4, HIDP_STATUS_INVALID_REPORT_LENGTH},
      {"long report", HidP_Input, 6, HIDP_STATUS_INVALID_REPORT_LENGTH},
      {"no output reports", HidP_Output, 5, HIDP_STATUS_REPORT_DOES_NOT_EXIST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes report(c.reportLength, 0);
    ULONG length = 0;
    EXPECT_EQ(Store(c.type, {MakeData(5, 1)}, &report, &length), c.status);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(report, Bytes(c.reportLength, 0));
  }
}

TEST_F(DataTest, UnnumberedReportsUseByteZeroAsIdSlot) {
  Parse(UnnumberedDescriptor());
  Bytes report(3, 0);
  EXPECT_EQ(StoreOne(HidP_Feature, MakeData(0, 0x12345), &report),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(report, Bytes({0x00, 0x45, 0x23})); // low 16 bits, little-endian
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Feature, report, &items), HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{0, 0x2345}});

  // Without report IDs, byte 0 must be 0. Any other value is refused for reading and writing
  // alike, and the report is left as it was.
  report[0] = 1;
  EXPECT_EQ(Data(HidP_Feature, report, &items),
            HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
  EXPECT_EQ(StoreOne(HidP_Feature, MakeData(0, 1), &report),
            HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
  EXPECT_EQ(report, Bytes({0x01, 0x45, 0x23}));
}

TEST_F(DataTest, FieldsAcrossByteBoundaries) {
  // A 4-bit, a 12-bit and an 8-bit value in one report: bits 8..11,
  // 12..23, 24..31. Listed last declared first.
  Parse({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x07, //
         0x09, 0x01, 0x75, 0x04, 0x95, 0x01, 0xB1, 0x02,       //
         0x09, 0x02, 0x75, 0x0C, 0xB1, 0x02,                   //
         0x09, 0x03, 0x75, 0x08, 0xB1, 0x02, 0xC0});
  Bytes report = {0x07, 0x00, 0x00, 0x00};
  ULONG length = 0;
  // The entries need not follow the field order. 0xABC starts in the middle of a byte: its low
  // digit C joins the 5 in byte 1 to make 0xC5, and 0xAB fills byte 2.
  EXPECT_EQ(Store(HidP_Feature,
                  {MakeData(1, 0xABC), MakeData(0, 0x5), MakeData(2, 0xEE)},
                  &report, &length),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(report, Bytes({0x07, 0xC5, 0xAB, 0xEE}));
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Feature, report, &items), HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{0, 0x5}, {1, 0xABC}, {2, 0xEE}});

  // Writing one field leaves its neighbours' bits alone.
  report = {0x07, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(StoreOne(HidP_Feature, MakeData(1, 0x000), &report),
            HIDP_STATUS_SUCCESS);
  // Bits 12 to 23 are cleared. The low half of byte 1 belongs to the 4-bit field and stays 0xF.
  EXPECT_EQ(report, Bytes({0x07, 0x0F, 0x00, 0xFF}));
}

// Usages 0x30 to 0x32 are spread over three 8-bit fields, so each field has its own data index.
// This differs from one usage over several fields, which is a value array with a single index.
TEST_F(DataTest, RangeValuesAreOneItemEach) {
  Parse({0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x19, 0x30, 0x29, 0x32, 0x75, 0x08,
         0x95, 0x03, 0x81, 0x02, 0xC0});
  Bytes report = {0x00, 0x11, 0x22, 0x33};
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Input, report, &items), HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{0, 0x11}, {1, 0x22}, {2, 0x33}});
  EXPECT_EQ(StoreOne(HidP_Input, MakeData(2, 0x44), &report),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(report, Bytes({0x00, 0x11, 0x22, 0x44}));
}

TEST_F(DataTest, ValuesWiderThanADataItem) {
  // A 40-bit value cannot travel in RawValue: like a value array it is left
  // to the value-array routines.
  Parse({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x75, 0x28,
         0x95, 0x01, 0xB1, 0x02, 0x09, 0x02, 0x75, 0x08, 0xB1, 0x02, 0xC0});
  // The maximum also counts the 40-bit value, though GetData returns one item below. It is an
  // upper bound on the list, not its exact length.
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Feature, pp), 2u);
  Bytes report = {0x00, 1, 2, 3, 4, 5, 0x66};
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Feature, report, &items), HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{1, 0x66}});
  EXPECT_EQ(StoreOne(HidP_Feature, MakeData(0, 1), &report),
            HIDP_STATUS_IS_VALUE_ARRAY);
}

// The Feature item has the constant flag set but also carries a usage, so it gets a cap and a data
// index. The mouse padding has no usage and therefore yields nothing.
TEST_F(DataTest, ConstantCapsReportTheirData) {
  Parse({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x05, 0x75, 0x08, 0x95,
         0x01, 0xB1, 0x03, 0xC0});
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Feature, {0x00, 0x42}, &items), HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{0, 0x42}});
}

TEST_F(DataTest, ButtonOverSeveralFieldsIsOneControl) {
  // Usage 5 over eight 1-bit fields: one data index.
  Parse({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x05, 0x75, 0x01, 0x95,
         0x08, 0xB1, 0x02, 0xC0});
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Feature, pp), 8u);
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Feature, {0x00, 0x50}, &items), HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{0, 1}});
  // SetData refuses it as it refuses a value array.
  Bytes report = {0x00, 0x50};
  EXPECT_EQ(StoreOne(HidP_Feature, MakeData(0, FALSE), &report),
            HIDP_STATUS_IS_VALUE_ARRAY);
  EXPECT_EQ(StoreOne(HidP_Feature, MakeData(0, TRUE), &report),
            HIDP_STATUS_IS_VALUE_ARRAY);
  EXPECT_EQ(report, Bytes({0x00, 0x50}));
}

TEST_F(DataTest, ArrayWithSeveralUsages) {
  // Usages 5, 6, 7 indexed 1..3 from Logical Minimum 1, two 8-bit slots.
  Parse({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09,
         0x05, 0x09, 0x06, 0x09, 0x07, 0x15, 0x01, 0x25,
         0x03, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x00, 0xC0});
  std::vector<HIDP_DATA> items;
  // Caps are listed 7, 6, 5, so usage 7 (index 2) comes first.
  EXPECT_EQ(Data(HidP_Feature, {0x00, 0x01, 0x03}, &items),
            HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{2, 1}, {0, 1}});
  // A usage declared alone over several slots is refused like a value
  // array.
  Bytes report = {0x00, 0x00, 0x00};
  EXPECT_EQ(StoreOne(HidP_Feature, MakeData(1, TRUE), &report),
            HIDP_STATUS_IS_VALUE_ARRAY);
  EXPECT_EQ(report, Bytes({0x00, 0x00, 0x00}));
}

TEST_F(DataTest, ArrayWithARangeAndAUsage) {
  // Usages 0x10..0x12 then 0x20, values 1..4, two 8-bit slots: the range
  // takes data items, the lone usage does not.
  Parse({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x19,
         0x10, 0x29, 0x12, 0x09, 0x20, 0x15, 0x01, 0x25,
         0x04, 0x75, 0x08, 0x95, 0x02, 0xB1, 0x00, 0xC0});
  Bytes report = {0x00, 0x00, 0x00};
  ULONG length = 0;
  EXPECT_EQ(Store(HidP_Feature, {MakeData(2, TRUE), MakeData(0, TRUE)}, &report,
                  &length),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(report, Bytes({0x00, 0x03, 0x01}));
  EXPECT_EQ(StoreOne(HidP_Feature, MakeData(3, TRUE), &report),
            HIDP_STATUS_IS_VALUE_ARRAY);
  std::vector<HIDP_DATA> items;
  EXPECT_EQ(Data(HidP_Feature, {0x00, 0x04, 0x02}, &items),
            HIDP_STATUS_SUCCESS);
  ExpectItems(items, {{3, 1}, {1, 1}}); // the lone usage's cap is listed first
}

TEST_F(DataTest, ArrayValuesStartAtLogicalMinimumButNeverAtZero) {
  // One 8-bit slot over usages `first`..`first`+3 from Logical Minimum
  // `min`: the first usage's value, written and read back.
  struct Case {
    uint8_t first;
    int8_t min;
    uint8_t value;
  } cases[] = {
      {0x08, 0, 1}, // 0 is the empty slot: count from 1
      {0x00, 0, 0}, // usage 0 itself stands for the empty slot
      {0x08, 1, 1},
      {0x08, 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "usage " << int(c.first)
                                      << ", Logical Minimum " << int(c.min));
    if (pp) {
      hidparser::FreeParsedDescriptor(pp);
      pp = nullptr;
    }
    Parse({0x06,
           0x00,
           0xFF,
           0x09,
           0x01,
           0xA1,
           0x01,
           0x19,
           c.first,
           0x29,
           uint8_t(c.first + 3),
           0x15,
           uint8_t(c.min),
           0x25,
           uint8_t(c.min + 4),
           0x75,
           0x08,
           0x95,
           0x01,
           0xB1,
           0x00,
           0xC0});
    Bytes report = {0x00, 0x00};
    NTSTATUS status = StoreOne(HidP_Feature, MakeData(0, TRUE), &report);
    if (c.value == 0) {
      EXPECT_EQ(status, HIDP_STATUS_DATA_INDEX_OUT_OF_RANGE);
      continue;
    }
    EXPECT_EQ(status, HIDP_STATUS_SUCCESS);
    EXPECT_EQ(report, Bytes({0x00, c.value}));
    std::vector<HIDP_DATA> items;
    EXPECT_EQ(Data(HidP_Feature, report, &items), HIDP_STATUS_SUCCESS);
    ExpectItems(items, {{0, 1}});
  }
}

} // namespace
