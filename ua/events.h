// Event delivery: the user agent tells the application what happened by turning a UaEvent
// into one of the application's notice calls (ua/neighbours.h), and hands over received
// message bodies, the outcome of sent messages and the ring-hint texts. User-agent thread.
#pragma once

#include <cstddef>

#include "sip/records.h"
#include "ua/records.h"

// Longest text a notice receives, in UTF-16 units (the terminator comes on top).
constexpr int UA_WIDE_TEXT_MAX = 299;

// Kinds handed to the message handler with a received body.
enum UaContentKind : int {
  UA_CONTENT_MESSAGE = 0,
  UA_CONTENT_INVITE = 1,
  UA_CONTENT_NOTIFY = 2,
  UA_CONTENT_INFO = 3,
  UA_CONTENT_RESPONSE = 4,
};

// Widens an 8-bit text byte by byte (0-255 become U+0000-U+00FF), at most 299 bytes and at
// most out_units - 1, then a terminator. A null text gives an empty output.
void ua_text_to_wide(const char* text, char16_t* out, size_t out_units = UA_WIDE_TEXT_MAX + 1);

// Delivers one event by its code; codes 6, 8 and 24 then issue command 12.
void ua_deliver_event(const UaEvent* event);
// Delivers while the user agent runs, else drops the event.
void ua_post_event(const UaEvent* event);

// What the application did with a received body.
enum UaContentTaken : int {
  UA_CONTENT_REFUSED = 0,  // not accepted: the accepted lists are written for the 415 answer
  UA_CONTENT_TAKEN = 1,
  UA_CONTENT_BUSY = 2,     // too many still wait to be shown: answered 486 as a busy phone
};

// The body of a received INFO, MESSAGE, NOTIFY, INVITE or response: a UaContentTaken.
int ua_deliver_info(const SipBodyPart* parts, int count, const char* sender,
                    SipAcceptInfo* accept, int kind);
// The outcome of a message the user agent sent: 0 delivered, non-zero failed; the three
// texts (peer's Accept, Accept-Language, Accept-Encoding) may be null.
void ua_deliver_content_result(int result, const char* accept, const char* accept_language,
                               const char* accept_encoding);
void ua_deliver_peer_text_a(const char* text);
void ua_deliver_peer_text_b(const char* text);
