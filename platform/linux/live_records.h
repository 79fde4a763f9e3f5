// Handle liveness: the handles, device information sets and preparsed data
// this layer handed out and has not released yet. A pointer is looked up by
// its value and never read through, so one that was released already (or
// was never ours) is refused without touching the memory it points at.
#pragma once

enum class RecordKind { Handle, DeviceInfoSet, PreparsedData };

// False when the table cannot grow (out of memory).
bool AddLiveRecord(const void *record, RecordKind kind);
bool IsLiveRecord(const void *record, RecordKind kind);
// False when the record is not live: it is then not to be released.
bool RemoveLiveRecord(const void *record, RecordKind kind);
// Calls visit on each live record of the kind until one returns true, and
// says whether one did; visit must not add or remove records.
bool VisitLiveRecords(RecordKind kind, bool (*visit)(const void *, void *),
                      void *context);
