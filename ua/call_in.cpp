// Incoming calls: ringing, answer, decline, confirmation by the ACK, teardown.
#include "ua/call_in.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sip/config.h"
#include "sip/random.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "sip/writer.h"
#include "ua/call_out.h"
#include "ua/classify.h"
#include "ua/core.h"
#include "ua/events.h"
#include "ua/item.h"
#include "ua/media_control.h"
#include "ua/sdp.h"
#include "ua/senders_dialog.h"
#include "ua/timers.h"
#include "ua/transaction.h"
#include "ua/xfer_in.h"

namespace {

// Room for one printed response; respond allocates it on the heap for each send, and a response
// that cannot be printed into it is not sent.
constexpr int kPrintRoom = 32768;
constexpr int kAckWait = 10;
constexpr int kMaxTimerSeconds = 65535;
// Stands in for an Expires that is present but not given in seconds. At 3600 it lies above
// UA_RING_LIMIT_SECONDS (120), so such an INVITE rings up to the limit and by_expires stays false.
constexpr int kDateExpiry = 3600;

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Clamps to 0..65535 before a value from the wire or the settings reaches the timer service: -5
// gives 0, 70000 gives 65535.
int timer_seconds(int seconds) {
  if (seconds < 0) return 0;
  return seconds > kMaxTimerSeconds ? kMaxTimerSeconds : seconds;
}

// Prints the response to request (with the call's Contact and, when given, a description
// and extra body parts under the request's boundary) and sends it to the source of the last
// request; 0 sent.
int respond(CallRecord* call, SipMessage* request, int status, SipSdp* sdp,
            const SipBodyPart* parts = nullptr, int count = 0) {
  std::unique_ptr<char[]> out(new char[kPrintRoom]());
  // The Contact goes into a 200 only; provisional and refusing responses are printed without it.
  // The boundary comes from the request passed in, so a caller that adds parts has to set it there
  // first.
  int n = sip_msg_print_response_parts(out.get(), request,
                                       status == 200 ? &call->local_contact : nullptr, status,
                                       kPrintRoom, sdp, parts, count, request->content.boundary, 0);
  if (n <= 0) return 1;
  // The port is worked out from the request being answered, while the address is the one stored in
  // the call.
  uint16_t port = ua_response_port(request, 0);
  return sip_send_datagram(call->peer_source_address, port, out.get(), static_cast<size_t>(n)) < 0 ? 1 : 0;
}

// The event is zeroed first, so the fields not set here reach the partner call as 0, and
// status_line stays empty when none is given.
void post_internal(const CallRecord* call, int event, const char* status_line, int to_slot) {
  UaInternalEvent* internal = new UaInternalEvent;
  std::memset(internal, 0, sizeof *internal);
  internal->event = event;
  internal->from_slot = call->slot;
  internal->to_slot = to_slot;
  if (status_line != nullptr) sip_copy_field(internal->status_line, status_line);
  ua_post_internal_event(internal);
  delete internal;
}

// Does nothing unless this call is the SRC side of a transfer in stage SM2, so handlers can call
// it for any call that fails.
void src_fail_post(const CallRecord* call) {
  if (call->xfer_role == XFER_ROLE_SRC && call->xfer_stage == XFER_STAGE_SM2)
    post_internal(call, EVTFRMSM_XFER_SRC_FAIL, "SIP/2.0 500 Internal Server Error", call->xfer_partner);
}

// Tells the partner call that this leg is over, with the event chosen by role and stage. DST in
// stage SM2 is left out here; ua_call_in_confirm and ua_call_in_ack_timeout post its outcome.
void end_posts(const CallRecord* call) {
  if (call->xfer_role == XFER_ROLE_SRC) {
    if (call->xfer_stage == XFER_STAGE_SM1) post_internal(call, EVTFRMSM_XFER_SRC_SM1TERMINATED, nullptr, call->xfer_partner);
    else if (call->xfer_stage == XFER_STAGE_SM2) post_internal(call, EVTFRMSM_XFER_SRC_SM2TERMINATED, nullptr, call->xfer_partner);
  } else if (call->xfer_role == XFER_ROLE_DST && call->xfer_stage == XFER_STAGE_SM1) {
    post_internal(call, EVTFRMSM_XFER_DST_SM1TERMINATED, nullptr, call->xfer_partner);
  }
}

// The caller's address and display name, filled from the item.
void report_caller(const CallRecord* call, int code, const UaQueueItem* item) {
  UaEvent event;
  ua_event_init(&event);
  event.code = code;
  ua_event_fill(&event, item);
  // Set after the fill, from the From saved out of the INVITE, so the caller is named even when
  // the item is an ACK or another request.
  ua_address_text(&call->from.uri, event.remote_uri, sizeof event.remote_uri);
  sip_copy_field(event.display_name, call->from.display_name);
  ua_event_post_filtered(call, &event);
}

// For handlers run by the timer's own expiry: it releases the slot in the call without stopping
// the timer again. When no slot of that kind is found, nothing changes.
void free_fired(CallRecord* call, int kind) {
  int index = -1;
  if (ua_timer_slot_find(call->timers, kind, &index) == 0 && index >= 0) {
    call->timers[index].kind = UNDEFINED_TIMER_TYPE;
    call->timers[index].free = 1;
    call->timers[index].handle = 0;
  }
}

// Starts the session timer when it is on and the INVITE supports it; 0, or 1 when the timer
// cannot start.
int start_session_timer(CallRecord* call, SipMessage* invite) {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  if (!cfg.session_timer || sip_stristr(invite->general.supported, "timer") == nullptr) return 0;
  SipExpiry* session = &invite->general.session_expires;
  // A missing, non-second or non-positive interval is replaced by the configured one and written
  // back into the message. Callers pass call->last_request, so ua_call_session_expired later finds
  // the same interval there.
  if (session->kind != SIP_EXPIRY_SECONDS || session->seconds <= 0) {
    session->kind = SIP_EXPIRY_SECONDS;
    session->seconds = cfg.session_interval;
  }
  return ua_call_timer_start(call, SESSION_EXPIRES_VAL_SENT_TIMER, timer_seconds(session->seconds)) != 0;
}

// The ring hints of an INVITE that rings: its Alert-Info text first; then a paging caller's
// ";answer-after=" on any Call-Info entry, as "answer-after=<seconds>", or else the first
// Call-Info entry's whole address (its scheme put back, so the phone can tell a web address
// it may fetch from any other).
void deliver_ring_hints(const SipMessage* invite) {
  if (!empty(invite->request.alert_info)) ua_deliver_peer_text_a(invite->request.alert_info);
  char paging[sizeof "answer-after=" + sizeof invite->general.call_info[0].answer_after] = {};
  // The first entry with an answer-after value wins, whatever its position; the address of entry 0
  // is used only when no entry has one.
  for (const SipCallInfo& info : invite->general.call_info) {
    if (empty(info.answer_after)) continue;
    std::snprintf(paging, sizeof paging, "answer-after=%s", info.answer_after);
    break;
  }
  char address[sizeof "file://" + sizeof invite->general.call_info[0].uri];
  if (!empty(paging)) ua_deliver_peer_text_b(paging);
  else if (sip_call_info_address(&invite->general.call_info[0], address, sizeof address) && !empty(address))
    ua_deliver_peer_text_b(address);
}

}  // namespace

// Stores the dialog data first, then decides: busy gives 486, an unusable offer 488, anything else
// 100 and 180 with the ring timer running. Returns 0 only for a call left ringing. The refusals
// set END_STATE themselves; a failed send or timer start returns 1 without touching the state.
int ua_call_in_invite(CallRecord* call, UaQueueItem* item) {
  SipMessage* invite = ua_item_request(item);
  if (invite == nullptr) return 1;
  sip_copy_field(call->local_user, invite->general.to.uri.user);
  sip_copy_field(call->call_id, invite->general.call_id);
  call->remote_contact = invite->general.contact[0];
  ua_target_from_record_route(invite->general.record_route, &call->remote_contact, &call->remote_target);
  ua_route_set_build(invite->general.record_route, &call->remote_contact, call);
  // Our tag is made before To is copied into call->to and last_request. Responses printed from the
  // INVITE now and from last_request later thus carry the same tag, which the caller needs to
  // match them to one dialog.
  sip_random_token(invite->general.to.tag, SIP_TAG_LENGTH);
  call->from = invite->general.from;
  call->to = invite->general.to;
  call->last_request = *invite;
  // The saved request drops its body pointers, so it does not refer to the queue item's
  // description or parts. Later responses are printed from it, and ua_call_in_answer attaches our
  // own description to a copy.
  call->last_request.sdp = nullptr;
  call->last_request.parts = nullptr;
  call->last_request.part_count = 0;
  call->last_request.content.kind = SIP_CONTENT_NONE;

  // Stays 0 when the INVITE brings no description. Our 200 then carries the offer, and
  // ua_call_in_confirm insists on an answer in the ACK.
  call->offer_received = 0;
  bool refused = false;
  int kind = invite->content.kind;
  if ((kind == SIP_CONTENT_SDP || kind == SIP_CONTENT_MULTIPART) && invite->sdp != nullptr) {
    call->offer_received = 1;
    refused = ua_sdp_parse_offer(call, invite->sdp) != 0;
  }

  // An INVITE that replaces a held call takes it over and is answered at once.
  bool replacing = ua_replaces_match(call, item) == 0;
  const LineRecord* line0 = ua_line(0);
  bool busy = !replacing &&
              ((line0 != nullptr && line0->active_calls.load() > 1) || ua_app_busy() != 0);
  if (busy) {
    if (respond(call, invite, 486, nullptr) != 0) {
      // The refused call is not kept: the slot goes back even when the 486 was lost.
      call->state = END_STATE;
      return 1;
    }
    ua_call_report_status(call, UA_EVENT_BUSY_REFUSED, UA_SOURCE_REQUEST, SIP_METHOD_INVITE, 486);
    call->state = END_STATE;
    return 1;
  }
  if (refused) {
    ua_call_report_status(call, replacing ? UA_EVENT_XFER_STATUS : UA_EVENT_ERROR_ANSWERED,
                          UA_SOURCE_REQUEST, SIP_METHOD_INVITE, 488);
    call->state = END_STATE;
    respond(call, invite, 488, nullptr);
    return 1;
  }
  // Only a call that rings hands its hints on: a refused caller's "answer" hint must not act
  // on the call the phone is busy with.
  deliver_ring_hints(invite);
  if (replacing) ua_xfer_dst_take_over(call);  // the incoming-call notice is then held back
  report_caller(call, UA_EVENT_INCOMING_CALL, item);
  if (respond(call, invite, 100, nullptr) != 0) return 1;
  if (respond(call, invite, 180, nullptr) != 0) return 1;

  // Ringing always ends: by the INVITE's Expires, or at the limit when it has none (one stray
  // INVITE must not keep the phone busy for ever).
  bool by_expires = false;
  int seconds = ua_call_in_ring_seconds(invite, &by_expires);
  if (ua_call_timer_start(call, EXPIRES_VAL_RECEIVED_TIMER, timer_seconds(seconds)) != 0)
    return 1;
  // Works on the saved copy rather than on invite, because a default interval filled in here must
  // still be there when the timer fires or the call is answered.
  if (start_session_timer(call, &call->last_request) != 0) return 1;
  return 0;
}

// Sends the 200 with our description, then swaps the ringing timer for the wait for the ACK. Media
// does not start here but in ua_call_in_confirm.
int ua_call_in_answer(CallRecord* call, UaQueueItem* item) {
  if (call->offer_received == 1) ua_sdp_answer_local(&call->local_sdp);
  else ua_sdp_build_local(call);
  // A copy takes the body and boundary, so last_request stays without a body for any later
  // response. Its sdp points into the call, which therefore owns the description.
  std::unique_ptr<SipMessage> copy(new SipMessage(call->last_request));
  copy->sdp = &call->local_sdp;
  copy->content.kind = SIP_CONTENT_SDP;
  // Extra body parts of the answer command follow the description in a multipart body.
  const SipBodyPart* parts = nullptr;
  int count = 0;
  if (item != nullptr && item->kind == UA_ITEM_COMMAND && item->u.command.part_count > 0) {
    parts = item->u.command.parts;
    // The smallest of the three bounds the count, so neither the command's array nor the printer's
    // part limit is exceeded.
    count = std::min({item->u.command.part_count, UA_COMMAND_PARTS, UA_BODY_PARTS});
    copy->content.kind = SIP_CONTENT_MULTIPART;
    sip_random_token(copy->content.boundary, SIP_BOUNDARY_LENGTH);
  }
  if (respond(call, copy.get(), 200, &call->local_sdp, parts, count) != 0) return 1;
  // Stopped only once the 200 is out: if the send fails, the ringing timer still runs and will end
  // the call.
  ua_call_timer_stop(call->timers, EXPIRES_VAL_RECEIVED_TIMER);
  if (ua_call_timer_start(call, ACK_WAIT_TIMER, kAckWait) != 0) return 1;
  // Restarted so that the session interval counts from the answer and not from the INVITE.
  ua_call_timer_stop(call->timers, SESSION_EXPIRES_VAL_SENT_TIMER);
  if (start_session_timer(call, &call->last_request) != 0) return 1;
  if (call->xfer_role == XFER_ROLE_DST && call->xfer_stage == XFER_STAGE_SM2)
    post_internal(call, EVTFRMSM_XFER_DST_SM2STARTED, nullptr, call->xfer_partner);
  return 0;
}

int ua_call_in_ack(CallRecord* call, UaQueueItem* item) { return ua_call_in_confirm(call, item, 1); }

int ua_call_in_confirm(CallRecord* call, UaQueueItem* item, int by_ack) {
  bool failed = false;
  // A failed stop skips everything up to the transfer post: no media start, no notice and no BYE.
  if (ua_call_timer_stop(call->timers, ACK_WAIT_TIMER) != 0) {
    failed = true;
  } else {
    // Only the ACK carries the caller's answer to an offer made in our 200.
    SipMessage* ack = by_ack ? ua_item_request(item) : nullptr;
    // With by_ack 0 there is no ACK to read, so a call whose offer was ours always ends here with
    // BYE and status 4. When the caller made the offer, the body of the ACK is not looked at.
    if (call->offer_received == 0 &&
        (ack == nullptr || ack->sdp == nullptr || ua_sdp_parse_answer(call, ack->sdp) != 0)) {
      ua_send_bye(call);
      call->state = END_STATE;
      ua_call_report_status(call, UA_EVENT_CALL_ENDED, UA_SOURCE_COMMAND, 0, 4);
      failed = true;
    } else {
      // Takes the packet time from our own description. Both lists end at their first empty entry,
      // and the last positive ptime wins: 20 on one media line and 30 on a later one give 30; with
      // none, the value already set stays.
      for (const SipSdpMedia& m : call->local_sdp.media) {
        if (empty(m.media)) break;
        for (const SipSdpCodec& entry : m.attributes) {
          if (empty(entry.name)) break;
          if (std::strcmp(entry.name, "ptime") == 0 && sip_atoi_digits(entry.value) > 0)
            call->media[UA_MEDIA_LOCAL].ptime = sip_atoi_digits(entry.value);
        }
      }
      int16_t result = ua_media_start(&call->media[UA_MEDIA_LOCAL], &call->media[UA_MEDIA_REMOTE],
                                      call->dtmf_mode, &call->media_running);
      call->media_result = result;
      if (result != 0) {
        ua_send_bye(call);
        call->state = END_STATE;
        ua_call_report_status(call, UA_EVENT_CALL_ENDED, UA_SOURCE_COMMAND, 0, 5);
        failed = true;
      } else {
        // Remembers the remote side the media was started with. connected is set last, once media
        // runs; answer_challenge sends a BYE only for a connected call.
        call->media[UA_MEDIA_PREVIOUS_REMOTE] = call->media[UA_MEDIA_REMOTE];
        report_caller(call, UA_EVENT_INCOMING_ESTABLISHED, item);
        call->connected = 1;
      }
    }
  }
  // Runs on success and on each failure above, so the partner call of the transfer learns the
  // outcome either way.
  if (call->xfer_role == XFER_ROLE_DST && call->xfer_stage == XFER_STAGE_SM2)
    post_internal(call, failed ? EVTFRMSM_XFER_DST_SM2TERMINATED : EVTFRMSM_XFER_DST_SUCCESS, nullptr,
                  call->xfer_partner);
  return failed ? 1 : 0;
}

// The item is not used; the 603 is printed from the saved INVITE. The result of the send is
// ignored, so the call is reported as withdrawn even if the 603 could not go out.
int ua_call_in_decline(CallRecord* call, UaQueueItem*) {
  ua_call_timer_stop(call->timers, EXPIRES_VAL_RECEIVED_TIMER);
  respond(call, &call->last_request, 603, nullptr);
  ua_call_report_status(call, UA_EVENT_INCOMING_WITHDRAWN, UA_SOURCE_REQUEST, SIP_METHOD_INVITE, 603);
  src_fail_post(call);
  return 0;
}

int ua_call_in_withdrawn(CallRecord* call, UaQueueItem* item) {
  ua_call_timer_stop(call->timers, EXPIRES_VAL_RECEIVED_TIMER);
  // Two requests are open and each needs its own answer: the INVITE gets 487, the request that
  // withdrew it gets 200.
  respond(call, &call->last_request, 487, nullptr);
  if (SipMessage* request = ua_item_request(item)) respond(call, request, 200, nullptr);
  ua_call_report_status(call, UA_EVENT_INCOMING_WITHDRAWN, UA_SOURCE_REQUEST, SIP_METHOD_INVITE, 487);
  src_fail_post(call);
  return 0;
}

int ua_call_in_ring_seconds(const SipMessage* invite, bool* by_expires) {
  *by_expires = false;
  if (invite == nullptr) return UA_RING_LIMIT_SECONDS;
  const SipExpiry& expires = invite->general.expires;
  int seconds = 0;
  if (expires.kind == SIP_EXPIRY_SECONDS) seconds = expires.seconds;
  else if (expires.kind != SIP_EXPIRY_ABSENT) seconds = kDateExpiry;
  // An Expires of 30 gives 30 and one of exactly 120 gives 120, both with by_expires true. 121, 0
  // or no Expires gives 120 with by_expires false.
  if (seconds > 0 && seconds <= UA_RING_LIMIT_SECONDS) {
    *by_expires = true;
    return seconds;
  }
  return UA_RING_LIMIT_SECONDS;
}

int ua_call_in_expired(CallRecord* call, UaQueueItem*) {
  free_fired(call, EXPIRES_VAL_RECEIVED_TIMER);
  // The caller's Expires ran out: 487. The ringing limit ran out: nobody took the call, 480.
  bool by_expires = false;
  // Runs the same calculation on the saved INVITE as when the timer was started, so the status
  // matches the bound that fired: Expires 30 gives 487, no Expires gives 480.
  ua_call_in_ring_seconds(&call->last_request, &by_expires);
  int status = by_expires ? 487 : 480;
  respond(call, &call->last_request, status, nullptr);
  ua_call_report_status(call, UA_EVENT_INCOMING_WITHDRAWN, UA_SOURCE_REQUEST, SIP_METHOD_INVITE, status);
  src_fail_post(call);
  return 0;
}

int ua_call_session_expired(CallRecord* call, UaQueueItem*) {
  free_fired(call, SESSION_EXPIRES_VAL_SENT_TIMER);
  if (call->state == CALL_ALERTING) {
    // The interval ran out before anyone answered: the INVITE gets its final answer.
    respond(call, &call->last_request, 487, nullptr);
    ua_call_report_status(call, UA_EVENT_INCOMING_WITHDRAWN, UA_SOURCE_REQUEST, SIP_METHOD_INVITE, 487);
    src_fail_post(call);
    return 0;
  }
  // An established call stays up while its peer is there (a gone peer is found by the media
  // time-out or its BYE): the next interval starts.
  const SipExpiry& session = call->last_request.general.session_expires;
  int seconds = session.kind == SIP_EXPIRY_SECONDS ? session.seconds : 0;
  if (seconds <= 0) {
    SipConfig cfg;
    sip_config_snapshot(&cfg);
    seconds = cfg.session_interval;
  }
  // The timer is one-shot here, so each expiry starts the next interval. With neither a negotiated
  // nor a configured interval above 0, none is started.
  if (seconds > 0) ua_call_timer_start(call, SESSION_EXPIRES_VAL_SENT_TIMER, timer_seconds(seconds));
  return 0;
}

int ua_call_in_ack_timeout(CallRecord* call, UaQueueItem*) {
  int index = -1;
  // Checked before free_fired, which would pass over a missing slot silently; without a waiting
  // slot nothing is reported and no BYE is sent.
  if (ua_timer_slot_find(call->timers, ACK_WAIT_TIMER, &index) != 0) return 1;
  free_fired(call, ACK_WAIT_TIMER);
  ua_call_report(call, UA_EVENT_CALL_ENDED, nullptr);
  if (ua_send_bye(call) != 0) return 1;
  if (call->xfer_role == XFER_ROLE_DST && call->xfer_stage == XFER_STAGE_SM2)
    post_internal(call, EVTFRMSM_XFER_DST_SM2TERMINATED, nullptr, call->xfer_partner);
  return 0;
}

// The caller hung up before confirming our 200. The BYE is answered and reported first; the
// failure post to a transfer partner follows only when the ACK wait could be stopped.
int ua_call_in_bye_before_ack(CallRecord* call, UaQueueItem* item) {
  ua_media_stop(&call->media_running);
  if (SipMessage* bye = ua_item_request(item)) respond(call, bye, 200, nullptr);
  ua_call_report(call, UA_EVENT_REMOTE_BYE, item);
  if (ua_call_timer_stop(call->timers, ACK_WAIT_TIMER) != 0) return 1;
  src_fail_post(call);
  return 0;
}

// The call was already answered, so a CANCEL changes nothing: it gets its 200 and the call goes
// on.
int ua_call_in_cancel_late(CallRecord* call, UaQueueItem* item) {
  if (SipMessage* cancel = ua_item_request(item)) respond(call, cancel, 200, nullptr);
  return 0;
}

// Hands over this file's own end_posts, which also covers the DST role; ua_call_hang_up runs it
// only after the BYE was sent.
int ua_call_in_hangup(CallRecord* call, UaQueueItem* item) { return ua_call_hang_up(call, item, end_posts); }

int ua_call_in_bye(CallRecord* call, UaQueueItem* item) {
  SipMessage* bye = ua_item_request(item);
  // The report, the media stop and the transfer posts follow only when the 200 went out.
  if (bye == nullptr || respond(call, bye, 200, nullptr) != 0) return 1;
  ua_call_report(call, UA_EVENT_REMOTE_BYE, item);
  ua_media_stop(&call->media_running);
  end_posts(call);
  return 0;
}

// For a call ended on our side while the ACK was outstanding: SIP lets the called side send BYE
// only after the ACK or its time-out, so the BYE goes out now.
int ua_call_terminating_ack(CallRecord* call, UaQueueItem* item) {
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  if (ua_call_timer_stop(call->timers, ACK_WAIT_TIMER) != 0) return 1;
  if (ua_send_bye(call) != 0) return 1;
  src_fail_post(call);
  return 0;
}

// The peer's BYE arrives while we wait to send ours. It is answered with 200, and no BYE of our
// own follows.
int ua_call_terminating_bye(CallRecord* call, UaQueueItem* item) {
  ua_call_report(call, UA_EVENT_REMOTE_BYE, item);
  ua_media_stop(&call->media_running);
  if (SipMessage* bye = ua_item_request(item)) respond(call, bye, 200, nullptr);
  ua_call_report(call, UA_EVENT_REMOTE_BYE, item);
  if (ua_call_timer_stop(call->timers, ACK_WAIT_TIMER) != 0) return 1;
  src_fail_post(call);
  return 0;
}

// The ACK never came, so the BYE is sent now. Unlike in ua_call_terminating_ack, the timer has
// already fired, so its slot is freed rather than stopped.
int ua_call_terminating_ack_timeout(CallRecord* call, UaQueueItem* item) {
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  int index = -1;
  if (ua_timer_slot_find(call->timers, ACK_WAIT_TIMER, &index) != 0) return 1;
  free_fired(call, ACK_WAIT_TIMER);
  if (ua_send_bye(call) != 0) return 1;
  src_fail_post(call);
  return 0;
}
