// SIP message records: one SIP message in parsed form, as the user agent fills it for the
// writers and as the parser fills it from a received datagram.
//
// Every record is plain, fixed-size and trivially copyable, so a whole message is copied by
// value between threads and call slots. Texts are 8-bit, NUL-terminated arrays; the array
// size is the field width with the terminator (a text of 24 holds 23 characters). Values are
// stored with sip_copy_field (sip/strings.h), which cuts them to the field.
//
// Results of the initialisers: 1 done, 0 for a null pointer (nothing changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Methods

enum SipMethod : int32_t {
  SIP_METHOD_NONE = 0,
  SIP_METHOD_ACK = 1,
  SIP_METHOD_BYE = 2,
  SIP_METHOD_CANCEL = 3,
  SIP_METHOD_INVITE = 4,
  SIP_METHOD_OPTIONS = 5,
  SIP_METHOD_REGISTER = 6,
  SIP_METHOD_REFER = 7,
  SIP_METHOD_SUBSCRIBE = 8,
  SIP_METHOD_NOTIFY = 9,
  SIP_METHOD_INFO = 10,
  SIP_METHOD_MESSAGE = 11,
  SIP_METHOD_UPDATE = 12,
  SIP_METHOD_BYE_REQ = 13,     // user agent's own bookkeeping
  SIP_METHOD_NOTIFY_REQ = 14,  // user agent's own bookkeeping
  SIP_METHOD_PING = 15,        // keep-alive and probe request
};

constexpr int SIP_METHOD_COUNT = 16;
// Method code to text; the request line, CSeq and Allow print through it.
extern const char* const sip_method_names[SIP_METHOD_COUNT];
// The method text of a code, "" for a code outside 0..15 (never null).
const char* sip_method_name(int32_t method);

// ---------------------------------------------------------------------------------------------
// Content kinds

enum SipContentKind : int32_t {
  SIP_CONTENT_NONE = 0,
  SIP_CONTENT_SDP = 1,        // application/sdp
  SIP_CONTENT_TEXT = 2,       // text/plain (nt-im-1.0 in instant-message mode)
  SIP_CONTENT_SIPFRAG = 3,    // message/sipfrag
  SIP_CONTENT_MULTIPART = 4,  // multipart/mixed;boundary=...
  SIP_CONTENT_PART = 5,       // one body part carrying its own headers (MESSAGE, INFO)
  SIP_CONTENT_DTMF = 6,       // application/dtmf-relay
  SIP_CONTENT_VENDOR_IM = 7,  // nt-im-1.0
};

// ---------------------------------------------------------------------------------------------
// List sizes and text widths that other modules size their loops by

constexpr int SIP_MAX_VIA = 6;
// A received request carries at most this many Via values in all (the list's and those kept
// as text behind it, SipViaMore), in at most SIP_VIA_MORE_SIZE bytes of text behind the list;
// more makes the request unfit to be taken (sip/parsed.h, SIP_DEFECT_VIAS).
constexpr int SIP_MAX_VIA_TOTAL = 70;
constexpr int SIP_VIA_MORE_SIZE = 8192;
constexpr int SIP_MAX_CONTACT = 4;
constexpr int SIP_MAX_ROUTE = 6;
constexpr int SIP_MAX_RECORD_ROUTE = 6;
constexpr int SIP_MAX_CALL_INFO = 4;
constexpr int SIP_MAX_ACCEPT = 4;
constexpr int SIP_MAX_ACCEPT_LANGUAGE = 5;
constexpr int SIP_MAX_ACCEPT_ENCODING = 5;
constexpr int SIP_MAX_IN_REPLY_TO = 4;
constexpr int SIP_MAX_ALLOW = 15;
constexpr int SIP_MAX_DISPOSITION = 4;
constexpr int SIP_MAX_CONTENT_LANGUAGE = 5;
constexpr int SIP_MAX_AUTHORIZATION = 2;

constexpr int SIP_SDP_MAX_MEDIA = 5;
constexpr int SIP_SDP_MAX_PAYLOADS = 15;
constexpr int SIP_SDP_MAX_ATTRIBUTES = 15;
constexpr int SIP_SDP_MAX_FMTP = 15;
constexpr int SIP_SDP_MAX_REPEAT = 5;

// The agent name every request (User-Agent) and response (Server) carries.
#define SIP_AGENT_NAME "Zenvaro SIP Ver 2.00.59"

// ---------------------------------------------------------------------------------------------
// URI and address records

struct SipUri {
  char user[24];
  char host[64];
  int32_t port;            // 0 when absent; not printed when 0 or 5060
  char params[256];        // printed verbatim behind host and port, with its own leading ";"
  char transport[8];       // ;transport=
  char user_param[8];      // ;user=
  char method_param[12];   // ;method=
  char maddr[64];          // ;maddr=
  char replaces[300];      // ?REPLACES= header part (received value keeps its escapes)
  int32_t num_param;       // ;<number> when > 0 (received ;ttl=)
};

// The first four fields of a URI (Also header).
struct SipUriShort {
  char user[24];
  char host[64];
  int32_t port;
  char params[256];
};

// From, To.
struct SipNameAddr {
  char display_name[24];
  SipUri uri;
  char tag[100];  // ;tag=
};

// Refer-To: printed as ";tag=" and the text when not empty; a received Refer-To's
// parameters are stored in the text.
struct SipReferTo {
  char display_name[24];
  SipUri uri;
  char tag[300];
};

// Referred-By.
struct SipReferredBy {
  char display_name[24];
  SipUri uri;
  char content_id[300];  // printed after ">" as " ; " text; received parameters land here
  char reference[300];   // ;ref=
};

struct SipVia {
  char version[4];        // "2.0"
  int32_t transport;      // 1 UDP, 2 TCP, 3 TLS, 4 SCTP; other values make the Via unwritable
  char host[64];          // sent-by host
  int32_t port;           // sent-by port, printed when > 0
  char branch[100];
  char received[64];
  int32_t received_port;  // printed as ":" port behind received when > 0
  int32_t hidden;         // 1 prints ;hidden
  char maddr[64];
  int32_t num_param;      // ;<number> when > 0 (received ;ttl=)
  char comment[16];       // ;(comment)
};

struct SipCSeq {
  int32_t number;  // -1 until set
  int32_t method;  // SipMethod, 0 until set
};

struct SipDate {
  char weekday[4];
  int16_t day;
  char month[4];
  int16_t year;
  int16_t hour;
  int16_t minute;
  int16_t second;
  char zone[4];  // "GMT" in a received date
};

enum SipExpiryKind : int32_t {
  SIP_EXPIRY_ABSENT = 0,
  SIP_EXPIRY_SECONDS = 1,
  SIP_EXPIRY_DATE = 2,  // any kind other than 0 and 1 means a date
};

// Expires, Session-Expires and a Contact's expires. The seconds and the date are kept side
// by side (not overlaid) so each can be read without reinterpreting the other.
struct SipExpiry {
  int32_t kind;     // SipExpiryKind
  int32_t seconds;  // kind 1
  SipDate date;     // any other non-zero kind
};

struct SipContact {
  char display_name[24];
  SipUri uri;
  char q[4];        // ;q=
  char action[12];  // ;action=
  SipExpiry expires;
};

// Route and Record-Route entry.
struct SipRoute {
  char display_name[24];
  SipUri uri;
  int32_t loose_route;  // 1 when a received entry carries "lr"
  char params[252];     // printed inside the brackets behind the URI, after ";"
};

// Call-Info entry. purpose as the writer reads it: 1 and 2 "icon", 3 "info", 0 none; the
// parser stores 1 card, 2 icon, 10 info, 4 any other. answer_after: the value of a received
// ";answer-after=" parameter (a paging caller's request to answer after that many seconds),
// kept only when it is a number of at most 11 digits; empty otherwise. An http:, ftp: or
// file: URI is stored without its scheme, which scheme names; a sip: or sips: URI keeps its
// scheme in the text (scheme 0).
enum SipInfoScheme : int32_t {
  SIP_INFO_SCHEME_NONE = 0,
  SIP_INFO_SCHEME_HTTP = 1,
  SIP_INFO_SCHEME_FTP = 2,
  SIP_INFO_SCHEME_FILE = 3,
};
struct SipCallInfo {
  char uri[256];
  int32_t purpose;
  char answer_after[12];
  int32_t scheme;  // SipInfoScheme
};

// The whole address of a Call-Info entry, its scheme put back in front of the stored URI.
// 1 when it fits in out (size bytes with the terminator); 0 leaves out empty.
int sip_call_info_address(const SipCallInfo* info, char* out, size_t size);

// One digest credential sent in Authorization or Proxy-Authorization.
struct SipAuthorization {
  char user[24];
  char realm[64];
  char nonce[100];
  char uri[121];
  char response[35];     // 32 lower-case hexadecimal digits
  int32_t algorithm;     // 0 MD5, 1 MD5-sess, other: no algorithm parameter
  char cnonce[33];
  char opaque[103];
  int32_t qop;           // 0 auth, 1 auth-int, 2 none
  int32_t nonce_count;   // printed as 8 hexadecimal digits
};

struct SipAuthorizationList {
  int32_t count;
  SipAuthorization entries[SIP_MAX_AUTHORIZATION];
};

// One MIME body part. The texts live in the record that owns the parts (a queue item, a
// pending request, a SipParsedMessage); whoever copies the owner rebases the pointers with
// sip_body_parts_rebase. A null pointer or an empty text leaves that header out.
struct SipBodyPart {
  const char* disposition;   // Content-Disposition
  const char* encoding;      // Content-Encoding
  const char* language;      // Content-Language
  int32_t length;            // Content-Length: body length in bytes
  const char* content_type;  // Content-Type
  const char* mime_version;  // Mime-Version
  char* body;                // body bytes (any byte values; not terminated)
};

// Lists the user agent collects from a received request; the bodiless 415 echoes them.
struct SipAcceptInfo {
  char types[255];
  char encodings[255];
  char languages[255];
};

// Accept entry: a content kind; for kind 5 the type/subtype text.
struct SipAcceptKind {
  int32_t kind;     // SipContentKind
  char text[52];
};

struct SipAcceptLanguage {
  char language[24];
  char q[12];
};

enum SipEncodingCode : int32_t {
  SIP_ENCODING_IDENTITY = 1,  // "identity" or "*"
  SIP_ENCODING_GZIP = 2,
  SIP_ENCODING_COMPRESS = 3,
  SIP_ENCODING_OTHER = 4,
};

struct SipAcceptEncoding {
  int32_t code;     // SipEncodingCode
  char q[12];
  char text[52];    // the coding of a code 4 entry
};

// ---------------------------------------------------------------------------------------------
// Header blocks

// Headers shared by requests and responses. Fields only the parser fills are marked.
struct SipGeneralHeaders {
  SipVia via[SIP_MAX_VIA];
  SipNameAddr from;
  SipNameAddr to;
  char call_id[96];
  SipCSeq cseq;
  SipContact contact[SIP_MAX_CONTACT];
  SipAcceptKind accept[SIP_MAX_ACCEPT];                          // received; not printed
  SipAcceptLanguage accept_language[SIP_MAX_ACCEPT_LANGUAGE];    // received
  SipAcceptEncoding accept_encoding[SIP_MAX_ACCEPT_ENCODING];    // received
  SipCallInfo call_info[SIP_MAX_CALL_INFO];
  SipDate date;
  SipExpiry expires;
  SipExpiry session_expires;
  char min_se[255];              // received Min-SE
  char session_refresher[16];    // received ;refresher=
  char organization[255];
  SipRoute record_route[SIP_MAX_RECORD_ROUTE];
  char require[255];
  char proxy_require[255];
  char supported[255];
  char timestamp[100];
  char user_agent[255];          // initially SIP_AGENT_NAME
  char mime_version[6];          // received MIME-Version
};

enum SipPriority : int32_t {
  SIP_PRIORITY_EMERGENCY = 1,
  SIP_PRIORITY_URGENT = 2,
  SIP_PRIORITY_NORMAL = 3,
  SIP_PRIORITY_OTHER = 4,
};

// Request-only headers.
struct SipRequestHeaders {
  char alert_info[256];                   // printed inside angle brackets
  SipUriShort also;
  char in_reply_to[SIP_MAX_IN_REPLY_TO][96];  // received
  int32_t max_forwards;                   // received; every printed request carries 70
  int32_t priority;                       // received SipPriority; initially 4
  SipRoute route[SIP_MAX_ROUTE];
  char subject[256];                      // received
  SipReferTo refer_to;
  SipReferredBy referred_by;
  char event[100];
  char event_id[100];                     // ;id=
  char subscription_state[64];            // printed as Subscription-State when not empty
  char replaces[300];                     // the value the writer prints
  char replaces_call_id[96];              // received value split by the parser
  char replaces_from_tag[100];
  char replaces_to_tag[100];
  SipAuthorizationList proxy_authorization;
  SipAuthorizationList authorization;
};

struct SipContentLanguage {
  char language[24];
  char extra[12];
};

enum SipDispositionHandling : int32_t {
  SIP_HANDLING_OPTIONAL = 1,
  SIP_HANDLING_REQUIRED = 2,
  SIP_HANDLING_OTHER = 3,
};

// Body description of a message.
struct SipContentType {
  int32_t body_length;                          // received Content-Length
  int32_t kind;                                 // SipContentKind
  char boundary[21];                            // random boundaries have 20 characters
  int32_t allow[SIP_MAX_ALLOW];                 // SipMethod codes, ended by one outside 1..12
  int32_t disposition[SIP_MAX_DISPOSITION];     // type codes: 1 session, 2 render/icon, 4 alert, 0 other
  int32_t handling;                             // SipDispositionHandling; initially 3
  int32_t encoding;                             // SipEncodingCode; initially 4
  SipContentLanguage content_language[SIP_MAX_CONTENT_LANGUAGE];  // received
};

// ---------------------------------------------------------------------------------------------
// Session description

struct SipSdpOrigin {
  char user[30];
  char net_type[5];
  char addr_type[5];
  char address[30];
  char session_id[16];
  char version[16];
};

struct SipSdpConnection {
  char net_type[5];
  char addr_type[5];
  char address[30];  // "0.0.0.0" in a media's entry 0 means held
  int32_t ttl;
  int32_t ttl_flag;  // 1 when a TTL was given
};

struct SipSdpRepeat {
  char interval[10];
  char duration[10];
  char offsets[4][10];
};

struct SipSdpBandwidth {
  char modifier[12];
  int32_t value;
};

struct SipSdpKey {
  char method[8];
  char key[10];
  char uri[30];
};

// One attribute entry ("a="); the first entry with an empty name ends the list.
struct SipSdpCodec {
  char name[15];       // "rtpmap", "ptime", "recvonly", ...
  char value[17];      // value of a one-value attribute ("20" of ptime)
  int32_t payload_type;
  char encoding[32];
  int32_t clock_rate;
  int32_t rate_mode;   // G.723.1 bit rate or AMR mode; set by the SDP reader, not the parser
};

// One format-parameter entry ("a=fmtp").
struct SipSdpFmtp {
  int32_t payload_type;
  char params[192];
};

// One media description ("m=" and its lines); the first with an empty media text ends the list.
struct SipSdpMedia {
  char media[16];  // "audio", "video", "application"
  int32_t port;
  int32_t port_count;
  char protocol[10];  // "RTP/AVP"
  char payload_types[SIP_SDP_MAX_PAYLOADS][10];  // first empty text ends the list
  char info[40];
  SipSdpConnection connection[2];
  SipSdpBandwidth bandwidth[2];
  SipSdpKey key;
  SipSdpCodec attributes[SIP_SDP_MAX_ATTRIBUTES];
  SipSdpFmtp fmtp[SIP_SDP_MAX_FMTP];
};

struct SipSdp {
  char version[4];            // v=
  SipSdpOrigin origin;        // o=
  char session_name[30];      // s=
  char info[40];              // i=   (received only)
  char uri[30];               // u=   (received only)
  char email[2][30];          // e=   (received only)
  char phone[2][20];          // p=   (received only)
  SipSdpConnection connection;  // c=
  char time_start[11];        // t=   initially "0"
  char time_stop[11];
  SipSdpRepeat repeat[SIP_SDP_MAX_REPEAT];  // r=  (received only)
  char zone[50];                            // z=  (received only)
  SipSdpBandwidth bandwidth[2];             // b=  (received only)
  SipSdpKey key;                            // k=  (received only)
  SipSdpCodec attributes[SIP_SDP_MAX_ATTRIBUTES];
  SipSdpFmtp fmtp[SIP_SDP_MAX_FMTP];        // (received only)
  SipSdpMedia media[SIP_SDP_MAX_MEDIA];
};

// ---------------------------------------------------------------------------------------------
// Message

// The Via values of a received request behind the SIP_MAX_VIA of the list, as received (the
// value of each, without the header name and its blanks), in order, each followed by its
// terminator. Only the parser fills it and only the response writer reads it, so that every
// response copies every Via of the request it answers. The text is read only as far as length.
struct SipViaMore {
  int32_t count;   // values held
  int32_t length;  // bytes of text in use, terminators included
  char text[SIP_VIA_MORE_SIZE];
};

// One request; also the request part of a SipParsedMessage. The message does not own what its
// pointers reach.
struct SipMessage {
  int32_t method;  // SipMethod
  SipUri request_uri;
  char version[4];
  SipGeneralHeaders general;
  SipRequestHeaders request;
  SipContentType content;
  SipSdp* sdp;             // null when there is no session description
  char* body_text;         // message/sipfrag text, null when none
  SipBodyPart* parts;      // null when none
  int32_t part_count;
  SipViaMore via_more;     // received Via values behind the list; empty in a request built here
};

static_assert(std::is_trivially_copyable_v<SipUri>);
static_assert(std::is_trivially_copyable_v<SipGeneralHeaders>);
static_assert(std::is_trivially_copyable_v<SipRequestHeaders>);
static_assert(std::is_trivially_copyable_v<SipContentType>);
static_assert(std::is_trivially_copyable_v<SipBodyPart>);
static_assert(std::is_trivially_copyable_v<SipAcceptInfo>);
static_assert(std::is_trivially_copyable_v<SipSdp>);
static_assert(std::is_trivially_copyable_v<SipViaMore>);
static_assert(std::is_trivially_copyable_v<SipMessage>);
static_assert(std::is_standard_layout_v<SipMessage>);

// ---------------------------------------------------------------------------------------------
// Initialisers: set the initial values and return 1; 0 for a null pointer.

int sip_uri_init(SipUri* uri);
int sip_via_init(SipVia* via);
int sip_from_init(SipNameAddr* from);
int sip_to_init(SipNameAddr* to);
int sip_contact_init(SipContact* contact);
int sip_cseq_init(SipCSeq* cseq);
int sip_date_init(SipDate* date);
int sip_expiry_init(SipExpiry* expiry);
int sip_route_init(SipRoute* route);  // loose-route word and parameter text left as they are
int sip_general_headers_init(SipGeneralHeaders* general);
int sip_request_headers_init(SipRequestHeaders* request);
int sip_content_type_init(SipContentType* content);
int sip_sdp_init(SipSdp* sdp);  // media descriptions are not touched
int sip_msg_init(SipMessage* msg);

// Appends one received Via value of n bytes behind those held: 1 done; 0 (nothing changed)
// when the value is empty or holds a control character, or when the count would pass
// SIP_MAX_VIA_TOTAL - SIP_MAX_VIA or the text its area.
int sip_via_more_add(SipViaMore* more, const char* value, size_t n);
// The value at *offset and the offset of the next one behind it; null at the end of the values
// held (a count or length outside the area's bounds is read as far as the area holds).
const char* sip_via_more_next(const SipViaMore* more, int32_t* offset, size_t* n);

// Moves the text pointers of count parts that designate places in the text area
// [old_area, old_area + area_size) to the same places in new_area, after the owner of the
// parts and the area was copied. Null pointers and pointers outside the old area (static
// texts) are left as they are. count is clamped to 0..max_parts.
void sip_body_parts_rebase(SipBodyPart* parts, int count, int max_parts,
                           const char* old_area, size_t area_size, char* new_area);
// How many bytes at the start of the text area [area, area + area_size) the first count parts
// reach: the end of the furthest text (its terminator included) or body (its length) that lies
// in the area. A copy of the owner needs the area only up to there.
size_t sip_body_parts_extent(const SipBodyPart* parts, int count, int max_parts, const char* area,
                             size_t area_size);
