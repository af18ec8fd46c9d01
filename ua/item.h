// What a queue item carries, when it carries it: the received request or response, or the
// internal event. Each returns nullptr for any other kind of item.
#pragma once

#include <memory>
#include <new>
#include <type_traits>

#include "os/kernel/process.h"
#include "sip/queue_item.h"

// A queue item made to be posted: zeroed, on pages of its own. An item is about 90 KB, of which
// a command or a timer expiry writes a few; from the heap it would be cleared whole and its
// pages would stay resident in the posting thread's heap after it is released.
struct UaItemRelease {
  void operator()(UaQueueItem* item) const { os::FreeZeroedPages(item, sizeof *item); }
};
using UaItemPtr = std::unique_ptr<UaQueueItem, UaItemRelease>;
// The pages are handed back without the item's destructor being run, which is sound only while
// it has nothing to do.
static_assert(std::is_trivially_destructible_v<UaQueueItem>);

// Null when there is no memory.
inline UaItemPtr ua_item_new() {
  void* block = os::AllocZeroedPages(sizeof(UaQueueItem));
  return UaItemPtr(block == nullptr ? nullptr : new (block) UaQueueItem);
}

inline SipMessage* ua_item_request(UaQueueItem* item) {
  if (item == nullptr || item->kind != UA_ITEM_MESSAGE || item->u.message.kind != SIP_PARSED_REQUEST)
    return nullptr;
  return &item->u.message.msg.request;
}

inline const SipResponse* ua_item_response(const UaQueueItem* item) {
  if (item == nullptr || item->kind != UA_ITEM_MESSAGE || item->u.message.kind != SIP_PARSED_RESPONSE)
    return nullptr;
  return &item->u.message.msg.response;
}

inline const UaInternalEvent* ua_item_internal(const UaQueueItem* item) {
  if (item == nullptr || item->kind != UA_ITEM_INTERNAL) return nullptr;
  return &item->u.internal;
}
