// SIP scanner and parser: one received datagram becomes a SipParsedMessage.
//
// The scanner cuts the header section into tokens (longest match, letters in any case, token
// codes below); the parser reads the start line and every header it knows into the records
// and lays the body out as a session description, body parts or a sipfrag line. All state
// lives in a SipParseContext on the caller's stack, so any number of threads may parse at
// once.
//
// Everything in the datagram is untrusted: every text is bounds-checked against its field and
// a value that does not fit fails the parse, numbers above 2^31-1 fail the parse, and nothing
// is written outside the SipParsedMessage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/parsed.h"

// Token codes of the scanner. A single character that no rule takes is its own code
// (0x01..0x7F); the end of the text is 0.
enum SipToken : int {
  SIP_TOK_END = 0,
  SIP_TOK_NUL = 258,  // a NUL byte inside the text: never the end, accepted by no header form

  SIP_TOK_HDR_VIA = 259, SIP_TOK_HDR_FROM = 260, SIP_TOK_HDR_TO = 261, SIP_TOK_HDR_CALL_ID = 262,
  SIP_TOK_HDR_CSEQ = 263, SIP_TOK_HDR_CONTACT = 264, SIP_TOK_HDR_CONTACT_EMPTY = 265,
  SIP_TOK_PARAM_USER = 266, SIP_TOK_KW_PHONE = 267, SIP_TOK_KW_PTIME = 268,
  SIP_TOK_HDR_CONTENT_LANGUAGE = 269, SIP_TOK_HDR_CONTENT_LENGTH = 270,
  SIP_TOK_HDR_CONTENT_TYPE = 271, SIP_TOK_HDR_SUBJECT = 272, SIP_TOK_HDR_SUPPORTED = 273,
  SIP_TOK_HDR_P_ASSOCIATED_URI = 274, SIP_TOK_HDR_P_ASSERTED_IDENTITY = 275,
  SIP_TOK_HDR_RETRY_AFTER = 276, SIP_TOK_KW_DURATION = 277, SIP_TOK_HDR_SERVER = 278,
  SIP_TOK_HDR_REASON = 279, SIP_TOK_HDR_WARNING = 280, SIP_TOK_HDR_MAX_FORWARDS = 281,
  SIP_TOK_HDR_PRIORITY = 282, SIP_TOK_HDR_ROUTE = 285, SIP_TOK_HDR_REQUIRE = 286,
  SIP_TOK_PARAM_Q = 287, SIP_TOK_PARAM_ID = 288, SIP_TOK_HDR_DATE = 289,
  SIP_TOK_HDR_EXPIRES = 290, SIP_TOK_HDR_MIN_EXPIRES = 291, SIP_TOK_HDR_MIN_SE = 292,
  SIP_TOK_HDR_SESSION_EXPIRES = 293, SIP_TOK_HDR_ENCRYPTION = 294,
  SIP_TOK_HDR_ACCEPT_LANGUAGE = 295, SIP_TOK_HDR_ACCEPT_ENCODING = 296,
  SIP_TOK_HDR_CONTENT_ENCODING = 297, SIP_TOK_HDR_PROXY_REQUIRE = 298,
  SIP_TOK_HDR_PROXY_AUTHENTICATE = 299, SIP_TOK_HDR_WWW_AUTHENTICATE = 300,
  SIP_TOK_HDR_AUTHENTICATION_INFO = 301, SIP_TOK_HDR_AUTHORIZATION = 302,
  SIP_TOK_HDR_PROXY_AUTHORIZATION = 303, SIP_TOK_HDR_ORGANIZATION = 304,
  SIP_TOK_HDR_UNSUPPORTED = 306, SIP_TOK_HDR_ALLOW = 307, SIP_TOK_HDR_ALLOW_EVENTS = 308,
  SIP_TOK_HDR_REMOTE_PARTY_ID = 309, SIP_TOK_HDR_ACCEPT = 310, SIP_TOK_HDR_EVENT = 312,
  SIP_TOK_PRIORITY_VALUE = 314, SIP_TOK_PARAM_TRANSPORT = 315, SIP_TOK_PARAM_METHOD = 316,
  SIP_TOK_PARAM_TAG = 317, SIP_TOK_PARAM_EPID = 318, SIP_TOK_PARAM_HIDDEN = 319,
  SIP_TOK_PARAM_NT_INFO = 320, SIP_TOK_PARAM_MADDR = 321, SIP_TOK_PARAM_RECEIVED = 322,
  SIP_TOK_PARAM_TTL = 323, SIP_TOK_PARAM_BRANCH = 324, SIP_TOK_PARAM_RPORT = 325,
  SIP_TOK_HDR_RECORD_ROUTE = 326, SIP_TOK_HDR_TIMESTAMP = 327, SIP_TOK_KW_HIDE = 328,
  SIP_TOK_KW_HOP = 329, SIP_TOK_HDR_USER_AGENT = 331, SIP_TOK_PARAM_LEVEL = 332,
  SIP_TOK_PARAM_SCREEN = 333, SIP_TOK_PARAM_PARTY = 334, SIP_TOK_PARAM_ID_TYPE = 335,
  SIP_TOK_PARAM_PRIVACY = 336, SIP_TOK_HDR_ALERT_INFO = 338, SIP_TOK_SCHEME_HTTP = 339,
  SIP_TOK_SCHEME_FTP = 340, SIP_TOK_SCHEME_FILE = 341, SIP_TOK_HDR_CONTENT_DISPOSITION = 343,
  SIP_TOK_HDR_CALL_INFO = 344, SIP_TOK_HDR_IN_REPLY_TO = 345, SIP_TOK_HDR_ERROR_INFO = 346,
  SIP_TOK_PARAM_ACTION = 347, SIP_TOK_PARAM_EXPIRES = 348, SIP_TOK_PARAM_METHODS = 349,
  SIP_TOK_PARAM_REFRESHER = 350, SIP_TOK_SEMI = 351, SIP_TOK_COMMA = 352,
  SIP_TOK_HDR_MIME_VERSION = 353, SIP_TOK_HDR_REFER_TO = 354, SIP_TOK_HDR_REFERRED_BY = 355,
  SIP_TOK_HDR_REPLACES = 356, SIP_TOK_PARAM_FROM_TAG = 357, SIP_TOK_PARAM_TO_TAG = 358,
  SIP_TOK_PARAM_EARLY_ONLY = 359, SIP_TOK_DIGEST_REALM = 360, SIP_TOK_DIGEST_DOMAIN = 361,
  SIP_TOK_DIGEST_NONCE = 362, SIP_TOK_DIGEST_NEXTNONCE = 363, SIP_TOK_DIGEST_OPAQUE = 364,
  SIP_TOK_DIGEST_STALE = 365, SIP_TOK_DIGEST_ALGORITHM = 366, SIP_TOK_DIGEST_QOP = 367,
  SIP_TOK_DIGEST_RSPAUTH = 368, SIP_TOK_DIGEST_USERNAME = 369, SIP_TOK_DIGEST_URI = 370,
  SIP_TOK_DIGEST_RESPONSE = 371, SIP_TOK_DIGEST_CNONCE = 372, SIP_TOK_DIGEST_NC = 373,
  SIP_TOK_METHOD = 376, SIP_TOK_KW_UDP = 377, SIP_TOK_KW_TCP = 378, SIP_TOK_KW_IP = 379,
  SIP_TOK_KW_STCP = 380, SIP_TOK_KW_TLS = 381, SIP_TOK_KW_FMTP = 382, SIP_TOK_KW_X_ALT = 383,
  SIP_TOK_KW_VIDEO_RESOLUTION = 384, SIP_TOK_NUMBER = 385, SIP_TOK_TOKEN = 387,
  SIP_TOK_LWS = 388, SIP_TOK_KW_SIP = 389, SIP_TOK_PARAM_GENERIC = 390,
  SIP_TOK_HDR_EXTENSION = 391, SIP_TOK_ESCAPED = 392, SIP_TOK_HEX_TOKEN = 393,
  SIP_TOK_WEEKDAY = 394, SIP_TOK_MONTH = 395, SIP_TOK_KW_GMT = 396, SIP_TOK_PARAM_HANDLING = 398,
  SIP_TOK_BOUNDARY_LINE = 400, SIP_TOK_BOUNDARY_END_LINE = 401, SIP_TOK_KW_DIGEST = 411,
  SIP_TOK_SDP_V = 412, SIP_TOK_SDP_O = 413, SIP_TOK_SDP_S = 414, SIP_TOK_SDP_I = 415,
  SIP_TOK_SDP_U = 416, SIP_TOK_SDP_E = 417, SIP_TOK_SDP_P = 418, SIP_TOK_SDP_C = 419,
  SIP_TOK_SDP_B = 420, SIP_TOK_SDP_T = 421, SIP_TOK_SDP_A = 422, SIP_TOK_SDP_M = 423,
  SIP_TOK_SDP_R = 424, SIP_TOK_SDP_K = 425, SIP_TOK_KW_PROMPT = 426, SIP_TOK_KW_CLEAR = 427,
  SIP_TOK_KW_BASE64 = 428, SIP_TOK_KW_URI = 429, SIP_TOK_GLOBAL_NUMBER = 431,
  SIP_TOK_KW_IN = 432, SIP_TOK_KW_IP4 = 433, SIP_TOK_KW_IP6 = 434,

  // Line structure, returned so that the parser sees where a header ends.
  SIP_TOK_LINE_END = 500,     // blanks, then LF or CR LF, not followed by a blank
  SIP_TOK_HEADERS_END = 501,  // blanks, then an empty line: the body follows
};

// Scanner state over one text. The token text is a view into the text (never copied).
struct SipScanner {
  const char* text;
  size_t length;
  size_t pos;
  int at_line_start;
  int lines;  // line ends seen
  const char* boundary;  // multipart boundary, null when none
  size_t boundary_length;
  // The token last returned.
  int token;
  const char* token_text;
  size_t token_length;
};

// Starts scanning text[0, length). The text is not changed and need not be terminated.
void sip_scan_init(SipScanner* s, const char* text, size_t length);
// The next token code; sets token, token_text and token_length.
int sip_scan_next(SipScanner* s);

namespace sip_scan_quick_detail {

enum : unsigned char {
  Q_SINGLE = 1,  // a character that starts no longer rule: its own token
  Q_BLANK = 2,   // blank or tab
  Q_LETTER = 4,
  Q_STOP = 8,    // blank, tab, CR, LF, ",", ";" or NUL: a blank before it is not a lone LWS
};

struct Table {
  unsigned char k[256];
  constexpr Table() : k() {
    for (int i = 0; i < 256; ++i) {
      bool letter = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z');
      bool token = letter || (i >= '0' && i <= '9') || i == '!' || i == '*' || i == '`' || i == '~' ||
                   i == '$' || i == '%' || i == '\'' || i == '.' || i == '+' || i == '_' || i == '-' ||
                   i >= 0x80;
      bool stop = i == ' ' || i == '\t' || i == '\r' || i == '\n' || i == ',' || i == ';' || i == 0;
      unsigned char v = 0;
      if (!token && !stop) v |= Q_SINGLE;
      if (i == ' ' || i == '\t') v |= Q_BLANK;
      if (letter) v |= Q_LETTER;
      if (stop) v |= Q_STOP;
      k[i] = v;
    }
  }
};

inline constexpr Table kTable{};

}  // namespace sip_scan_quick_detail

// The tokens decided by their first characters, taken without a call: a character that is
// its own token, one blank or tab before a word, CR LF before a header name. Returns the
// token as sip_scan_next would, or -1 (nothing changed) for every other case, which
// sip_scan_next then reads with the full rules.
inline int sip_scan_quick(SipScanner* s) {
  using namespace sip_scan_quick_detail;
  size_t p = s->pos;
  if (p + 2 >= s->length) return -1;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(s->text);
  unsigned char k = kTable.k[t[p]];
  int code;
  size_t n;
  if (k & Q_SINGLE) {
    code = t[p];
    n = 1;
  } else if ((k & Q_BLANK) && !(kTable.k[t[p + 1]] & Q_STOP)) {
    code = SIP_TOK_LWS;
    n = 1;
  } else if (t[p] == '\r' && t[p + 1] == '\n' && (kTable.k[t[p + 2]] & Q_LETTER)) {
    code = SIP_TOK_LINE_END;
    n = 2;
    s->lines += 1;
  } else {
    return -1;
  }
  s->token = code;
  s->token_text = s->text + p;
  s->token_length = n;
  s->pos = p + n;
  s->at_line_start = code == SIP_TOK_LINE_END;
  return code;
}

// Parses one datagram of `length` bytes into `out` (cleared first as sip/parsed.h says). Returns 1 parsed (status
// 1), 0 failed (status 2). On failure, when `salvage` is not null (room for at least 32768
// bytes), the salvaged start line and From, To, Via, Call-ID and CSeq lines are written to it.
int sip_parse_message(const char* text, size_t length, SipParsedMessage* out, char* salvage);

// Builds the salvage text of a datagram (empty when a needed header is missing).
void sip_salvage_headers(const char* text, size_t length, char* salvage);

// Size of the salvage buffer sip_parse_message writes into.
constexpr size_t SIP_SALVAGE_SIZE = 32768;

// Why the last parse on this thread failed ("" after success); for logs and tests only.
const char* sip_parse_error();
