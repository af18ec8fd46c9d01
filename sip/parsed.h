// Records the parser produces from one received datagram: the parsed message with its
// response part, digest challenges and the table of received body parts.
//
// Before each parse the parse entry clears everything a reader can reach, as zero: kind,
// status, the sender, every field of the message member of the kind parsed (the other member
// is not read under that kind) with one exception, the Via, Contact, Record-Route and Route
// lists: their entries up to the first one the message does not fill are cleared whole, and
// behind that one only the fields that end a list (a Via's version, transport, host and
// branch; a Contact's display name, user and host; a route's display name, user, host and
// loose-route flag) are empty or zero, so lists are read up to their first empty entry or
// skip empty entries by those fields; the session description (a media description's attribute and
// format tables only once the description is begun: behind an empty media text they are not
// read), the sipfrag line and the part table. The part text area is not cleared: its bytes are
// reached only through the part table's pointers and lengths; nor is the text of a request's
// Via values behind the list (SipViaMore), reached only through its length. The part table's pointers
// designate places in the record's own part text area, and whoever copies the record rebases
// them (sip_parsed_rebase).
//
// The parse leaves a note in the record of what it wrote (SipParseNote), so that the next
// parse into the same record clears only that instead of every field: a received INVITE then
// costs a few kilobytes of clearing instead of some thirty. The note holds only while the
// record stays where it is and nothing but the parser writes into it; a record copied whole
// carries a note that does not match its new place, and sip_parsed_copy drops the note of the
// copy. Code that writes into a parsed record and then parses into it again calls
// sip_parsed_forget first (a record of any other bytes needs nothing: its note does not hold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sip/records.h"

constexpr int SIP_MAX_BODY_PARTS = 5;
constexpr size_t SIP_PART_AREA_SIZE = 32768;
constexpr int SIP_MAX_CHALLENGES = 2;

enum SipParsedKind : int32_t {
  SIP_PARSED_RESPONSE = 1,
  SIP_PARSED_REQUEST = 2,
};

// What makes a parsed request unfit to be taken: it does not name its transaction and
// dialog once and only once. The parse still succeeds (a later header of a kind replaces the
// earlier one); the receiver refuses such a request with 400.
enum SipParsedDefect : int32_t {
  SIP_DEFECT_REPEATED = 1,  // a second From, To, Call-ID, CSeq or Content-Length
  SIP_DEFECT_MISSING = 2,   // a request without Via, From, To, Call-ID or CSeq
  // A request with more Via values than SIP_MAX_VIA_TOTAL, or more Via text behind the list
  // than its record keeps (SipViaMore): no response could copy them all. The receiver answers
  // it 400 from the datagram itself, with every Via as received.
  SIP_DEFECT_VIAS = 4,
};

enum SipParsedStatus : int32_t {
  SIP_PARSE_RUNNING = 0,
  SIP_PARSE_OK = 1,
  SIP_PARSE_FAILED = 2,
};

// One parsed WWW-Authenticate or Proxy-Authenticate challenge. A parameter missing from the
// challenge leaves its text empty.
struct SipChallenge {
  char realm[64];
  char domain[64];   // the part after "sip:" when the value is a SIP URI
  char nonce[100];
  char opaque[100];
  int32_t stale;     // 1 for stale=TRUE (any case)
  int32_t algorithm; // 0 MD5 (also when absent), 1 MD5-sess, 2 other
  int32_t qop;       // 0 auth, 1 auth-int, 2 no qop parameter, 3 unknown value
};

// Authentication-Info values, read by the digest code.
struct SipAuthInfo {
  int32_t present;
  char next_nonce[100];
  int32_t qop;
  char rspauth[33];
  char cnonce[35];
  int32_t nonce_count;
};

// Status line: the layout of the head of SipResponse; the response writer fills one.
struct SipStatusLine {
  char version[4];
  int32_t status_code;
  char reason[60];
};

// The message of a parsed response.
struct SipResponse {
  char version[4];      // "2.0"
  int32_t status_code;
  char reason[60];
  SipGeneralHeaders general;
  char server[255];
  char unsupported[255];
  char error_info[255];
  char retry_after_comment[256];
  int32_t retry_after_duration;   // duration= parameter
  // Retry-After value: delta-seconds, or a date; kept side by side rather than overlaid.
  int32_t retry_after_seconds;
  SipDate retry_after_date;
  int32_t min_expires_present;
  int32_t min_expires;
  int32_t proxy_auth_count;
  SipChallenge proxy_auth[SIP_MAX_CHALLENGES];
  int32_t www_auth_count;
  SipChallenge www_auth[SIP_MAX_CHALLENGES];
  SipAuthInfo auth_info;
  SipContentType content;
  SipSdp* sdp;
  char* body_text;
  SipBodyPart* parts;
  int32_t part_count;
};

static_assert(offsetof(SipResponse, version) == offsetof(SipStatusLine, version));
static_assert(offsetof(SipResponse, status_code) == offsetof(SipStatusLine, status_code));
static_assert(offsetof(SipResponse, reason) == offsetof(SipStatusLine, reason));

// What the last parse into a record wrote, for the next parse into it. Only the parser reads
// and writes it. The note holds when stamp matches the record's place (sip_parse_message
// checks it); otherwise the next parse clears the record whole.
struct SipParseNote {
  uint64_t stamp;
  int32_t kind;       // SipParsedKind of the noted parse
  uint32_t groups;    // blocks of rarely used header fields that parse wrote (parser's own codes)
  int32_t via, contact, record_route, route;  // list entries that parse reached
  uint32_t media;     // bit i: media description i was begun
  uint8_t tables[SIP_SDP_MAX_MEDIA + 1];  // attribute and format entries in use: session, media
};

// The result of one parse. kind says which member of msg is filled.
struct SipParsedMessage {
  int32_t kind;    // SipParsedKind
  int32_t status;  // SipParsedStatus
  union {
    SipResponse response;  // kind 1
    SipMessage request;    // kind 2
  } msg;
  char source[64];        // sender's dotted address, written by the receive thread
  uint16_t source_port;   // sender's UDP port, written by the receive thread (0 unknown)
  int32_t defects;        // SipParsedDefect bits of a message that parsed all the same
  SipSdp sdp;             // msg's sdp pointer designates it
  char body_text[100];    // message/sipfrag line; msg's body_text pointer designates it
  int32_t part_count;     // entries of parts in use
  char part_area[SIP_PART_AREA_SIZE];  // body bytes and MIME header texts of the parts
  SipBodyPart parts[SIP_MAX_BODY_PARTS];
  SipParseNote note;    // the parser's own (see above)
};

static_assert(std::is_trivially_copyable_v<SipChallenge>);
static_assert(std::is_trivially_copyable_v<SipResponse>);
static_assert(std::is_trivially_copyable_v<SipParsedMessage>);
static_assert(std::is_standard_layout_v<SipParsedMessage>);

// After `dst` was copied from `src`: points dst's message sdp, body-text and part pointers at
// dst's own records when they designated src's, and moves the part-table pointers into dst's
// part area (sip_body_parts_rebase). The part count is clamped to the table.
void sip_parsed_rebase(SipParsedMessage* dst, const SipParsedMessage* src);

// The fields a reader tests for the end of the Via, Contact, Record-Route and Route lists (see
// above): an entry with all of them empty ends its list. Marking empties exactly those fields.
bool sip_list_entry_empty(const SipVia& via);
bool sip_list_entry_empty(const SipContact& contact);
bool sip_list_entry_empty(const SipRoute& route);
void sip_list_entry_mark_empty(SipVia* via);
void sip_list_entry_mark_empty(SipContact* contact);
void sip_list_entry_mark_empty(SipRoute* route);

// Copies into dst what a reader of src can reach under the rules above, and rebases dst's
// pointers: the message member of src's kind (the whole union for another kind) with each list
// whole up to the entry after its last filled one and only the fields that end a list behind
// it; the session description without the attribute and format tables of media descriptions
// with an empty media text; the sender, the sipfrag line and the part table; the part area only
// as far as the parts reach (sip_body_parts_extent). A received BYE then moves about a quarter
// of the record's bytes instead of all of them.
void sip_parsed_copy(SipParsedMessage* dst, const SipParsedMessage* src);

// Copies into dst what a reader of src can reach, as sip_parsed_copy does, moving only what the
// parse into src wrote. src must be a record only the parser (and the receive thread's sender
// fields) wrote since it was parsed, so that its note holds. `dst_had` is the note of what dst
// holds: the note of the record it was last copied from by this function, with nothing written
// into dst since (null when that is not known: everything is then moved, the attribute and
// format tables of every media description too, after which dst holds src's reachable state
// exactly). Whatever either note names is moved from src (src holds it as a fresh record would
// where its parse did not write); what neither names is as a fresh record holds it in both.
void sip_parsed_copy_noted(SipParsedMessage* dst, const SipParsedMessage* src,
                           const SipParseNote* dst_had);

// Drops the record's note: the next parse into it clears it whole. For code that wrote into a
// parsed record and parses into it again.
void sip_parsed_forget(SipParsedMessage* record);
