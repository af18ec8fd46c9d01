#include "ua/timers.h"

#include <cstring>

#include "sip/ring.h"
#include "sip/strings.h"
#include "ua/core.h"
#include "ua/item.h"

namespace {

struct KindRow {
  int seconds;      // 0: given by the caller
  int32_t method;   // SipMethod waited on
  bool last_cseq;   // carries the call's cseq - 1, else -1
};

// Indexed by timer kind.
constexpr KindRow kKinds[UA_TIMER_KIND_COUNT] = {
    {10, SIP_METHOD_ACK, false},        // ACK_WAIT_TIMER
    {10, SIP_METHOD_INVITE, true},      // OK_FOR_INVITE_WAIT_TIMER
    {10, SIP_METHOD_CANCEL, true},      // RESP_FOR_CANCEL_WAIT_TIMER
    {10, SIP_METHOD_INVITE, true},      // RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER
    {5, SIP_METHOD_REGISTER, false},    // REG_INIT_TIMER
    {0, SIP_METHOD_REGISTER, false},    // REG_ERROR_TIMER
    {0, SIP_METHOD_REGISTER, false},    // REG_EXPIRY_TIMER
    {0, SIP_METHOD_PING, false},        // REG_PING_TIMER
    {0, SIP_METHOD_REGISTER, false},    // REG_SERVICE_UNAVAILABLE_TIMER
    {0, SIP_METHOD_INVITE, false},      // SERVICE_UNAVAILABLE_TIMER
    {10, SIP_METHOD_REFER, true},       // RESP_FOR_REFER_WAIT_TIMER
    {10, SIP_METHOD_BYE_REQ, false},    // BYE_WAIT_TIMER
    {10, SIP_METHOD_BYE, true},         // RESP_FOR_BYE_IN_CALL_CLEAR_WAIT_TIMER
    {60, SIP_METHOD_INVITE, true},      // EXPIRES_VAL_SENT_TIMER
    {0, SIP_METHOD_INVITE, true},       // EXPIRES_VAL_RECEIVED_TIMER
    {10, SIP_METHOD_NOTIFY, true},      // RESP_FOR_NTFY_WAIT_TIMER
    {10, SIP_METHOD_NOTIFY_REQ, false}, // NTFY_WAIT_TIMER
    {10, SIP_METHOD_MESSAGE, false},    // RESP_FOR_MESSAGE_WAIT_TIMER
    {0, SIP_METHOD_NONE, false},        // UNDEFINED_TIMER_TYPE
    {0, SIP_METHOD_INVITE, true},       // SESSION_EXPIRES_VAL_SENT_TIMER
    {0, SIP_METHOD_INVITE, true},       // SESSION_EXPIRES_VAL_RECEIVED_TIMER
    {10, SIP_METHOD_INFO, false},       // RESP_FOR_INFO_WAIT_TIMER
};

bool kind_valid(int kind) { return kind >= 0 && kind < UA_TIMER_KIND_COUNT; }

uint16_t clamp_seconds(int seconds) {
  if (seconds < 0) return 0;
  if (seconds > 65535) return 65535;
  return static_cast<uint16_t>(seconds);
}

void mark_free(TimerSlot* slot) {
  slot->kind = UNDEFINED_TIMER_TYPE;
  slot->free = 1;
  slot->handle = 0;
}

void post_expiry(int kind, const void* payload, uint16_t length) {
  UaItemPtr made = ua_item_new();
  if (!made) return;
  UaQueueItem* item = made.get();
  item->kind = kind;
  size_t n = length < sizeof item->u.timer ? length : sizeof item->u.timer;
  if (payload) std::memcpy(&item->u.timer, payload, n);
  item->u.timer.call_id[sizeof item->u.timer.call_id - 1] = '\0';
  item->u.timer.local_tag[sizeof item->u.timer.local_tag - 1] = '\0';
  item->u.timer.remote_tag[sizeof item->u.timer.remote_tag - 1] = '\0';
  ua_post_command(item);
}

}  // namespace

int ua_timer_default_seconds(int kind) { return kind_valid(kind) ? kKinds[kind].seconds : 0; }

void ua_timer_waited(int kind, int32_t next_cseq, int32_t* method, int32_t* cseq) {
  int32_t m = SIP_METHOD_NONE, c = -1;
  if (kind_valid(kind)) {
    m = kKinds[kind].method;
    if (kKinds[kind].last_cseq) c = next_cseq - 1;
  }
  if (method) *method = m;
  if (cseq) *cseq = c;
}

void ua_timers_init(TimerSlot timers[UA_CALL_TIMERS]) {
  for (int i = 0; i < UA_CALL_TIMERS; ++i) {
    mark_free(&timers[i]);
    timers[i].seconds = 0;
  }
}

int ua_timer_slot_free(const TimerSlot timers[UA_CALL_TIMERS], int* index) {
  for (int i = 0; i < UA_CALL_TIMERS; ++i) {
    if (timers[i].free == 1) {
      if (index) *index = i;
      return 0;
    }
  }
  if (index) *index = -1;
  return 1;
}

int ua_timer_slot_find(const TimerSlot timers[UA_CALL_TIMERS], int kind, int* index) {
  for (int i = 0; i < UA_CALL_TIMERS; ++i) {
    if (timers[i].kind == kind) {
      if (timers[i].free == 1) break;
      if (index) *index = i;
      return 0;
    }
  }
  if (index) *index = -1;
  return 1;
}

int ua_call_timer_start(CallRecord* call, int kind, int seconds) {
  if (!call || !kind_valid(kind)) return 1;
  int index = -1;
  if (ua_timer_slot_free(call->timers, &index) != 0) return 1;
  UaTimerPayload payload;
  std::memset(&payload, 0, sizeof payload);
  payload.kind = kind;
  sip_copy_field(payload.call_id, call->call_id);
  const SipNameAddr* local = call->direction == 0 ? &call->from : &call->to;
  const SipNameAddr* remote = call->direction == 0 ? &call->to : &call->from;
  sip_copy_field(payload.local_tag, local->tag);
  sip_copy_field(payload.remote_tag, remote->tag);
  ua_timer_waited(kind, call->cseq, &payload.method, &payload.cseq);
  SipTimerHandle handle = 0;
  uint16_t s = clamp_seconds(seconds);
  if (sip_timer_start(&handle, s, ua_call_timer_expired, &payload, sizeof payload) != 0) return 1;
  TimerSlot* slot = &call->timers[index];
  slot->kind = kind;
  slot->seconds = s;
  slot->free = 0;
  slot->handle = handle;
  return 0;
}

int ua_call_timer_stop(TimerSlot timers[UA_CALL_TIMERS], int kind) {
  int index = -1;
  for (int i = 0; i < UA_CALL_TIMERS; ++i) {
    if (timers[i].kind == kind) {
      index = i;
      break;
    }
  }
  if (index < 0 || timers[index].free == 1) return 1;
  if (sip_timer_stop(timers[index].handle) != 0) return 1;  // already fired: slot kept
  mark_free(&timers[index]);
  return 0;
}

int ua_call_timers_restart(CallRecord* call) {
  if (!call) return 0;
  for (int i = 0; i < UA_CALL_TIMERS; ++i) {
    TimerSlot* slot = &call->timers[i];
    if (slot->free == 1) continue;
    int kind = slot->kind;
    int seconds = slot->seconds;
    sip_timer_stop(slot->handle);
    mark_free(slot);
    ua_call_timer_start(call, kind, seconds);
  }
  return 0;
}

int ua_pending_timer_start(int32_t cseq, int32_t method, const char* call_id, int kind,
                           int seconds, TimerSlot* slot) {
  if (!slot) return 1;
  UaTimerPayload payload;
  std::memset(&payload, 0, sizeof payload);
  payload.kind = kind;
  sip_copy_field(payload.call_id, call_id ? call_id : "");
  payload.cseq = cseq;
  payload.method = method;
  SipTimerHandle handle = 0;
  uint16_t s = clamp_seconds(seconds);
  if (sip_timer_start(&handle, s, ua_call_timer_expired, &payload, sizeof payload) != 0) return 1;
  slot->kind = kind;
  slot->seconds = s;
  slot->free = 0;
  slot->handle = handle;
  return 0;
}

int ua_reg_timer_start(int kind, int seconds, SipTimerHandle* handle) {
  UaTimerPayload payload;
  std::memset(&payload, 0, sizeof payload);
  payload.kind = kind;
  ua_timer_waited(kind, 0, &payload.method, nullptr);
  payload.cseq = -1;
  SipTimerHandle h = 0;
  if (sip_timer_start(&h, clamp_seconds(seconds), ua_reg_timer_expired, &payload,
                      sizeof payload) != 0)
    return 1;
  if (handle) *handle = h;
  return 0;
}

int ua_reg_timer_stop(SipTimerHandle handle) {
  sip_timer_stop(handle);
  return 0;
}

void ua_call_timer_expired(void* payload, uint16_t length) {
  post_expiry(UA_ITEM_CALL_TIMER, payload, length);
}

void ua_reg_timer_expired(void* payload, uint16_t length) {
  post_expiry(UA_ITEM_REG_TIMER, payload, length);
}
