// Requests of a call's dialog (INVITE, ACK, CANCEL, BYE and the credential resends), the
// choice of the next hop, and the upkeep of a call's route set and remote target from
// Record-Route and Contact headers. User-agent thread only.
// Results: 0 the datagram was handed to the socket, 1 failure (nothing retried here).
#pragma once

#include "sip/queue_item.h"
#include "sip/records.h"
#include "ua/records.h"

// INVITE of a new call, a re-INVITE or a resume: the local offer (rebuilt), or multipart with
// the given extra parts (at most UA_BODY_PARTS; the caller's data is copied into the call).
// expires_flag 1 adds "Expires: 60".
int ua_send_invite_ex(CallRecord* call, int expires_flag, const SipBodyPart* parts, int count);
// Re-INVITE in the dialog offering hold: connection address "0.0.0.0", video port 0.
int ua_send_hold_offer(CallRecord* call);
// REFER to xfer_target (no "@": 1, nothing sent); replaces may be null. Keeps the REFER's
// CSeq in xfer_refer_cseq.
int ua_send_refer(CallRecord* call, const char* replaces);
// INVITE of the transferee's new call to the REFER's Refer-To target: request URI and To
// are the call's (set by the caller from the Refer-To URI); Replaces is the Refer-To URI's
// escaped value with "%3B", "%3D" and "%40" undone; Referred-By is the REFER's, whole.
// expires_flag 1 adds "Expires: 60". The digest entries are computed without the body.
int ua_send_replacing_invite(CallRecord* call, const SipMessage* refer, int expires_flag);
// NOTIFY about the REFER kept in xfer_refer_cseq: Event "refer;id=<its CSeq number>" and a
// message/sipfrag body that is exactly status_line (kept in body_text); Subscription-State
// "terminated;reason=noresource", as the status line is the outcome.
int ua_send_notify(CallRecord* call, const char* status_line);
// After the peer has ended the dialog with BYE: empty route set, remote target the peer's
// URI (To of a placed call, From of an answered one), so a later request reaches the peer
// directly. 0.
int ua_dialog_target_reset(CallRecord* call);
// ACK for the call's INVITE: a new branch when item is a received 200, else the INVITE's.
// Only a received final response is acknowledged: for any other item (a timer expiry, a
// command) nothing is sent and the result is 0.
int ua_send_ack(CallRecord* call, const UaQueueItem* item);
// CANCEL of the call's INVITE (same branch and CSeq number).
int ua_send_cancel(CallRecord* call);
int ua_send_bye(CallRecord* call);
// The call's last request again with the next CSeq number and fresh credentials; the first
// without hashing a body, the second with the body hashed.
int ua_resend_invite_auth(CallRecord* call);
int ua_resend_with_credentials(CallRecord* call);

// MESSAGE and INFO in the dialog of the first call slot in use, filled into msg: no body, one
// part (its own headers describe it) or multipart; handed to the pending store once sent.
// 1 when no call is in use, nothing could be sent or the pending store is full.
int ua_send_message_in_dialog(SipMessage* msg, const SipBodyPart* parts, int count);
int ua_send_info(SipMessage* msg, const SipBodyPart* parts, int count);
// Command 18: an INFO with the command's body parts.
int ua_send_info_command(UaQueueItem* item);
// Command 4: the digit by INFO ("Signal=" digit, CR LF, "Duration=160" as
// application/dtmf-relay); its outcome is not reported: always 0.
int ua_send_dtmf_info(char digit);

// Destination of the call's requests: outbound proxy, else the first loose route, else the
// remote target (maddr before host); port 0 becomes 5060. Only host and port are set. 0.
int ua_next_hop(const CallRecord* call, SipUri* out);

// Route set of a dialog from the Record-Route entries of its dialog-creating message (in the
// order of the requests) and the peer's Contact. 0.
int ua_route_set_build(const SipRoute record_route[SIP_MAX_RECORD_ROUTE], const SipContact* contact,
                       CallRecord* call);
// Remote target: the Contact's URI, or the first Record-Route entry's URI under strict routing.
int ua_target_from_record_route(const SipRoute record_route[SIP_MAX_RECORD_ROUTE],
                                const SipContact* contact, SipUri* target);
// Target refresh by a new Contact (re-INVITE).
int ua_route_set_refresh(const SipContact* contact, CallRecord* call);
int ua_target_refresh(const CallRecord* call, const SipContact* contact, SipUri* target);
// A response's Record-Route list in reverse order, without gaps, into out (6 entries). 0.
int ua_route_set_from_response(const SipRoute record_route[SIP_MAX_RECORD_ROUTE],
                               SipRoute out[SIP_MAX_ROUTE]);
