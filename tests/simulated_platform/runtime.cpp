// The program's heap blocks and messages, recorded in the ledger.
#include "tests/simulated_platform/internal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

using namespace simulated;

// New blocks are filled with this, so that reading a byte the program never
// set shows up as a wrong value rather than as a lucky zero.
const int FRESH_BLOCK_FILL = 0xA5;

const size_t MESSAGE_LIMIT = 1 << 20;

} // namespace

void *AllocateBlock(size_t size) {
  const Fault *fault = EnterCall(OP_AllocateBlock);
  if (fault != nullptr && fault->kind == FAULT_FAIL)
    return nullptr;
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr)
    return nullptr;
  std::memset(block, FRESH_BLOCK_FILL, size);
  uintptr_t id = reinterpret_cast<uintptr_t>(block);
  CurrentScenario()->state.blocks[id] = size;
  RecordAcquire(OP_AllocateBlock, RESOURCE_HEAP_BLOCK, id, size);
  return block;
}

void ReleaseBlock(void *block) {
  EnterCall(OP_ReleaseBlock);
  uintptr_t id = reinterpret_cast<uintptr_t>(block);
  bool live = CurrentScenario()->state.blocks.erase(id) == 1;
  RecordRelease(OP_ReleaseBlock, RESOURCE_HEAP_BLOCK, id, live);
  // A block that is not held is recorded, never freed: freeing it again
  // would hide the double release behind a crash.
  if (live)
    std::free(block);
}

void WriteMessage(const wchar_t *format, ...) {
  EnterCall(OP_WriteMessage);
  std::vector<wchar_t> buffer(256);
  int written = -1;
  while (true) {
    va_list arguments;
    va_start(arguments, format);
    written = std::vswprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    if (written >= 0 || buffer.size() >= MESSAGE_LIMIT)
      break;
    buffer.resize(buffer.size() * 2);
  }
  Scenario *scenario = CurrentScenario();
  LedgerEntry entry;
  entry.kind = ENTRY_MESSAGE;
  entry.operation = OP_WriteMessage;
  if (written < 0) {
    RecordViolation("WriteMessage: format could not be written");
  } else {
    entry.text.assign(buffer.data(), static_cast<size_t>(written));
    scenario->output += entry.text;
  }
  scenario->ledger.push_back(entry);
}
