// Fake interfaces of devices that push the platform to its limits or answer
// wrongly, for the hostile-device tests and the fault sweep.
#pragma once

#include "tests/simulated_platform/simulated_platform.h"
#include "tools/hostile_model/hostile_descriptors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

// An interface with the outlet's IDs, this descriptor and, for every
// feature report in it, a zeroed payload of the length it declares.
simulated::FakeInterface MakeStrip(const std::wstring &path,
                                   const std::vector<UCHAR> &descriptor);

// Sockets `bits` wide (up to 32), so that raw values past one byte exist.
simulated::FakeInterface MakeWideSocketOutlet(const std::wstring &path,
                                              unsigned bits);

// Little-endian into the socket report's payload, as far as it reaches.
void SetSocketRawValue(simulated::FakeInterface *outlet, int socket,
                       uint32_t value);

} // namespace hostile
