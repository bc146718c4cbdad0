// A list of owned byte blocks. Each node holds its own copy of the bytes it
// was given; new nodes go to the front, so a walk returns them newest first.
// AllocBuffer/FreeBuffer are also the foundation's zero-filled buffer pair.
#pragma once

#include <stdint.h>

#include "orvn/export.h"

typedef struct _LIST_NODE {
  void* data;                  // the node's own copy, or null
  int size;                    // bytes in the copy
  struct _LIST_NODE* next;     // null at the end
  struct _LIST_NODE* previous; // null for the first node
} LIST_NODE;

typedef struct _NODE_LIST {
  LIST_NODE* anchor;  // data-less node whose next is the first node; null before InitList
  int count;
} NODE_LIST;

// Zero-filled block of size bytes, or null.
ORVN_C_EXPORT void* AllocBuffer(uint32_t size);
ORVN_C_EXPORT void FreeBuffer(void* buffer);
ORVN_C_EXPORT void* AllocBufWrapper(void* unused, uint32_t size);
// Frees *buffer (if any) and sets it to null.
ORVN_C_EXPORT void ResetBuffer(void** buffer);

// 0, or 1 when the anchor cannot be allocated (the list then counts as empty).
ORVN_C_EXPORT int InitList(NODE_LIST* list);
// Copies size bytes into a new first node; null data adds an empty node.
// 0, or 1 when memory runs out or the arguments are unusable (nothing added).
ORVN_C_EXPORT int AddNode(NODE_LIST* list, const void* data, int size);
// First node from the front holding exactly these bytes; null when none.
ORVN_C_EXPORT LIST_NODE* FindNode(NODE_LIST* list, const void* data, int size);
// Unlinks and frees the node; a node not in the list is left alone. 0.
ORVN_C_EXPORT int RemoveNode(NODE_LIST* list, LIST_NODE* node);
// For a null node the first node, else the next; null at the end.
ORVN_C_EXPORT LIST_NODE* GetNextNode(NODE_LIST* list, LIST_NODE* node);
ORVN_C_EXPORT LIST_NODE* GetPrevNode(NODE_LIST* unused, LIST_NODE* node);
ORVN_C_EXPORT void* GetNodeData(LIST_NODE* node);
ORVN_C_EXPORT int IsEmptyList(NODE_LIST* list);
ORVN_C_EXPORT int GetNodeCount(NODE_LIST* list);
// Frees every node and the anchor; the list is as before InitList. 0.
ORVN_C_EXPORT int DeleteList(NODE_LIST* list);
// DeleteList, then FreeBuffer of the record itself (it must come from AllocBuffer).
ORVN_C_EXPORT int FreeList(NODE_LIST* list);
ORVN_C_EXPORT void InitMemArray(void);
ORVN_C_EXPORT void DumpMemArray(void);
