// Outgoing calls: set-up, answers to the INVITE, cancel, teardown and digest challenges.
#include "ua/call_out.h"

#include <cstdio>
#include <cstring>

#include "sip/config.h"
#include "sip/random.h"
#include "sip/strings.h"
#include "ua/core.h"
#include "ua/digest.h"
#include "ua/events.h"
#include "ua/item.h"
#include "ua/media_control.h"
#include "ua/sdp.h"
#include "ua/senders_dialog.h"
#include "ua/timers.h"
#include "ua/transaction.h"
#include "ua/xfer_in.h"
#include "ua/xfer_out.h"

namespace {

constexpr int kInviteWait = 10;
constexpr int kInviteExpiry = 60;
constexpr int kCancelWait = 10;
constexpr int kMaxTimerSeconds = 65535;

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The received description of a response, null when it carries none.
const SipSdp* sdp_of(const SipResponse* response) {
  if (response == nullptr || response->sdp == nullptr) return nullptr;
  if (response->sdp->media[0].media[0] == '\0') return nullptr;
  return response->sdp;
}

void stop_timer(CallRecord* call, int kind) { ua_call_timer_stop(call->timers, kind); }

// Marks the call's slot of an expired timer free without touching the timer service.
void free_fired(CallRecord* call, int kind) {
  int index = -1;
  if (ua_timer_slot_find(call->timers, kind, &index) == 0 && index >= 0) {
    call->timers[index].kind = UNDEFINED_TIMER_TYPE;
    call->timers[index].free = 1;
    call->timers[index].handle = 0;
  }
}

int timer_seconds(int seconds) {
  if (seconds < 0) return 0;
  return seconds > kMaxTimerSeconds ? kMaxTimerSeconds : seconds;
}

// answer: the failing response, when one came, carried to the partner call.
void post_internal(const CallRecord* call, int event, const char* status_line, int completed,
                   const UaQueueItem* answer = nullptr) {
  UaInternalEvent* internal = new UaInternalEvent;
  std::memset(internal, 0, sizeof *internal);
  internal->event = event;
  internal->from_slot = call->slot;
  internal->to_slot = call->xfer_partner;
  if (status_line != nullptr) sip_copy_field(internal->status_line, status_line);
  internal->completed = completed;
  ua_xfer_carry_answer(internal, answer);
  ua_post_internal_event(internal);
  delete internal;
}

// The transfer failure report of a call that could not be set up. A consultation call's
// failing answer (item, when it is a response) goes to the first call, which reports its
// status.
void setup_failure_posts(const CallRecord* call, const UaQueueItem* item) {
  if (call->xfer_stage != XFER_STAGE_SM2) return;
  if (call->xfer_role == XFER_ROLE_SRC)
    post_internal(call, EVTFRMSM_XFER_SRC_FAIL, "SIP/2.0 500 Internal Server Error", 0);
  else if (call->xfer_role == XFER_ROLE_XFERRER)
    post_internal(call, EVTFRMSM_AXFERRER_SM2TERMINATED, nullptr, 0, item);
}

void end_posts(const CallRecord* call) {
  if (call->xfer_role != XFER_ROLE_SRC) return;
  if (call->xfer_stage == XFER_STAGE_SM1) post_internal(call, EVTFRMSM_XFER_SRC_SM1TERMINATED, nullptr, 0);
  else if (call->xfer_stage == XFER_STAGE_SM2) post_internal(call, EVTFRMSM_XFER_SRC_SM2TERMINATED, nullptr, 0);
}

// The peer's address and the local party's display name, filled from the item.
void report_peer(const CallRecord* call, int code, const UaQueueItem* item) {
  UaEvent event;
  ua_event_init(&event);
  event.code = code;
  ua_event_fill(&event, item);
  ua_address_text(&call->to.uri, event.remote_uri, sizeof event.remote_uri);
  sip_copy_field(event.display_name, call->from.display_name);
  ua_event_post_filtered(call, &event);
}

// remote_contact, remote target and route set from a response to the INVITE.
void take_dialog_route(CallRecord* call, const SipResponse* response) {
  call->remote_contact = response->general.contact[0];
  SipRoute reversed[SIP_MAX_ROUTE];
  ua_route_set_from_response(response->general.record_route, reversed);
  ua_target_from_record_route(reversed, &call->remote_contact, &call->remote_target);
  ua_route_set_build(reversed, &call->remote_contact, call);
}

// An empty route list: the target is the Contact's URI.
void target_from_contact(CallRecord* call) {
  SipRoute none[SIP_MAX_RECORD_ROUTE];
  std::memset(none, 0, sizeof none);
  ua_target_from_record_route(none, &call->remote_contact, &call->remote_target);
  ua_route_set_build(none, &call->remote_contact, call);
}

// Starts the two waits of a sent INVITE; 0, or 1 when a timer cannot start.
int start_invite_timers(CallRecord* call) {
  if (ua_call_timer_start(call, OK_FOR_INVITE_WAIT_TIMER, kInviteWait) != 0) return 1;
  if (ua_call_timer_start(call, EXPIRES_VAL_SENT_TIMER, kInviteExpiry) != 0) return 1;
  return 0;
}

int start_media(CallRecord* call) {
  int16_t result = ua_media_start(&call->media[UA_MEDIA_LOCAL], &call->media[UA_MEDIA_REMOTE],
                                  call->dtmf_mode, &call->media_running);
  call->media_result = result;
  if (result != 0) return 1;
  call->media[UA_MEDIA_PREVIOUS_REMOTE] = call->media[UA_MEDIA_REMOTE];
  return 0;
}

// Cancels the INVITE: waits for the CANCEL's answer and the INVITE's final answer.
int begin_cancel(CallRecord* call) {
  if (ua_call_timer_start(call, RESP_FOR_CANCEL_WAIT_TIMER, kCancelWait) != 0) return 1;
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  if (ua_call_timer_start(call, RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER, kCancelWait) != 0) return 1;
  return ua_send_cancel(call);
}

// Port and parameters of a target text from its "@" on, into the URI.
void target_port_and_params(const char* at, SipUri* uri) {
  const char* colon = std::strchr(at, ':');
  const char* semi = std::strchr(at, ';');
  if (colon != nullptr && (semi == nullptr || colon < semi)) {
    int port = 0;
    for (const char* p = colon + 1; *p >= '0' && *p <= '9' && port <= 65535; ++p) port = port * 10 + (*p - '0');
    if (port > 0 && port <= 65535) uri->port = port;
  }
  if (semi != nullptr) sip_copy_params(at, uri->params);
}

// The consultation call of an attended transfer (internal event 55): the INVITE to the
// event's target, the transfer words that make it the second call, the start told to the
// first call (58) and the notice naming the target. 0 sent, 1 not.
int start_consultation(CallRecord* call, const UaInternalEvent* e) {
  sip_copy_field(call->local_user, call->from.uri.user);
  char target[sizeof e->target + 1];
  std::memcpy(target, e->target, sizeof e->target);
  target[sizeof e->target] = '\0';
  const char* at = std::strchr(target, '@');
  if (at == nullptr || sip_split_user_host(target, call->to.uri.user, call->to.uri.host) != 0 ||
      empty(call->to.uri.host))
    return 1;
  target_port_and_params(at, &call->to.uri);
  sip_contact_init(&call->remote_contact);
  call->remote_contact.uri = call->to.uri;
  target_from_contact(call);
  if (ua_send_invite_ex(call, 1, nullptr, 0) != 0) return 1;
  call->xfer_stage = XFER_STAGE_SM2;
  call->xfer_role = XFER_ROLE_XFERRER;
  call->xfer_attended = e->attended;
  call->xfer_partner = e->from_slot;
  post_internal(call, EVTFRMSM_AXFERRER_SM2STARTED, nullptr, 0);
  UaEvent event;
  ua_event_init(&event);
  event.code = UA_EVENT_XFER_CALLED;
  sip_copy_field(event.xfer_text, target);
  ua_event_post_filtered(call, &event);
  return start_invite_timers(call);
}

}  // namespace

void ua_address_text(const SipUri* uri, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  out[0] = '\0';
  if (uri == nullptr) return;
  char text[200];
  if (!empty(uri->user)) {
    if (uri->port > 0 && uri->port != 5060)
      std::snprintf(text, sizeof text, "%s@%s:%d", uri->user, uri->host, uri->port);
    else
      std::snprintf(text, sizeof text, "%s@%s", uri->user, uri->host);
  } else if (uri->port > 0 && uri->port != 5060) {
    std::snprintf(text, sizeof text, "%s:%d", uri->host, uri->port);
  } else {
    std::snprintf(text, sizeof text, "%s", uri->host);
  }
  sip_copy_field(out, static_cast<size_t>(size), text);
}

int ua_call_out_start(CallRecord* call, UaQueueItem* item) {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  sip_random_string(cfg.local_address, call->call_id, SIP_CALL_ID_LENGTH);

  const LineRecord* line0 = ua_line(0);
  sip_from_init(&call->from);
  if (line0 != nullptr && line0->busy.load() == UA_LINE_REGISTERED) {
    sip_copy_field(call->from.display_name, line0->identity.display_name);
    sip_copy_field(call->from.uri.user, line0->identity.uri.user);
    sip_copy_field(call->from.uri.host, line0->identity.uri.host);
    call->from.uri.port = line0->identity.uri.port;
  } else {
    sip_copy_field(call->from.display_name, cfg.line_rows[0].display_name);
    sip_copy_field(call->from.uri.user, line0 != nullptr ? line0->user : cfg.line_rows[0].line_user);
    sip_copy_field(call->from.uri.host, cfg.local_address);
    call->from.uri.port = cfg.local_port;
  }
  sip_random_token(call->from.tag, SIP_TAG_LENGTH);
  sip_to_init(&call->to);

  // The transferee's new call goes to the REFER's Refer-To target.
  if (item != nullptr && item->kind == UA_ITEM_INTERNAL && item->u.internal.event == EVTFRMSM_XFER_SRC_BEGINSM2)
    return ua_xfer_new_call_start(call, item);
  // The consultation call of an attended transfer goes to the transferor's target.
  if (item != nullptr && item->kind == UA_ITEM_INTERNAL && item->u.internal.event == EVTFRMSM_AXFERRER_BEGINSM2)
    return start_consultation(call, &item->u.internal);
  // The calls a transfer starts (internal events) are placed by the transfer handlers.
  if (item == nullptr || item->kind != UA_ITEM_COMMAND) return 1;
  const UaCommandItem* command = &item->u.command;
  sip_copy_field(call->local_user, cfg.user);
  char target[sizeof command->command.u.target + 1];
  std::memcpy(target, command->command.u.target, sizeof command->command.u.target);
  target[sizeof command->command.u.target] = '\0';

  bool usable = std::strchr(target, '@') != nullptr &&
                sip_split_user_host(target, call->to.uri.user, call->to.uri.host) == 0 &&
                !empty(call->to.uri.host);
  // A number holding characters a user part may not hold ("#", blanks, letters of other
  // scripts) goes out escaped; one that does not fit the field escaped is refused here,
  // before any request, as an invalid address.
  if (usable) {
    char escaped[sizeof call->to.uri.user];
    usable = sip_escape_user(call->to.uri.user, strnlen(call->to.uri.user, sizeof call->to.uri.user), escaped,
                             sizeof escaped) == 0;
    if (usable) sip_copy_field(call->to.uri.user, escaped);
  }
  // The first hop must be reachable: the outbound proxy when one is set, else the target.
  if (usable) {
    const char* hop = empty(cfg.proxy_address) ? call->to.uri.host : cfg.proxy_address;
    usable = sip_host_unresolvable(hop) == 0;
  }
  if (!usable) {
    call->state = END_STATE;
    ua_call_report_status(call, UA_EVENT_CALL_ENDED, UA_SOURCE_COMMAND, 0, 1);
    return 1;
  }
  target_port_and_params(std::strchr(target, '@'), &call->to.uri);

  sip_contact_init(&call->remote_contact);
  call->remote_contact.uri = call->to.uri;
  target_from_contact(call);
  int parts = command->part_count > 0 && command->part_count <= UA_COMMAND_PARTS ? command->part_count : 0;
  if (ua_send_invite_ex(call, 1, parts > 0 ? command->parts : nullptr, parts) != 0) return 1;
  return start_invite_timers(call);
}

int ua_call_out_trying(CallRecord* call, UaQueueItem*) {
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  return 0;
}

int ua_call_out_ringing(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  // The 180's first Call-Info entry as a ring hint, with its scheme.
  char address[sizeof "file://" + sizeof response->general.call_info[0].uri];
  if (response != nullptr && !empty(response->general.call_info[0].uri) &&
      sip_call_info_address(&response->general.call_info[0], address, sizeof address))
    ua_deliver_peer_text_b(address);
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  report_peer(call, UA_EVENT_REMOTE_RINGING, item);
  return 0;
}

int ua_call_out_progress(CallRecord* call, UaQueueItem* item) {
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  // A 183 without a description is progress only: nothing to start media from.
  const SipSdp* sdp = sdp_of(ua_item_response(item));
  if (sdp != nullptr) {
    if (ua_sdp_parse_answer(call, sdp) != 0 || start_media(call) != 0) ua_send_bye(call);
  }
  report_peer(call, UA_EVENT_PROGRESS, item);
  return 0;
}

int ua_call_out_answered(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  if (response == nullptr) return 1;
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  stop_timer(call, EXPIRES_VAL_SENT_TIMER);

  SipConfig cfg;
  sip_config_snapshot(&cfg);
  SipExpiry* session = &call->last_request.general.session_expires;
  if (cfg.session_timer && sip_stristr(call->last_request.general.supported, "timer") != nullptr) {
    if (session->kind == SIP_EXPIRY_ABSENT) {
      session->kind = SIP_EXPIRY_SECONDS;
      session->seconds = cfg.session_interval;
    }
    // The interval the peer answered with, when it gave one, is the call's.
    if (response->general.session_expires.kind == SIP_EXPIRY_SECONDS &&
        response->general.session_expires.seconds > 0)
      session->seconds = response->general.session_expires.seconds;
    if (ua_call_timer_start(call, SESSION_EXPIRES_VAL_SENT_TIMER, timer_seconds(session->seconds)) != 0)
      return 1;
  }
  take_dialog_route(call, response);

  int status = 0;  // 3 refused answer, 5 media or ACK
  const SipSdp* sdp = sdp_of(response);
  if (sdp == nullptr || ua_sdp_parse_answer(call, sdp) != 0) status = 3;
  else if (start_media(call) != 0) status = 5;
  if (call->connected == 0) {
    call->to = response->general.to;
    call->connected = 1;
  }
  if (ua_send_ack(call, item) != 0 && status == 0) status = 5;
  if (status != 0) ua_send_bye(call);

  if (call->xfer_role == XFER_ROLE_SRC && call->xfer_stage == XFER_STAGE_SM2) {
    if (status == 0) post_internal(call, EVTFRMSM_XFER_SRC_SUCCESS, "SIP/2.0 200 OK", 0);
    else post_internal(call, EVTFRMSM_XFER_SRC_FAIL, "SIP/2.0 500 Internal Server Error", 0);
  } else if (call->xfer_role == XFER_ROLE_XFERRER && call->xfer_stage == XFER_STAGE_SM2 && status != 0) {
    post_internal(call, EVTFRMSM_AXFERRER_SM2TERMINATED, nullptr, 0);
  }
  if (status == 0) {
    report_peer(call, UA_EVENT_CONNECTED, item);
    return 0;
  }
  call->state = END_STATE;
  ua_call_report_status(call, UA_EVENT_CALL_ENDED, UA_SOURCE_COMMAND, 0, status);
  return 1;
}

int ua_call_out_redirect(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  if (response == nullptr) return 1;
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  stop_timer(call, EXPIRES_VAL_SENT_TIMER);
  if (ua_send_ack(call, item) != 0) return 1;
  // A redirection without a usable Contact, or one too many, ends the call.
  if (empty(response->general.contact[0].uri.host) || call->redirect_count >= UA_MAX_REDIRECTS) {
    call->state = END_STATE;
    ua_call_report(call, UA_EVENT_CALL_ENDED, item);
    setup_failure_posts(call, item);
    return 1;
  }
  ++call->redirect_count;
  sip_contact_init(&call->remote_contact);
  call->remote_contact.uri = response->general.contact[0].uri;
  target_from_contact(call);
  // A new INVITE whose request URI is the new target.
  if (ua_send_invite_ex(call, 1, nullptr, 0) != 0) return 1;
  return start_invite_timers(call);
}

int ua_call_out_refused(CallRecord* call, UaQueueItem* item) {
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  stop_timer(call, EXPIRES_VAL_SENT_TIMER);
  if (ua_item_response(item) != nullptr && ua_send_ack(call, item) != 0) return 1;
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  setup_failure_posts(call, item);
  return 0;
}

int ua_call_out_cancelled(CallRecord* call, UaQueueItem* item) {
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  stop_timer(call, EXPIRES_VAL_SENT_TIMER);
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  if (ua_send_ack(call, item) != 0) return 1;
  setup_failure_posts(call, item);
  return 0;
}

int ua_call_out_no_answer(CallRecord* call, UaQueueItem*) {
  // Nothing at all answered the INVITE: there is no response to acknowledge, so the INVITE
  // is cancelled and the call ends with the CANCEL's outcome.
  free_fired(call, OK_FOR_INVITE_WAIT_TIMER);
  stop_timer(call, EXPIRES_VAL_SENT_TIMER);
  return begin_cancel(call);
}

int ua_call_out_interval_too_small(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  if (response == nullptr) return 1;
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  if (ua_send_ack(call, item) != 0) return 1;
  // The peer's Min-SE becomes this call's interval, within sane bounds; later calls keep
  // the configured one.
  int min_se = sip_atoi_digits(response->general.min_se);
  if (min_se < UA_MIN_SESSION_INTERVAL) min_se = UA_MIN_SESSION_INTERVAL;
  if (min_se > UA_MAX_SESSION_INTERVAL) min_se = UA_MAX_SESSION_INTERVAL;
  call->session_interval = min_se;
  UaEvent event;
  ua_event_init(&event);
  event.code = UA_EVENT_SESSION_INTERVAL;
  ua_event_fill(&event, item);
  std::snprintf(event.interval_text, sizeof event.interval_text, "%d", min_se);
  ua_event_post_filtered(call, &event);
  if (ua_send_invite_ex(call, 1, nullptr, 0) != 0) return 1;
  return 0;
}

int ua_call_out_unavailable(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  stop_timer(call, OK_FOR_INVITE_WAIT_TIMER);
  // A 503 is a final response like any other: acknowledged.
  if (response != nullptr && ua_send_ack(call, item) != 0) return 1;
  int seconds = response != nullptr ? response->retry_after_seconds : 0;
  if (seconds < UA_MIN_RETRY_SECONDS) seconds = UA_MIN_RETRY_SECONDS;
  // The 503 answered the INVITE; the retry wait stands for it, so that the wait's expiry is
  // not taken for the stale timer of an answered request.
  int32_t waited_method = 0, waited_cseq = 0;
  ua_timer_waited(SERVICE_UNAVAILABLE_TIMER, call->cseq, &waited_method, &waited_cseq);
  ua_trans_add(waited_cseq, waited_method, call->transactions);
  if (ua_call_timer_start(call, SERVICE_UNAVAILABLE_TIMER, timer_seconds(seconds)) != 0) return 1;
  ua_media_stop(&call->media_running);
  // Reported with the status that came from the wire, so the screen names it.
  const int status = response != nullptr && response->status_code > 0 ? response->status_code : 503;
  ua_call_report_status(call, UA_EVENT_SERVICE_UNAVAILABLE, UA_SOURCE_RESPONSE, SIP_METHOD_INVITE, status);
  return 0;
}

int ua_call_out_retry(CallRecord* call, UaQueueItem*) {
  free_fired(call, SERVICE_UNAVAILABLE_TIMER);
  if (ua_send_invite_ex(call, 0, nullptr, 0) != 0) return 1;
  // The call goes on: a transfer it belongs to (the transferee's new call, the consultation
  // call) learns its outcome when that is final, not from the retry.
  return 0;
}

int ua_call_out_cancel(CallRecord* call, UaQueueItem*) {
  stop_timer(call, EXPIRES_VAL_SENT_TIMER);
  return begin_cancel(call);
}

int ua_call_out_expired(CallRecord* call, UaQueueItem*) {
  free_fired(call, EXPIRES_VAL_SENT_TIMER);
  return begin_cancel(call);
}

int ua_call_cancel_answered(CallRecord* call, UaQueueItem* item) {
  if (ua_call_timer_stop(call->timers, RESP_FOR_CANCEL_WAIT_TIMER) != 0) return 1;
  // The CANCEL's answer is not the INVITE's: the call waits for the INVITE's final answer,
  // which is acknowledged when it comes.
  (void)item;
  return 0;
}

int ua_call_cancel_final(CallRecord* call, UaQueueItem* item) {
  stop_timer(call, RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER);
  stop_timer(call, RESP_FOR_CANCEL_WAIT_TIMER);
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  if (ua_item_response(item) != nullptr && ua_send_ack(call, item) != 0) return 1;
  setup_failure_posts(call, item);
  return 0;
}

int ua_call_cancel_crossed(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  if (response == nullptr) return 1;
  take_dialog_route(call, response);
  if (call->connected == 0) {
    call->to = response->general.to;  // the BYE needs the peer's tag
    call->connected = 1;
  }
  ua_send_ack(call, item);
  if (ua_send_bye(call) != 0) return 1;
  stop_timer(call, RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER);
  stop_timer(call, RESP_FOR_CANCEL_WAIT_TIMER);
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  // The 200 that crossed the CANCEL is no failing answer to report.
  setup_failure_posts(call, nullptr);
  return 0;
}

int ua_call_cancel_no_response(CallRecord* call, UaQueueItem*) {
  free_fired(call, RESP_FOR_CANCEL_WAIT_TIMER);
  return 0;
}

int ua_call_cancel_no_final(CallRecord* call, UaQueueItem* item) {
  // No final answer came to acknowledge: the call just ends.
  free_fired(call, RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER);
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  stop_timer(call, RESP_FOR_CANCEL_WAIT_TIMER);
  setup_failure_posts(call, item);
  return 0;
}

int ua_call_hang_up(CallRecord* call, UaQueueItem* item, void (*end_posts)(const CallRecord*)) {
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  if (ua_send_bye(call) != 0) return 1;
  end_posts(call);
  return 0;
}

int ua_call_out_hangup(CallRecord* call, UaQueueItem* item) { return ua_call_hang_up(call, item, end_posts); }

int ua_call_out_bye(CallRecord* call, UaQueueItem* item) {
  if (ua_send_200(&item->u.message.msg.request, call, call->peer_source_address) != 0) return 1;
  ua_call_report(call, UA_EVENT_REMOTE_BYE, item);
  ua_media_stop(&call->media_running);
  end_posts(call);
  if (call->xfer_role == XFER_ROLE_XFERRER && call->xfer_stage == XFER_STAGE_SM2)
    post_internal(call, EVTFRMSM_AXFERRER_SM2TERMINATED, nullptr, 0);
  return 0;
}

namespace {

// Shared steps of the challenge handlers of both tables; transfer posts by the caller.
// 0 resent, 1 refused (the call is then ended, state END_STATE), 2 nothing could be done.
int answer_challenge(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  if (response == nullptr) return 2;
  if (response->general.cseq.method == SIP_METHOD_INVITE && ua_send_ack(call, item) != 0) return 2;
  char refused[64] = "";
  if (ua_digest_take_challenges(response, &call->challenge_state, refused, sizeof refused) == 0) {
    ua_resend_with_credentials(call);
    ua_call_timers_restart(call);
    return 0;
  }
  ua_call_report(call, UA_EVENT_AUTH_FAILED, item);
  if (call->connected == 1 && ua_send_bye(call) != 0) return 2;
  ua_call_report(call, UA_EVENT_AUTH_FAILED, item);
  call->state = END_STATE;
  return 1;
}

}  // namespace

int ua_call_out_challenge(CallRecord* call, UaQueueItem* item) {
  int result = answer_challenge(call, item);
  if (result == 0) return 0;
  if (result == 2) return 1;
  if (call->xfer_role == XFER_ROLE_SRC) {
    if (call->xfer_stage == XFER_STAGE_SM1) post_internal(call, EVTFRMSM_XFER_SRC_SM1TERMINATED, nullptr, 0);
    else post_internal(call, EVTFRMSM_XFER_SRC_SM2TERMINATED, nullptr, 0);
  } else if (call->xfer_role == XFER_ROLE_XFERRER) {
    if (call->xfer_stage == XFER_STAGE_SM1) post_internal(call, EVTFRMSM_AXFERRER_SM1TERMINATED, nullptr, 0);
    else post_internal(call, EVTFRMSM_AXFERRER_SM2TERMINATED, nullptr, 0, item);
  }
  return 1;
}

int ua_call_in_challenge(CallRecord* call, UaQueueItem* item) {
  int result = answer_challenge(call, item);
  if (result == 0) return 0;
  if (result == 2) return 1;
  if (call->xfer_role == XFER_ROLE_SRC && call->xfer_stage == XFER_STAGE_SM1)
    post_internal(call, EVTFRMSM_XFER_SRC_SM1TERMINATED, nullptr, 0);
  else if (call->xfer_role == XFER_ROLE_XFERRER && call->xfer_stage == XFER_STAGE_SM1)
    post_internal(call, EVTFRMSM_AXFERRER_SM1TERMINATED, nullptr, 0);
  else if (call->xfer_role == XFER_ROLE_DST)
    post_internal(call, call->xfer_stage == XFER_STAGE_SM1 ? EVTFRMSM_XFER_DST_SM1TERMINATED
                                                           : EVTFRMSM_XFER_DST_SM2TERMINATED,
                  nullptr, 0);
  return 1;
}
