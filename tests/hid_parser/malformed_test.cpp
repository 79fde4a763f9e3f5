// Descriptors the parser must refuse, and the unusual ones it must accept.
#include "tests/hid_parser/descriptor_fixtures.h"

#include "tools/outlet_model/outlet_model.h"

namespace {

// Usage Page (vendor), Usage (1), Collection (Application), `body`, and an
// End Collection unless `close` is false.
Bytes WrapInCollection(const Bytes &body, bool close = true) {
  // Seven bytes that hold three items: a three-byte Usage Page, a two-byte Usage and a two-byte
  // Collection.
  static const uint8_t head[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
  Bytes d(head, head + sizeof head);
  for (uint8_t byte : body)
    d.push_back(byte);
  if (close)
    d.push_back(0xC0);
  return d;
}

// One descriptor and the exact error that parsing its collection 0 must give.
struct Refusal {
  const char *name;
  Bytes descriptor;
  DWORD error;
};

TEST(Malformed, Refused) {
  // The size cases sit on or just past a limit. A count of 65535 bytes plus the ID byte makes
  // 65536; two items of 32768 bytes pass the limit only with the second; 65536 times 65536 is 2 to
  // the 32nd, which would wrap to 0 in 32 bits. Usages 0 to 65535 would need 65536 data indices.
  Refusal cases[] = {
      {"truncated short item",
       WrapInCollection({0x75, 0x08, 0x26, 0xFF}, false), ERROR_INVALID_DATA},
      {"truncated four-byte item",
       WrapInCollection({0x27, 0xFF, 0xFF, 0x00}, false), ERROR_INVALID_DATA},
      {"truncated long item", WrapInCollection({0xFE, 0x05, 0x10, 0xAA}, false),
       ERROR_INVALID_DATA},
      {"long item header cut short", WrapInCollection({0xFE, 0x05}, false),
       ERROR_INVALID_DATA},
      {"Pop on an empty stack", WrapInCollection({0xA4, 0xB4, 0xB4}),
       ERROR_INVALID_DATA},
      {"End Collection without Collection", {0xC0}, ERROR_INVALID_DATA},
      {"one End Collection too many", WrapInCollection({0xC0}),
       ERROR_INVALID_DATA},
      {"collection left open", WrapInCollection({0xA1, 0x00}),
       ERROR_INVALID_DATA},
      {"top-level collection left open", WrapInCollection({}, false),
       ERROR_INVALID_DATA},
      {"Report ID 0",
       WrapInCollection(
           {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0xB1, 0x02}),
       ERROR_INVALID_DATA},
      {"Report ID wider than a byte", WrapInCollection({0x86, 0x00, 0x01}),
       ERROR_INVALID_DATA},
      {"report of more than 65535 bytes",
       WrapInCollection({0x75, 0x08, 0x96, 0xFF, 0xFF, 0x09, 0x01, 0xB1, 0x02}),
       ERROR_INVALID_DATA},
      {"report that outgrows 65535 bytes over two items",
       WrapInCollection({0x75, 0x08, 0x96, 0x00, 0x80, 0x09, 0x01, 0xB1, 0x02,
                         0x09, 0x02, 0xB1, 0x02}),
       ERROR_INVALID_DATA},
      {"size times count overflows 32 bits",
       WrapInCollection({0x77, 0x00, 0x00, 0x01, 0x00, 0x97, 0x00, 0x00, 0x01,
                         0x00, 0x09, 0x01, 0xB1, 0x02}),
       ERROR_INVALID_DATA},
      {"huge Report Count",
       WrapInCollection(
           {0x75, 0x01, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x01, 0x81, 0x02}),
       ERROR_INVALID_DATA},
      {"Report Size wider than 16 bits",
       WrapInCollection(
           {0x77, 0x00, 0x00, 0x01, 0x00, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02}),
       ERROR_INVALID_DATA},
      {"field outside every collection",
       {0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02},
       ERROR_INVALID_DATA},
      {"numbered and unnumbered reports in one collection",
       WrapInCollection({0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0xB1, 0x02, 0x85,
                         0x02, 0x09, 0x02, 0xB1, 0x02}),
       ERROR_INVALID_DATA},
      {"unknown global item", WrapInCollection({0xC5, 0x01}),
       ERROR_INVALID_DATA},
      {"Usage Page wider than 16 bits",
       WrapInCollection({0x07, 0x00, 0x00, 0x01, 0x00}), ERROR_INVALID_DATA},
      {"Usage Minimum above Usage Maximum",
       WrapInCollection(
           {0x19, 0x05, 0x29, 0x04, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02}),
       ERROR_INVALID_DATA},
      {"usage range across pages",
       WrapInCollection({0x1B, 0x01, 0x00, 0x01, 0x00, 0x2B, 0x02, 0x00, 0x02,
                         0x00, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02}),
       ERROR_INVALID_DATA},
      {"more data indices than 16 bits count",
       WrapInCollection({0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x15, 0x00, 0x75, 0x10,
                         0x95, 0x01, 0x81, 0x00}),
       ERROR_INVALID_DATA},
      {"delimiter sets are not supported",
       WrapInCollection({0xA9, 0x01, 0x09, 0x01, 0x09, 0x02, 0xA9, 0x00, 0x75,
                         0x08, 0x95, 0x01, 0xB1, 0x02}),
       ERROR_NOT_SUPPORTED},
      {"malformed tail after a good collection",
       [&] {
         // The collection is complete and would parse by itself. The surplus End Collection pushed
         // after it must still make the request for collection 0 fail.
         Bytes d =
             WrapInCollection({0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0xB1, 0x02});
         d.push_back(0xC0);
         return d;
       }(),
       ERROR_INVALID_DATA},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    // Holds its own address so that it is not null beforehand. The check for nullptr then proves
    // that the parser clears the result when it fails.
    PHIDP_PREPARSED_DATA pp = reinterpret_cast<PHIDP_PREPARSED_DATA>(&pp);
    EXPECT_EQ(hidparser::ParseReportDescriptor(c.descriptor.data(),
                                               c.descriptor.size(), 0, &pp),
              c.error);
    EXPECT_EQ(pp, nullptr);
    // Counting applies the same checks as parsing: a refused descriptor counts 0 collections even
    // when a good one comes first.
    EXPECT_EQ(hidparser::CountTopLevelCollections(c.descriptor.data(),
                                                  c.descriptor.size()),
              0u);
  }
}

// Reserved items and a long item are skipped without harm to the collection around them, and a
// Push may stay unmatched. The empty descriptor is well formed too but has no collection to
// return.
TEST(Malformed, UnusualButAccepted) {
  struct Case {
    const char *name;
    Bytes descriptor;
    ULONG collections;
  } cases[] = {
      {"empty descriptor", {}, 0},
      {"reserved item type", WrapInCollection({0x0C, 0x1D, 0x01}), 1},
      {"reserved local tag", WrapInCollection({0x69, 0x01}), 1},
      {"reserved main tag", WrapInCollection({0xD0}), 1},
      {"long item at the top",
       {0xFE, 0x00, 0x20, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0},
       1},
      {"Push without Pop", WrapInCollection({0xA4}), 1},
      {"lone Usage Maximum counts from 0",
       WrapInCollection({0x29, 0x02, 0x75, 0x08, 0x95, 0x03, 0xB1, 0x02}), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hidparser::CountTopLevelCollections(c.descriptor.data(),
                                                  c.descriptor.size()),
              c.collections);
    PHIDP_PREPARSED_DATA pp = nullptr;
    DWORD status = hidparser::ParseReportDescriptor(
        c.descriptor.data(), c.descriptor.size(), 0, &pp);
    // With no collections, index 0 names nothing. That is an error in the argument, not in the
    // data, hence ERROR_INVALID_PARAMETER and not ERROR_INVALID_DATA.
    EXPECT_EQ(status, c.collections ? (DWORD)ERROR_SUCCESS
                                    : (DWORD)ERROR_INVALID_PARAMETER);
    if (pp)
      hidparser::FreeParsedDescriptor(pp);
  }
}

// The item gives Usage Maximum 2 and no minimum. The missing minimum counts as 0, so usages 0, 1
// and 2 cover the three 8-bit fields in a single range cap.
TEST_F(ParserTest, LoneUsageMaximumIsARangeFromZero) {
  Parse(WrapInCollection({0x29, 0x02, 0x75, 0x08, 0x95, 0x03, 0xB1, 0x02}));
  std::vector<HIDP_VALUE_CAPS> caps = ValueCaps(HidP_Feature);
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_TRUE(caps[0].IsRange);
  EXPECT_EQ(caps[0].Range.UsageMin, 0);
  EXPECT_EQ(caps[0].Range.UsageMax, 2);
}

// Every proper prefix of a good descriptor is cut inside an item, leaves a
// collection open or has none; none may be read past its end (ASan
// watches).
TEST(Malformed, EveryPrefixIsRefused) {
  // The outlet strip adds a descriptor with numbered reports to the three fixtures.
  size_t outletLength = 0;
  const uint8_t *outlet = outlet_model::ReportDescriptor(&outletLength);
  std::vector<Bytes> descriptors = {BootKeyboardDescriptor(), MouseDescriptor(),
                                    UnnumberedDescriptor(),
                                    Bytes(outlet, outlet + outletLength)};
  for (const Bytes &full : descriptors) {
    // Starts at 1 because the empty descriptor is covered above, and stops short of the full
    // length, which is valid. For the mouse, one byte is a cut item, four bytes are a page and a
    // usage with no collection, and six bytes leave a collection open. The first and last give
    // ERROR_INVALID_DATA, the middle one ERROR_INVALID_PARAMETER.
    for (size_t length = 1; length < full.size(); ++length) {
      SCOPED_TRACE(length);
      // A heap copy of exactly `length` bytes, so that any overread shows.
      std::vector<uint8_t> prefix(full.begin(), full.begin() + length);
      PHIDP_PREPARSED_DATA pp = nullptr;
      DWORD status = hidparser::ParseReportDescriptor(prefix.data(),
                                                      prefix.size(), 0, &pp);
      // Cut before the collection opens, it is a descriptor without one.
      EXPECT_TRUE(status == ERROR_INVALID_DATA ||
                  status == ERROR_INVALID_PARAMETER)
          << status;
      EXPECT_EQ(pp, nullptr);
    }
  }
}

} // namespace
