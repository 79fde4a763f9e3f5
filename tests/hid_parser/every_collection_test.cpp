// Every top-level collection in one walk gives, collection by collection,
// what ParseReportDescriptor gives for each, and refuses what it refuses.
#include "platform/hid_parser/hid_parser.h"
#include "tests/hid_parser/descriptor_fixtures.h"
#include "tests/hid_parser/reference_files.h"
#include "tools/hid_caps_dump/caps_printer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the HidP_ operations tell of a collection, GetData included.
std::string Describe(PHIDP_PREPARSED_DATA preparsed) {
  // Preparsed data is opaque here, so two collections are compared by the text printed for them.
  // Both sides must be printed with the same arguments.
  std::string text;
  PrintCollection(preparsed, {}, 1, &text);
  return text;
}

// Parses the descriptor in one walk and then collection by collection. The two are matched by
// index: every[c] must describe what ParseReportDescriptor returns for c.
void ExpectSameAsOneByOne(const Bytes &descriptor, const std::string &name) {
  SCOPED_TRACE(name);
  PHIDP_PREPARSED_DATA *every = nullptr;
  ULONG count = 0;
  ASSERT_EQ(hidparser::ParseEveryCollection(descriptor.data(),
                                            descriptor.size(), &every, &count),
            (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(count, hidparser::CountTopLevelCollections(descriptor.data(),
                                                       descriptor.size()));
  for (ULONG c = 0; c < count; ++c) {
    PHIDP_PREPARSED_DATA one = nullptr;
    ASSERT_EQ(hidparser::ParseReportDescriptor(descriptor.data(),
                                               descriptor.size(), c, &one),
              (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(Describe(every[c]), Describe(one)) << "collection " << c;
    hidparser::FreeParsedDescriptor(one);
  }
  // The array and the collections in it are released together, which needs the count that came
  // with them.
  hidparser::FreeParsedCollections(every, count);
}

Bytes Concatenated(const Bytes &first, const Bytes &second) {
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  return both;
}

TEST(EveryCollection, EachAsParsedAlone) {
  ExpectSameAsOneByOne(BootKeyboardDescriptor(), "boot keyboard");
  ExpectSameAsOneByOne(
      Concatenated(BootKeyboardDescriptor(), MouseDescriptor()),
      "keyboard and mouse");
  // Globals carry over from one top-level collection to the next.
  Bytes many;
  // Each pass adds seven bytes: a Report ID, a Usage and an empty application collection. The ID
  // runs from 1 to 255 and starts over, so it is never 0, which the parser refuses.
  for (int i = 0; i < 1365; ++i) {
    const Bytes one = {
        0x85, static_cast<uint8_t>(1 + i % 255), 0x09, 0x01, 0xA1, 0x01, 0xC0};
    many.insert(many.end(), one.begin(), one.end());
  }
  // 4096 % 7 is 1, so 4095 bytes remain: 585 whole groups of seven. A cut inside a group could
  // leave a truncated item or an open collection.
  many.resize(4096 - 4096 % 7);
  ExpectSameAsOneByOne(many, "585 collections");
  for (const std::string &stem :
       ListReferenceDevices(PREPARSED_REFERENCE_DIR)) {
    Bytes bytes;
    if (ReadAnnotatedDescriptor(std::string(PREPARSED_REFERENCE_DIR) + "/" +
                                    stem + "_real.rpt_desc",
                                &bytes))
      ExpectSameAsOneByOne(bytes, stem);
  }
}

TEST(EveryCollection, RefusesWhatOneByOneRefuses) {
  const Bytes keyboard = BootKeyboardDescriptor();
  const struct {
    const char *name;
    Bytes descriptor;
  } cases[] = {
      {"a truncated item after a whole collection",
       Concatenated(keyboard, {0x75})},
      {"a collection left open", Concatenated(keyboard, {0xA1, 0x01})},
      {"an End Collection too many", Concatenated(keyboard, {0xC0})},
      {"a delimiter", Concatenated(keyboard, {0xA1, 0x01, 0xA9, 0x01, 0xC0})},
  };
  // The fault follows a complete keyboard collection, yet asking for collection 0 must fail too,
  // because the descriptor is judged as a whole.
  for (const auto &c : cases) {
    PHIDP_PREPARSED_DATA one = nullptr;
    DWORD alone = hidparser::ParseReportDescriptor(
        c.descriptor.data(), c.descriptor.size(), 0, &one);
    PHIDP_PREPARSED_DATA *every = nullptr;
    // Starting from 7 makes the check for 0 below prove that the call wrote the count.
    ULONG count = 7;
    EXPECT_EQ(hidparser::ParseEveryCollection(
                  c.descriptor.data(), c.descriptor.size(), &every, &count),
              alone)
        << c.name;
    EXPECT_NE(alone, (DWORD)ERROR_SUCCESS) << c.name;
    EXPECT_EQ(every, nullptr) << c.name;
    EXPECT_EQ(count, 0u) << c.name;
  }
  // An empty descriptor is a success with no collections here, while asking ParseReportDescriptor
  // for its collection 0 gives ERROR_INVALID_PARAMETER.
  PHIDP_PREPARSED_DATA *every = nullptr;
  ULONG count = 7;
  EXPECT_EQ(hidparser::ParseEveryCollection(nullptr, 0, &every, &count),
            (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
}

} // namespace
