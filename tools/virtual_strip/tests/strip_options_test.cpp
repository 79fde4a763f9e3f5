/*
 * Feeds word lists to the command line parser in-process and checks the options it fills or the
 * error text it gives. Most tests go through Parse, which builds an argv the way main would
 * receive it; the check of USB serials calls CheckUsbOptions on options set by hand. Each parse
 * gets a fresh StripOptions, because the parser writes into the one it is given and earlier values
 * could hide a missing one.
 */
#include "tools/virtual_strip/strip_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the words by value: argv points into these strings, which stay alive and writable until
// the parser returns. argv has no null pointer at its end, so the parser has to go by argc, which
// includes the program name.
StripParse Parse(std::vector<std::string> words, StripOptions *options,
                 std::string *error) {
  std::vector<char *> argv;
  static char program[] = "virtual_strip";
  argv.push_back(program);
  // By reference, since pointers into a loop copy would dangle. For an empty word, &word[0] points
  // at its terminator and yields an empty argument.
  for (std::string &word : words)
    argv.push_back(&word[0]);
  return ParseStripOptions(static_cast<int>(argv.size()), argv.data(), options,
                           error);
}

TEST(StripOptions, DefaultsToTheOutletStrip) {
  StripOptions options;
  std::string error;
  ASSERT_EQ(Parse({}, &options, &error), StripParse::Run);
  EXPECT_EQ(options.model, StripModel::Outlet);
  // StripOptions itself starts with both IDs at 0, so these values must have been filled in by the
  // parser.
  EXPECT_EQ(options.vendorId, 0x04B4);
  EXPECT_EQ(options.productId, 0xFD11);
  EXPECT_FALSE(options.vanishAfterRead);
  EXPECT_EQ(options.lifetimeSeconds, 0);
  EXPECT_FALSE(options.interruptEndpoint); // as the real strip
  EXPECT_EQ(options.emptyReads + options.emptyEvery + options.stallSets, 0u);
}

// Puts many options on one line, so an option that took one word too many or too few would upset
// those after it. Transport, device version and the hostile models have tests of their own.
TEST(StripOptions, ReadsEveryOption) {
  StripOptions options;
  std::string error;
  ASSERT_EQ(Parse({"--thirteen", "--id",
                   "04b4:fd12",  "--mute",
                   "3",          "--fail",
                   "0x0c",       "--vanish-after-read",
                   "--raw",      "2=1",
                   "--raw",      "4=255",
                   "--lifetime", "60",
                   "--counts",   "c.txt",
                   "--ready",    "r.txt",
                   "--serial",   "S1",
                   "--endpoint", "--empty-reads",
                   "2",          "--empty-every",
                   "7",          "--stall-sets",
                   "1",          "--stall-descriptor",
                   "2",          "--record-sets"},
                  &options, &error),
            StripParse::Run)
      << error;
  EXPECT_EQ(options.model, StripModel::ThirteenCaps);
  // --id takes bare hexadecimal digits, without 0x.
  EXPECT_EQ(options.vendorId, 0x04B4);
  EXPECT_EQ(options.productId, 0xFD12);
  EXPECT_TRUE(options.mute[3]);
  // 12 is the report given to --fail as 0x0c. The two lists must stay apart, and report IDs may be
  // written in decimal or hexadecimal.
  EXPECT_FALSE(options.mute[12]);
  EXPECT_TRUE(options.fail[12]);
  EXPECT_TRUE(options.vanishAfterRead);
  // --raw counts sockets from 1, the array from 0: "2=1" lands in [1] and "4=255", the largest
  // one-byte value, in [3]. Socket 1 was not named and keeps 0.
  EXPECT_EQ(options.socketValues[0], 0);
  EXPECT_EQ(options.socketValues[1], 1);
  EXPECT_EQ(options.socketValues[3], 255);
  EXPECT_EQ(options.lifetimeSeconds, 60);
  EXPECT_EQ(options.countsPath, "c.txt");
  EXPECT_EQ(options.readyPath, "r.txt");
  EXPECT_EQ(options.serial, "S1");
  EXPECT_TRUE(options.interruptEndpoint);
  EXPECT_EQ(options.emptyReads, 2u);
  EXPECT_EQ(options.emptyEvery, 7u);
  EXPECT_EQ(options.stallSets, 1u);
  EXPECT_EQ(options.stallDescriptors, 2u);
  EXPECT_TRUE(options.recordSets);
}

TEST(StripOptions, KeyboardHasAForeignIdUnlessOneIsGiven) {
  StripOptions keyboard;
  std::string error;
  ASSERT_EQ(Parse({"--keyboard"}, &keyboard, &error), StripParse::Run);
  EXPECT_EQ(keyboard.model, StripModel::Keyboard);
  EXPECT_EQ(keyboard.vendorId, 0x1209);
  EXPECT_EQ(keyboard.productId, 0x0001);

  // --id stands before --keyboard here, so choosing the model must not overwrite an ID already
  // given.
  StripOptions given;
  ASSERT_EQ(Parse({"--id", "04B4:FD11", "--keyboard"}, &given, &error),
            StripParse::Run);
  EXPECT_EQ(given.vendorId, 0x04B4);
  EXPECT_EQ(given.productId, 0xFD11);
}

// The --raw before it is valid, and help is still the result although an option has already been
// read.
TEST(StripOptions, HelpWins) {
  StripOptions options;
  std::string error;
  EXPECT_EQ(Parse({"--raw", "1=3", "--help"}, &options, &error),
            StripParse::Help);
  EXPECT_EQ(Parse({"-h"}, &options, &error), StripParse::Help);
}

// Each flag picks its model, and the vendor ID stays the outlet's, unlike with --keyboard.
TEST(StripOptions, ReadsTheHostileDevices) {
  struct Case {
    const char *flag;
    StripModel model;
  };
  const Case cases[] = {
      {"--empty-descriptor", StripModel::EmptyDescriptor},
      {"--255-reports", StripModel::EveryReportId},
      {"--bare-reports", StripModel::BareReports},
      {"--two-item-sockets", StripModel::TwoItemSockets},
      {"--32-bit-sockets", StripModel::WideSockets},
  };
  for (const Case &c : cases) {
    StripOptions options;
    std::string error;
    ASSERT_EQ(Parse({c.flag}, &options, &error), StripParse::Run) << c.flag;
    EXPECT_EQ(options.model, c.model) << c.flag;
    EXPECT_EQ(options.vendorId, 0x04B4) << c.flag;
  }
  // A value past one byte needs the wide sockets, before or after it.
  StripOptions options;
  std::string error;
  // The wide value precedes the flag that permits it, so its range can be judged only once the
  // whole line is read. Without that flag, a value over 255 is an error, as RejectsBadCommandLines
  // shows.
  ASSERT_EQ(Parse({"--raw", "1=0xFFFFFFFF", "--32-bit-sockets", "--reply-as",
                   "3=6", "--short-replies", "--pad-descriptor"},
                  &options, &error),
            StripParse::Run)
      << error;
  EXPECT_EQ(options.socketValues[0], 0xFFFFFFFFu);
  // "3=6" means that a read of 3 is answered with 6. The mapping goes one way, so report 6 itself
  // stays unmarked.
  EXPECT_TRUE(options.replyOther[3]);
  EXPECT_EQ(options.replyAs[3], 6);
  EXPECT_FALSE(options.replyOther[6]);
  EXPECT_TRUE(options.shortReplies);
  EXPECT_TRUE(options.padDescriptor);
}

TEST(StripOptions, ReadsTheTransportAndTheUsbIdentity) {
  StripOptions defaults;
  std::string error;
  ASSERT_EQ(Parse({}, &defaults, &error), StripParse::Run);
  EXPECT_EQ(defaults.transport, StripTransport::Auto);
  EXPECT_EQ(defaults.bcdDevice, 0x0101);
  struct Case {
    std::vector<std::string> words;
    StripTransport transport;
    uint16_t bcdDevice;
  };
  // Covers both orders of the two options and both number bases; 65535 is the largest value that
  // fits 16 bits.
  const Case cases[] = {
      {{"--transport", "usb", "--bcd-device", "0x0123"},
       StripTransport::Usb,
       0x0123},
      {{"--bcd-device", "65535", "--transport", "uhid"},
       StripTransport::Uhid,
       0xFFFF},
  };
  for (const Case &c : cases) {
    StripOptions options;
    ASSERT_EQ(Parse(c.words, &options, &error), StripParse::Run) << error;
    EXPECT_EQ(options.transport, c.transport);
    EXPECT_EQ(options.bcdDevice, c.bcdDevice);
  }
}

// The serial travels as a USB string and must come back as HID_UNIQ.
TEST(StripOptions, UsbTakesPrintableAsciiSerials) {
  // Space and ~ are the first and last printable ASCII characters, so the second case tests both
  // ends of the range. The é is two UTF-8 bytes above it and the tab lies below it. An empty
  // serial is accepted.
  const struct {
    const char *serial;
    bool accepted;
  } cases[] = {
      {"", true}, {"S-1 x~", true}, {"caf\xC3\xA9", false}, {"a\tb", false}};
  for (const auto &c : cases) {
    StripOptions options;
    options.serial = c.serial;
    std::string error;
    EXPECT_EQ(CheckUsbOptions(options, &error), c.accepted) << c.serial;
    if (!c.accepted) {
      EXPECT_NE(error.find("printable ASCII"), std::string::npos);
    }
  }
}

TEST(StripOptions, RejectsBadCommandLines) {
  // `errorPart` is only a piece of the message, enough to show that the right option was blamed.
  struct Case {
    std::vector<std::string> words;
    const char *errorPart;
  };
  // Many cases sit just past a limit: sockets 0 and 5, report 256, a serial of 64 characters,
  // 0x100000000 for 32 bits. 259 is 0x103, whose low byte is 3, so cutting it to one byte would
  // wrongly let it pass. "3x" and "04b4:fg11" begin with valid digits, so the whole word must be
  // read. A lifetime of 0 is refused on the command line, although the field uses 0 for no limit.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"bare"}, "unknown option bare"},
      {{"--raw"}, "--raw needs a value"},
      {{"--raw", "5=3"}, "--raw wants"},
      {{"--raw", "0=3"}, "--raw wants"},
      {{"--raw", "12=3"}, "--raw wants"},
      {{"--raw", "2=256"}, "one-byte"},
      {{"--raw", "2=259"}, "one-byte"},
      {{"--raw", "2=-1"}, "--raw wants"},
      {{"--raw", "2="}, "--raw wants"},
      {{"--raw", "2"}, "--raw wants"},
      {{"--mute", "256"}, "--mute wants"},
      {{"--fail", "x"}, "--fail wants"},
      {{"--mute", "3x"}, "--mute wants"},
      {{"--id", "04b4"}, "--id wants"},
      {{"--id", "04b4:"}, "--id wants"},
      {{"--id", "12345:0001"}, "--id wants"},
      {{"--id", "04b4:fg11"}, "--id wants"},
      {{"--lifetime", "0"}, "--lifetime wants"},
      {{"--lifetime", "-5"}, "--lifetime wants"},
      {{"--serial", std::string(64, 'S')}, "at most 63"},
      {{"--raw", "1=0x100000000", "--32-bit-sockets"}, "--raw wants"},
      {{"--reply-as", "3"}, "--reply-as wants"},
      {{"--reply-as", "3=256"}, "--reply-as wants"},
      {{"--reply-as", "=6"}, "--reply-as wants"},
      {{"--transport", "bluetooth"}, "--transport wants uhid or usb"},
      {{"--transport"}, "--transport needs a value"},
      {{"--bcd-device", "0x10000"}, "--bcd-device wants"},
      {{"--bcd-device", "-1"}, "--bcd-device wants"},
      {{"--empty-every", "0"}, "--empty-every wants a count from 1"},
      {{"--empty-reads", "-1"}, "--empty-reads wants"},
      {{"--stall-sets", "0x100000000"}, "--stall-sets wants"},
  };
  for (const Case &c : cases) {
    StripOptions options;
    std::string error;
    // Joins the words only to name the case in a failure message.
    std::string words;
    for (const std::string &w : c.words)
      words += w + " ";
    EXPECT_EQ(Parse(c.words, &options, &error), StripParse::Error) << words;
    EXPECT_NE(error.find(c.errorPart), std::string::npos)
        << words << "-> " << error;
  }
}

} // namespace
