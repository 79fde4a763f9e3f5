// The virtual strip's command line: which device it presents and how it
// misbehaves.
#pragma once

#include <cstdint>
#include <string>

enum class StripModel { Outlet, ThirteenCaps, Keyboard };

struct StripOptions {
  StripModel model = StripModel::Outlet;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // Per report ID: never answer it, or answer it with an error.
  bool mute[256] = {};
  bool fail[256] = {};
  // Destroy the device at the first request after the next answered read.
  bool vanishAfterRead = false;
  uint8_t socketValues[4] = {};
  long lifetimeSeconds = 0; // 0: until a signal
  std::string countsPath;
  std::string readyPath;
  std::string serial; // HID_UNIQ; empty: one of the process's own
};

enum class StripParse { Run, Help, Error };

// Fills `options` from argv. On StripParse::Error `error` says why.
StripParse ParseStripOptions(int argc, char **argv, StripOptions *options,
                             std::string *error);

const char *StripUsageText();
