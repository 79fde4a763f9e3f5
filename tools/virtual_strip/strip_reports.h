// What the virtual strip answers to each report request, and the counts it
// keeps. No I/O: the uhid loop carries the answers out.
#pragma once

#include "tools/outlet_model/outlet_model.h"
#include "tools/virtual_strip/strip_options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Longest payload of any model: the outlet's 26-byte schedules.
const size_t STRIP_PAYLOAD_CAPACITY = 32;

struct StripState {
  StripModel model = StripModel::Outlet;
  // Per report ID: declared by the descriptor, its payload's length and
  // contents.
  bool declared[256] = {};
  uint8_t payloadLength[256] = {};
  uint8_t payload[256][STRIP_PAYLOAD_CAPACITY] = {};
  uint32_t getCounts[256] = {};
  uint32_t setCounts[256] = {};
  uint32_t openCount = 0; // times a first opener opened the device
  // Output reports handed over: a keyboard's LEDs, or whatever a client
  // wrote to the node.
  uint32_t outputCount = 0;
  // Feature reads and writes of declared reports that reached the
  // empty-reply and stall faults.
  uint32_t readsSeen = 0;
  uint32_t writesSeen = 0;
  uint32_t descriptorReads = 0; // of the report descriptor, over USB
  bool vanishArmed = false;
  bool recordSets = false;
  std::string setOrder; // " ID:VALUE" per write answered with success
};

enum class StripAnswer {
  Reply,      // answer with success (and the data for a read)
  ReplyError, // answer with an I/O error (over USB a stall)
  ReplyEmpty, // answer a read with success and 0 bytes
  NoReply,    // leave the request unanswered
  Vanish,     // leave it unanswered and unplug the device
};

// Largest reply: the report ID and the longest payload.
const size_t STRIP_REPLY_CAPACITY = 1 + STRIP_PAYLOAD_CAPACITY;

// The report descriptor the options ask for.
std::vector<uint8_t> StripDescriptor(const StripOptions &options);

void InitializeStrip(const StripOptions &options, StripState *state);

// Every report's contents as after InitializeStrip, the counts kept: one
// device presents the same start state to several clients in turn.
void RestoreStripReports(const StripOptions &options, StripState *state);

// Counts the read of report `reportId` and decides the answer; for Reply,
// `reply` (STRIP_REPLY_CAPACITY bytes) holds the report ID and payload and
// `replySize` their length.
StripAnswer AnswerGetReport(const StripOptions &options, StripState *state,
                            uint8_t reportId, bool feature, uint8_t *reply,
                            size_t *replySize);

// Counts the write of report `reportId` (`data` starts with the report ID)
// and, when it is answered with success, stores its payload.
StripAnswer AnswerSetReport(const StripOptions &options, StripState *state,
                            uint8_t reportId, bool feature, const uint8_t *data,
                            size_t size);

// Counts a read of the report descriptor and decides the answer: Reply or,
// for the first stallDescriptors reads, ReplyError.
StripAnswer AnswerDescriptorRead(const StripOptions &options,
                                 StripState *state);

// Counts an output report, which is taken whatever it holds.
void CountOutputReport(StripState *state);

// A socket's value: its report's payload, little-endian, up to 4 bytes.
uint32_t SocketValue(const StripState &state, int socket);

// The counts file: "socket N VALUE" lines (outlet models), an "opened
// COUNT" line, an "output COUNT" line once there was an output report, a
// "descriptor COUNT" line once the report descriptor was read, then "get ID
// COUNT" and "set ID COUNT" lines for the report IDs requested, by ID, and
// with recordSets a "set-order" line.
std::string FormatStripCounts(const StripState &state);
