// The simulated outlet strip's descriptor, as the program meets it.
#include "tests/hid_parser/parser_fixture.h"

#include "tools/outlet_model/outlet_model.h"

namespace {

// Takes the getter as an argument so that both outlet descriptors are copied the same way. The
// getter must run before the copy, since it also supplies the length.
Bytes OutletDescriptor(const uint8_t *(*get)(size_t *)) {
  size_t length = 0;
  const uint8_t *bytes = get(&length);
  return Bytes(bytes, bytes + length);
}

class OutletModel : public ParserTest {
protected:
  // A failed parse is a fatal failure, and the test body is then not run, so the tests may rely on
  // pp. ParserTest::TearDown frees it.
  void SetUp() override {
    Parse(OutletDescriptor(outlet_model::ReportDescriptor));
  }
};

TEST_F(OutletModel, Caps) {
  HIDP_CAPS caps = Caps();
  EXPECT_EQ(caps.UsagePage, 0xFF00);
  EXPECT_EQ(caps.Usage, 0x0001);
  EXPECT_EQ(caps.NumberFeatureValueCaps, 14);
  // A cap for a multi-byte report still takes a single data index, so indices and caps are equal
  // in number.
  EXPECT_EQ(caps.NumberFeatureDataIndices, 14);
  EXPECT_EQ(caps.NumberFeatureButtonCaps, 0);
  EXPECT_EQ(caps.FeatureReportByteLength, 27); // ID + 26-byte schedule
  EXPECT_EQ(caps.InputReportByteLength, 0);
  EXPECT_EQ(caps.OutputReportByteLength, 0);
  EXPECT_EQ(hidparser::MaxDataListLength(HidP_Feature, pp), 14u);
  EXPECT_TRUE(hidparser::UsesReportIds(pp));
}

TEST_F(OutletModel, EachReportIsOneValueCap) {
  std::vector<HIDP_VALUE_CAPS> caps = ValueCaps(HidP_Feature);
  ASSERT_EQ(caps.size(), 14u);
  for (int r = 1; r <= 14; ++r) {
    SCOPED_TRACE(r);
    // The caps come in order of report ID, so the cap at r - 1 belongs to report r and has data
    // index r - 1.
    const HIDP_VALUE_CAPS &c = caps[r - 1];
    EXPECT_EQ(c.ReportID, r);
    EXPECT_EQ(c.ReportCount, (USHORT)outlet_model::ReportPayloadLength(r));
    EXPECT_EQ(c.NotRange.DataIndex, r - 1);
    EXPECT_EQ(hidparser::GetReportTransferLength(pp, HidP_Feature, (UCHAR)r),
              1 + outlet_model::ReportPayloadLength(r));
  }
  // An undeclared report ID, or a type the collection has no reports of, gives length 0.
  EXPECT_EQ(hidparser::GetReportTransferLength(pp, HidP_Feature, 15), 0u);
  EXPECT_EQ(hidparser::GetReportTransferLength(pp, HidP_Input, 3), 0u);
}

TEST_F(OutletModel, SocketReportsYieldTheirValue) {
  for (int socket = 1; socket <= 4; ++socket) {
    SCOPED_TRACE(socket);
    UCHAR id = (UCHAR)outlet_model::SocketReportId(socket);
    EXPECT_EQ(hidparser::GetReportTransferLength(pp, HidP_Feature, id), 2u);
    // A socket report transfers only 2 bytes, but the buffer must have the length of the longest
    // feature report, 27. Any other length is refused.
    Bytes report(27, 0);
    report[0] = id;
    report[1] = 0x03;
    std::vector<HIDP_DATA> items;
    EXPECT_EQ(Data(HidP_Feature, report, &items, 14), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].DataIndex, id - 1);
    EXPECT_EQ(items[0].RawValue, 3u);

    // Reuses the data index just read, so the write goes back to the same field. The ID in byte 0
    // must survive it.
    HIDP_DATA off = items[0];
    off.RawValue = 0;
    ULONG length = 1;
    EXPECT_EQ(hidparser::SetData(HidP_Feature, &off, &length, pp,
                                 reinterpret_cast<PCHAR>(report.data()),
                                 (ULONG)report.size()),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(report[0], id);
    EXPECT_EQ(report[1], 0);
  }
}

TEST_F(OutletModel, MultiByteReportsAreValueArrays) {
  // IDs 2, 3, 6, 9 and 12 are left out. The listed reports have more than one field under a single
  // usage, which a data item cannot address.
  for (int r : {1, 4, 5, 7, 8, 10, 11, 13, 14}) {
    SCOPED_TRACE(r);
    // The payload is filled with a non-zero byte, so an empty item list cannot be put down to zero
    // data. Reading skips a value array and succeeds, while writing to one is an error.
    Bytes report(27, 0x5A);
    report[0] = (uint8_t)r;
    std::vector<HIDP_DATA> items;
    EXPECT_EQ(Data(HidP_Feature, report, &items, 14), HIDP_STATUS_SUCCESS);
    EXPECT_TRUE(items.empty());

    HIDP_DATA data = {};
    data.DataIndex = (USHORT)(r - 1);
    ULONG length = 1;
    EXPECT_EQ(hidparser::SetData(HidP_Feature, &data, &length, pp,
                                 reinterpret_cast<PCHAR>(report.data()),
                                 (ULONG)report.size()),
              HIDP_STATUS_IS_VALUE_ARRAY);
    EXPECT_EQ(length, 0u);
  }
}

// Stands outside the OutletModel fixture, whose SetUp would parse the other descriptor. It
// therefore frees its own result and checks that freeing succeeds.
TEST(OutletModelThirteen, DeclaresThirteenValueCaps) {
  Bytes d = OutletDescriptor(outlet_model::ThirteenCapsDescriptor);
  PHIDP_PREPARSED_DATA pp = nullptr;
  ASSERT_EQ(hidparser::ParseReportDescriptor(d.data(), d.size(), 0, &pp),
            (DWORD)ERROR_SUCCESS);
  HIDP_CAPS caps = {};
  EXPECT_EQ(hidparser::GetCaps(pp, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.NumberFeatureValueCaps, 13);
  EXPECT_TRUE(hidparser::FreeParsedDescriptor(pp));
}

} // namespace
