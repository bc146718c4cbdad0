/*
 * Keeps a doubly linked list whose nodes own zero-allocated copies of the caller's bytes. InitList
 * must run first, since it makes the anchor that AddNode hangs new nodes from; DeleteList gives
 * back the nodes and the anchor. Walks go through GetNextNode, which checks count as well as the
 * links, so both have to change together.
 */
#include "foundation/node_list.h"

#include <stdlib.h>
#include <string.h>

void* AllocBuffer(uint32_t size) { return calloc(1, size); }

void FreeBuffer(void* buffer) { free(buffer); }

void* AllocBufWrapper(void*, uint32_t size) { return AllocBuffer(size); }

void ResetBuffer(void** buffer) {
  if (!buffer || !*buffer) return;
  FreeBuffer(*buffer);
  *buffer = nullptr;
}

// Overwrites count and anchor without freeing what was there, so a list already in use needs
// DeleteList first.
int InitList(NODE_LIST* list) {
  if (!list) return 1;
  list->count = 0;
  list->anchor = static_cast<LIST_NODE*>(AllocBuffer(sizeof(LIST_NODE)));
  return list->anchor ? 0 : 1;
}

int AddNode(NODE_LIST* list, const void* data, int size) {
  if (!list || !list->anchor || size < 0) return 1;
  LIST_NODE* node = static_cast<LIST_NODE*>(AllocBuffer(sizeof(LIST_NODE)));
  if (!node) return 1;
  // With null data the node keeps size 0 whatever size was passed, so FindNode meets it only in a
  // search for size 0.
  if (data && size != 0) {
    node->data = AllocBuffer(static_cast<uint32_t>(size));
    if (!node->data) {
      FreeBuffer(node);
      return 1;
    }
    memcpy(node->data, data, static_cast<size_t>(size));
    node->size = size;
  }
  LIST_NODE* first = list->anchor->next;
  node->next = first;
  node->previous = nullptr;
  if (first) first->previous = node;
  list->anchor->next = node;
  ++list->count;
  return 0;
}

LIST_NODE* FindNode(NODE_LIST* list, const void* data, int size) {
  if (!list) return nullptr;
  for (LIST_NODE* n = GetNextNode(list, nullptr); n; n = GetNextNode(list, n)) {
    if (n->size != size) continue;
    // Size 0 matches the first empty node, without looking at data.
    if (size == 0) return n;
    if (data && n->data && memcmp(n->data, data, static_cast<size_t>(size)) == 0) return n;
  }
  return nullptr;
}

int RemoveNode(NODE_LIST* list, LIST_NODE* node) {
  if (!list || !list->anchor || !node) return 0;
  LIST_NODE* before = nullptr;
  for (LIST_NODE* n = GetNextNode(list, nullptr); n; before = n, n = GetNextNode(list, n)) {
    // Only the pointers are compared, so a node from elsewhere is never read.
    if (n != node) continue;
    if (before) before->next = n->next;
    else list->anchor->next = n->next;
    if (n->next) n->next->previous = before;
    FreeBuffer(n->data);
    FreeBuffer(n);
    --list->count;
    break;
  }
  return 0;
}

LIST_NODE* GetNextNode(NODE_LIST* list, LIST_NODE* node) {
  // A count of 0 ends the walk before node is read; a null list still steps through node->next.
  if (list && list->count == 0) return nullptr;
  if (!node) return (list && list->anchor) ? list->anchor->next : nullptr;
  return node->next;
}

LIST_NODE* GetPrevNode(NODE_LIST*, LIST_NODE* node) { return node ? node->previous : nullptr; }

void* GetNodeData(LIST_NODE* node) { return node ? node->data : nullptr; }

int IsEmptyList(NODE_LIST* list) {
  return !list || !list->anchor || !list->anchor->next || list->count == 0;
}

int GetNodeCount(NODE_LIST* list) { return IsEmptyList(list) ? 0 : list->count; }

int DeleteList(NODE_LIST* list) {
  if (!list) return 0;
  if (list->anchor) {
    LIST_NODE* n = list->anchor->next;
    while (n) {
      // Read next before the node holding it is freed.
      LIST_NODE* next = n->next;
      FreeBuffer(n->data);
      FreeBuffer(n);
      n = next;
    }
    FreeBuffer(list->anchor);
  }
  list->anchor = nullptr;
  list->count = 0;
  return 0;
}

int FreeList(NODE_LIST* list) {
  DeleteList(list);
  FreeBuffer(list);
  return 0;
}

void InitMemArray(void) {}

void DumpMemArray(void) {}
