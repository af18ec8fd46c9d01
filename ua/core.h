// The user-agent core: the four call slots, the line records, the ring, the user-agent thread
// that takes one item at a time and dispatches it by kind, and the ordered start and stop of
// the SIP stack. Call records, line records, credentials and pending requests are touched by
// the user-agent thread only (the shutdown sequence polls two words of line 0 and the pending
// slots' free words, which are atomic).
#pragma once

#include <cstdint>

#include "sip/queue_item.h"
#include "sip/ring.h"
#include "ua/records.h"

constexpr uint32_t UA_STOP_WAIT_MS = 10000;

// Entry points of the modules built beside the core (state tables, registration, credentials,
// senders, media control). The program fills them once before ua_start (ua_links_install in
// ua/links.h); tests put recording fakes in their place. An entry left null is reported by
// ua_links_missing and its step does nothing (the dispatch result is then 1).
struct UaModuleLinks {
  int (*call_tables_init)();
  int (*call_step)(int slot, int event, UaQueueItem* item);
  int (*reg_table_build)();
  int (*reg_init)();
  int (*reg_step)(int event, UaQueueItem* item);
  void (*cred_bind)(DigestCredential* table);
  int (*set_accounts)(const UaCommand* command);
  int (*send_dtmf_info)(char digit);
  int (*send_message)(UaQueueItem* item);
  int (*send_info_command)(UaQueueItem* item);
  int (*send_ping)();
  int (*next_hop)(const CallRecord* call, SipUri* out);
  int (*media_stop)(int32_t* running);
  int (*media_set_audio_codec)(const char* name);
  int (*set_bind_address)(const char* address);
};

void ua_set_links(const UaModuleLinks* links);
const UaModuleLinks* ua_links();
// Names of the entries still null, separated by blanks (empty when all are set).
const char* ua_links_missing();

// Start and stop.
int ua_start(int log_mode, const char* local_address);  // 1 started, 0 stack failed
void ua_stop();
int ua_is_running();
int ua_stack_start();  // 0 ok, 1 failure
int ua_dispatch(UaQueueItem* item);

// Puts a command (or expiry) item at the tail of the ring; 0 put, 1 dropped.
int ua_post_command(const UaQueueItem* item);
// Puts an internal event at the head of the ring; 0 put, 1 dropped.
int ua_post_internal_event(const UaInternalEvent* event);
// Commands put into the ring so far (a mark); ua_commands_done(mark) is 1 once the
// user-agent thread has carried out every command put up to that mark. Read on any thread.
uint32_t ua_commands_put();
int ua_commands_done(uint32_t mark);

// Call slots.
void ua_call_pool_init(UaCallArray* calls);
int ua_call_alloc(int direction);  // slot 0-3, -1 when all are in use
// Allocation number of the newest call (calls are numbered from 1 as their slots are taken).
int32_t ua_call_newest_number();
int ua_slot_take(UaCallArray* calls, CallRecord** out);
int ua_slot_release(UaCallArray* calls, int slot);
void ua_call_init(CallRecord* call);
int ua_call_release(CallRecord* call);
// 1 with the slot of the call whose Call-ID and caller-side tag match, 0 when none.
int ua_call_find(const char* first_tag, const char* second_tag, const char* call_id, int* slot);
// 1 with the slot of the call whose whole dialog matches a request that carries a To tag:
// the Call-ID, this side's tag (the request's To tag) and the peer's tag (its From tag).
int ua_dialog_find(const char* local_tag, const char* remote_tag, const char* call_id, int* slot);

// The records themselves.
UaCallArray* ua_calls();
CallRecord* ua_call(int slot);  // null for a slot outside 0-3
int ua_slot_in_use(int slot);
LineRecord* ua_line(int index);  // null for an index outside 0-3
SipRing* ua_ring();
