/*
 * Creates, links, looks up and frees adapter records. They sit in doubly linked lists with
 * separate head and tail pointers; a caller works on a flat copy from one of the finders, and
 * StoreRecord later merges such a copy into the live record. After a refresh has built new lists,
 * ReAssignHandle first carries old handles over by name and then numbers the rest from the counter
 * in tsmapi, so the old lists must still exist during that call.
 */
#include "host/registry.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/tsmapi.h"

ADAPTER_INFO* AllocateAdapter() {
  auto* a = static_cast<ADAPTER_INFO*>(calloc(1, sizeof(ADAPTER_INFO)));
  if (!a) return nullptr;
  // FreeAdapter takes -1 as nothing to release; the 0 that calloc leaves would make it close
  // descriptor 0.
  a->diag_socket = -1;
  a->hMutex = -1;
  a->bus = 0xFFFFFFFFu;
  a->device = 0xFFFFFFFFu;
  a->function = 0;
  a->slot_number = -1;
  a->adapter.nic_type = OVMAPI_NIC_UNKNOWN;
  a->vendor_id = a->device_id = 0xFFFFFFFFu;
  a->subsystem_vendor_id = a->subsystem_id = 0xFFFFFFFFu;
  a->revision_id = 0xFFFFFFFFu;
  a->irq = 0xFFFFFFFFu;
  a->media_type = -1;
  a->bond_id = 0xFFFFFFFFu;
  a->vnics_per_port = 1;
  return a;
}

// The record is not unlinked here, so it has to be out of its list unless the whole list goes.
int FreeAdapter(ADAPTER_INFO* record) {
  if (!record) return 1;
  if (record->hMutex != -1) {
    ReleaseDiagSet(record->hMutex);
    record->hMutex = -1;
  }
  if (record->diag_socket != -1) {
    close(record->diag_socket);
    record->diag_socket = -1;
  }
  free(record);
  return 1;
}

int FreeAdapterList(ADAPTER_INFO* head) {
  while (head) {
    ADAPTER_INFO* next = head->next;
    FreeAdapter(head);
    head = next;
  }
  return 1;
}

int AppendAdapterList(ADAPTER_INFO* record, ADAPTER_INFO** list, ADAPTER_INFO** tail) {
  if (!record || !list || !tail) return 0;
  record->prev = *tail;
  record->next = nullptr;
  if (*tail) (*tail)->next = record;
  if (!*list) *list = record;
  *tail = record;
  return 1;
}

// The returned record keeps its old next pointer; AppendAdapterList resets both links when the
// record is queued again.
ADAPTER_INFO* PopAdapterList(ADAPTER_INFO** list, ADAPTER_INFO** tail) {
  if (!list || !*list || !tail) return nullptr;
  ADAPTER_INFO* first = *list;
  *list = first->next;
  if (*list) (*list)->prev = nullptr;
  else *tail = nullptr;
  return first;
}

ADAPTER_INFO* RemoveAdapterFromList(uint32_t handle, ADAPTER_INFO** list, ADAPTER_INFO** tail) {
  if (!list || !tail) return nullptr;
  for (ADAPTER_INFO* a = *list; a; a = a->next) {
    if (a->handle != handle) continue;
    if (a->prev) a->prev->next = a->next;
    else *list = a->next;
    if (a->next) a->next->prev = a->prev;
    else *tail = a->prev;
    return a;
  }
  return nullptr;
}

ADAPTER_INFO* FindAdapter(uint32_t handle, ADAPTER_INFO* head, ADAPTER_INFO* copy) {
  if (!copy) return nullptr;
  for (ADAPTER_INFO* a = head; a; a = a->next) {
    if (a->handle == handle) {
      // The copy is flat: its pointers still lead to the live neighbours and family records.
      memcpy(copy, a, sizeof *copy);
      return a;
    }
  }
  return nullptr;
}

void StoreRecord(const ADAPTER_INFO& copy) {
  // StoreOnExit calls this from a destructor, where an escaping exception would end the process.
  try {
    ApiLockGuard lock;
    if (!lock.initialized()) return;
    ADAPTER_INFO scratch;
    ADAPTER_INFO* live = FindAdapter(copy.handle, tsmapi.phy_list.head, &scratch);
    if (!live) live = FindAdapter(copy.handle, tsmapi.iscsi_list.head, &scratch);
    if (!live) live = FindAdapter(copy.handle, tsmapi.fcoe_list.head, &scratch);
    if (!live) return;
    // This overwrites the links and the diagnostic state too; scratch, which FindAdapter filled
    // before the overwrite, supplies the live values to put back.
    memcpy(live, &copy, sizeof *live);
    live->next = scratch.next;
    live->prev = scratch.prev;
    live->iscsi_child = scratch.iscsi_child;
    live->fcoe_child = scratch.fcoe_child;
    live->parent = scratch.parent;
    live->partner = scratch.partner;
    live->hMutex = scratch.hMutex;
    live->diag_socket = scratch.diag_socket;
  } catch (...) {
  }
}

ADAPTER_INFO* FindAdapterByService(const char* name, ADAPTER_INFO* head, ADAPTER_INFO* copy) {
  if (!name || !copy) return nullptr;
  for (ADAPTER_INFO* a = head; a; a = a->next) {
    if (strcasecmp(a->service_name, name) == 0) {
      memcpy(copy, a, sizeof *copy);
      return a;
    }
  }
  return nullptr;
}

namespace {

// Each new record takes the handle of the first old record of the same name
// that no earlier new record took; two new records of one name (equal
// without case) must not share a handle.
void take_old_handles(ADAPTER_INFO* fresh, ADAPTER_INFO* old) {
  // With two old records named eth0 under handles 3 and 5, the first new eth0 takes 3, the second
  // finds 3 taken and takes 5, and a third gets 0, to be numbered later.
  for (ADAPTER_INFO* a = fresh; a; a = a->next) {
    uint32_t h = 0;
    for (ADAPTER_INFO* o = old; o; o = o->next) {
      if (o->handle == 0 || strcasecmp(o->service_name, a->service_name) != 0) continue;
      bool taken = false;
      for (ADAPTER_INFO* b = fresh; b != a; b = b->next) {
        if (b->handle == o->handle) {
          taken = true;
          break;
        }
      }
      if (!taken) {
        h = o->handle;
        break;
      }
    }
    SetAdapterHandle(a, h);
  }
}

}  // namespace

void ReAssignHandle(ADAPTER_INFO* old_phy, ADAPTER_INFO* old_iscsi, ADAPTER_INFO* old_fcoe) {
  take_old_handles(tsmapi.phy_list.head, old_phy);
  take_old_handles(tsmapi.iscsi_list.head, old_iscsi);
  take_old_handles(tsmapi.fcoe_list.head, old_fcoe);

  ADAPTER_INFO* lists[] = {tsmapi.phy_list.head, tsmapi.iscsi_list.head, tsmapi.fcoe_list.head};
  // The counter ends one above the highest handle kept in the three lists: 3 and 7 give 8. This
  // has to be complete before new handles are given, or a new record could receive one already in
  // use.
  tsmapi.handle_count = 0;
  for (ADAPTER_INFO* head : lists)
    for (ADAPTER_INFO* a = head; a; a = a->next)
      if (a->handle >= tsmapi.handle_count) tsmapi.handle_count = a->handle + 1;
  for (ADAPTER_INFO* head : lists)
    for (ADAPTER_INFO* a = head; a; a = a->next)
      if (a->handle == 0) TakeNextHandle(a);
}

void TakeNextHandle(ADAPTER_INFO* record) {
  if (tsmapi.handle_count == 0) tsmapi.handle_count = 1;
  SetAdapterHandle(record, tsmapi.handle_count);
  ++tsmapi.handle_count;
  // After 0xFFFFFFFF the counter wraps to 0, which marks a record without a handle, so it moves on
  // to 1.
  if (tsmapi.handle_count == 0) tsmapi.handle_count = 1;
}

uint32_t CountAdapters(const ADAPTER_INFO* head) {
  uint32_t n = 0;
  for (; head; head = head->next) ++n;
  return n;
}
