#include "platform/linux/live_records.h"

#include "platform/hid_parser/grow_list.h"

#include <cstddef>

namespace {

struct LiveRecord {
  const void *record;
  RecordKind kind;
};

// A process holds a handful of records at a time: a plain list will do.
// The program runs on one thread, as the HidD_ and SetupDi calls of one
// task follow each other.
hidparser::GrowList<LiveRecord> table = {nullptr, 0, 0};

size_t FindRecord(const void *record, RecordKind kind) {
  for (size_t i = 0; i < table.count; ++i)
    if (table.items[i].record == record && table.items[i].kind == kind)
      return i;
  // The count, never a valid index, means not found.
  return table.count;
}

} // namespace

bool AddLiveRecord(const void *record, RecordKind kind) {
  return hidparser::AppendItem(&table, LiveRecord{record, kind});
}

bool IsLiveRecord(const void *record, RecordKind kind) {
  return record != nullptr && FindRecord(record, kind) < table.count;
}

bool RemoveLiveRecord(const void *record, RecordKind kind) {
  size_t at = FindRecord(record, kind);
  if (record == nullptr || at == table.count)
    return false;
  table.items[at] = table.items[--table.count];
  // Nothing is left behind once the last record goes.
  if (table.count == 0)
    hidparser::ReleaseList(&table);
  return true;
}

bool VisitLiveRecords(RecordKind kind, bool (*visit)(const void *, void *),
                      void *context) {
  for (size_t i = 0; i < table.count; ++i)
    if (table.items[i].kind == kind && visit(table.items[i].record, context))
      return true;
  return false;
}
