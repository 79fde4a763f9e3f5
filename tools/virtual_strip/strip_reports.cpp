/*
 * Decides what the virtual strip answers to each report request and keeps the counts that are
 * written out at the end. InitializeStrip has to run first: it marks which report IDs the model
 * declares and how long their payloads are, and the answer functions rely on those tables. Each
 * report request is counted, then passes the per-ID faults, then the check for a declared feature
 * report, then the faults that depend on a running count, and only then touches a payload. All
 * state lives in the caller's StripState, with no locking here.
 */
#include "tools/virtual_strip/strip_reports.h"

#include "tools/boot_keyboard/boot_keyboard.h"
#include "tools/hostile_model/hostile_descriptors.h"

#include <cstring>

namespace {

// Models whose socket reports carry a value. BareReports is not among them: it declares those
// report IDs too, but with no payload to hold one.
bool HasSockets(StripModel model) {
  switch (model) {
  case StripModel::Outlet:
  case StripModel::ThirteenCaps:
  case StripModel::TwoItemSockets:
  case StripModel::WideSockets:
    return true;
  default:
    return false;
  }
}

// The payload lengths of the reports the model's descriptor declares: the
// builders in hostile_model write them so.
void DeclareReports(StripModel model, StripState *state) {
  // Lengths must not exceed STRIP_PAYLOAD_CAPACITY, since the answer functions copy that many
  // bytes without another check.
  auto declare = [state](int id, size_t length) {
    state->declared[id] = true;
    state->payloadLength[id] = static_cast<uint8_t>(length);
  };
  switch (model) {
  case StripModel::Keyboard:
  case StripModel::EmptyDescriptor:
    // Nothing is declared, so a request that meets no fault gets ReplyError.
    return;
  case StripModel::EveryReportId:
    // ID 0 stays undeclared, and a read of it fails.
    for (int id = 1; id <= 255; ++id)
      declare(id, 1);
    return;
  case StripModel::BareReports:
    for (int id = 1; id <= outlet_model::REPORT_COUNT; ++id)
      declare(id, 0);
    return;
  default:
    break;
  }
  // ThirteenCaps leaves out the last report: 14 is undeclared there, 13 is still answered.
  int last = model == StripModel::ThirteenCaps ? outlet_model::REPORT_COUNT - 1
                                               : outlet_model::REPORT_COUNT;
  for (int id = 1; id <= last; ++id)
    declare(id, outlet_model::ReportPayloadLength(id));
  // Runs after the general loop because it replaces the lengths set there; the other way round the
  // sockets would fall back to the outlet's own length.
  for (int socket = 1; socket <= outlet_model::SOCKET_COUNT; ++socket) {
    int id = outlet_model::SocketReportId(socket);
    if (model == StripModel::TwoItemSockets)
      declare(id, 2);
    else if (model == StripModel::WideSockets)
      declare(id, 4);
  }
}

// Faults come first, in the order an observer would see them.
bool TakeFault(const StripOptions &options, StripState *state, uint8_t reportId,
               StripAnswer *answer) {
  // Mute is checked before vanishing, so a request for a muted report stays unanswered and does
  // not unplug an armed strip.
  if (options.mute[reportId]) {
    *answer = StripAnswer::NoReply;
    return true;
  }
  // Once armed, the flag is cleared only by InitializeStrip, and it outranks `fail`: a request for
  // a failing report makes the strip vanish too.
  if (state->vanishArmed) {
    *answer = StripAnswer::Vanish;
    return true;
  }
  if (options.fail[reportId]) {
    *answer = StripAnswer::ReplyError;
    return true;
  }
  // `answer` is left unset here; callers may use it only after true.
  return false;
}

// Stops at the maximum instead of wrapping. A wrap to 0 would bring the "first N" faults back and
// drop a report's line from the counts.
void Saturate(uint32_t *count) {
  if (*count != UINT32_MAX)
    ++*count;
}

} // namespace

// The models come in two forms: fixed tables, handed over as pointer and length, and builders that
// return a vector. `fixed` stays null for the builders, whose result is already in `descriptor`.
std::vector<uint8_t> StripDescriptor(const StripOptions &options) {
  using hostile::Padding;
  std::vector<uint8_t> descriptor;
  size_t length = 0;
  const uint8_t *fixed = nullptr;
  switch (options.model) {
  case StripModel::Outlet:
    fixed = outlet_model::ReportDescriptor(&length);
    break;
  case StripModel::ThirteenCaps:
    fixed = outlet_model::ThirteenCapsDescriptor(&length);
    break;
  case StripModel::Keyboard:
    fixed = boot_keyboard::ReportDescriptor(&length);
    break;
  case StripModel::EmptyDescriptor:
    return descriptor;
  case StripModel::EveryReportId:
    descriptor = hostile::EveryReportIdDescriptor(false, Padding::LongItems);
    break;
  case StripModel::BareReports:
    descriptor = hostile::BareReportsDescriptor();
    break;
  case StripModel::TwoItemSockets:
    descriptor = hostile::OutletLikeDescriptor(8, 2);
    break;
  case StripModel::WideSockets:
    descriptor = hostile::OutletLikeDescriptor(32, 1);
    break;
  }
  if (fixed != nullptr)
    descriptor.assign(fixed, fixed + length);
  // The filler has to go inside the collection, so its closing item is taken off first. pop_back
  // needs a descriptor that is not empty.
  if (options.padDescriptor && !descriptor.empty()) {
    descriptor.pop_back(); // End Collection, which the filler puts back
    hostile::CloseAndPadDescriptor(
        &descriptor, hostile::KERNEL_DESCRIPTOR_LIMIT, Padding::DatalessUsages);
  }
  return descriptor;
}

// Wipes everything in `state`, counts and an armed vanish included, then sets the start contents.
void InitializeStrip(const StripOptions &options, StripState *state) {
  *state = StripState();
  state->model = options.model;
  state->recordSets = options.recordSets;
  // Must come before the copying below, which goes by the declared IDs and lengths.
  DeclareReports(options.model, state);
  if (!HasSockets(options.model))
    return;
  outlet_model::OutletReports outlet;
  outlet_model::InitializeReports(&outlet);
  // Only reports as long as the outlet's own are copied. Sockets of 2 or 4 bytes are skipped, as
  // the source holds fewer bytes for them; the loop below fills them.
  for (int id = 1; id <= outlet_model::REPORT_COUNT; ++id)
    if (state->declared[id] &&
        state->payloadLength[id] == outlet_model::ReportPayloadLength(id))
      std::memcpy(state->payload[id],
                  outlet.bytes + outlet_model::ReportPayloadOffset(id),
                  state->payloadLength[id]);
  // Spreads each start value over the payload, lowest byte first: 0x0102 becomes 02 01 in a
  // two-byte socket and 02 01 00 00 in a four-byte one.
  for (int socket = 1; socket <= outlet_model::SOCKET_COUNT; ++socket) {
    int id = outlet_model::SocketReportId(socket);
    for (size_t i = 0; i < state->payloadLength[id] && i < 4; ++i)
      state->payload[id][i] =
          static_cast<uint8_t>(options.socketValues[socket - 1] >> (8 * i));
  }
}

// Expects the options `state` was initialized with, because the declared IDs and lengths are not
// copied.
void RestoreStripReports(const StripOptions &options, StripState *state) {
  StripState fresh;
  InitializeStrip(options, &fresh);
  // Only the payloads go back. Empty reads and stalls already used up do not come again, and an
  // armed vanish stays armed.
  std::memcpy(state->payload, fresh.payload, sizeof state->payload);
}

void CountOutputReport(StripState *state) { Saturate(&state->outputCount); }

StripAnswer AnswerDescriptorRead(const StripOptions &options,
                                 StripState *state) {
  Saturate(&state->descriptorReads);
  // The read is counted before the comparison: with stallDescriptors 2, reads 1 and 2 stall and
  // read 3 is answered; with 0 none stalls.
  return state->descriptorReads <= options.stallDescriptors
             ? StripAnswer::ReplyError
             : StripAnswer::Reply;
}

// Reverses the byte order InitializeStrip writes. A report without payload gives 0, so this also
// works for models without sockets.
uint32_t SocketValue(const StripState &state, int socket) {
  int id = outlet_model::SocketReportId(socket);
  uint32_t value = 0;
  for (size_t i = 0; i < state.payloadLength[id] && i < 4; ++i)
    value |= static_cast<uint32_t>(state.payload[id][i]) << (8 * i);
  return value;
}

StripAnswer AnswerGetReport(const StripOptions &options, StripState *state,
                            uint8_t reportId, bool feature, uint8_t *reply,
                            size_t *replySize) {
  // Counted before any decision, so muted, failed and undeclared reads show up in the counts as
  // well.
  Saturate(&state->getCounts[reportId]);
  *replySize = 0;
  StripAnswer answer;
  if (TakeFault(options, state, reportId, &answer))
    return answer;
  if (!feature || !state->declared[reportId])
    return StripAnswer::ReplyError;
  // Only reads that got this far advance the count. With emptyReads 2 and emptyEvery 4, reads 1,
  // 2, 4 and 8 come back empty. The test for 0 keeps the modulo from dividing by zero.
  Saturate(&state->readsSeen);
  if (state->readsSeen <= options.emptyReads ||
      (options.emptyEvery != 0 && state->readsSeen % options.emptyEvery == 0))
    return StripAnswer::ReplyEmpty;
  // A wrong reply carries the other report whole, its ID first.
  uint8_t sent =
      options.replyOther[reportId] ? options.replyAs[reportId] : reportId;
  // The length belongs to the report sent, not the one asked for. If that one is undeclared, the
  // length is 0 and the reply is its ID alone.
  size_t length = state->payloadLength[sent];
  // Rounds down: 4 bytes become 2, and a one-byte payload leaves just the ID.
  if (options.shortReplies)
    length /= 2;
  reply[0] = sent;
  std::memcpy(reply + 1, state->payload[sent], length);
  *replySize = 1 + length;
  // Armed only after a full answer, so this read still succeeds and a later request meets the
  // vanish. Error and empty replies return earlier and do not arm it.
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
  if (!feature || !state->declared[reportId])
    return StripAnswer::ReplyError;
  // Counted before the size check, so a malformed write uses up one of the stalls too.
  Saturate(&state->writesSeen);
  if (state->writesSeen <= options.stallSets)
    return StripAnswer::ReplyError;
  // A write carries its report ID first. A longer transfer (padded to the
  // longest feature report) is accepted, a shorter one is not.
  size_t length = state->payloadLength[reportId];
  // The size comes first, so data[0] is not read from an empty transfer.
  if (size < 1 + length || data[0] != reportId)
    return StripAnswer::ReplyError;
  std::memcpy(state->payload[reportId], data + 1, length);
  if (state->recordSets) {
    // Records at most the first four payload bytes, lowest first: the write 03 03 adds " 3:3". For
    // a longer report this is only the start of its payload.
    uint32_t value = 0;
    for (size_t i = 0; i < length && i < 4; ++i)
      value |= static_cast<uint32_t>(data[1 + i]) << (8 * i);
    state->setOrder +=
        " " + std::to_string(reportId) + ":" + std::to_string(value);
  }
  return StripAnswer::Reply;
}

// Tests compare this text exactly, so the order and wording of the lines matter. Zero counts are
// left out, except for "opened".
std::string FormatStripCounts(const StripState &state) {
  std::string text;
  if (HasSockets(state.model))
    for (int socket = 1; socket <= outlet_model::SOCKET_COUNT; ++socket)
      text += "socket " + std::to_string(socket) + " " +
              std::to_string(SocketValue(state, socket)) + "\n";
  text += "opened " + std::to_string(state.openCount) + "\n";
  if (state.outputCount != 0)
    text += "output " + std::to_string(state.outputCount) + "\n";
  if (state.descriptorReads != 0)
    text += "descriptor " + std::to_string(state.descriptorReads) + "\n";
  // The index is an int because a uint8_t could not reach 256 and the loop would not end.
  for (int id = 0; id < 256; ++id)
    if (state.getCounts[id] != 0)
      text += "get " + std::to_string(id) + " " +
              std::to_string(state.getCounts[id]) + "\n";
  for (int id = 0; id < 256; ++id)
    if (state.setCounts[id] != 0)
      text += "set " + std::to_string(id) + " " +
              std::to_string(state.setCounts[id]) + "\n";
  // Each entry brings its own leading space, so a run without successful writes gives a bare
  // "set-order" line.
  if (state.recordSets)
    text += "set-order" + state.setOrder + "\n";
  return text;
}
