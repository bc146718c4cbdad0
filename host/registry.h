// The registry's records and lists: creation with presets, release, the list
// primitives, handle lookup and the handle hand-over of a refresh. Every walk
// and change runs with the API lock held.
#pragma once

#include <cstdint>

#include "host/adapter.h"

// One zero-filled record with the presets, or null when memory runs out.
ADAPTER_INFO* AllocateAdapter();
// Leaves diagnostic mode, closes the record's socket and frees it; null is
// accepted. 1.
int FreeAdapter(ADAPTER_INFO* record);
// Frees every record from head along next. 1.
int FreeAdapterList(ADAPTER_INFO* head);
// 1, or 0 when an argument is null.
int AppendAdapterList(ADAPTER_INFO* record, ADAPTER_INFO** list, ADAPTER_INFO** tail);
// Detaches the first record; null when the list, its head or tail is null.
ADAPTER_INFO* PopAdapterList(ADAPTER_INFO** list, ADAPTER_INFO** tail);
// Unlinks the first record with this handle without freeing it.
ADAPTER_INFO* RemoveAdapterFromList(uint32_t handle, ADAPTER_INFO** list, ADAPTER_INFO** tail);
// The live record of the handle, with a copy of it in *copy; null when copy
// is null or the handle is not in the list.
ADAPTER_INFO* FindAdapter(uint32_t handle, ADAPTER_INFO* head, ADAPTER_INFO* copy);
// The same by interface name, compared without case.
ADAPTER_INFO* FindAdapterByService(const char* name, ADAPTER_INFO* head, ADAPTER_INFO* copy);
// Writes what a call learnt into its copy of a record back into the live
// record of the same handle, under the API lock. The list and family links
// and the diagnostic-mode state stay the live record's own: they change
// under the lock only. Nothing happens when the record is gone.
void StoreRecord(const ADAPTER_INFO& copy);

// Stores a call's copy back when the call ends, whichever way it returns.
struct StoreOnExit {
  ADAPTER_INFO& copy;
  ~StoreOnExit() { StoreRecord(copy); }
};

// Hands the handles of the previous lists to the new records of tsmapi.
void ReAssignHandle(ADAPTER_INFO* old_phy, ADAPTER_INFO* old_iscsi, ADAPTER_INFO* old_fcoe);

// Sets both copies of a record's handle.
inline void SetAdapterHandle(ADAPTER_INFO* record, uint32_t handle) {
  record->handle = handle;
  record->adapter.handle = handle;
}
// Gives a new record the next handle of tsmapi (never 0).
void TakeNextHandle(ADAPTER_INFO* record);
// Number of records from head along next.
uint32_t CountAdapters(const ADAPTER_INFO* head);
