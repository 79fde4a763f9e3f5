#include "tools/virtual_strip/strip_reports.h"

#include <cstring>

namespace {

// A boot keyboard: modifiers, a reserved byte and six key codes in; five
// LEDs out. No feature reports, so every report request fails.
const uint8_t KEYBOARD_DESCRIPTOR[] = {
    0x05, 0x01,       // Usage Page (Generic Desktop)
    0x09, 0x06,       // Usage (Keyboard)
    0xA1, 0x01,       // Collection (Application)
    0x05, 0x07,       //   Usage Page (Keyboard)
    0x19, 0xE0,       //   Usage Minimum (Left Control)
    0x29, 0xE7,       //   Usage Maximum (Right GUI)
    0x15, 0x00,       //   Logical Minimum (0)
    0x25, 0x01,       //   Logical Maximum (1)
    0x75, 0x01,       //   Report Size (1)
    0x95, 0x08,       //   Report Count (8)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x01,       //   Report Count (1)
    0x75, 0x08,       //   Report Size (8)
    0x81, 0x01,       //   Input (Constant)
    0x95, 0x05,       //   Report Count (5)
    0x75, 0x01,       //   Report Size (1)
    0x05, 0x08,       //   Usage Page (LEDs)
    0x19, 0x01,       //   Usage Minimum (1)
    0x29, 0x05,       //   Usage Maximum (5)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0x95, 0x01,       //   Report Count (1)
    0x75, 0x03,       //   Report Size (3)
    0x91, 0x01,       //   Output (Constant)
    0x95, 0x06,       //   Report Count (6)
    0x75, 0x08,       //   Report Size (8)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x05, 0x07,       //   Usage Page (Keyboard)
    0x19, 0x00,       //   Usage Minimum (0)
    0x2A, 0xFF, 0x00, //   Usage Maximum (255)
    0x81, 0x00,       //   Input (Data, Array)
    0xC0,             // End Collection
};

// Report IDs the model's descriptor declares.
bool HasReport(StripModel model, uint8_t reportId) {
  switch (model) {
  case StripModel::Outlet:
    return reportId >= 1 && reportId <= outlet_model::REPORT_COUNT;
  case StripModel::ThirteenCaps:
    return reportId >= 1 && reportId < outlet_model::REPORT_COUNT;
  case StripModel::Keyboard:
    return false;
  }
  return false;
}

// Faults come first, in the order an observer would see them.
bool TakeFault(const StripOptions &options, StripState *state, uint8_t reportId,
               StripAnswer *answer) {
  if (options.mute[reportId]) {
    *answer = StripAnswer::NoReply;
    return true;
  }
  if (state->vanishArmed) {
    *answer = StripAnswer::Vanish;
    return true;
  }
  if (options.fail[reportId]) {
    *answer = StripAnswer::ReplyError;
    return true;
  }
  return false;
}

void Saturate(uint32_t *count) {
  if (*count != UINT32_MAX)
    ++*count;
}

} // namespace

const uint8_t *StripDescriptor(StripModel model, size_t *length) {
  switch (model) {
  case StripModel::Outlet:
    return outlet_model::ReportDescriptor(length);
  case StripModel::ThirteenCaps:
    return outlet_model::ThirteenCapsDescriptor(length);
  case StripModel::Keyboard:
    break;
  }
  *length = sizeof KEYBOARD_DESCRIPTOR;
  return KEYBOARD_DESCRIPTOR;
}

void InitializeStrip(const StripOptions &options, StripState *state) {
  *state = StripState();
  state->model = options.model;
  outlet_model::InitializeReports(&state->reports);
  for (int socket = 1; socket <= outlet_model::SOCKET_COUNT; ++socket) {
    int id = outlet_model::SocketReportId(socket);
    state->reports.bytes[outlet_model::ReportPayloadOffset(id)] =
        options.socketValues[socket - 1];
  }
}

StripAnswer AnswerGetReport(const StripOptions &options, StripState *state,
                            uint8_t reportId, bool feature, uint8_t *reply,
                            size_t *replySize) {
  Saturate(&state->getCounts[reportId]);
  *replySize = 0;
  StripAnswer answer;
  if (TakeFault(options, state, reportId, &answer))
    return answer;
  if (!feature || !HasReport(state->model, reportId))
    return StripAnswer::ReplyError;
  size_t length = outlet_model::ReportPayloadLength(reportId);
  reply[0] = reportId;
  std::memcpy(reply + 1,
              state->reports.bytes +
                  outlet_model::ReportPayloadOffset(reportId),
              length);
  *replySize = 1 + length;
  if (options.vanishAfterRead)
    state->vanishArmed = true;
  return StripAnswer::Reply;
}

StripAnswer AnswerSetReport(const StripOptions &options, StripState *state,
                            uint8_t reportId, bool feature, const uint8_t *data,
                            size_t size) {
  Saturate(&state->setCounts[reportId]);
  StripAnswer answer;
  if (TakeFault(options, state, reportId, &answer))
    return answer;
  if (!feature || !HasReport(state->model, reportId))
    return StripAnswer::ReplyError;
  // A write carries its report ID first. A longer transfer (padded to the
  // longest feature report) is accepted, a shorter one is not.
  size_t length = outlet_model::ReportPayloadLength(reportId);
  if (size < 1 + length || data[0] != reportId)
    return StripAnswer::ReplyError;
  std::memcpy(state->reports.bytes +
                  outlet_model::ReportPayloadOffset(reportId),
              data + 1, length);
  return StripAnswer::Reply;
}

std::string FormatStripCounts(const StripState &state) {
  std::string text;
  if (state.model != StripModel::Keyboard) {
    for (int socket = 1; socket <= outlet_model::SOCKET_COUNT; ++socket) {
      int id = outlet_model::SocketReportId(socket);
      text += "socket " + std::to_string(socket) + " " +
              std::to_string(
                  state.reports.bytes[outlet_model::ReportPayloadOffset(id)]) +
              "\n";
    }
  }
  text += "opened " + std::to_string(state.openCount) + "\n";
  for (int id = 0; id < 256; ++id)
    if (state.getCounts[id] != 0)
      text += "get " + std::to_string(id) + " " +
              std::to_string(state.getCounts[id]) + "\n";
  for (int id = 0; id < 256; ++id)
    if (state.setCounts[id] != 0)
      text += "set " + std::to_string(id) + " " +
              std::to_string(state.setCounts[id]) + "\n";
  return text;
}
