#include "ua/core.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "os/kernel/core.h"
#include "sip/config.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "sip/task.h"
#include "sip/timer.h"
#include "sip/transport.h"
#include "ua/classify.h"
#include "ua/command.h"
#include "ua/item.h"
#include "ua/receiver.h"
#include "ua/timers.h"

namespace {

UaCallArray g_calls;
LineRecord g_lines[UA_MAX_LINES];
SipRing g_ring;
bool g_ring_ready = false;
UaModuleLinks g_links{};

os::Handle g_thread = nullptr;
os::Handle g_end_event = nullptr;
std::atomic<int> g_stopped{1};
std::atomic<int> g_stack_failed{0};
bool g_services_started = false;

// Commands put into the ring and commands the user-agent thread has carried out.
std::atomic<uint32_t> g_commands_put{0};
std::atomic<uint32_t> g_commands_done{0};

template <size_t N>
bool field_equal(const char (&field)[N], const char* text) {
  return text && std::strncmp(field, text, N) == 0;
}

void reset_challenge_state(UaChallengeState* state) {
  std::memset(state, 0, sizeof *state);
  state->server.empty = 1;
}

int call_step(int slot, int event, UaQueueItem* item) {
  if (!g_links.call_step) return 1;
  return g_links.call_step(slot, event, item);
}

// Bit mask of the slots in use.
unsigned slots_in_use() {
  unsigned mask = 0;
  for (int i = 0; i < UA_MAX_CALLS; ++i)
    if (g_calls.slot_state[i] == UA_SLOT_IN_USE) mask |= 1u << i;
  return mask;
}

// A slot taken for an item whose call never left its initial state (the item was dropped or
// its handler failed) is given back, so that such items cannot use up the four slots.
void release_abandoned(unsigned before) {
  unsigned fresh = slots_in_use() & ~before;
  for (int i = 0; i < UA_MAX_CALLS; ++i) {
    if (!(fresh & (1u << i))) continue;
    CallRecord* call = &g_calls.calls[i];
    if (call->state == INITIAL_STATE) ua_call_release(call);
  }
}

int reg_step(int event, UaQueueItem* item) {
  if (!g_links.reg_step) return 1;
  return g_links.reg_step(event, item);
}

void apply_line_config(const UaCommand* command) {
  const auto& line = command->u.line;
  char user[sizeof line.user + 1];
  std::memcpy(user, line.user, sizeof line.user);
  user[sizeof line.user] = '\0';
  char display[sizeof line.display_name + 1];
  std::memcpy(display, line.display_name, sizeof line.display_name);
  display[sizeof line.display_name] = '\0';
  char proxy[sizeof line.proxy_address + 1];
  std::memcpy(proxy, line.proxy_address, sizeof line.proxy_address);
  proxy[sizeof line.proxy_address] = '\0';
  sip_config_apply_line(proxy, line.proxy_port, display, user);
  sip_copy_field(g_lines[0].user, user);
}

void stop_services() {
  if (!g_services_started) return;
  sip_timer_shutdown(UA_STOP_WAIT_MS / 2);
  sip_task_stop();
  sip_task_join(UA_STOP_WAIT_MS / 2);
  g_services_started = false;
}

// Undoes what a failed stack start had already started.
void unwind_stack() {
  ua_receiver_stop();
  stop_services();
  if (g_ring_ready) {
    sip_ring_destroy(&g_ring);
    g_ring_ready = false;
  }
}

os::DWORD ua_thread(void*) {
  for (;;) {
    // The item is taken in place: the ring's record it was put or filled in is this thread's
    // until its next take.
    UaQueueItem* item = nullptr;
    if (sip_ring_take(&g_ring, &item) != 0) break;  // the ring was shut
    const bool command = item->kind == UA_ITEM_COMMAND;
    ua_dispatch(item);
    // Counted once carried out, so a quit that waits on it finds the command's requests sent
    // and marked pending.
    if (command) g_commands_done.fetch_add(1);
  }
  if (g_end_event) os::SetEvent(g_end_event);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Links

void ua_set_links(const UaModuleLinks* links) {
  if (links)
    g_links = *links;
  else
    g_links = UaModuleLinks{};
}

const UaModuleLinks* ua_links() { return &g_links; }

const char* ua_links_missing() {
  static std::string missing;
  missing.clear();
  auto check = [](const void* p, const char* name) {
    if (!p) {
      if (!missing.empty()) missing += ' ';
      missing += name;
    }
  };
  check(reinterpret_cast<const void*>(g_links.call_tables_init), "call_tables_init");
  check(reinterpret_cast<const void*>(g_links.call_step), "call_step");
  check(reinterpret_cast<const void*>(g_links.reg_table_build), "reg_table_build");
  check(reinterpret_cast<const void*>(g_links.reg_init), "reg_init");
  check(reinterpret_cast<const void*>(g_links.reg_step), "reg_step");
  check(reinterpret_cast<const void*>(g_links.cred_bind), "cred_bind");
  check(reinterpret_cast<const void*>(g_links.set_accounts), "set_accounts");
  check(reinterpret_cast<const void*>(g_links.send_dtmf_info), "send_dtmf_info");
  check(reinterpret_cast<const void*>(g_links.send_message), "send_message");
  check(reinterpret_cast<const void*>(g_links.send_info_command), "send_info_command");
  check(reinterpret_cast<const void*>(g_links.send_ping), "send_ping");
  check(reinterpret_cast<const void*>(g_links.next_hop), "next_hop");
  check(reinterpret_cast<const void*>(g_links.media_stop), "media_stop");
  check(reinterpret_cast<const void*>(g_links.media_set_audio_codec), "media_set_audio_codec");
  check(reinterpret_cast<const void*>(g_links.set_bind_address), "set_bind_address");
  return missing.c_str();
}

// ---------------------------------------------------------------------------------------------
// Records

UaCallArray* ua_calls() { return &g_calls; }

CallRecord* ua_call(int slot) {
  if (slot < 0 || slot >= UA_MAX_CALLS) return nullptr;
  return &g_calls.calls[slot];
}

int ua_slot_in_use(int slot) {
  if (slot < 0 || slot >= UA_MAX_CALLS) return 0;
  return g_calls.slot_state[slot] == UA_SLOT_IN_USE ? 1 : 0;
}

LineRecord* ua_line(int index) {
  if (index < 0 || index >= UA_MAX_LINES) return nullptr;
  return &g_lines[index];
}

SipRing* ua_ring() { return &g_ring; }

// ---------------------------------------------------------------------------------------------
// Start and stop

int ua_is_running() { return g_stopped.load() == 0 ? 1 : 0; }

int ua_start(int log_mode, const char* local_address) {
  sip_log_open(log_mode, "\\DuvraUA.txt");
  sip_config_set_start_address(local_address ? local_address : "");
  g_stack_failed = 0;
  if (ua_stack_start() != 0) {
    g_stack_failed = 1;
    return 0;
  }
  // The end event exists before the thread, so the thread can always signal it.
  g_end_event = os::CreateEvent(false, false);
  g_stopped = 0;
  g_thread = os::CreateThread(ua_thread, nullptr, nullptr, "uaThread");
  if (!g_thread || !g_end_event) {
    // A user agent without its thread would take commands that nobody reads.
    g_stopped = 1;
    if (g_thread) {
      sip_ring_shutdown(&g_ring);
      // Waited for to its end for the system too, as ua_stop does.
      os::WaitForThreadEnd(g_thread, UA_STOP_WAIT_MS);
      os::CloseHandle(g_thread);
      g_thread = nullptr;
    }
    if (g_end_event) {
      os::CloseHandle(g_end_event);
      g_end_event = nullptr;
    }
    unwind_stack();
    g_stack_failed = 1;
    return 0;
  }
  return 1;
}

int ua_stack_start() {
  SipConfig* live = sip_config_live();
  sip_config_defaults(live);
  sip_config_clamp_lines(live);
  SipConfig cfg;
  sip_config_snapshot(&cfg);

  LineRecord* line0 = &g_lines[0];
  for (int i = 0; i < UA_CREDENTIALS; ++i)
    std::memset(&line0->credentials[i], 0, sizeof line0->credentials[i]);
  if (g_links.cred_bind) g_links.cred_bind(line0->credentials);
  reset_challenge_state(&line0->challenge_state);

  // The ring exists before the receiver can put anything into it. A ring left by an earlier
  // run (its reader and receiver have ended) is released first.
  if (g_ring_ready) {
    sip_ring_destroy(&g_ring);
    g_ring_ready = false;
  }
  if (sip_ring_init(&g_ring) != 0) return 1;
  // Commands left in an earlier run's ring were never carried out: they are not waited for.
  g_commands_done.store(g_commands_put.load());
  g_ring_ready = true;

  if (ua_receiver_start(SIP_TRANSPORT_UDP, cfg.local_port, &g_ring) != 0) {
    unwind_stack();
    return 1;
  }
  if (sip_task_init() != 0 || sip_task_enable() != 0 || sip_timer_init() != 0) {
    g_services_started = true;
    unwind_stack();
    return 1;
  }
  sip_timer_enable();
  g_services_started = true;

  sip_sdp_settings_defaults();
  if (g_links.media_set_audio_codec) g_links.media_set_audio_codec("G.711 ALaw");

  ua_set_command_callback(ua_post_command_item);
  if (g_links.call_tables_init && g_links.call_tables_init() != 0) {
    unwind_stack();
    return 1;
  }
  if (g_links.reg_table_build && g_links.reg_table_build() != 0) {
    unwind_stack();
    return 1;
  }
  ua_call_pool_init(&g_calls);

  sip_config_snapshot(&cfg);
  int lines = cfg.line_count;
  if (lines < 1) lines = 1;
  for (int i = 0; i < lines && i < UA_MAX_LINES; ++i) {
    LineRecord* line = &g_lines[i];
    line->active_calls = 0;
    line->current_call = -1;
    sip_copy_field(line->user, cfg.line_rows[i].line_user);
    line->account_row = i;
    std::atomic_ref<int32_t>(line->dtmf_mode).store(0);
    line->attended_transfer = 1;
  }
  ua_pending_init();
  if (g_links.reg_init && g_links.reg_init() != 0) {
    unwind_stack();
    return 1;
  }
  return 0;
}

void ua_stop() {
  if (g_end_event) os::ResetEvent(g_end_event);
  if (g_ring_ready) sip_ring_shutdown(&g_ring);
  stop_services();
  bool ended = true;
  if (g_thread) {
    ended = os::WaitForSingleObject(g_end_event, UA_STOP_WAIT_MS) == os::WAIT_OBJECT_0;
    if (ended) {
      // The end event is set as the thread's last act; its routine returns at once, and
      // then the system ends the thread (its thread-local destructors and the C library's
      // per-thread buffers), which the stop waits for too, so nothing of the thread
      // outlives the stop and the process may end right after it. A thread that does not
      // end in time is let go: the system ends it once it is done.
      os::WaitForThreadEnd(g_thread, UA_STOP_WAIT_MS);
      os::CloseHandle(g_thread);
      g_thread = nullptr;
    }
  }
  if (g_end_event && ended) {
    os::CloseHandle(g_end_event);
    g_end_event = nullptr;
  }
  // Commands left in the shut ring are never carried out: a later wait does not count them.
  if (ended) g_commands_done.store(g_commands_put.load());
  g_stopped = 1;
  sip_log_close();
}

// ---------------------------------------------------------------------------------------------
// Dispatch

static int ua_dispatch_kind(UaQueueItem* item);

int ua_dispatch(UaQueueItem* item) {
  if (!item) return 1;
  unsigned before = slots_in_use();
  int result = ua_dispatch_kind(item);
  release_abandoned(before);
  return result;
}

// Allocation numbers of the calls in the slots, counted from 1. Slots are taken on the
// user-agent thread; the newest number is read where a call's end is reported.
static std::atomic<int32_t> g_call_number{0};
static int32_t g_slot_number[UA_MAX_CALLS] = {};

int32_t ua_call_newest_number() { return g_call_number.load(); }

static int ua_dispatch_kind(UaQueueItem* item) {
  switch (item->kind) {
    case UA_ITEM_COMMAND: {
      UaCommand* command = &item->u.command.command;
      switch (command->code) {
        case UA_CMD_DTMF_INFO: {
          int mode = std::atomic_ref<int32_t>(g_lines[0].dtmf_mode).load();
          if ((mode == 4 || mode == 5) && g_links.send_dtmf_info)
            return g_links.send_dtmf_info(command->u.digit);
          return 0;
        }
        case UA_CMD_UNREGISTER:
          return reg_step(EVENT_REG_GUI_TRIGGER_UNREGISTRATION, item);
        case UA_CMD_ACCOUNTS:
          return g_links.set_accounts ? g_links.set_accounts(command) : 1;
        case UA_CMD_LINE: {
          apply_line_config(command);
          if (command->u.line.registrar_address[0] == '\0') item->u.command.status = 2;
          SipConfig cfg;
          sip_config_snapshot(&cfg);
          return reg_step(cfg.vendor_mode == 1 ? EVENT_REG_NORTEL_GUI_TRIGGER
                                               : EVENT_REG_GUI_TRIGGER,
                          item);
        }
        case UA_CMD_MESSAGE:
          return g_links.send_message ? g_links.send_message(item) : 1;
        case UA_CMD_TRANSFER_MODE:
          g_lines[0].attended_transfer = command->u.value;
          return 0;
        case UA_CMD_INFO:
          return g_links.send_info_command ? g_links.send_info_command(item) : 1;
        case UA_CMD_PING:
          return g_links.send_ping ? g_links.send_ping() : 1;
        default: {
          int event = ua_command_to_event(item);
          int result = 0;
          // Ending every call after one ended concerns the calls of that moment: a call that
          // came in after the command was posted (its INVITE queued first) is not ended by it.
          int32_t newest = command->code == UA_CMD_END_ALL ? command->u.value : 0;
          for (int slot = 0; slot < UA_MAX_CALLS; ++slot)
            if (ua_slot_in_use(slot) && (newest <= 0 || g_slot_number[slot] <= newest))
              result |= call_step(slot, event, item);
          return result;
        }
      }
    }
    case UA_ITEM_MESSAGE: {
      SipParsedMessage* m = &item->u.message;
      bool failed = m->status == SIP_PARSE_FAILED;
      int32_t method = m->kind == SIP_PARSED_RESPONSE ? m->msg.response.general.cseq.method
                                                      : m->msg.request.method;
      if (method == SIP_METHOD_REGISTER || method == SIP_METHOD_PING) {
        if (!failed) return reg_step(ua_reg_response_to_event(m), item);
        if (m->kind == SIP_PARSED_RESPONSE) return 0;  // a broken answer: dropped
      }
      int slot = -1;
      int event = ua_message_to_event(item, &slot);
      if (slot >= 0) return call_step(slot, event, item);
      if (!failed) return ua_pending_dispatch(item);
      return 0;
    }
    case UA_ITEM_CALL_TIMER: {
      int slot = -1;
      int event = ua_call_timer_to_event(&item->u.timer, &slot);
      if (slot >= 0) return call_step(slot, event, item);
      return ua_pending_dispatch(item);
    }
    case UA_ITEM_REG_TIMER: {
      int event = ua_reg_timer_to_event(&item->u.timer);
      if (event == EVENT_REG_INVALID_EVENT) return 0;
      return reg_step(event, item);
    }
    case UA_ITEM_INTERNAL: {
      int slot = -1;
      int event = ua_internal_to_event(&item->u.internal, &slot);
      if (slot >= 0 && event != UNDEFINED_EVENT) return call_step(slot, event, item);
      return 0;
    }
    default:
      return 1;
  }
}

int ua_post_command(const UaQueueItem* item) {
  if (!item || !g_ring_ready) return 1;
  int result = sip_ring_push(&g_ring, item);
  // A dropped command is never carried out, so it is not counted.
  if (result == 0 && item->kind == UA_ITEM_COMMAND) g_commands_put.fetch_add(1);
  return result;
}

uint32_t ua_commands_put() { return g_commands_put.load(); }

int ua_commands_done(uint32_t mark) {
  return static_cast<int32_t>(g_commands_done.load() - mark) >= 0 ? 1 : 0;
}

int ua_post_internal_event(const UaInternalEvent* event) {
  if (!event || !g_ring_ready) return 1;
  UaItemPtr made = ua_item_new();
  if (!made) return 1;
  UaQueueItem* item = made.get();
  item->kind = UA_ITEM_INTERNAL;
  std::memcpy(&item->u.internal, event, sizeof *event);
  sip_parsed_rebase(&item->u.internal.message, &event->message);
  return sip_ring_push_front(&g_ring, item);
}

// ---------------------------------------------------------------------------------------------
// Call slots

void ua_call_pool_init(UaCallArray* calls) {
  if (!calls) return;
  for (int i = 0; i < UA_MAX_CALLS; ++i) {
    calls->slot_state[i] = UA_SLOT_FREE;
    for (int t = 0; t < UA_TRANSACTIONS; ++t) calls->calls[i].transactions[t].done = 1;
    calls->calls[i].remote_cseq = 0;
    calls->calls[i].invite_cseq = 0;
    calls->calls[i].slot = -1;
  }
}

int ua_slot_take(UaCallArray* calls, CallRecord** out) {
  if (!calls) return -1;
  for (int i = 0; i < UA_MAX_CALLS; ++i) {
    if (calls->slot_state[i] == UA_SLOT_FREE) {
      calls->slot_state[i] = UA_SLOT_IN_USE;
      if (out) *out = &calls->calls[i];
      return i;
    }
  }
  return -1;
}

int ua_slot_release(UaCallArray* calls, int slot) {
  if (!calls || slot < 0 || slot >= UA_MAX_CALLS) return 1;
  calls->slot_state[slot] = UA_SLOT_FREE;
  return 0;
}

void ua_call_init(CallRecord* call) {
  if (!call) return;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  const SipLineRow* row = &cfg.line_rows[0];
  const LineRecord* line0 = &g_lines[0];
  std::memset(call, 0, sizeof *call);
  sip_uri_init(&call->remote_target);
  sip_contact_init(&call->remote_contact);
  for (int i = 0; i < SIP_MAX_ROUTE; ++i) {
    sip_route_init(&call->route_set[i]);
    call->route_set[i].display_name[0] = '\0';
    call->route_set[i].params[0] = '\0';
  }
  sip_contact_init(&call->local_contact);
  sip_copy_field(call->local_contact.display_name, row->display_name);
  sip_copy_field(call->local_contact.uri.user, line0->user);
  sip_copy_field(call->local_contact.uri.host, cfg.local_address);
  call->local_contact.uri.port = cfg.local_port;
  sip_from_init(&call->from);
  sip_to_init(&call->to);
  call->cseq = 1;
  sip_msg_init(&call->last_request);
  sip_sdp_init(&call->local_sdp);
  call->state = INITIAL_STATE;
  sip_copy_field(call->media[UA_MEDIA_LOCAL].audio_address, row->local_address);
  call->media[UA_MEDIA_LOCAL].audio_port =
      static_cast<uint16_t>(row->rtp_audio_port > 0 ? row->rtp_audio_port : 8000);
  sip_config_set_video_port(8002);
  ua_timers_init(call->timers);
  call->dtmf_mode = std::atomic_ref<int32_t>(const_cast<int32_t&>(line0->dtmf_mode)).load();
  for (int t = 0; t < UA_TRANSACTIONS; ++t) call->transactions[t].done = 1;
  call->slot = -1;
  call->xfer_stage = XFER_STAGE_SM1;
  call->xfer_role = XFER_ROLE_NONE;
  call->xfer_partner = -1;
  call->xfer_attended = line0->attended_transfer;
  reset_challenge_state(&call->challenge_state);
}

int ua_call_alloc(int direction) {
  CallRecord* call = nullptr;
  int slot = ua_slot_take(&g_calls, &call);
  if (slot < 0) return -1;
  int32_t number = g_call_number.load() + 1;
  if (number <= 0) number = 1;
  g_call_number.store(number);
  g_slot_number[slot] = number;
  ua_call_init(call);
  call->slot = static_cast<int16_t>(slot);
  LineRecord* line0 = &g_lines[0];
  if (line0->active_calls.load() == 0) line0->current_call = static_cast<int16_t>(slot);
  line0->active_calls.fetch_add(1);
  call->direction = direction == 1 ? 1 : 0;
  return slot;
}

int ua_call_release(CallRecord* call) {
  if (!call) return 1;
  int slot = call->slot;
  if (slot < 0 || slot >= UA_MAX_CALLS) return 1;
  call->connected = 0;
  for (int i = 0; i < UA_CALL_TIMERS; ++i) {
    TimerSlot* t = &call->timers[i];
    if (t->free == 0) sip_timer_stop(t->handle);
    t->kind = UNDEFINED_TIMER_TYPE;
    t->free = 1;
    t->handle = 0;
  }
  if (call->media_running != 0) {
    if (g_links.media_stop) g_links.media_stop(&call->media_running);
    call->media_running = 0;
  }
  call->remote_cseq = 0;
  call->invite_cseq = 0;
  SipUri hop;
  sip_uri_init(&hop);
  if (g_links.next_hop) g_links.next_hop(call, &hop);
  bool handed = false;
  for (int i = 0; i < UA_TRANSACTIONS; ++i) {
    TransactionEntry* t = &call->transactions[i];
    if (t->done == 0 && !handed && t->cseq == call->last_request.general.cseq.number &&
        t->method == call->last_request.general.cseq.method) {
      ua_pending_add(&call->last_request, &call->challenge_state, &hop);
      handed = true;
    }
    t->done = 1;
  }
  LineRecord* line0 = &g_lines[0];
  if (line0->current_call == slot) line0->current_call = -1;
  line0->active_calls.fetch_sub(1);
  call->xfer_role = XFER_ROLE_NONE;
  call->xfer_stage = XFER_STAGE_SM1;
  call->xfer_partner = -1;
  ua_slot_release(&g_calls, slot);
  call->slot = -1;
  return 0;
}

int ua_call_find(const char* first_tag, const char* second_tag, const char* call_id, int* slot) {
  if (slot) *slot = -1;
  if (!first_tag || !second_tag || !call_id) return 0;
  for (int i = 0; i < UA_MAX_CALLS; ++i) {
    if (!ua_slot_in_use(i)) continue;
    const CallRecord* call = &g_calls.calls[i];
    if (call->connected != 0 && call->connected != 1) continue;
    if (!field_equal(call->call_id, call_id)) continue;
    const char* tag = call->direction == 0 ? first_tag : second_tag;
    if (!field_equal(call->from.tag, tag)) continue;
    if (slot) *slot = i;
    return 1;
  }
  return 0;
}

int ua_dialog_find(const char* local_tag, const char* remote_tag, const char* call_id, int* slot) {
  if (slot) *slot = -1;
  if (!local_tag || !remote_tag || !call_id || !*local_tag) return 0;
  for (int i = 0; i < UA_MAX_CALLS; ++i) {
    if (!ua_slot_in_use(i)) continue;
    const CallRecord* call = &g_calls.calls[i];
    if (call->connected != 0 && call->connected != 1) continue;
    if (!field_equal(call->call_id, call_id)) continue;
    // An outgoing call's From is this side; an incoming call's To carries the tag we gave.
    const SipNameAddr& self = call->direction == 0 ? call->from : call->to;
    const SipNameAddr& peer = call->direction == 0 ? call->to : call->from;
    if (!field_equal(self.tag, local_tag)) continue;
    // Before the peer's tag is known (an outgoing call with no answer yet) only this side's
    // tag names the dialog.
    if (peer.tag[0] != '\0' && !field_equal(peer.tag, remote_tag)) continue;
    if (slot) *slot = i;
    return 1;
  }
  return 0;
}
