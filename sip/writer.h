// SIP writers: records become SIP text.
//
// Every writer appends 8-bit text at the output it is given, keeps it NUL-terminated and
// returns the number of characters it appended; 0 means it had nothing to say, or that its
// text did not fit. `room` is the number of bytes the output holds from that position on,
// terminator included: no writer ever writes past it. A writer whose line does not fit
// appends nothing (the output stays terminated where it was) and returns 0; the message
// printers then refuse the whole message with 0, so nothing half-written is ever sent.
//
// Header lines end in CR LF and use the long header names unless the compact flag is 1.
// The writers read the configuration block through sip_config_snapshot (rport, session
// timer, vendor mode and GUID, instant-message mode, dmh, firewall, SDP settings) and run on
// the user-agent thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sip/parsed.h"  // SipStatusLine: the head of a received response
#include "sip/records.h"

struct SipConfig;
struct SdpCodecSettings;
struct SdpNegotiationState;

// Size of every message buffer the senders print into.
constexpr int SIP_MSG_BUFFER_SIZE = 32768;
// Smallest room the request printer accepts (the output must be a whole message buffer).
constexpr int SIP_PRINT_REQUEST_MIN_ROOM = 31622;
// Room the SDP writer needs; its callers write the description into a scratch area of
// SIP_SDP_SCRATCH_SIZE bytes and copy it into the message.
constexpr int SIP_SDP_MIN_ROOM = 38856;
constexpr int SIP_SDP_SCRATCH_SIZE = 38857;

// SDP writer modes.
constexpr int SIP_SDP_ANSWER = 1;
constexpr int SIP_SDP_OFFER = 2;

// Multipart offer flags.
constexpr int SIP_MULTIPART_RESPONSE = 1;
constexpr int SIP_MULTIPART_REQUEST = 2;

// ---------------------------------------------------------------------------------------------
// Output cursor shared by the writers

struct SipOut {
  char* buf;  // start of the output
  int cap;    // bytes the output holds, terminator included
  int len;    // characters written so far; buf[len] is the terminator
  int full;   // 1 once a text did not fit; nothing more is appended after that
};

// Opens a cursor on buf of cap bytes and terminates it there; a null buffer or cap < 1 gives
// a cursor that is full from the start.
void sip_out_open(SipOut* o, char* buf, int cap);
// Appends n bytes (any values); marks the cursor full and appends nothing when they and the
// terminator do not fit.
void sip_out_put(SipOut* o, const char* s, size_t n);
// Appends a terminated text; null appends nothing.
void sip_out_text(SipOut* o, const char* s);
// Appends a decimal number (a leading "-" for a negative one).
void sip_out_int(SipOut* o, long long v);
// Appends a text field, read no further than its own size even when it lacks a terminator.
template <size_t N>
inline void sip_out_field(SipOut* o, const char (&field)[N]) {
  sip_out_put(o, field, strnlen(field, N));
}

// A writer's frame: remembers where its text began, so a text that did not fit is taken back
// whole and the output stays terminated where it was.
struct SipLine {
  SipOut* o;
  int start;
  explicit SipLine(SipOut* out) : o(out), start(out->len) {}
  // The characters appended since the frame was opened; 0 (and nothing kept) when full.
  int done() {
    if (o->full) {
      o->len = start;
      if (o->cap > 0) o->buf[start] = '\0';
      return 0;
    }
    return o->len - start;
  }
};

// Runs a cursor writer into a plain output of room bytes: the appended count, or 0 with the
// output left empty when the text did not fit.
template <typename F>
inline int sip_write_into(char* out, int room, F&& put) {
  if (out == nullptr || room < 1) return 0;
  SipOut o;
  sip_out_open(&o, out, room);
  int n = put(&o);
  if (o.full) {
    out[0] = '\0';
    return 0;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Header writers (output, record or text, room, compact flag) -> characters appended

// Decimal digits of number into out (which holds at least 12 bytes), terminated; the digit
// count. 0 is "0"; a negative number gets a leading "-" (counted).
int sip_itoa(int number, char* out);

// "sip:" [user "@"] host [":" port] [parameter text]; the port only when > 0 and not 5060.
// 0 when the host is empty or the room is below 353.
int sip_write_uri(char* out, const SipUri* uri, int room);
// The URI, then "?REPLACES=", ";transport=", ";maddr=", ";user=", ";method=" (each when not
// empty) and ";" numeric parameter (when > 0). 0 when the room is 743 or less.
int sip_write_uri_params(char* out, const SipUri* uri, int room);
// RFC 3261 SIP-date "Thu, 21 Feb 2002 13:02:03 GMT"; 0 when the weekday is empty or room < 22.
int sip_write_date(char* out, const SipDate* date, int room);

int sip_write_request_line(char* out, const SipMessage* msg, int room, int compact);
int sip_write_via(char* out, const SipVia* via, int room, int compact);
int sip_write_from(char* out, const SipNameAddr* from, int room, int compact);
int sip_write_to(char* out, const SipNameAddr* to, int room, int compact);
int sip_write_call_id(char* out, const char* call_id, int room, int compact);
int sip_write_cseq(char* out, const SipCSeq* cseq, int room, int compact);
int sip_write_contact(char* out, const SipContact* contact, int room, int compact);
// entries: the 4 Call-Info entries of the general headers.
int sip_write_call_info(char* out, const SipCallInfo* entries, int room, int compact);
int sip_write_date_header(char* out, const SipDate* date, int room, int compact);
int sip_write_expires(char* out, const SipExpiry* expires, int room, int compact);
// params (may be null) is written behind the value, e.g. ";refresher=uac".
int sip_write_session_expires(char* out, const SipExpiry* expires, const char* params, int room,
                              int compact);
int sip_write_organization(char* out, const char* text, int room, int compact);
int sip_write_nt_guid(char* out, const char* guid, int room, int compact);
int sip_write_record_route(char* out, const SipRoute* route, int room, int compact);
int sip_write_route(char* out, const SipRoute* route, int room, int compact);
int sip_write_require(char* out, const char* text, int room, int compact);
int sip_write_proxy_require(char* out, const char* text, int room, int compact);
int sip_write_accept_encoding(char* out, const char* text, int room, int compact);
int sip_write_supported(char* out, const char* text, int room, int compact);
int sip_write_timestamp(char* out, const char* text, int room, int compact);
int sip_write_user_agent(char* out, const char* text, int room, int compact);
int sip_write_refer_to(char* out, const SipReferTo* refer_to, int room, int compact);
int sip_write_referred_by(char* out, const SipReferredBy* referred_by, int room, int compact);
int sip_write_replaces(char* out, const char* text, int room, int compact);
int sip_write_max_forwards(char* out, int hops, int room, int compact);
int sip_write_alert_info(char* out, const char* text, int room, int compact);
int sip_write_also(char* out, const SipUriShort* also, int room, int compact);
int sip_write_event(char* out, const char* event, const char* id, int room, int compact);
int sip_write_proxy_authorization(char* out, const SipAuthorizationList* list, int room,
                                  int compact);
int sip_write_authorization(char* out, const SipAuthorizationList* list, int room, int compact);
// "Content-Type: " and the text of the kind with its line end; kind 4 writes
// "multipart/mixed" without the line end; kinds 0 and 5 write nothing.
int sip_write_content_type(char* out, int kind, int room, int compact);
// The content-type line of the record's kind; kind 4 with ";boundary=" and the boundary.
int sip_write_content_type_header(char* out, const SipContentType* content, int room,
                                  int compact);
int sip_write_content_length(char* out, int length, int room, int compact);
// One MIME part: its header lines, then (body not null) CR LF, exactly length body bytes, CR LF.
int sip_write_body_part(char* out, const SipBodyPart* part, int room);
// A whole multipart body: CR LF, the description part (when the message has one, written as an
// offer for flag 2 and an answer for flag 1), every body part, the closing boundary.
int sip_write_multipart(char* out, SipMessage* msg, int offer_flag, int room);
// The general and the request header blocks of a request (0 for the general block when its
// first Via cannot be written). The general block sets the Session-Expires of the record when
// the session timer is on and none is set.
int sip_write_general_headers(char* out, SipGeneralHeaders* general, int room, int compact);
int sip_write_request_headers(char* out, const SipRequestHeaders* request, int room,
                              int compact);

// The whole request, zero-terminated; its length, or 0 when the output or message is null, the
// room is 31,621 or less, the first Via cannot be written, or the request does not fit the room.
// A REGISTER's request-URI user is emptied in the record first.
int sip_msg_print_request(char* out, SipMessage* msg, int room, int compact);

// ---------------------------------------------------------------------------------------------
// Response writers

// "200 OK" and the other 17 codes the system sends; 0 for any other code.
int sip_reason_phrase(char* out, int code, int room);
// "SIP/" version " " code and phrase CR LF. A code outside the table is written with the
// record's own reason when it has one; otherwise nothing is written (0).
int sip_write_status_line(char* out, const SipStatusLine* line, int room);
// "Allow: " and the method texts of the 15-word list joined by ",", up to the first word
// outside 1..12; nothing when the first word is outside 1..12.
int sip_write_allow(char* out, const int32_t* allow, int room);
int sip_write_server(char* out, const char* text, int room);

// The response to request with status code; contact (may be null) goes into a 200; sdp (may be
// null) is written as the answer. The response carries only that description as its body.
// 0 when the output or request is null, the code has no reason phrase, the request's first Via
// cannot be written, or the response does not fit the room. The request record is updated
// (Session-Expires, Supported, Proxy-Require) as the session timer and firewall switches say.
int sip_msg_print_response(char* out, SipMessage* request, const SipContact* contact, int status,
                           int room, SipSdp* sdp, int compact);
// As sip_msg_print_response, with the body a multipart/mixed of sdp (when given) followed by
// the caller's own parts (count of them, at most SIP_MAX_BODY_PARTS are written) under the
// given boundary. Without parts it prints what sip_msg_print_response prints. The parts come
// from the caller, never from the request record: what the peer sent is not echoed. 0 also
// when the body does not fit.
int sip_msg_print_response_parts(char* out, SipMessage* request, const SipContact* contact,
                                 int status, int room, SipSdp* sdp, const SipBodyPart* parts,
                                 int count, const char* boundary, int compact);
// The bodiless error response; accept (may be null) feeds the Accept lines of a 415.
int sip_msg_print_error_response(char* out, SipMessage* request, int status, int room,
                                 const SipAcceptInfo* accept, int compact);

// ---------------------------------------------------------------------------------------------
// SDP writer

// The description as an offer (mode 2) or an answer (mode 1), starting with the CR LF that ends
// the headers; the number of characters written, 0 when the output or record is null, the room
// is below 38,856 or the mode is neither. general: the headers of the request being sent or
// answered (may be null; only its User-Agent is read). An empty origin user becomes "-" in the
// record. Consumes the chosen codec of the negotiation state.
int sip_write_sdp(char* out, const SipGeneralHeaders* general, SipSdp* sdp, int room, int mode);
// The offer's payload list, its line end and its attribute lines, appended at out + pos; the
// new position, or -1 (nothing appended) when they do not fit the room.
int sip_write_sdp_codecs(char* out, int pos, int room);
int sip_write_sdp_video(const SipGeneralHeaders* general, char* out, int pos, int room,
                        const SipSdp* sdp, int mode);
int sip_write_sdp_video_rtpmap(char* out, int pos, int room, int row);
int sip_write_sdp_video_fmtp(const SipGeneralHeaders* general, char* out, int pos, int room,
                             int row);
// 4800, 5200, 6000, 6800, 7600, 8000, 10400, 12400 -> 0..7; any other value -> 0.
int sip_amr_mode_index(int value);

// ---------------------------------------------------------------------------------------------
// Building blocks the printers share (cursor forms; they read the given configuration copy).
// Each returns the characters it appended; a text that does not fit leaves the cursor full
// and appends nothing.

int sip_put_uri(SipOut* o, const SipUri* uri);
int sip_put_uri_params(SipOut* o, const SipUri* uri);
int sip_put_via(SipOut* o, const SipVia* via, const SipConfig* cfg, int compact);
int sip_put_from(SipOut* o, const SipNameAddr* from, int compact);
int sip_put_to(SipOut* o, const SipNameAddr* to, int compact);
int sip_put_call_id(SipOut* o, const char* call_id, int compact);
int sip_put_cseq(SipOut* o, const SipCSeq* cseq);
int sip_put_contact(SipOut* o, const SipContact* contact, const SipConfig* cfg, int compact);
int sip_put_record_route(SipOut* o, const SipRoute* route);
// name, text, CR LF when the text is not empty; the text is read no further than max bytes.
int sip_put_header_text(SipOut* o, const char* name, const char* text, size_t max = SIZE_MAX);
template <size_t N>
inline int sip_put_header_field(SipOut* o, const char* name, const char (&field)[N]) {
  return sip_put_header_text(o, name, field, N);
}
int sip_put_date(SipOut* o, const SipDate* date);
// name, seconds (kind 1) or SIP date (other non-zero kinds), params, CR LF; nothing for kind 0.
int sip_put_expiry(SipOut* o, const char* name, const SipExpiry* expires, const char* params);
int sip_put_content_type(SipOut* o, int kind, const SipConfig* cfg, int compact);
int sip_put_content_type_header(SipOut* o, const SipContentType* content, const SipConfig* cfg,
                                int compact);
int sip_put_content_length(SipOut* o, int length, int compact);
int sip_put_body_part(SipOut* o, const SipBodyPart* part);
int sip_put_multipart(SipOut* o, SipMessage* msg, int offer_flag, const SipConfig* cfg);
int sip_put_status_line(SipOut* o, const SipStatusLine* line);
int sip_put_allow(SipOut* o, const int32_t* allow);
int sip_put_sdp(SipOut* o, const SipGeneralHeaders* general, SipSdp* sdp, int mode,
                const SipConfig* cfg, const SdpCodecSettings* codecs, SdpNegotiationState* state);
