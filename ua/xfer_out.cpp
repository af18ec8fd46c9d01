// Blind transfer, transferor side.
#include "ua/xfer_out.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "sip/strings.h"
#include "ua/call_out.h"
#include "ua/call_table.h"
#include "ua/item.h"
#include "ua/media_control.h"
#include "ua/sdp.h"
#include "ua/senders_dialog.h"
#include "ua/timers.h"
#include "ua/transaction.h"

namespace {

// Runs one call through a blind transfer as handlers of a state table. The target is checked and
// stored, a re-INVITE holds the call, its 200 triggers the REFER, an accepted REFER triggers our
// BYE, and a NOTIFY with a final status closes the transfer. ua_uxfer_cells_build ties each
// handler to a state and an event; returning 0 lets the table advance the call. The waits are
// timers started by one handler and stopped, or freed after firing, by a later one.
// call->xfer_role marks the transfer as under way and blocks a second one.
constexpr int kWait = 10;  // seconds for each answer the transfer waits for

}  // namespace

void ua_xfer_report(const CallRecord* call, int code, const UaQueueItem* item, const char* xfer_text) {
  UaEvent event;
  ua_event_init(&event);
  event.code = code;
  if (item != nullptr) ua_event_fill(&event, item);
  if (xfer_text != nullptr) sip_copy_field(event.xfer_text, xfer_text);
  ua_event_post_filtered(call, &event);
}

void ua_xfer_carry_answer(UaInternalEvent* event, const UaQueueItem* item) {
  if (event == nullptr || ua_item_response(item) == nullptr) return;
  event->message = item->u.message;
  // The struct copy above can leave pointers aimed into the item's own message. The rebase gets
  // the new and the old address so that they refer to the event's copy instead.
  sip_parsed_rebase(&event->message, &item->u.message);
}

// The carried answer sits in an internal event, while ua_xfer_report takes a queue item. So the
// answer is wrapped in a temporary message item, which is released on return. If that item cannot
// be allocated, the report still goes out, filled from the original item.
void ua_xfer_report_carried(const CallRecord* call, int code, const UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  if (e == nullptr || e->message.kind != SIP_PARSED_RESPONSE) {
    ua_xfer_report(call, code, item);
    return;
  }
  UaItemPtr answer = ua_item_new();
  if (!answer) {
    ua_xfer_report(call, code, item);
    return;
  }
  answer->kind = UA_ITEM_MESSAGE;
  answer->u.message = e->message;
  sip_parsed_rebase(&answer->u.message, &e->message);
  ua_xfer_report(call, code, answer.get());
}

void ua_xfer_timer_fired(CallRecord* call, int kind) {
  int index = -1;
  // The timer has already gone off, so its slot is just marked free for reuse instead of being
  // stopped. Without a slot of this kind, index stays -1 and nothing is written.
  if (ua_timer_slot_find(call->timers, kind, &index) == 0 && index >= 0) {
    call->timers[index].kind = UNDEFINED_TIMER_TYPE;
    call->timers[index].free = 1;
    call->timers[index].handle = 0;
  }
}

int ua_xfer_answer_bye(CallRecord* call, UaQueueItem* item) {
  SipMessage* bye = ua_item_request(item);
  if (bye == nullptr) return 1;
  return ua_send_200(bye, call, call->peer_source_address);
}

int ua_xfer_notify_provisional(const SipMessage* notify) {
  const char* text = notify == nullptr ? nullptr : notify->body_text;
  if (text == nullptr) return 0;
  // Skips at most eight leading blanks or line breaks. The nine characters compared next end in
  // the first status digit, so "SIP/2.0 180 Ringing" is provisional and "SIP/2.0 200 OK" is not. A
  // NOTIFY without a body returns 0 and therefore counts as an outcome.
  for (int i = 0; i < 8 && (*text == ' ' || *text == '\r' || *text == '\n'); ++i) ++text;
  return std::strncmp(text, "SIP/2.0 1", 9) == 0 ? 1 : 0;
}

int ua_xfer_take_target(CallRecord* call, UaQueueItem* item) {
  if (call->xfer_role != XFER_ROLE_NONE) {
    ua_xfer_report(call, UA_EVENT_XFER_STATUS, item, nullptr);
    return 1;
  }
  // One running stream, audio or video, is enough. With neither, the command is dropped without an
  // event, unlike the refusals around it.
  if ((call->media_running & (UA_MEDIA_AUDIO_RUNNING | UA_MEDIA_VIDEO_RUNNING)) == 0) return 1;
  if (item == nullptr || item->kind != UA_ITEM_COMMAND) return 1;
  const char* target = item->u.command.command.u.target;
  // Bounded by the field size, so a target that fills the field without a terminator is not read
  // past its end.
  size_t length = strnlen(target, sizeof item->u.command.command.u.target);
  // The user part is escaped as in a call's request URI; a target that does not fit then is
  // refused rather than cut into another address.
  const char* at = static_cast<const char*>(std::memchr(target, '@', length));
  if (at == nullptr) {
    ua_xfer_report(call, UA_EVENT_XFER_STATUS, item, nullptr);
    return 1;
  }
  // A scheme written before the user part stays as it is.
  size_t scheme = 0;
  if (strncasecmp(target, "sip:", 4) == 0) scheme = 4;
  else if (strncasecmp(target, "sips:", 5) == 0) scheme = 5;
  if (target + scheme > at) scheme = 0;
  // The address is assembled in a local buffer first, so a refused target leaves call->xfer_target
  // as it was.
  char user[sizeof call->xfer_target];
  std::memcpy(user, target, scheme);
  // Counts the "@" as part of the host. For "sip:bob@host" the length is 12 and the "@" is at 7,
  // so this is 5; with the 7 characters of "sip:bob" the result needs 12 characters plus the
  // terminator, which is why the check below refuses a sum equal to the field size.
  const size_t host_length = length - static_cast<size_t>(at - target);
  if (sip_escape_user(target + scheme, static_cast<size_t>(at - target) - scheme, user + scheme,
                      sizeof user - scheme) != 0 ||
      std::strlen(user) + host_length >= sizeof call->xfer_target) {
    ua_xfer_report(call, UA_EVENT_XFER_STATUS, item, nullptr);
    return 1;
  }
  const size_t user_length = std::strlen(user);
  std::memcpy(call->xfer_target, user, user_length);
  std::memcpy(call->xfer_target + user_length, at, host_length);
  call->xfer_target[user_length + host_length] = '\0';
  return 0;
}

// The steps run in a fixed order: media first, then the remote target, then the ACK. An unusable
// answer is remembered in status rather than returned at once, because a 200 to an INVITE has to
// be acknowledged even when the call is about to be ended.
int ua_xfer_take_hold_answer(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  if (response == nullptr) return 1;
  ua_call_timer_stop(call->timers, OK_FOR_INVITE_WAIT_TIMER);
  int status = 0;
  const SipSdp* sdp = response->sdp;
  // An answer whose first media line has no media name is treated like a missing one.
  if (sdp == nullptr || sdp->media[0].media[0] == '\0' || ua_sdp_parse_answer(call, sdp) != 0) {
    status = 3;
  } else {
    call->media_result = ua_media_update(&call->media[UA_MEDIA_LOCAL], &call->media[UA_MEDIA_REMOTE],
                                         &call->media[UA_MEDIA_PREVIOUS_REMOTE], call->dtmf_mode,
                                         &call->media_running);
    if (call->media_result == -1) status = 5;
  }
  // Done before the ACK, since the ACK of a 2xx goes to the dialog's remote target, which this
  // Contact may have changed. Without a Contact host the previous target stays.
  if (response->general.contact[0].uri.host[0] != '\0') {
    sip_contact_init(&call->remote_contact);
    call->remote_contact.uri = response->general.contact[0].uri;
    ua_target_refresh(call, &call->remote_contact, &call->remote_target);
    ua_route_set_refresh(&call->remote_contact, call);
  }
  if (ua_send_ack(call, item) != 0) return 1;
  if (status == 0) return 0;
  ua_send_bye(call);
  // Set here because the non-zero return keeps the table from moving the call to its next state.
  call->state = END_STATE;
  call->xfer_role = XFER_ROLE_NONE;
  UaEvent event;
  ua_event_init(&event);
  event.code = UA_EVENT_CALL_ENDED;
  event.source_kind = UA_SOURCE_COMMAND;
  event.status = static_cast<int16_t>(status);
  ua_event_post_filtered(call, &event);
  return 2;
}

// The role is set last, after the hold offer and its timer have succeeded. A failure before that
// leaves the role at XFER_ROLE_NONE, so a later transfer command is not refused as a second
// transfer.
int ua_uxfer_start(CallRecord* call, UaQueueItem* item) {
  if (ua_xfer_take_target(call, item) != 0) return 1;
  ua_xfer_report(call, UA_EVENT_XFER_TRANSFERRING, item, call->xfer_target);
  if (ua_send_hold_offer(call) != 0) return 1;
  if (ua_call_timer_start(call, OK_FOR_INVITE_WAIT_TIMER, kWait) != 0) return 1;
  call->xfer_role = XFER_ROLE_XFERRER;
  return 0;
}

int ua_uxfer_held(CallRecord* call, UaQueueItem* item) {
  // Both failure results become 1. After a 2 the call is already in END_STATE and stays there;
  // after a 1 it stays in the trigger state.
  if (ua_xfer_take_hold_answer(call, item) != 0) return 1;
  if (ua_send_refer(call, nullptr) != 0) return 1;
  // Counted after the send succeeds, so a REFER that could not be sent does not raise the count.
  ++call->xfer_refer_count;
  return ua_call_timer_start(call, RESP_FOR_REFER_WAIT_TIMER, kWait) != 0 ? 1 : 0;
}

int ua_uxfer_hold_refused(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, OK_FOR_INVITE_WAIT_TIMER);
  if (ua_send_ack(call, item) != 0) return 1;
  // Clearing the role lets the user try again: the table returns the call to CALL_IN_PROGRESS, and
  // ua_xfer_take_target refuses a call that still has a role.
  call->xfer_role = XFER_ROLE_NONE;
  ua_xfer_report(call, UA_EVENT_XFER_STATUS, item);
  return 0;
}

int ua_uxfer_hold_timeout(CallRecord* call, UaQueueItem* item) {
  ua_xfer_timer_fired(call, OK_FOR_INVITE_WAIT_TIMER);
  if (ua_send_ack(call, item) != 0 || ua_send_bye(call) != 0) return 1;
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_uxfer_hold_bye(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, OK_FOR_INVITE_WAIT_TIMER);
  // The BYE is answered before the media stops. If the 200 cannot be sent, the media keeps
  // running, no event is posted and the state does not change.
  if (ua_xfer_answer_bye(call, item) != 0) return 1;
  ua_media_stop(&call->media_running);
  ua_xfer_report(call, UA_EVENT_REMOTE_BYE, item);
  return 0;
}

int ua_uxfer_hold_hangup(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, OK_FOR_INVITE_WAIT_TIMER);
  if (ua_send_ack(call, item) != 0 || ua_send_bye(call) != 0) return 1;
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

// Acceptance means that the peer will try the target, not that the target has answered. Our side
// hangs up at this point and posts no event yet; the end is reported by a later handler.
int ua_uxfer_refer_accepted(CallRecord* call, UaQueueItem*) {
  ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER);
  if (ua_send_bye(call) != 0) return 1;
  return ua_call_timer_start(call, RESP_FOR_BYE_IN_CALL_CLEAR_WAIT_TIMER, kWait) != 0 ? 1 : 0;
}

int ua_uxfer_refer_refused(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER);
  // The call stays held as an ordinary call: the hold command can resume it (a held call
  // still marked as transferring would refuse the resume and stay held for good).
  call->xfer_role = XFER_ROLE_NONE;
  ua_xfer_report(call, UA_EVENT_XFER_STATUS, item);
  return 0;
}

int ua_uxfer_refer_timeout(CallRecord* call, UaQueueItem* item) {
  ua_xfer_timer_fired(call, RESP_FOR_REFER_WAIT_TIMER);
  // The result is ignored, so the call ends and is reported even when the BYE cannot be sent.
  // ua_uxfer_hold_timeout differs: there a failed send keeps the state.
  ua_send_bye(call);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_uxfer_inactive_bye(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER);
  if (ua_xfer_answer_bye(call, item) != 0) return 1;
  ua_xfer_report(call, UA_EVENT_REMOTE_BYE, item);
  return 0;
}

int ua_uxfer_hangup(CallRecord* call, UaQueueItem* item) {
  if (ua_send_bye(call) != 0) return 1;
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

// The subscription created by the REFER outlives the BYE, so the NOTIFY with the outcome can still
// arrive after the call itself is over. This starts the wait for it.
int ua_uxfer_bye_answered(CallRecord* call, UaQueueItem*) {
  ua_call_timer_stop(call->timers, RESP_FOR_BYE_IN_CALL_CLEAR_WAIT_TIMER);
  return ua_call_timer_start(call, NTFY_WAIT_TIMER, kWait) != 0 ? 1 : 0;
}

// Both sides sent a BYE at the same time. The peer's is answered and the call ends at once,
// without waiting for a NOTIFY.
int ua_uxfer_bye_crossed(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, RESP_FOR_BYE_IN_CALL_CLEAR_WAIT_TIMER);
  if (ua_xfer_answer_bye(call, item) != 0) return 1;
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_uxfer_on_notify(CallRecord* call, UaQueueItem* item) {
  SipMessage* notify = ua_item_request(item);
  if (notify == nullptr) return 1;
  // The NOTIFY was answered 200 when it was classified; a second final answer to the same
  // transaction would only confuse the peer. One that is not about the transfer (another
  // event package) is ignored, and a provisional status ("SIP/2.0 100 Trying") is
  // progress: either way the wait for the outcome goes on.
  if (ua_notify_not_refer_progress(call, notify) != 0) return 1;
  // Returning here leaves NTFY_WAIT_TIMER running without a restart, so progress does not extend
  // the wait: a 100 after 4 seconds leaves 6 for the final status. Any status that is not
  // provisional, a failure such as 486 included, ends the call below.
  if (ua_xfer_notify_provisional(notify)) return 1;
  ua_call_timer_stop(call->timers, NTFY_WAIT_TIMER);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_uxfer_notify_timeout(CallRecord* call, UaQueueItem* item) {
  ua_xfer_timer_fired(call, NTFY_WAIT_TIMER);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

void ua_xfer_hold_cells_build(CallStateTable* t, int trigger, int trigger_state, int held_state,
                              const XferHoldHandlers& h) {
  ua_call_table_set(t, CALL_IN_PROGRESS, trigger, StateTransition{h.start, trigger_state});
  // A next state applies when the handler returns 0. ua_uxfer_held returns 1 after an unusable
  // answer, so held_state does not overwrite the END_STATE set on that path.
  ua_call_table_set(t, trigger_state, SIP_OK_FOR_INVITE, StateTransition{h.held, held_state});
  ua_call_table_set(t, trigger_state, SIP_ERROR_FOR_INVITE, StateTransition{h.refused, CALL_IN_PROGRESS});
  ua_call_table_set(t, trigger_state, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, StateTransition{h.timeout, END_STATE});
  ua_call_table_set(t, trigger_state, SIP_BYE, StateTransition{h.bye, END_STATE});
  ua_call_table_set(t, trigger_state, EVENT_CALL_TERMINATED, StateTransition{h.hangup, END_STATE});
}

void ua_uxfer_cells_build(CallStateTable* t) {
  auto set = [t](int state, int event, CallHandler handler, int next) {
    ua_call_table_set(t, state, event, StateTransition{handler, next});
  };
  // The handlers must follow the member order of XferHoldHandlers: start, held, refused, timeout,
  // bye, hangup. They share one type, so two swapped entries would still compile.
  ua_xfer_hold_cells_build(t, EVENT_TRIGGER_UXFER, UXFERRER_TRIGGER_STATE, UXFERRER_INACTIVATED_STATE,
                           {ua_uxfer_start, ua_uxfer_held, ua_uxfer_hold_refused, ua_uxfer_hold_timeout,
                            ua_uxfer_hold_bye, ua_uxfer_hold_hangup});
  set(UXFERRER_INACTIVATED_STATE, SIP_OK_FOR_REFER, ua_uxfer_refer_accepted, UXFERRER_OK_FOR_REFER_STATE);
  // A 200 accepts a REFER as a 202 does (RFC 6665 treats the two alike).
  set(UXFERRER_INACTIVATED_STATE, SIP_200_FOR_REFER, ua_uxfer_refer_accepted, UXFERRER_OK_FOR_REFER_STATE);
  set(UXFERRER_INACTIVATED_STATE, SIP_ERROR_FOR_REFER, ua_uxfer_refer_refused, CALL_HOLD);
  set(UXFERRER_INACTIVATED_STATE, EVENT_RESP_FOR_REFER_WAIT_TIMEOUT, ua_uxfer_refer_timeout, END_STATE);
  set(UXFERRER_INACTIVATED_STATE, SIP_BYE, ua_uxfer_inactive_bye, END_STATE);
  // A hang-up is handled alike in these three states, whether or not our own BYE has already gone
  // out.
  for (int s : {UXFERRER_INACTIVATED_STATE, UXFERRER_OK_FOR_REFER_STATE, UXFERRER_RESP_FOR_BYE_STATE})
    set(s, EVENT_CALL_TERMINATED, ua_uxfer_hangup, END_STATE);
  set(UXFERRER_OK_FOR_REFER_STATE, SIP_RESP_FOR_BYE, ua_uxfer_bye_answered, UXFERRER_RESP_FOR_BYE_STATE);
  set(UXFERRER_OK_FOR_REFER_STATE, SIP_BYE, ua_uxfer_bye_crossed, END_STATE);
  set(UXFERRER_RESP_FOR_BYE_STATE, SIP_NTFY, ua_uxfer_on_notify, END_STATE);
  set(UXFERRER_RESP_FOR_BYE_STATE, EVENT_NTFY_WAIT_TIMEOUT, ua_uxfer_notify_timeout, END_STATE);
}
