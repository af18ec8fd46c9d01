// Responses the user agent sends, the per-call transaction table that keeps a call's state
// machine from acting on stale input, and the preparation and filtered delivery of events.
// User-agent thread only.
#pragma once

#include <cstdint>

#include "sip/parsed.h"
#include "sip/queue_item.h"
#include "sip/records.h"
#include "ua/records.h"

// Destination port of a response to request: its first Via's sent-by port, 5060 when the Via
// names none, or the datagram's source port when the Via's port is unusable (outside 1-65535)
// or the request has no Via host. source_port 0 means unknown (then 5060).
uint16_t ua_response_port(const SipMessage* request, uint16_t source_port);

// Prints the bodiless response with the status and sends it to destination, at the port
// ua_response_port gives. 0 sent, 1 not printed or not sent.
int ua_send_response(SipMessage* request, int status, const char* destination,
                     uint16_t source_port = 0);
// The same with a Retry-After header of that many seconds.
int ua_send_response_retry_after(SipMessage* request, int status, int seconds,
                                 const char* destination, uint16_t source_port = 0);
// 1 when an INVITE of the call's dialog has been answered and its ACK is awaited (a second
// INVITE is then answered 500 with Retry-After).
int ua_invite_awaits_ack(const CallRecord* call);
// 1 when this side's re-INVITE awaits its final answer (a peer's INVITE is answered 491).
int ua_invite_awaits_answer(const CallRecord* call);
// ua_send_response with the Accept lines of accept in a 415.
int ua_send_error_response(SipMessage* request, int status, const SipAcceptInfo* accept,
                           const char* destination, uint16_t source_port = 0);
// 200 or 202 with the call's local Contact.
int ua_send_200(SipMessage* request, const CallRecord* call, const char* destination,
                uint16_t source_port = 0);
int ua_send_202(SipMessage* request, const CallRecord* call, const char* destination,
                uint16_t source_port = 0);

// 0 added, 1 both entries wait already.
int ua_trans_add(int32_t cseq, int32_t method, TransactionEntry entries[UA_TRANSACTIONS]);
// 1 when a waiting entry with the pair took the done value, 0 no match.
int ua_trans_match(int32_t cseq, int32_t method, TransactionEntry entries[UA_TRANSACTIONS],
                   int32_t done);
// 1 the item may run in the call's state machine, 0 drop it.
int ua_trans_check(const UaQueueItem* item, CallRecord* call);

int ua_event_init(UaEvent* event);
void ua_event_fill(UaEvent* event, const UaQueueItem* item);
// Delivers the event unless the call's transfer words hold it back. 0.
int ua_event_post_filtered(const CallRecord* call, const UaEvent* event);
// Posts event `code` of a call through the filter, with the addresses and status taken
// from the item when one is given.
void ua_call_report(const CallRecord* call, int code, const UaQueueItem* item);
// Posts event `code` of a call through the filter with an explicit source, method and status.
void ua_call_report_status(const CallRecord* call, int code, int source_kind, int method,
                           int status);
// 1 when the filter lets the event of this call through.
int ua_event_passes_filter(const CallRecord* call, const UaEvent* event);

// 0 when a held call the received INVITE replaces was found and linked as the call's partner.
int ua_replaces_match(CallRecord* call, const UaQueueItem* item);
// 0 when the NOTIFY reports this call's REFER.
int ua_notify_not_refer_progress(const CallRecord* call, const SipMessage* notify);
// 0 when the NOTIFY's sipfrag contains "200".
int ua_sipfrag_not_200(const SipMessage* notify);

// Forwarders to event delivery.
int ua_report_info(const SipBodyPart* parts, int count, const char* sender,
                   SipAcceptInfo* accept, int kind);
void ua_report_content_result(int result, const char* accept, const char* accept_language,
                              const char* accept_encoding);
void ua_report_peer_text_a(const char* text);
void ua_report_peer_text_b(const char* text);
