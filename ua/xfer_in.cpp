// Call transfer, transferee and transfer-target sides.
#include "ua/xfer_in.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "sip/random.h"
#include "sip/strings.h"
#include "ua/call_in.h"
#include "ua/call_out.h"
#include "ua/call_table.h"
#include "ua/core.h"
#include "ua/item.h"
#include "ua/media_control.h"
#include "ua/senders_dialog.h"
#include "ua/timers.h"
#include "ua/transaction.h"
#include "ua/xfer_out.h"

namespace {

constexpr int kNotifyWait = 10;  // seconds for the answer to each NOTIFY
constexpr int kInviteWait = 10;
constexpr int kInviteExpiry = 60;
constexpr const char* kFailureLine = "SIP/2.0 500 Internal Server Error";

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

void post_internal(const CallRecord* call, int event, int to_slot, const UaQueueItem* message = nullptr) {
  std::unique_ptr<UaInternalEvent> internal(new UaInternalEvent);
  std::memset(internal.get(), 0, sizeof *internal);
  internal->event = event;
  internal->from_slot = call->slot;
  internal->to_slot = to_slot;
  if (message != nullptr) internal->message = message->u.message;
  ua_post_internal_event(internal.get());
}

void stop_notify_wait(CallRecord* call) { ua_call_timer_stop(call->timers, RESP_FOR_NTFY_WAIT_TIMER); }

// NOTIFY with the status line and the wait for its answer; 0, or 1 when either failed.
int notify_and_wait(CallRecord* call, const char* status_line) {
  if (ua_send_notify(call, status_line) != 0) return 1;
  return ua_call_timer_start(call, RESP_FOR_NTFY_WAIT_TIMER, kNotifyWait) != 0 ? 1 : 0;
}

const char* status_line_of(const UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  return e != nullptr && !empty(e->status_line) ? e->status_line : kFailureLine;
}

// The transfer end report of a transferee's call: 54 from the first call, 53 from the new.
void end_report(const CallRecord* call) {
  if (call->xfer_role != XFER_ROLE_SRC) return;
  if (call->xfer_stage == XFER_STAGE_SM1) post_internal(call, EVTFRMSM_XFER_SRC_SM1TERMINATED, call->xfer_partner);
  else if (call->xfer_stage == XFER_STAGE_SM2) post_internal(call, EVTFRMSM_XFER_SRC_SM2TERMINATED, call->xfer_partner);
}

void unlink_words(CallRecord* call) {
  call->xfer_role = XFER_ROLE_NONE;
  call->xfer_stage = XFER_STAGE_SM1;
  call->xfer_partner = -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Transferee, first call

int ua_xfer_on_refer(CallRecord* call, UaQueueItem* item) {
  SipMessage* refer = ua_item_request(item);
  if (refer == nullptr) return 1;
  // One transfer at a time.
  if (call->xfer_role != XFER_ROLE_NONE) {
    ua_send_response(refer, 403, call->peer_source_address);
    return 1;
  }
  // A target without user or host cannot be called: the request is malformed.
  const SipUri& target = refer->request.refer_to.uri;
  if (empty(target.user) || empty(target.host)) {
    ua_send_response(refer, 400, call->peer_source_address);
    return 1;
  }
  ua_media_stop(&call->media_running);
  // The peer's next offer restarts the audio even when it repeats the last one.
  call->media[UA_MEDIA_PREVIOUS_REMOTE].audio_port = 0;
  call->media[UA_MEDIA_PREVIOUS_REMOTE].audio_address[0] = '\0';
  if (ua_send_202(refer, call, call->peer_source_address) != 0) return 1;
  call->xfer_stage = XFER_STAGE_SM1;
  call->xfer_role = XFER_ROLE_SRC;
  call->xfer_refer_cseq.number = static_cast<uint32_t>(refer->general.cseq.number);
  call->xfer_refer_cseq.method = static_cast<uint32_t>(refer->general.cseq.method);
  post_internal(call, EVTFRMSM_XFER_SRC_BEGINSM2, -1, item);
  char text[sizeof(UaEvent::xfer_text)];
  if (target.port > 0)
    std::snprintf(text, sizeof text, "%s@%s:%d", target.user, target.host, target.port);
  else
    std::snprintf(text, sizeof text, "%s@%s", target.user, target.host);
  ua_xfer_report(call, UA_EVENT_XFER_TRANSFERRED, nullptr, text);
  return 0;
}

int ua_xfer_on_refer_before_ack(CallRecord* call, UaQueueItem* item) {
  // The re-INVITE was answered; its ACK may still come, and then finds no cell of the
  // transfer. The wait for it ends here, so its expiry cannot end the transferred call.
  ua_call_timer_stop(call->timers, ACK_WAIT_TIMER);
  return ua_xfer_on_refer(call, item);
}

int ua_xfer_on_refer_before_first_ack(CallRecord* call, UaQueueItem* item) {
  SipMessage* refer = ua_item_request(item);
  if (refer == nullptr) return 1;
  // Our 200 made the offer and the caller's answer comes with its ACK: there is no session
  // to hand over yet. The caller may send the REFER again once it has acknowledged.
  if (call->offer_received == 0) {
    ua_send_response_retry_after(refer, 500, 1 + sip_random_index() % 10, call->peer_source_address);
    return 1;
  }
  // The dialog is confirmed once the 200 is sent: the call is taken up as its ACK would
  // take it, and the ACK that still comes finds no cell and is dropped.
  if (ua_call_in_confirm(call, item, 0) != 0) {
    // The call's media could not start, and the call is ended with BYE.
    if (call->state == END_STATE) ua_send_response(refer, 481, call->peer_source_address);
    else ua_send_response(refer, 500, call->peer_source_address);
    return 1;
  }
  return ua_xfer_on_refer(call, item);
}

int ua_xfer_refuse_refer_held(CallRecord* call, UaQueueItem* item) {
  SipMessage* refer = ua_item_request(item);
  if (refer == nullptr) return 1;
  return ua_send_response(refer, 403, call->peer_source_address);
}

int ua_xfer_src_success(CallRecord* call, UaQueueItem* item) {
  return notify_and_wait(call, status_line_of(item));
}

int ua_xfer_src_failure(CallRecord* call, UaQueueItem* item) {
  if (notify_and_wait(call, status_line_of(item)) != 0) return 1;
  // The call is an ordinary call again, heard by the application.
  unlink_words(call);
  ua_xfer_report(call, UA_EVENT_XFER_FAILED, nullptr);
  return 0;
}

int ua_xfer_src_bye_waiting(CallRecord* call, UaQueueItem* item) { return ua_xfer_answer_bye(call, item); }

int ua_xfer_src_hangup_waiting(CallRecord* call, UaQueueItem* item) {
  end_report(call);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  ua_send_notify(call, kFailureLine);
  ua_send_bye(call);
  return 0;
}

int ua_xfer_src_done_answered(CallRecord* call, UaQueueItem*) {
  if (ua_send_bye(call) != 0) return 1;
  stop_notify_wait(call);
  end_report(call);
  return 0;
}

int ua_xfer_src_done_timeout(CallRecord* call, UaQueueItem*) {
  ua_xfer_timer_fired(call, RESP_FOR_NTFY_WAIT_TIMER);
  if (ua_send_bye(call) != 0) return 1;
  end_report(call);
  return 0;
}

int ua_xfer_src_done_bye(CallRecord* call, UaQueueItem* item) {
  if (ua_xfer_answer_bye(call, item) != 0) return 1;
  stop_notify_wait(call);
  end_report(call);
  return 0;
}

int ua_xfer_src_hangup_done(CallRecord* call, UaQueueItem* item) {
  stop_notify_wait(call);
  end_report(call);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  ua_send_bye(call);
  return 0;
}

int ua_xfer_src_fail_resume(CallRecord* call, UaQueueItem*) {
  stop_notify_wait(call);
  return 0;
}

int ua_xfer_src_fail_refused(CallRecord* call, UaQueueItem* item) {
  stop_notify_wait(call);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return ua_send_bye(call);
}

int ua_xfer_src_fail_timeout(CallRecord* call, UaQueueItem* item) {
  ua_xfer_timer_fired(call, RESP_FOR_NTFY_WAIT_TIMER);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return ua_send_bye(call);
}

int ua_xfer_src_fail_bye(CallRecord* call, UaQueueItem* item) {
  if (ua_xfer_answer_bye(call, item) != 0) return 1;
  stop_notify_wait(call);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_xfer_src_late_success(CallRecord* call, UaQueueItem* item) {
  ua_dialog_target_reset(call);
  ua_send_notify(call, status_line_of(item));
  end_report(call);
  return 0;
}

int ua_xfer_src_late_failure(CallRecord* call, UaQueueItem* item) {
  ua_dialog_target_reset(call);
  ua_send_notify(call, status_line_of(item));
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  return 0;
}

int ua_xfer_src_hangup_bye(CallRecord* call, UaQueueItem* item) {
  end_report(call);
  ua_xfer_report(call, UA_EVENT_CALL_ENDED, item);
  ua_dialog_target_reset(call);
  ua_send_notify(call, kFailureLine);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Transferee, new call

int ua_xfer_new_call_start(CallRecord* call, UaQueueItem* item) {
  const UaInternalEvent* e = ua_item_internal(item);
  if (e == nullptr || e->message.kind != SIP_PARSED_REQUEST) return 1;
  const SipMessage* refer = &e->message.msg.request;
  const SipUri& target = refer->request.refer_to.uri;
  sip_copy_field(call->local_user, refer->general.to.uri.user);
  // The Refer-To URI with its parameters; its header part (Replaces) becomes a header.
  call->to.uri = target;
  call->to.uri.replaces[0] = '\0';
  sip_contact_init(&call->remote_contact);
  call->remote_contact.uri = call->to.uri;
  SipRoute none[SIP_MAX_RECORD_ROUTE];
  std::memset(none, 0, sizeof none);
  for (SipRoute& route : none) sip_uri_init(&route.uri);
  ua_target_from_record_route(none, &call->remote_contact, &call->remote_target);
  ua_route_set_build(none, &call->remote_contact, call);
  if (ua_send_replacing_invite(call, refer, 1) != 0) {
    // Nothing went out: the slot is given back (its INVITE entry with it) and the first call
    // is not told.
    for (TransactionEntry& t : call->transactions) t.done = 1;
    call->state = END_STATE;
    return 1;
  }
  call->xfer_stage = XFER_STAGE_SM2;
  call->xfer_role = XFER_ROLE_SRC;
  call->xfer_partner = e->from_slot;
  post_internal(call, EVTFRMSM_XFER_SRC_SM2STARTED, call->xfer_partner);
  if (ua_call_timer_start(call, OK_FOR_INVITE_WAIT_TIMER, kInviteWait) != 0) return 1;
  if (ua_call_timer_start(call, EXPIRES_VAL_SENT_TIMER, kInviteExpiry) != 0) return 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Target

void ua_xfer_dst_take_over(CallRecord* call) {
  char text[sizeof(UaEvent::xfer_text)];
  ua_address_text(&call->from.uri, text, sizeof text);
  ua_xfer_report(call, UA_EVENT_XFER_TRANSFERRED, nullptr, text);
  call->xfer_role = XFER_ROLE_DST;
  call->xfer_stage = XFER_STAGE_SM2;
  post_internal(call, EVTFRMSM_XFER_DST_ANSWER_CALL, call->slot);
}

int ua_xfer_dst_replaced(CallRecord* call, UaQueueItem*) {
  ua_send_bye(call);
  post_internal(call, EVTFRMSM_XFER_DST_SM1TERMINATED, call->xfer_partner);
  return 0;
}

void ua_xfer_in_cells_build(CallStateTable* t, int table_a) {
  auto set = [t](int state, int event, CallHandler handler, int next) {
    ua_call_table_set(t, state, event, StateTransition{handler, next});
  };
  set(CALL_IN_PROGRESS, SIP_REFER, ua_xfer_on_refer, XFER_SRC_SM1_REFER_STATE);
  // A proxy with several workers can pass the transferor's REFER on before the ACK of its
  // hold offer: the REFER is taken as in the call it belongs to.
  set(CALL_MODIFYING, SIP_REFER, ua_xfer_on_refer_before_ack, XFER_SRC_SM1_REFER_STATE);
  // The same before the ACK of the 200 that answered the call.
  if (!table_a) set(CALL_DELIVERED, SIP_REFER, ua_xfer_on_refer_before_first_ack, XFER_SRC_SM1_REFER_STATE);
  set(CALL_HOLD, SIP_REFER, ua_xfer_refuse_refer_held, CALL_HOLD);

  set(XFER_SRC_SM1_REFER_STATE, EVTFRMSM_XFER_SRC_SUCCESS, ua_xfer_src_success, XFER_SRC_SM1_SUCCESS_STATE);
  set(XFER_SRC_SM1_REFER_STATE, EVTFRMSM_XFER_SRC_FAIL, ua_xfer_src_failure, XFER_SRC_SM1_FAIL_STATE);
  set(XFER_SRC_SM1_REFER_STATE, SIP_BYE, ua_xfer_src_bye_waiting, XFER_SRC_SM1_BYE_STATE);
  set(XFER_SRC_SM1_REFER_STATE, EVENT_CALL_TERMINATED, ua_xfer_src_hangup_waiting, END_STATE);

  set(XFER_SRC_SM1_SUCCESS_STATE, SIP_OK_FOR_NTFY, ua_xfer_src_done_answered, END_STATE);
  set(XFER_SRC_SM1_SUCCESS_STATE, SIP_ERROR_RESP_FOR_NTFY, ua_xfer_src_done_answered, END_STATE);
  set(XFER_SRC_SM1_SUCCESS_STATE, EVENT_RESP_FOR_NTFY_WAIT_TIMEOUT, ua_xfer_src_done_timeout, END_STATE);
  set(XFER_SRC_SM1_SUCCESS_STATE, SIP_BYE, ua_xfer_src_done_bye, END_STATE);
  set(XFER_SRC_SM1_SUCCESS_STATE, EVENT_CALL_TERMINATED, ua_xfer_src_hangup_done, END_STATE);

  set(XFER_SRC_SM1_FAIL_STATE, EVENT_CALL_TERMINATED, ua_xfer_src_hangup_done, END_STATE);
  set(XFER_SRC_SM1_FAIL_STATE, SIP_OK_FOR_NTFY, ua_xfer_src_fail_resume, CALL_IN_PROGRESS);
  set(XFER_SRC_SM1_FAIL_STATE, SIP_ERROR_RESP_FOR_NTFY, ua_xfer_src_fail_refused, END_STATE);
  set(XFER_SRC_SM1_FAIL_STATE, EVENT_RESP_FOR_NTFY_WAIT_TIMEOUT, ua_xfer_src_fail_timeout, END_STATE);
  set(XFER_SRC_SM1_FAIL_STATE, SIP_BYE, ua_xfer_src_fail_bye, END_STATE);

  set(XFER_SRC_SM1_BYE_STATE, EVTFRMSM_XFER_SRC_SUCCESS, ua_xfer_src_late_success, END_STATE);
  set(XFER_SRC_SM1_BYE_STATE, EVTFRMSM_XFER_SRC_FAIL, ua_xfer_src_late_failure, END_STATE);
  set(XFER_SRC_SM1_BYE_STATE, EVENT_CALL_TERMINATED, ua_xfer_src_hangup_bye, END_STATE);

  if (table_a) return;
  set(CALL_IN_PROGRESS, EVTFRMSM_XFER_DST_SUCCESS, ua_xfer_dst_replaced, END_STATE);
}
