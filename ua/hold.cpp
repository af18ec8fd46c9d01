// In-call modification: hold and resume from this side, a peer's re-INVITE and its ACK, and
// the ending handlers of the states these exchanges pass through.
#include "ua/hold.h"

#include <cstring>
#include <memory>

#include "sip/config.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "sip/writer.h"
#include "ua/call_out.h"
#include "ua/call_table.h"
#include "ua/core.h"
#include "ua/item.h"
#include "ua/media_control.h"
#include "ua/sdp.h"
#include "ua/senders_dialog.h"
#include "ua/timers.h"
#include "ua/transaction.h"
#include "ua/xfer_att.h"
#include "ua/xfer_out.h"

namespace {

constexpr int kExchangeWait = 10;  // seconds for the 200 of a re-INVITE, or for its ACK
constexpr int kMaxTimerSeconds = 65535;
constexpr size_t kPrintRoom = 16384;

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }
bool table_a(const CallRecord* call) { return call->direction == 0; }

// A received description that holds at least one media line.
const SipSdp* usable_sdp(const SipSdp* sdp) {
  if (sdp == nullptr || sdp->media[0].media[0] == '\0') return nullptr;
  return sdp;
}

// answer: the failing response, when one came, carried to the partner call.
void post_internal(const CallRecord* call, int event, const char* status_line, int completed,
                   const UaQueueItem* answer = nullptr) {
  std::unique_ptr<UaInternalEvent> internal(new UaInternalEvent);
  std::memset(internal.get(), 0, sizeof *internal);
  internal->event = event;
  internal->from_slot = call->slot;
  internal->to_slot = call->xfer_partner;
  if (status_line != nullptr) sip_copy_field(internal->status_line, status_line);
  internal->completed = completed;
  ua_xfer_carry_answer(internal.get(), answer);
  ua_post_internal_event(internal.get());
}

// The end report of a call in a transfer, for the roles the ending handler can meet:
// the transferee's calls always; the consultation call at stage 2 when xferrer is set, with
// the failing answer that ended it (when one did) for the first call to report.
void end_posts(const CallRecord* call, bool xferrer, int completed,
               const UaQueueItem* answer = nullptr) {
  if (call->xfer_role == XFER_ROLE_SRC) {
    if (call->xfer_stage == XFER_STAGE_SM1) post_internal(call, EVTFRMSM_XFER_SRC_SM1TERMINATED, nullptr, 0);
    else if (call->xfer_stage == XFER_STAGE_SM2) post_internal(call, EVTFRMSM_XFER_SRC_SM2TERMINATED, nullptr, 0);
  } else if (xferrer && call->xfer_role == XFER_ROLE_XFERRER && call->xfer_stage == XFER_STAGE_SM2) {
    post_internal(call, EVTFRMSM_AXFERRER_SM2TERMINATED, nullptr, completed, answer);
  }
}

// The transfer failure report of a call whose exchange could not be applied.
void failure_posts(const CallRecord* call) {
  if (call->xfer_stage != XFER_STAGE_SM2) return;
  if (call->xfer_role == XFER_ROLE_SRC)
    post_internal(call, EVTFRMSM_XFER_SRC_FAIL, "SIP/2.0 500 Internal Server Error", 0);
  else if (call->xfer_role == XFER_ROLE_XFERRER && table_a(call))
    post_internal(call, EVTFRMSM_AXFERRER_SM2TERMINATED, nullptr, 0);
}

// Connected notice with the remote party: the To URI for table A, the From URI for table B.
void report_peer(const CallRecord* call, int code, const UaQueueItem* item) {
  UaEvent event;
  ua_event_init(&event);
  event.code = code;
  if (item != nullptr) ua_event_fill(&event, item);
  const SipUri* uri = table_a(call) ? &call->to.uri : &call->from.uri;
  ua_address_text(uri, event.remote_uri, sizeof event.remote_uri);
  sip_copy_field(event.display_name, call->from.display_name);
  ua_event_post_filtered(call, &event);
}

void stop_exchange_timer(CallRecord* call) { ua_call_timer_stop(call->timers, OK_FOR_INVITE_WAIT_TIMER); }

// A Contact with a host becomes the remote Contact and refreshes target and route set.
void refresh_target(CallRecord* call, const SipContact* contact) {
  if (contact == nullptr || empty(contact->uri.host)) return;
  sip_contact_init(&call->remote_contact);
  call->remote_contact.uri = contact->uri;
  ua_target_refresh(call, &call->remote_contact, &call->remote_target);
  ua_route_set_refresh(&call->remote_contact, call);
}

// This side holds the call from sending its hold offer until its resume is answered.
bool held_here(const CallRecord* call) {
  return call->state == CALL_HOLD_INITIATE || call->state == CALL_HOLD ||
         call->state == CALL_HOLD_MODIFYING;
}

// The engine's held word: held by this side or by the peer's last description.
void tell_held(CallRecord* call) {
  ua_media_hold(&call->media_running, held_here(call) || call->media[UA_MEDIA_REMOTE].held != 0);
}

int16_t update_media(CallRecord* call) {
  int16_t result = ua_media_update(&call->media[UA_MEDIA_LOCAL], &call->media[UA_MEDIA_REMOTE],
                                   &call->media[UA_MEDIA_PREVIOUS_REMOTE], call->dtmf_mode,
                                   &call->media_running);
  call->media_result = result;
  tell_held(call);
  return result;
}

// What an offer or answer that is refused must not change: the call's media summaries and
// local description, the offer flag, the DTMF mode and the negotiation record.
struct MediaSnapshot {
  MediaDescription media[UA_MEDIA_DESCRIPTIONS];
  SipSdp local_sdp;
  int32_t offer_received;
  int32_t dtmf_mode;
  SdpNegotiationState negotiation;
};

void take_snapshot(const CallRecord* call, MediaSnapshot* s) {
  std::memcpy(s->media, call->media, sizeof s->media);
  s->local_sdp = call->local_sdp;
  s->offer_received = call->offer_received;
  s->dtmf_mode = call->dtmf_mode;
  s->negotiation = *sip_sdp_negotiation();
}

void restore_snapshot(CallRecord* call, const MediaSnapshot& s) {
  std::memcpy(call->media, s.media, sizeof s.media);
  call->local_sdp = s.local_sdp;
  call->offer_received = s.offer_received;
  call->dtmf_mode = s.dtmf_mode;
  *sip_sdp_negotiation() = s.negotiation;
}

// Ends the call after a failed offer/answer: BYE, END_STATE, the failure report. Always 1.
int end_with_bye(CallRecord* call, int status) {
  ua_send_bye(call);
  call->state = END_STATE;
  ua_call_report_status(call, UA_EVENT_CALL_ENDED, UA_SOURCE_COMMAND, 0, status);
  return 1;
}

// Steps shared by the answers to hold and resume: the 200's answer applied, target refresh,
// ACK. 0 applied; 1 the ACK could not be sent (state unchanged); 2 the call was ended; 3 the
// answer was refused and the media left as they were.
int apply_ok(CallRecord* call, UaQueueItem* item) {
  const SipResponse* response = ua_item_response(item);
  if (response == nullptr) return 1;
  stop_exchange_timer(call);
  int status = 0;
  const SipSdp* sdp = usable_sdp(response->sdp);
  std::unique_ptr<MediaSnapshot> before(new MediaSnapshot);
  take_snapshot(call, before.get());
  if (sdp == nullptr || ua_sdp_parse_answer(call, sdp) != 0) status = 3;
  else if (update_media(call) == -1) status = 5;
  refresh_target(call, &response->general.contact[0]);
  if (ua_send_ack(call, item) != 0) return 1;
  if (status == 0) return 0;
  if (status == 3) {
    // An answer this side cannot take changes nothing: the media stay as they were, the
    // user is told, and the call goes on.
    restore_snapshot(call, *before);
    ua_call_report_status(call, UA_EVENT_ERROR_ANSWERED, UA_SOURCE_RESPONSE, SIP_METHOD_INVITE, 488);
    failure_posts(call);
    return 3;
  }
  end_with_bye(call, status);
  failure_posts(call);
  return 2;
}

// Prints a response to the request with the local SDP as body and the call's Contact, and
// sends it to the peer's address at the request's Via port.
int answer_with_sdp(CallRecord* call, SipMessage* request, int status, SipSdp* sdp) {
  std::unique_ptr<char[]> out(new char[kPrintRoom]());
  int n = sip_msg_print_response(out.get(), request, status == 200 ? &call->local_contact : nullptr,
                                 status, kPrintRoom, sdp, 0);
  if (n <= 0) return 1;
  uint16_t port = ua_response_port(request, 0);
  return sip_send_datagram(call->peer_source_address, port, out.get(), static_cast<size_t>(n)) < 0 ? 1 : 0;
}

// A peer's re-INVITE; held 1 keeps the answer's connection address at "0.0.0.0".
int reinvite(CallRecord* call, UaQueueItem* item, bool held) {
  SipMessage* invite = ua_item_request(item);
  if (invite == nullptr) return 1;
  refresh_target(call, &invite->general.contact[0]);
  if (call->xfer_role != XFER_ROLE_NONE) {
    ua_send_response(invite, 403, call->peer_source_address);
    return 1;
  }
  if (table_a(call) && ua_call_timer_start(call, ACK_WAIT_TIMER, kExchangeWait) != 0) return 1;

  call->offer_received = 0;
  int kind = invite->content.kind;
  if (kind == SIP_CONTENT_SDP || kind == SIP_CONTENT_MULTIPART) {
    call->offer_received = 1;
    const SipSdp* offer = usable_sdp(invite->sdp);
    // A refused offer leaves the session as it was (RFC 3261, 14.2): the negotiated media,
    // the local description and the state are put back, the call goes on.
    std::unique_ptr<MediaSnapshot> before(new MediaSnapshot);
    take_snapshot(call, before.get());
    if (offer == nullptr || ua_sdp_parse_offer(call, offer) != 0) {
      restore_snapshot(call, *before);
      ua_call_timer_stop(call->timers, ACK_WAIT_TIMER);
      if (answer_with_sdp(call, invite, 488, nullptr) != 0) return 1;
      ua_call_report_status(call, UA_EVENT_ERROR_ANSWERED, UA_SOURCE_REQUEST, SIP_METHOD_INVITE, 488);
      return 1;
    }
    ua_sdp_answer_local(&call->local_sdp);
    if (held) sip_copy_field(call->local_sdp.connection.address, "0.0.0.0");
  }

  call->last_request = *invite;
  call->last_request.sdp = &call->local_sdp;
  call->last_request.parts = nullptr;
  call->last_request.part_count = 0;
  call->last_request.content.kind = SIP_CONTENT_SDP;
  if (answer_with_sdp(call, &call->last_request, 200, &call->local_sdp) != 0) return 1;
  if (!table_a(call) && ua_call_timer_start(call, ACK_WAIT_TIMER, kExchangeWait) != 0) return 1;

  if (!held) {
    SipConfig cfg;
    sip_config_snapshot(&cfg);
    if (cfg.session_timer && sip_stristr(invite->general.supported, "timer") != nullptr) {
      ua_call_timer_stop(call->timers, SESSION_EXPIRES_VAL_SENT_TIMER);
      SipExpiry* session = &call->last_request.general.session_expires;
      if (session->kind != SIP_EXPIRY_SECONDS) {
        session->kind = SIP_EXPIRY_SECONDS;
        session->seconds = cfg.session_interval;
      }
      int seconds = session->seconds < 0 ? 0 : (session->seconds > kMaxTimerSeconds ? kMaxTimerSeconds : session->seconds);
      if (ua_call_timer_start(call, SESSION_EXPIRES_VAL_SENT_TIMER, seconds) != 0) return 1;
    }
  }
  return 0;
}

// Reads the answer an ACK carries when the 200 carried the offer. 0 read (or not needed).
int ack_answer(CallRecord* call, UaQueueItem* item) {
  if (call->offer_received != 0) return 0;
  SipMessage* ack = ua_item_request(item);
  const SipSdp* sdp = ack == nullptr ? nullptr : usable_sdp(ack->sdp);
  if (sdp == nullptr || ua_sdp_parse_answer(call, sdp) != 0) return 1;
  return 0;
}

}  // namespace

int ua_media_state_code(int32_t media_running) {
  bool audio = (media_running & UA_MEDIA_AUDIO_RUNNING) != 0;
  bool video = (media_running & UA_MEDIA_VIDEO_RUNNING) != 0;
  if (audio && video) return UA_EVENT_CONNECTED;
  if (audio) return UA_EVENT_REMOTE_AUDIO_ONLY;
  if (video) return UA_EVENT_REMOTE_VIDEO_ONLY;
  return UA_EVENT_REMOTE_NO_MEDIA;
}

int ua_call_hold(CallRecord* call, UaQueueItem*) {
  if (call->xfer_role != XFER_ROLE_NONE) return 1;
  if (ua_send_hold_offer(call) != 0) return 1;
  // The peer may stop sending as soon as it reads the offer.
  ua_media_hold(&call->media_running, 1);
  return ua_call_timer_start(call, OK_FOR_INVITE_WAIT_TIMER, kExchangeWait) != 0 ? 1 : 0;
}

int ua_call_resume(CallRecord* call, UaQueueItem*) {
  if (call->xfer_role != XFER_ROLE_NONE) return 1;
  if (ua_send_invite_ex(call, 0, nullptr, 0) != 0) return 1;
  return ua_call_timer_start(call, OK_FOR_INVITE_WAIT_TIMER, kExchangeWait) != 0 ? 1 : 0;
}

int ua_call_hold_trying(CallRecord* call, UaQueueItem*) {
  stop_exchange_timer(call);
  return 0;
}

int ua_call_hold_answered(CallRecord* call, UaQueueItem* item) {
  int applied = apply_ok(call, item);
  // A refused answer to the hold: the call stays up and is not held.
  if (applied == 3) {
    call->state = CALL_IN_PROGRESS;
    tell_held(call);
  }
  if (applied != 0) return 1;
  if (call->xfer_role == XFER_ROLE_NONE) ua_call_report(call, UA_EVENT_HELD, item);
  // The held consultation call of an attended transfer hands its dialog to the first call.
  else if (call->xfer_role == XFER_ROLE_XFERRER && call->xfer_stage == XFER_STAGE_SM2 && table_a(call))
    ua_axfer_consultation_held(call);
  return 0;
}

int ua_call_resume_answered(CallRecord* call, UaQueueItem* item) {
  int applied = apply_ok(call, item);
  // A refused answer to the resume: the call stays held.
  if (applied == 3) call->state = CALL_HOLD;
  if (applied != 0) return 1;
  report_peer(call, UA_EVENT_CONNECTED, item);
  return 0;
}

int ua_call_hold_refused(CallRecord* call, UaQueueItem* item) {
  stop_exchange_timer(call);
  if (ua_send_ack(call, item) != 0) return 1;
  // A refused hold leaves the call as held as the peer's description makes it.
  if (call->state == CALL_HOLD_INITIATE) ua_media_hold(&call->media_running, call->media[UA_MEDIA_REMOTE].held);
  return 0;
}

int ua_call_hold_failed(CallRecord* call, UaQueueItem* item) {
  stop_exchange_timer(call);
  if (ua_send_ack(call, item) != 0) return 1;
  if (ua_send_bye(call) != 0) return 1;
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  ua_media_stop(&call->media_running);
  end_posts(call, table_a(call), 0, item);
  return 0;
}

int ua_call_hold_pending_bye(CallRecord* call, UaQueueItem* item) {
  SipMessage* bye = ua_item_request(item);
  if (bye == nullptr) return 1;
  stop_exchange_timer(call);
  if (ua_send_200(bye, call, call->peer_source_address) != 0) return 1;
  ua_media_stop(&call->media_running);
  ua_call_report(call, UA_EVENT_REMOTE_BYE, item);
  end_posts(call, table_a(call), 0);
  return 0;
}

int ua_call_hold_pending_hangup(CallRecord* call, UaQueueItem* item) {
  stop_exchange_timer(call);
  if (ua_send_bye(call) != 0) return 1;
  ua_media_stop(&call->media_running);
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  end_posts(call, table_a(call), 0);
  return 0;
}

int ua_call_held_bye(CallRecord* call, UaQueueItem* item) {
  SipMessage* bye = ua_item_request(item);
  if (bye == nullptr) return 1;
  if (ua_send_200(bye, call, call->peer_source_address) != 0) return 1;
  ua_media_stop(&call->media_running);
  ua_call_report(call, UA_EVENT_REMOTE_BYE, item);
  end_posts(call, table_a(call), 1);
  return 0;
}

int ua_call_held_hangup(CallRecord* call, UaQueueItem* item) {
  if (ua_send_bye(call) != 0) return 1;
  ua_media_stop(&call->media_running);
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  end_posts(call, false, 0);
  return 0;
}

int ua_call_reinvite(CallRecord* call, UaQueueItem* item) { return reinvite(call, item, false); }
int ua_call_reinvite_held(CallRecord* call, UaQueueItem* item) { return reinvite(call, item, true); }

int ua_call_reinvite_ack(CallRecord* call, UaQueueItem* item) {
  if (ua_call_timer_stop(call->timers, ACK_WAIT_TIMER) != 0) return 1;
  if (ack_answer(call, item) != 0) return end_with_bye(call, 4);
  if (update_media(call) == -1) return end_with_bye(call, 5);
  int code = ua_media_state_code(call->media_running);
  if (code == UA_EVENT_CONNECTED) report_peer(call, code, item);
  else ua_call_report(call, code, item);
  return 0;
}

int ua_call_reinvite_ack_held(CallRecord* call, UaQueueItem* item) {
  if (ua_call_timer_stop(call->timers, ACK_WAIT_TIMER) != 0) return 1;
  if (ack_answer(call, item) != 0) return end_with_bye(call, 4);
  return 0;
}

int ua_call_modify_ack_timeout(CallRecord* call, UaQueueItem* item) {
  ua_media_stop(&call->media_running);
  int index = -1;
  if (ua_timer_slot_find(call->timers, ACK_WAIT_TIMER, &index) != 0 || index < 0) return 1;
  call->timers[index].kind = UNDEFINED_TIMER_TYPE;
  call->timers[index].free = 1;
  call->timers[index].handle = 0;
  if (ua_send_bye(call) != 0) return 1;
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  end_posts(call, false, 0);
  return 0;
}

int ua_call_modify_bye(CallRecord* call, UaQueueItem* item) {
  SipMessage* bye = ua_item_request(item);
  if (bye == nullptr) return 1;
  ua_media_stop(&call->media_running);
  if (ua_call_timer_stop(call->timers, ACK_WAIT_TIMER) != 0) return 1;
  if (ua_send_200(bye, call, call->peer_source_address) != 0) return 1;
  ua_call_report(call, UA_EVENT_REMOTE_BYE, item);
  end_posts(call, false, 0);
  return 0;
}

int ua_call_modify_hangup(CallRecord* call, UaQueueItem* item) {
  ua_media_stop(&call->media_running);
  ua_call_report(call, UA_EVENT_CALL_ENDED, item);
  if (ua_call_timer_stop(call->timers, ACK_WAIT_TIMER) != 0) return 1;
  if (ua_send_bye(call) != 0) return 1;
  end_posts(call, false, 0);
  return 0;
}

void ua_hold_cells_build(CallStateTable* t, int) {
  auto set = [t](int state, int event, CallHandler handler, int next) {
    ua_call_table_set(t, state, event, StateTransition{handler, next});
  };
  set(CALL_IN_PROGRESS, EVENT_CALL_HOLD, ua_call_hold, CALL_HOLD_INITIATE);
  set(CALL_HOLD, EVENT_CALL_HOLD, ua_call_resume, CALL_HOLD_TERMINATE);
  for (int s : {CALL_HOLD_INITIATE, CALL_HOLD_TERMINATE}) {
    set(s, SIP_TRYING, ua_call_hold_trying, s);
    set(s, SIP_INVITE_CANCELLED, ua_call_hold_failed, END_STATE);
    set(s, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, ua_call_hold_failed, END_STATE);
    set(s, EVENT_REQUEST_TIMEOUT, ua_call_hold_failed, END_STATE);
    set(s, SIP_BYE, ua_call_hold_pending_bye, END_STATE);
    set(s, EVENT_CALL_TERMINATED, ua_call_hold_pending_hangup, END_STATE);
  }
  set(CALL_HOLD_INITIATE, SIP_OK_FOR_INVITE, ua_call_hold_answered, CALL_HOLD);
  set(CALL_HOLD_TERMINATE, SIP_OK_FOR_INVITE, ua_call_resume_answered, CALL_IN_PROGRESS);
  for (int e : {SIP_REDIRECT_FOR_INVITE, SIP_ERROR_FOR_INVITE}) {
    set(CALL_HOLD_INITIATE, e, ua_call_hold_refused, CALL_IN_PROGRESS);
    set(CALL_HOLD_TERMINATE, e, ua_call_hold_refused, CALL_HOLD);
  }
  set(CALL_HOLD, SIP_BYE, ua_call_held_bye, END_STATE);
  set(CALL_HOLD, EVENT_CALL_TERMINATED, ua_call_held_hangup, END_STATE);
  set(CALL_IN_PROGRESS, SIP_INVITE, ua_call_reinvite, CALL_MODIFYING);
  set(CALL_HOLD, SIP_INVITE, ua_call_reinvite_held, CALL_HOLD_MODIFYING);
  set(CALL_MODIFYING, SIP_ACK, ua_call_reinvite_ack, CALL_IN_PROGRESS);
  set(CALL_HOLD_MODIFYING, SIP_ACK, ua_call_reinvite_ack_held, CALL_HOLD);
  for (int s : {CALL_MODIFYING, CALL_HOLD_MODIFYING}) {
    set(s, EVENT_ACK_WAIT_TIMEOUT, ua_call_modify_ack_timeout, END_STATE);
    set(s, SIP_BYE, ua_call_modify_bye, END_STATE);
    set(s, EVENT_CALL_TERMINATED, ua_call_modify_hangup, END_STATE);
    set(s, SIP_INVITE, ua_call_ignore, s);
  }
}
