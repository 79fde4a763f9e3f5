#include "platform/linux/live_records.h"

#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace {

struct LiveRecord {
  const void *record;
  RecordKind kind;
};

// A process holds a handful of records at a time: a plain array will do.
std::mutex tableLock;
LiveRecord *table = nullptr;
size_t tableCount = 0;
size_t tableCapacity = 0;

size_t FindRecord(const void *record, RecordKind kind) {
  for (size_t i = 0; i < tableCount; ++i)
    if (table[i].record == record && table[i].kind == kind)
      return i;
  return tableCount;
}

} // namespace

bool AddLiveRecord(const void *record, RecordKind kind) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (tableCount == tableCapacity) {
    size_t grown = tableCapacity == 0 ? 8 : tableCapacity * 2;
    void *block = std::realloc(table, grown * sizeof(LiveRecord));
    if (block == nullptr)
      return false;
    table = static_cast<LiveRecord *>(block);
    tableCapacity = grown;
  }
  table[tableCount++] = {record, kind};
  return true;
}

bool IsLiveRecord(const void *record, RecordKind kind) {
  std::lock_guard<std::mutex> guard(tableLock);
  return record != nullptr && FindRecord(record, kind) < tableCount;
}

bool RemoveLiveRecord(const void *record, RecordKind kind) {
  std::lock_guard<std::mutex> guard(tableLock);
  size_t at = FindRecord(record, kind);
  if (record == nullptr || at == tableCount)
    return false;
  table[at] = table[--tableCount];
  // Nothing is left behind once the last record goes.
  if (tableCount == 0) {
    std::free(table);
    table = nullptr;
    tableCapacity = 0;
  }
  return true;
}
