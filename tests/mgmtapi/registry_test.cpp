/*
 * Exercises the adapter records and the doubly linked list that holds them, without a host or a
 * started library. Records are allocated, given a handle and a name, then appended, looked up and
 * taken out again. Ownership moves with the links: a record in the list is freed with it, and one
 * that has been removed or popped belongs to the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/registry.h"
#include "mgmtapi/service_name.h"

namespace {

// Frees whatever is still linked when a test ends, also after a failed ASSERT. A record that was
// taken out must be freed by the test.
struct List {
  ADAPTER_INFO* head = nullptr;
  ADAPTER_INFO* tail = nullptr;
  ~List() { FreeAdapterList(head); }
};

ADAPTER_INFO* make(uint32_t handle, const char* name) {
  ADAPTER_INFO* a = AllocateAdapter();
  SetAdapterHandle(a, handle);
  strcpy(a->service_name, name);
  return a;
}

TEST(AdapterRecord, NewRecordCarriesThePresets) {
  ADAPTER_INFO* a = AllocateAdapter();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->diag_socket, -1);
  EXPECT_EQ(a->hMutex, -1);
  // All bits set stands for a value not yet known, while function starts at 0.
  EXPECT_EQ(a->bus, 0xFFFFFFFFu);
  EXPECT_EQ(a->device, 0xFFFFFFFFu);
  EXPECT_EQ(a->function, 0u);
  EXPECT_EQ(a->slot_number, -1);
  EXPECT_EQ(a->adapter.nic_type, 3u);
  EXPECT_EQ(a->vendor_id, 0xFFFFFFFFu);
  EXPECT_EQ(a->subsystem_id, 0xFFFFFFFFu);
  EXPECT_EQ(a->revision_id, 0xFFFFFFFFu);
  EXPECT_EQ(a->irq, 0xFFFFFFFFu);
  EXPECT_EQ(a->media_type, -1);
  EXPECT_EQ(a->bond_id, 0xFFFFFFFFu);
  EXPECT_EQ(a->vnics_per_port, 1u);
  EXPECT_EQ(a->partner, nullptr);
  EXPECT_EQ(a->mf_mode, 0u);
  FreeAdapter(a);
  EXPECT_EQ(FreeAdapter(nullptr), 1);
}

TEST(AdapterList, AppendRemoveAndPopKeepHeadAndTailRight) {
  List l;
  ADAPTER_INFO* a = make(1, "eth0");
  ADAPTER_INFO* b = make(2, "eth1");
  ADAPTER_INFO* c = make(3, "eth2");
  for (ADAPTER_INFO* r : {a, b, c}) ASSERT_EQ(AppendAdapterList(r, &l.head, &l.tail), 1);
  EXPECT_EQ(l.head, a);
  EXPECT_EQ(l.tail, c);
  EXPECT_EQ(b->prev, a);
  EXPECT_EQ(b->next, c);

  // Taking out the middle record joins its neighbours; removing handle 3 below is the other case,
  // where the tail must move back.
  EXPECT_EQ(RemoveAdapterFromList(2, &l.head, &l.tail), b);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  FreeAdapter(b);
  EXPECT_EQ(RemoveAdapterFromList(9, &l.head, &l.tail), nullptr);
  EXPECT_EQ(RemoveAdapterFromList(3, &l.head, &l.tail), c);
  EXPECT_EQ(l.tail, a);
  FreeAdapter(c);

  ADAPTER_INFO* only = PopAdapterList(&l.head, &l.tail);
  EXPECT_EQ(only, a);
  EXPECT_EQ(l.head, nullptr);
  EXPECT_EQ(l.tail, nullptr);
  FreeAdapter(only);
  EXPECT_EQ(PopAdapterList(&l.head, &l.tail), nullptr);
}

TEST(AdapterList, MissingArgumentsChangeNothing) {
  List l;
  ADAPTER_INFO* a = make(1, "eth0");
  EXPECT_EQ(AppendAdapterList(nullptr, &l.head, &l.tail), 0);
  EXPECT_EQ(AppendAdapterList(a, nullptr, &l.tail), 0);
  EXPECT_EQ(AppendAdapterList(a, &l.head, nullptr), 0);
  EXPECT_EQ(l.head, nullptr);
  // The refused calls left the record unlinked and intact, so it can still be appended.
  AppendAdapterList(a, &l.head, &l.tail);
  EXPECT_EQ(PopAdapterList(&l.head, nullptr), nullptr);
  EXPECT_EQ(RemoveAdapterFromList(1, &l.head, nullptr), nullptr);
  EXPECT_EQ(l.head, a);
}

TEST(AdapterLookup, FindCopiesTheRecordAndFindsNothingWithoutACopy) {
  List l;
  AppendAdapterList(make(7, "eth0"), &l.head, &l.tail);
  AppendAdapterList(make(8, "Eth1"), &l.head, &l.tail);
  ADAPTER_INFO copy;
  memset(&copy, 0, sizeof copy);
  ADAPTER_INFO* live = FindAdapter(8, l.head, &copy);
  ASSERT_EQ(live, l.tail);
  EXPECT_STREQ(copy.service_name, "Eth1");
  EXPECT_EQ(copy.handle, 8u);
  // Handle 8 is in the list, but without room for the copy the lookup reports nothing.
  EXPECT_EQ(FindAdapter(8, l.head, nullptr), nullptr);
  EXPECT_EQ(FindAdapter(9, l.head, &copy), nullptr);

  // The stored name is "Eth1", so this match ignores letter case.
  EXPECT_EQ(FindAdapterByService("ETH1", l.head, &copy), l.tail);
  EXPECT_EQ(FindAdapterByService("eth2", l.head, &copy), nullptr);
}

TEST(ServiceName, BufferOfExactlyTheNameAndItsNulSucceedsOneLessIsShort) {
  ADAPTER_INFO* a = make(1, "eth12");
  char buf[16];
  memset(buf, 'x', sizeof buf);
  // "eth12" is five characters and its NUL makes six, the smallest size that succeeds.
  EXPECT_EQ(GetNicServiceName(a, buf, 6), 0u);
  EXPECT_STREQ(buf, "eth12");
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(GetNicServiceName(a, buf, 5), 3u);
  // A short buffer gets an empty string and no part of the name; the second byte is still the 'x'
  // put there.
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');
  EXPECT_EQ(GetNicServiceName(a, nullptr, 16), 5u);
  FreeAdapter(a);
}

}  // namespace
