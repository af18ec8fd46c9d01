// What a queue item carries, when it carries it: the received request or response, or the
// internal event. Each returns nullptr for any other kind of item.
#pragma once

#include "sip/queue_item.h"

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
