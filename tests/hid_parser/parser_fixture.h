// A test fixture that parses a descriptor and frees what it parsed.
#pragma once

#include "platform/hid_parser/hid_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

typedef std::vector<uint8_t> Bytes;

class ParserTest : public ::testing::Test {
protected:
  PHIDP_PREPARSED_DATA pp = nullptr;

  void TearDown() override {
    if (pp)
      hidparser::FreeParsedDescriptor(pp);
  }

  // Parses top-level collection `collection`; fails the test on error.
  void Parse(const Bytes &descriptor, ULONG collection = 0) {
    ASSERT_EQ(pp, nullptr);
    ASSERT_EQ(hidparser::ParseReportDescriptor(
                  descriptor.data(), descriptor.size(), collection, &pp),
              (DWORD)ERROR_SUCCESS);
  }

  HIDP_CAPS Caps() {
    HIDP_CAPS caps = {};
    EXPECT_EQ(hidparser::GetCaps(pp, &caps), HIDP_STATUS_SUCCESS);
    return caps;
  }

  std::vector<HIDP_VALUE_CAPS> ValueCaps(HIDP_REPORT_TYPE type) {
    std::vector<HIDP_VALUE_CAPS> caps(64);
    USHORT length = (USHORT)caps.size();
    NTSTATUS status = hidparser::GetValueCaps(type, caps.data(), &length, pp);
    if (status == HIDP_STATUS_USAGE_NOT_FOUND)
      length = 0;
    else
      EXPECT_EQ(status, HIDP_STATUS_SUCCESS);
    caps.resize(length);
    return caps;
  }

  std::vector<HIDP_BUTTON_CAPS> ButtonCaps(HIDP_REPORT_TYPE type) {
    std::vector<HIDP_BUTTON_CAPS> caps(64);
    USHORT length = (USHORT)caps.size();
    NTSTATUS status = hidparser::GetButtonCaps(type, caps.data(), &length, pp);
    if (status == HIDP_STATUS_USAGE_NOT_FOUND)
      length = 0;
    else
      EXPECT_EQ(status, HIDP_STATUS_SUCCESS);
    caps.resize(length);
    return caps;
  }

  // GetData over `report`, returning the status and filling `items`.
  NTSTATUS Data(HIDP_REPORT_TYPE type, Bytes report,
                std::vector<HIDP_DATA> *items, ULONG capacity = 64) {
    items->assign(capacity, HIDP_DATA());
    ULONG length = capacity;
    NTSTATUS status = hidparser::GetData(type, items->data(), &length, pp,
                                         reinterpret_cast<PCHAR>(report.data()),
                                         (ULONG)report.size());
    items->resize(length < capacity ? length : capacity);
    return status;
  }
};

// The descriptor of the worked example: vendor page, 14 feature reports of
// one 8-bit value each.
Bytes FourteenReportDescriptor();
