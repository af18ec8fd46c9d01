// Classification of ring items into call events (with the slot of the call they belong to)
// and registration events, and the automatic replies to requests that need no call. Runs on
// the user-agent thread, called by the dispatcher.
#pragma once

#include <cstdint>

#include "sip/parsed.h"
#include "sip/queue_item.h"
#include "ua/records.h"

// Command item -> call event; code 1 also takes the outgoing slot and completes a bare target.
int ua_command_to_event(UaQueueItem* item);
// Received message -> call event, slot -1 when no call takes it.
int ua_message_to_event(UaQueueItem* item, int* slot);
int ua_response_to_event(SipParsedMessage* message, int* slot);
int ua_check_request(SipParsedMessage* message, int* slot);
// 1 when the item is the request just classified and the classification has already sent
// its final answer: a handler then sends none.
int ua_request_answered(const UaQueueItem* item);
int ua_reject_unparsed(SipParsedMessage* message, int* slot);
int ua_reg_response_to_event(SipParsedMessage* message);
// Timer payload -> event; the payload's status word becomes its kind first.
int ua_call_timer_to_event(UaTimerPayload* payload, int* slot);
int ua_reg_timer_to_event(UaTimerPayload* payload);
// Internal event -> call event on its target slot (49 and 55 take a new outgoing slot).
int ua_internal_to_event(const UaInternalEvent* event, int* slot);

// Automatic replies, sent to the datagram's source at the port of the first Via.
// 0 sent, 1 send failed.
int ua_reply_405(SipMessage* request, const char* source, uint16_t source_port = 0);
int ua_reply_options(SipMessage* request, const char* source, uint16_t source_port = 0);
int ua_reply_message(SipMessage* request, const char* source, uint16_t source_port = 0);
int ua_reply_notify(SipMessage* request, const char* source, uint16_t source_port = 0);
int ua_reply_info(SipMessage* request, const char* source, uint16_t source_port = 0);

// 1 when the request's SIP version text differs from the configured one.
int ua_sip_version_differs(const SipMessage* request);
// 1 when the application reports itself busy (it takes no new call).
int ua_app_busy();
// Reports a failed message with the peer's Accept, Accept-Language and Accept-Encoding lists.
void ua_report_accept_lists(const SipResponse* response);
