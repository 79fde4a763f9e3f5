/*
 * Runs scripted requests against the strip's answer functions and checks each answer, the reply
 * bytes and the resulting counts, with no device involved. A test sets options, initializes a
 * StripState with them, and passes both to SendRequests, which plays a list of Request entries in
 * order. The order matters, since writes change later reads and several faults depend on how many
 * requests came before. The same options must go to InitializeStrip and to the requests.
 */
#include "tools/virtual_strip/strip_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One request with its expected result. `id` is passed apart from the first byte of `data`, so a
// write can name one report and carry another. `reply` stays empty for reads that return no data
// and is not looked at for writes.
struct Request {
  bool set;
  uint8_t id;
  std::vector<uint8_t> data; // for a write: what is sent, report ID first
  StripAnswer answer;
  std::vector<uint8_t> reply; // for an answered read
};

// Sends everything as feature reports and keeps going after a mismatch, so one wrong answer may
// cause further failures in later requests.
void SendRequests(const StripOptions &options, StripState *state,
                  const std::vector<Request> &requests) {
  for (size_t i = 0; i < requests.size(); ++i) {
    const Request &r = requests[i];
    SCOPED_TRACE("request " + std::to_string(i));
    if (r.set) {
      EXPECT_EQ(AnswerSetReport(options, state, r.id, true, r.data.data(),
                                r.data.size()),
                r.answer);
      continue;
    }
    uint8_t reply[STRIP_REPLY_CAPACITY];
    // Starts at a size no reply can have: AnswerGetReport has to set it in every case, to 0 when
    // there is no data.
    size_t size = 99;
    EXPECT_EQ(AnswerGetReport(options, state, r.id, true, reply, &size),
              r.answer);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + size), r.reply);
  }
}

TEST(StripReports, OutletSocketsKeepTheirState) {
  StripOptions options;
  // Index 1 is socket 2, whose report is 6, so the first read returns 1.
  options.socketValues[1] = 1;
  StripState state;
  InitializeStrip(options, &state);
  SendRequests(
      options, &state,
      {
          {false, 6, {}, StripAnswer::Reply, {6, 1}},
          {true, 6, {6, 3}, StripAnswer::Reply, {}},
          {false, 6, {}, StripAnswer::Reply, {6, 3}},
          // Padded to the longest feature report: only the payload counts.
          {true, 3, {3, 3, 9, 9, 9}, StripAnswer::Reply, {}},
          {false, 3, {}, StripAnswer::Reply, {3, 3}},
          {false, 1, {}, StripAnswer::Reply, {1, 1, 2, 3, 4}},
      });
  // Compares the whole text, which also shows what is absent: there are no "output" or
  // "descriptor" lines while those counts are 0. Socket 1 holds 3 from the padded write, and its
  // extra 9s are gone.
  EXPECT_EQ(FormatStripCounts(state), "socket 1 3\n"
                                      "socket 2 3\n"
                                      "socket 3 0\n"
                                      "socket 4 0\n"
                                      "opened 0\n"
                                      "get 1 1\n"
                                      "get 3 1\n"
                                      "get 6 2\n"
                                      "set 3 1\n"
                                      "set 6 1\n");

  // Restored: the start-up contents again, the counts kept.
  RestoreStripReports(options, &state);
  // Socket 2 returns to its option value 1, not to 0, and socket 1 loses the 3 written to it. The
  // two earlier reads of report 6 are still counted.
  EXPECT_EQ(1u, SocketValue(state, 2));
  EXPECT_EQ(0u, SocketValue(state, 1));
  EXPECT_EQ(2u, state.getCounts[6]);
  SendRequests(options, &state, {{false, 6, {}, StripAnswer::Reply, {6, 1}}});
}

// Only writes that were taken go into the record, in the order they came.
TEST(StripReports, RecordsTheOrderOfTheWritesTaken) {
  StripOptions options;
  options.recordSets = true;
  // Makes the first write fail, so the record has a refused write to leave out.
  options.stallSets = 1;
  StripState state;
  InitializeStrip(options, &state);
  // Without any write the line is there already, with nothing after its name.
  EXPECT_NE(FormatStripCounts(state).find("set-order\n"), std::string::npos);
  // Two writes fail for different reasons: the first is stalled, and the fourth holds only the
  // report ID and lacks its one payload byte.
  SendRequests(options, &state,
               {
                   {true, 3, {3, 3}, StripAnswer::ReplyError, {}},
                   {true, 3, {3, 3}, StripAnswer::Reply, {}},
                   {true, 12, {12, 1}, StripAnswer::Reply, {}},
                   {true, 3, {3}, StripAnswer::ReplyError, {}},
                   {true, 3, {3, 0}, StripAnswer::Reply, {}},
               });
  EXPECT_EQ(state.setOrder, " 3:3 12:1 3:0");
  std::string counts = FormatStripCounts(state);
  // Report 3 was written four times, and all four count, while only two of them are in the record.
  // The text is cut at "set 3" to skip the socket and read lines.
  EXPECT_EQ(counts.substr(counts.find("set 3")),
            "set 3 4\nset 12 1\nset-order 3:3 12:1 3:0\n");
}

TEST(StripReports, ReportsOutsideTheModelFail) {
  StripOptions outlet;
  StripOptions thirteen;
  thirteen.model = StripModel::ThirteenCaps;
  StripOptions keyboard;
  keyboard.model = StripModel::Keyboard;
  // The ID and 26 zero bytes: report 13 is as long in this model as in the outlet.
  std::vector<uint8_t> report13(1 + 26, 0);
  report13[0] = 13;
  struct Case {
    const StripOptions *options;
    std::vector<Request> requests;
  };
  // Report 14 tells the first two models apart: the outlet answers it with three payload bytes,
  // the thirteen-report model with an error. The keyboard declares no feature reports, so even a
  // well-formed socket request fails.
  const Case cases[] = {
      {&outlet,
       {{false, 0, {}, StripAnswer::ReplyError, {}},
        {false, 15, {}, StripAnswer::ReplyError, {}},
        {true, 15, {15, 1}, StripAnswer::ReplyError, {}},
        // Too short, or naming another report in its first byte.
        {true, 6, {6}, StripAnswer::ReplyError, {}},
        {true, 6, {9, 3}, StripAnswer::ReplyError, {}},
        {false, 14, {}, StripAnswer::Reply, {14, 0, 0, 0}}}},
      {&thirteen,
       {{false, 14, {}, StripAnswer::ReplyError, {}},
        {false, 13, {}, StripAnswer::Reply, report13}}},
      {&keyboard,
       {{false, 3, {}, StripAnswer::ReplyError, {}},
        {true, 3, {3, 3}, StripAnswer::ReplyError, {}}}},
  };
  // A fresh state for each case, so no count or payload carries over. For the keyboard the socket
  // values are 0 because its reports have no length.
  for (const Case &c : cases) {
    StripState state;
    InitializeStrip(*c.options, &state);
    SendRequests(*c.options, &state, c.requests);
    // Nothing that failed changed a socket.
    for (int socket = 1; socket <= 4; ++socket)
      EXPECT_EQ(SocketValue(state, socket), 0u);
  }
}

TEST(StripReports, FaultsApplyToTheirReportOnly) {
  StripOptions options;
  options.mute[3] = true;
  options.fail[6] = true;
  StripState state;
  InitializeStrip(options, &state);
  // Both faults hit reads and writes alike, and report 9 has neither and answers as usual. No
  // write gets through to a payload.
  SendRequests(options, &state,
               {
                   {false, 3, {}, StripAnswer::NoReply, {}},
                   {true, 3, {3, 3}, StripAnswer::NoReply, {}},
                   {false, 6, {}, StripAnswer::ReplyError, {}},
                   {true, 6, {6, 3}, StripAnswer::ReplyError, {}},
                   {false, 9, {}, StripAnswer::Reply, {9, 0}},
               });
  // Unanswered and failed requests are counted too; no socket changed.
  EXPECT_EQ(FormatStripCounts(state), "socket 1 0\n"
                                      "socket 2 0\n"
                                      "socket 3 0\n"
                                      "socket 4 0\n"
                                      "opened 0\n"
                                      "get 3 1\n"
                                      "get 6 1\n"
                                      "get 9 1\n"
                                      "set 3 1\n"
                                      "set 6 1\n");
}

// Reads of declared reports complete empty, the first N and every K-th of
// them; the first writes are refused and change nothing.
TEST(StripReports, EmptyReadsAndStalledWritesComeAsAsked) {
  // The stalled write and the empty reads are counted separately, so the write between reads 4 and
  // 5 does not shift the pattern.
  StripOptions options;
  options.emptyReads = 2;
  options.emptyEvery = 4;
  options.stallSets = 1;
  StripState state;
  InitializeStrip(options, &state);
  // Eight reads of declared reports: 1 and 2 are empty by emptyReads, 4 and 8 by emptyEvery. The
  // read of 15 fails earlier and does not advance that count; otherwise the next one, of report 6,
  // would be the third and would be answered. Read 5 still returns 0, because the write before it
  // was stalled.
  SendRequests(options, &state,
               {
                   {false, 3, {}, StripAnswer::ReplyEmpty, {}},
                   {false, 15, {}, StripAnswer::ReplyError, {}}, // undeclared
                   {false, 6, {}, StripAnswer::ReplyEmpty, {}},
                   {false, 3, {}, StripAnswer::Reply, {3, 0}},
                   {false, 3, {}, StripAnswer::ReplyEmpty, {}}, // the 4th
                   {true, 3, {3, 3}, StripAnswer::ReplyError, {}},
                   {false, 3, {}, StripAnswer::Reply, {3, 0}},
                   {true, 3, {3, 3}, StripAnswer::Reply, {}},
                   {false, 3, {}, StripAnswer::Reply, {3, 3}},
                   {false, 3, {}, StripAnswer::Reply, {3, 3}},
                   {false, 3, {}, StripAnswer::ReplyEmpty, {}}, // the 8th
               });
  // Empty reads count like others, giving seven for report 3. Report 15 is listed although the
  // model does not declare it.
  EXPECT_EQ(FormatStripCounts(state), "socket 1 3\n"
                                      "socket 2 0\n"
                                      "socket 3 0\n"
                                      "socket 4 0\n"
                                      "opened 0\n"
                                      "get 3 7\n"
                                      "get 6 1\n"
                                      "get 15 1\n"
                                      "set 3 2\n");
}

TEST(StripReports, VanishesAtTheRequestAfterAnAnsweredRead) {
  StripOptions options;
  options.vanishAfterRead = true;
  // Gives the first read an error, to show that only a successful one arms the vanish.
  options.fail[3] = true;
  StripState state;
  InitializeStrip(options, &state);
  SendRequests(options, &state,
               {
                   // A failed read does not count as answered.
                   {false, 3, {}, StripAnswer::ReplyError, {}},
                   {false, 6, {}, StripAnswer::Reply, {6, 0}},
                   {true, 6, {6, 3}, StripAnswer::Vanish, {}},
               });
  EXPECT_TRUE(state.vanishArmed);
  // "socket 1 0" and its line end take 11 characters, so the match must be the second line. The 0
  // shows that the write that made the strip vanish was not stored.
  EXPECT_EQ(FormatStripCounts(state).find("socket 2 0\n"), 11u);
}

// Only the "opened" line remains, although the keyboard does have a descriptor to present.
TEST(StripReports, KeyboardCountsListNoSockets) {
  StripOptions options;
  options.model = StripModel::Keyboard;
  StripState state;
  InitializeStrip(options, &state);
  EXPECT_EQ(FormatStripCounts(state), "opened 0\n");
  EXPECT_FALSE(StripDescriptor(options).empty());
}

// Hostile answers: each changes what one read returns and nothing else.
TEST(StripReports, HostileRepliesCarryWhatTheyClaim) {
  // Report 3 answers as report 6, whose socket holds 3, so reading either one returns 6, 3. Report
  // 1 shows that other reads are left alone.
  StripOptions wrongId;
  wrongId.replyOther[3] = true;
  wrongId.replyAs[3] = 6;
  wrongId.socketValues[1] = 3;
  StripOptions shortReplies;
  shortReplies.shortReplies = true;
  StripOptions wide;
  wide.model = StripModel::WideSockets;
  wide.socketValues[0] = 0xFFFFFFFFu;
  StripOptions twoItems;
  twoItems.model = StripModel::TwoItemSockets;
  StripOptions bare;
  bare.model = StripModel::BareReports;
  // The ID 4 and the 26 zero bytes of a schedule.
  std::vector<uint8_t> schedule(27, 0);
  schedule[0] = 4;
  StripOptions every;
  every.model = StripModel::EveryReportId;
  struct Case {
    const char *name;
    const StripOptions *options;
    std::vector<Request> requests;
  };
  // Short replies cut only what is read: the write still needs its full payload and succeeds, yet
  // the read after it returns just the ID. A wide socket takes four payload bytes, so the write
  // with two is refused and the one with four accepted. Two-item sockets change the socket reports
  // alone, and schedule 4 keeps its length. Bare reports answer with the ID only.
  const Case cases[] = {
      {"another report ID",
       &wrongId,
       {{false, 3, {}, StripAnswer::Reply, {6, 3}},
        {false, 6, {}, StripAnswer::Reply, {6, 3}},
        {false, 1, {}, StripAnswer::Reply, {1, 1, 2, 3, 4}}}},
      {"short replies",
       &shortReplies,
       {{false, 3, {}, StripAnswer::Reply, {3}},
        {false, 1, {}, StripAnswer::Reply, {1, 1, 2}},
        {true, 3, {3, 3}, StripAnswer::Reply, {}},
        {false, 3, {}, StripAnswer::Reply, {3}}}},
      {"32-bit sockets",
       &wide,
       {{false, 3, {}, StripAnswer::Reply, {3, 0xFF, 0xFF, 0xFF, 0xFF}},
        {true, 3, {3, 3, 0}, StripAnswer::ReplyError, {}},
        {true, 3, {3, 3, 0, 0, 0}, StripAnswer::Reply, {}},
        {false, 3, {}, StripAnswer::Reply, {3, 3, 0, 0, 0}}}},
      {"two-item sockets",
       &twoItems,
       {{false, 12, {}, StripAnswer::Reply, {12, 0, 0}},
        {false, 4, {}, StripAnswer::Reply, schedule}}},
      {"bare reports",
       &bare,
       {{false, 3, {}, StripAnswer::Reply, {3}},
        {false, 14, {}, StripAnswer::Reply, {14}},
        {false, 15, {}, StripAnswer::ReplyError, {}}}},
      {"255 reports",
       &every,
       {{false, 255, {}, StripAnswer::Reply, {255, 0}},
        {false, 0, {}, StripAnswer::ReplyError, {}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StripState state;
    InitializeStrip(*c.options, &state);
    SendRequests(*c.options, &state, c.requests);
  }
}

// All 32 bits set would print as -1 through a signed type and as 255 if only the first byte were
// read.
TEST(StripReports, WideSocketsCountTheirWholeValue) {
  StripOptions options;
  options.model = StripModel::WideSockets;
  options.socketValues[3] = 0xFFFFFFFFu;
  StripState state;
  InitializeStrip(options, &state);
  EXPECT_EQ(SocketValue(state, 4), 0xFFFFFFFFu);
  EXPECT_NE(FormatStripCounts(state).find("socket 4 4294967295\n"),
            std::string::npos);
}

TEST(StripReports, DescriptorsOfTheHostileModels) {
  StripOptions outlet;
  StripOptions padded;
  padded.padDescriptor = true;
  StripOptions empty;
  empty.model = StripModel::EmptyDescriptor;
  // The empty model must stay at 0 bytes even when padding is asked for, as there is no closing
  // item to move.
  empty.padDescriptor = true; // nothing to fill
  const std::vector<uint8_t> plain = StripDescriptor(outlet);
  const std::vector<uint8_t> full = StripDescriptor(padded);
  // An assertion, because the checks below index into the padded descriptor and compare it with
  // the plain one.
  ASSERT_EQ(full.size(), 4096u);
  // The outlet's items first, End Collection last, and only dataless
  // usages between them, which the kernel takes.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 1, full.begin()));
  EXPECT_EQ(full.back(), 0xC0);
  // The filler begins where the plain descriptor had its End Collection, at plain.size() - 1, and
  // stops before the last byte, which is the End Collection put back.
  for (size_t i = plain.size() - 1; i + 1 < full.size(); ++i)
    ASSERT_EQ(full[i], 0x08) << i;
  EXPECT_TRUE(StripDescriptor(empty).empty());
}

} // namespace
