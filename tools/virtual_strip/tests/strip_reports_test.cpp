#include "tools/virtual_strip/strip_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Request {
  bool set;
  uint8_t id;
  std::vector<uint8_t> data; // for a write: what is sent, report ID first
  StripAnswer answer;
  std::vector<uint8_t> reply; // for an answered read
};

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
    size_t size = 99;
    EXPECT_EQ(AnswerGetReport(options, state, r.id, true, reply, &size),
              r.answer);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + size), r.reply);
  }
}

TEST(StripReports, OutletSocketsKeepTheirState) {
  StripOptions options;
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
}

TEST(StripReports, ReportsOutsideTheModelFail) {
  StripOptions outlet;
  StripOptions thirteen;
  thirteen.model = StripModel::ThirteenCaps;
  StripOptions keyboard;
  keyboard.model = StripModel::Keyboard;
  std::vector<uint8_t> report13(1 + 26, 0);
  report13[0] = 13;
  struct Case {
    const StripOptions *options;
    std::vector<Request> requests;
  };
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
  for (const Case &c : cases) {
    StripState state;
    InitializeStrip(*c.options, &state);
    SendRequests(*c.options, &state, c.requests);
    // Nothing that failed changed a socket.
    for (int socket = 1; socket <= 4; ++socket)
      EXPECT_EQ(state.reports.bytes[outlet_model::ReportPayloadOffset(
                    outlet_model::SocketReportId(socket))],
                0);
  }
}

TEST(StripReports, FaultsApplyToTheirReportOnly) {
  StripOptions options;
  options.mute[3] = true;
  options.fail[6] = true;
  StripState state;
  InitializeStrip(options, &state);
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

TEST(StripReports, VanishesAtTheRequestAfterAnAnsweredRead) {
  StripOptions options;
  options.vanishAfterRead = true;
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
  EXPECT_EQ(FormatStripCounts(state).find("socket 2 0\n"), 11u);
}

TEST(StripReports, KeyboardCountsListNoSockets) {
  StripOptions options;
  options.model = StripModel::Keyboard;
  StripState state;
  InitializeStrip(options, &state);
  EXPECT_EQ(FormatStripCounts(state), "opened 0\n");
  size_t length = 0;
  EXPECT_NE(StripDescriptor(StripModel::Keyboard, &length), nullptr);
  EXPECT_GT(length, 0u);
}

} // namespace
