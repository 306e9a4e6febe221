/* Intrusive doubly linked lists.
 *
 * Every listed record starts with a DListNode; the functions take and return
 * the node's address, which is the record's address. Nothing is allocated or
 * freed by these functions: the caller owns the head and the records. Each
 * list has its own re-entrant lock; d_ListLock/d_ListUnLock hold it across
 * several calls so a thread can walk the list safely. */
#ifndef QVUTIL_LISTS_H
#define QVUTIL_LISTS_H

#include "qvutil/types.h"

struct DList;

typedef struct DListNode {
  struct DListNode* prev; /* null at the head */
  struct DListNode* next; /* null at the tail */
  struct DList* owner;    /* null while the node is free */
} DListNode;

#define DLIST_FLAG_INITIALISED 0x100u

typedef struct DList {
  DListNode* head;
  DListNode* tail;
  uint32_t count;
  uint32_t flags; /* DLIST_FLAG_INITIALISED while usable */
  uint32_t ms;    /* millisecond clock at init and at the last recount */
  QV_CRITICAL_SECTION lock;
} DList;

QV_API int32_t d_ListInit(DList* list);
QV_API int32_t d_ListInitNode(DListNode* node);
QV_API int32_t d_ListClose(DList* list);
QV_API uint32_t d_ListCount(DList* list);
QV_API DListNode* d_ListHead(DList* list);
QV_API DListNode* d_ListTail(DList* list);
QV_API int32_t d_ListAddHead(DList* list, DListNode* node);
QV_API int32_t d_ListAddTail(DList* list, DListNode* node);
/* Links node after position (null position: at the tail). */
QV_API DListNode* d_ListInsert(DList* list, DListNode* position, DListNode* node);
/* Links node before position (null position: at the tail). */
QV_API DListNode* d_ListInsertAt(DList* list, DListNode* position, DListNode* node);
/* Unlinks node. Refuses (null) a node of another list, and a node whose
 * neighbours do not link back to it (stale links after a close and init). */
QV_API DListNode* d_ListRemove(DList* list, DListNode* node);
QV_API DListNode* d_ListRemoveHead(DList* list);
QV_API DListNode* d_ListRemoveTail(DList* list);
QV_API DListNode* d_ListNext(DListNode* node);
QV_API DListNode* d_ListPrev(DListNode* node);
QV_API DList* d_ListParent(DListNode* node);
QV_API int32_t d_ListLock(DList* list);
QV_API int32_t d_ListUnLock(DList* list);
QV_API uint32_t d_ListReCount(DList* list);

#endif
