// SIP scanner: longest match over the header section, letters in any case.
//
// Fixed words (header names, keywords, parameter names, SDP line starts) are tried first and
// win a tie; the generic rules (number, hexadecimal word, escape, generic parameter, extension
// header name, token) win only with a strictly longer match, in that order among themselves.
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sip/parser.h"
#include "sip/parser_internal.h"

namespace {

// What may follow a fixed word for it to match.
enum Suffix : unsigned char {
  SUF_NONE,         // the word alone
  SUF_COLON,        // ":" then blanks
  SUF_BLANK_COLON,  // blanks, ":", blanks
  SUF_BLANK_EQ,     // blanks, "=", blanks
  SUF_ROUTE,        // optionally ":" then blanks
  SUF_EMPTY_LINE,   // ":", blanks, CR LF (the line end belongs to the token)
};

struct Word {
  const char* text;  // lower case
  unsigned char length;
  Suffix suffix;
  short code;
};

#define W(t, s, c) {t, sizeof(t) - 1, s, c}

// In the priority order of the rules; a tie goes to the earlier entry.
constexpr Word kWords[] = {
    // SDP line starts
    W("v=", SUF_NONE, SIP_TOK_SDP_V), W("o=", SUF_NONE, SIP_TOK_SDP_O),
    W("s=", SUF_NONE, SIP_TOK_SDP_S), W("i=", SUF_NONE, SIP_TOK_SDP_I),
    W("u=", SUF_NONE, SIP_TOK_SDP_U), W("e=", SUF_NONE, SIP_TOK_SDP_E),
    W("p=", SUF_NONE, SIP_TOK_SDP_P), W("c=", SUF_NONE, SIP_TOK_SDP_C),
    W("b=", SUF_NONE, SIP_TOK_SDP_B), W("t=", SUF_NONE, SIP_TOK_SDP_T),
    W("a=", SUF_NONE, SIP_TOK_SDP_A), W("m=", SUF_NONE, SIP_TOK_SDP_M),
    W("r=", SUF_NONE, SIP_TOK_SDP_R), W("k=", SUF_NONE, SIP_TOK_SDP_K),
    // SDP keywords
    W("prompt", SUF_NONE, SIP_TOK_KW_PROMPT), W("clear:", SUF_NONE, SIP_TOK_KW_CLEAR),
    W("base64:", SUF_NONE, SIP_TOK_KW_BASE64), W("uri:", SUF_NONE, SIP_TOK_KW_URI),
    W("in", SUF_NONE, SIP_TOK_KW_IN), W("ip4", SUF_NONE, SIP_TOK_KW_IP4),
    W("ip6", SUF_NONE, SIP_TOK_KW_IP6),
    // header names, long and compact
    W("via", SUF_COLON, SIP_TOK_HDR_VIA), W("v", SUF_COLON, SIP_TOK_HDR_VIA),
    W("from", SUF_COLON, SIP_TOK_HDR_FROM), W("f", SUF_COLON, SIP_TOK_HDR_FROM),
    W("to", SUF_COLON, SIP_TOK_HDR_TO), W("t", SUF_COLON, SIP_TOK_HDR_TO),
    W("call-id", SUF_COLON, SIP_TOK_HDR_CALL_ID), W("i", SUF_COLON, SIP_TOK_HDR_CALL_ID),
    W("cseq", SUF_COLON, SIP_TOK_HDR_CSEQ),
    W("contact", SUF_EMPTY_LINE, SIP_TOK_HDR_CONTACT_EMPTY),
    W("m", SUF_EMPTY_LINE, SIP_TOK_HDR_CONTACT_EMPTY),
    W("contact", SUF_COLON, SIP_TOK_HDR_CONTACT), W("m", SUF_COLON, SIP_TOK_HDR_CONTACT),
    W("content-language", SUF_COLON, SIP_TOK_HDR_CONTENT_LANGUAGE),
    W("content-length", SUF_COLON, SIP_TOK_HDR_CONTENT_LENGTH),
    W("l", SUF_COLON, SIP_TOK_HDR_CONTENT_LENGTH),
    W("content-type", SUF_COLON, SIP_TOK_HDR_CONTENT_TYPE),
    W("c", SUF_COLON, SIP_TOK_HDR_CONTENT_TYPE),
    W("subject", SUF_COLON, SIP_TOK_HDR_SUBJECT), W("s", SUF_COLON, SIP_TOK_HDR_SUBJECT),
    W("supported", SUF_COLON, SIP_TOK_HDR_SUPPORTED), W("k", SUF_COLON, SIP_TOK_HDR_SUPPORTED),
    W("p-associated-uri", SUF_COLON, SIP_TOK_HDR_P_ASSOCIATED_URI),
    W("p-asserted-identity", SUF_COLON, SIP_TOK_HDR_P_ASSERTED_IDENTITY),
    W("retry-after", SUF_COLON, SIP_TOK_HDR_RETRY_AFTER),
    W("server", SUF_COLON, SIP_TOK_HDR_SERVER), W("reason", SUF_COLON, SIP_TOK_HDR_REASON),
    W("warning", SUF_COLON, SIP_TOK_HDR_WARNING),
    W("max-forwards", SUF_COLON, SIP_TOK_HDR_MAX_FORWARDS),
    W("priority", SUF_COLON, SIP_TOK_HDR_PRIORITY), W("require", SUF_COLON, SIP_TOK_HDR_REQUIRE),
    W("date", SUF_COLON, SIP_TOK_HDR_DATE), W("expires", SUF_COLON, SIP_TOK_HDR_EXPIRES),
    W("min-expires", SUF_COLON, SIP_TOK_HDR_MIN_EXPIRES), W("min-se", SUF_COLON, SIP_TOK_HDR_MIN_SE),
    W("session-expires", SUF_COLON, SIP_TOK_HDR_SESSION_EXPIRES),
    W("x", SUF_COLON, SIP_TOK_HDR_SESSION_EXPIRES),
    W("encryption", SUF_COLON, SIP_TOK_HDR_ENCRYPTION),
    W("accept-language", SUF_COLON, SIP_TOK_HDR_ACCEPT_LANGUAGE),
    W("accept-encoding", SUF_COLON, SIP_TOK_HDR_ACCEPT_ENCODING),
    W("content-encoding", SUF_COLON, SIP_TOK_HDR_CONTENT_ENCODING),
    W("e", SUF_COLON, SIP_TOK_HDR_CONTENT_ENCODING),
    W("proxy-require", SUF_COLON, SIP_TOK_HDR_PROXY_REQUIRE),
    W("organization", SUF_COLON, SIP_TOK_HDR_ORGANIZATION),
    W("unsupported", SUF_COLON, SIP_TOK_HDR_UNSUPPORTED), W("allow", SUF_COLON, SIP_TOK_HDR_ALLOW),
    W("allow-events", SUF_COLON, SIP_TOK_HDR_ALLOW_EVENTS),
    W("remote-party-id", SUF_COLON, SIP_TOK_HDR_REMOTE_PARTY_ID),
    W("accept", SUF_COLON, SIP_TOK_HDR_ACCEPT), W("event", SUF_COLON, SIP_TOK_HDR_EVENT),
    W("o", SUF_COLON, SIP_TOK_HDR_EVENT),
    W("record-route", SUF_COLON, SIP_TOK_HDR_RECORD_ROUTE),
    W("timestamp", SUF_COLON, SIP_TOK_HDR_TIMESTAMP),
    W("user-agent", SUF_COLON, SIP_TOK_HDR_USER_AGENT),
    W("alert-info", SUF_COLON, SIP_TOK_HDR_ALERT_INFO),
    W("content-disposition", SUF_COLON, SIP_TOK_HDR_CONTENT_DISPOSITION),
    W("call-info", SUF_COLON, SIP_TOK_HDR_CALL_INFO),
    W("in-reply-to", SUF_COLON, SIP_TOK_HDR_IN_REPLY_TO),
    W("error-info", SUF_COLON, SIP_TOK_HDR_ERROR_INFO),
    W("mime-version", SUF_COLON, SIP_TOK_HDR_MIME_VERSION),
    W("refer-to", SUF_COLON, SIP_TOK_HDR_REFER_TO), W("r", SUF_COLON, SIP_TOK_HDR_REFER_TO),
    W("referred-by", SUF_COLON, SIP_TOK_HDR_REFERRED_BY),
    W("b", SUF_COLON, SIP_TOK_HDR_REFERRED_BY), W("replaces", SUF_COLON, SIP_TOK_HDR_REPLACES),
    W("route", SUF_ROUTE, SIP_TOK_HDR_ROUTE),
    // authentication headers
    W("proxy-authenticate", SUF_BLANK_COLON, SIP_TOK_HDR_PROXY_AUTHENTICATE),
    W("www-authenticate", SUF_BLANK_COLON, SIP_TOK_HDR_WWW_AUTHENTICATE),
    W("authentication-info", SUF_BLANK_COLON, SIP_TOK_HDR_AUTHENTICATION_INFO),
    W("authorization", SUF_BLANK_COLON, SIP_TOK_HDR_AUTHORIZATION),
    W("proxy-authorization", SUF_BLANK_COLON, SIP_TOK_HDR_PROXY_AUTHORIZATION),
    W("digest", SUF_NONE, SIP_TOK_KW_DIGEST),
    // digest parameter names
    W("realm", SUF_BLANK_EQ, SIP_TOK_DIGEST_REALM), W("domain", SUF_BLANK_EQ, SIP_TOK_DIGEST_DOMAIN),
    W("nonce", SUF_BLANK_EQ, SIP_TOK_DIGEST_NONCE),
    W("nextnonce", SUF_BLANK_EQ, SIP_TOK_DIGEST_NEXTNONCE),
    W("opaque", SUF_BLANK_EQ, SIP_TOK_DIGEST_OPAQUE), W("stale", SUF_BLANK_EQ, SIP_TOK_DIGEST_STALE),
    W("algorithm", SUF_BLANK_EQ, SIP_TOK_DIGEST_ALGORITHM),
    W("qop", SUF_BLANK_EQ, SIP_TOK_DIGEST_QOP), W("rspauth", SUF_BLANK_EQ, SIP_TOK_DIGEST_RSPAUTH),
    W("username", SUF_BLANK_EQ, SIP_TOK_DIGEST_USERNAME), W("uri", SUF_BLANK_EQ, SIP_TOK_DIGEST_URI),
    W("response", SUF_BLANK_EQ, SIP_TOK_DIGEST_RESPONSE),
    W("cnonce", SUF_BLANK_EQ, SIP_TOK_DIGEST_CNONCE), W("nc", SUF_BLANK_EQ, SIP_TOK_DIGEST_NC),
    // other keywords
    W("sip", SUF_NONE, SIP_TOK_KW_SIP), W("ip", SUF_NONE, SIP_TOK_KW_IP),
    W("http://", SUF_NONE, SIP_TOK_SCHEME_HTTP), W("ftp://", SUF_NONE, SIP_TOK_SCHEME_FTP),
    W("file://", SUF_NONE, SIP_TOK_SCHEME_FILE), W("udp", SUF_NONE, SIP_TOK_KW_UDP),
    W("tcp", SUF_NONE, SIP_TOK_KW_TCP), W("stcp", SUF_NONE, SIP_TOK_KW_STCP),
    W("tls", SUF_NONE, SIP_TOK_KW_TLS), W("fmtp", SUF_NONE, SIP_TOK_KW_FMTP),
    W("x-alt", SUF_NONE, SIP_TOK_KW_X_ALT),
    W("video-resolution", SUF_NONE, SIP_TOK_KW_VIDEO_RESOLUTION),
    W("hide", SUF_NONE, SIP_TOK_KW_HIDE), W("hop", SUF_NONE, SIP_TOK_KW_HOP),
    W("phone", SUF_NONE, SIP_TOK_KW_PHONE), W("ptime", SUF_NONE, SIP_TOK_KW_PTIME),
    W("duration=", SUF_NONE, SIP_TOK_KW_DURATION), W("gmt", SUF_NONE, SIP_TOK_KW_GMT),
    W("mon", SUF_NONE, SIP_TOK_WEEKDAY), W("tue", SUF_NONE, SIP_TOK_WEEKDAY),
    W("wed", SUF_NONE, SIP_TOK_WEEKDAY), W("thu", SUF_NONE, SIP_TOK_WEEKDAY),
    W("fri", SUF_NONE, SIP_TOK_WEEKDAY), W("sat", SUF_NONE, SIP_TOK_WEEKDAY),
    W("sun", SUF_NONE, SIP_TOK_WEEKDAY), W("jan", SUF_NONE, SIP_TOK_MONTH),
    W("feb", SUF_NONE, SIP_TOK_MONTH), W("mar", SUF_NONE, SIP_TOK_MONTH),
    W("apr", SUF_NONE, SIP_TOK_MONTH), W("may", SUF_NONE, SIP_TOK_MONTH),
    W("jun", SUF_NONE, SIP_TOK_MONTH), W("jul", SUF_NONE, SIP_TOK_MONTH),
    W("aug", SUF_NONE, SIP_TOK_MONTH), W("sep", SUF_NONE, SIP_TOK_MONTH),
    W("oct", SUF_NONE, SIP_TOK_MONTH), W("nov", SUF_NONE, SIP_TOK_MONTH),
    W("dec", SUF_NONE, SIP_TOK_MONTH), W("emergency", SUF_NONE, SIP_TOK_PRIORITY_VALUE),
    W("urgent", SUF_NONE, SIP_TOK_PRIORITY_VALUE), W("normal", SUF_NONE, SIP_TOK_PRIORITY_VALUE),
    W("non-urgent", SUF_NONE, SIP_TOK_PRIORITY_VALUE), W("invite", SUF_NONE, SIP_TOK_METHOD),
    W("ack", SUF_NONE, SIP_TOK_METHOD), W("bye", SUF_NONE, SIP_TOK_METHOD),
    W("cancel", SUF_NONE, SIP_TOK_METHOD), W("options", SUF_NONE, SIP_TOK_METHOD),
    W("register", SUF_NONE, SIP_TOK_METHOD), W("info", SUF_NONE, SIP_TOK_METHOD),
    W("notify", SUF_NONE, SIP_TOK_METHOD), W("subscribe", SUF_NONE, SIP_TOK_METHOD),
    W("update", SUF_NONE, SIP_TOK_METHOD), W("ping", SUF_NONE, SIP_TOK_METHOD),
    W("message", SUF_NONE, SIP_TOK_METHOD), W("refer", SUF_NONE, SIP_TOK_METHOD),
};

// Parameter names behind ";" (group of parameter tokens).
enum ParamForm : unsigned char {
  PF_PLAIN,     // ";", blanks, the name; text from the name
  PF_BLANKS,    // also accepts blanks before the ";" (tag=, branch=)
  PF_RECEIVED,  // text keeps the ";" and the blanks
  PF_EQ,        // name, blanks, "=", blanks; no text
  PF_TRAIL,     // name, blanks; no text
};

struct Param {
  const char* text;
  unsigned char length;
  ParamForm form;
  short code;
};

constexpr Param kParams[] = {
    {"transport=", 10, PF_PLAIN, SIP_TOK_PARAM_TRANSPORT},
    {"method=", 7, PF_PLAIN, SIP_TOK_PARAM_METHOD},
    {"tag=", 4, PF_BLANKS, SIP_TOK_PARAM_TAG},
    {"epid=", 5, PF_PLAIN, SIP_TOK_PARAM_EPID},
    {"hidden", 6, PF_PLAIN, SIP_TOK_PARAM_HIDDEN},
    {"nt_info=", 8, PF_PLAIN, SIP_TOK_PARAM_NT_INFO},
    {"maddr=", 6, PF_PLAIN, SIP_TOK_PARAM_MADDR},
    {"received=", 9, PF_RECEIVED, SIP_TOK_PARAM_RECEIVED},
    {"ttl=", 4, PF_PLAIN, SIP_TOK_PARAM_TTL},
    {"branch=", 7, PF_BLANKS, SIP_TOK_PARAM_BRANCH},
    {"rport=", 6, PF_PLAIN, SIP_TOK_PARAM_RPORT},
    {"user=", 5, PF_PLAIN, SIP_TOK_PARAM_USER},
    {"q=", 2, PF_PLAIN, SIP_TOK_PARAM_Q},
    {"id=", 3, PF_PLAIN, SIP_TOK_PARAM_ID},
    {"level=", 6, PF_PLAIN, SIP_TOK_PARAM_LEVEL},
    {"screen=", 7, PF_PLAIN, SIP_TOK_PARAM_SCREEN},
    {"party=", 6, PF_PLAIN, SIP_TOK_PARAM_PARTY},
    {"id-type=", 8, PF_PLAIN, SIP_TOK_PARAM_ID_TYPE},
    {"privacy=", 8, PF_PLAIN, SIP_TOK_PARAM_PRIVACY},
    {"action=", 7, PF_PLAIN, SIP_TOK_PARAM_ACTION},
    {"expires=", 8, PF_PLAIN, SIP_TOK_PARAM_EXPIRES},
    {"methods=", 8, PF_PLAIN, SIP_TOK_PARAM_METHODS},
    {"refresher=", 10, PF_PLAIN, SIP_TOK_PARAM_REFRESHER},
    {"handling", 8, PF_PLAIN, SIP_TOK_PARAM_HANDLING},
    {"from-tag", 8, PF_EQ, SIP_TOK_PARAM_FROM_TAG},
    {"to-tag", 6, PF_EQ, SIP_TOK_PARAM_TO_TAG},
    {"early-only", 10, PF_TRAIL, SIP_TOK_PARAM_EARLY_ONLY},
};

// kParams by first letter, each list in the order of kParams (a tie goes to the earlier).
constexpr size_t kParamCount = sizeof kParams / sizeof kParams[0];
constexpr int kParamsPerLetter = 6;

struct ParamIndex {
  unsigned char count[26];
  unsigned char list[26][kParamsPerLetter];
  size_t indexed;
  constexpr ParamIndex() : count(), list(), indexed(0) {
    for (size_t i = 0; i < kParamCount; ++i) {
      int f = kParams[i].text[0] - 'a';
      if (f >= 0 && f < 26 && count[f] < kParamsPerLetter) {
        list[f][count[f]++] = static_cast<unsigned char>(i);
        ++indexed;
      }
    }
  }
};

constexpr ParamIndex kParamIndex;
static_assert(kParamIndex.indexed == kParamCount, "every parameter name must be reachable through the index");

// Character classes.
enum : unsigned char {
  C_TOKEN = 1, C_DIGIT = 2, C_HEX = 4, C_LETTER = 8, C_NOT_DOLLAR = 16,
  C_SPECIAL = 32,  // blank, tab, CR, LF, ";", "," and NUL: characters with rules of their own
  C_PLAIN = 64,    // letters, digits, ".", "-" and "_": what a plain user part or host is made of
};

struct Classes {
  unsigned char c[256];
  unsigned char lower[256];
  // First entry of kWords for each lower-case first letter, and whether any starts with it.
  constexpr Classes() : c(), lower() {
    for (int i = 0; i < 256; ++i) {
      lower[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
      unsigned char v = 0;
      bool letter = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z');
      bool digit = i >= '0' && i <= '9';
      if (letter) v |= C_LETTER | C_TOKEN;
      if (digit) v |= C_DIGIT | C_TOKEN | C_HEX;
      if ((i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F')) v |= C_HEX;
      // Token punctuation; bytes 0x80-0xFF are text (UTF-8 names and phrases).
      if (i == '!' || i == '*' || i == '`' || i == '~' || i == '$' || i == '%' || i == '\'' ||
          i == '.' || i == '+' || i == '_' || i == '-' || i >= 0x80)
        v |= C_TOKEN;
      if (i != '$') v |= C_NOT_DOLLAR;
      if (i == ' ' || i == '\t' || i == '\r' || i == '\n' || i == ';' || i == ',' || i == 0) v |= C_SPECIAL;
      if (letter || digit || i == '.' || i == '-' || i == '_') v |= C_PLAIN;
      c[i] = v;
    }
  }
};

constexpr Classes kClass;

// kWords by first letter and by the length of the word's leading run of token characters.
// A fixed word can win only when that run is exactly the run of token characters in the text
// (a longer run makes a longer TOKEN; a shorter one cannot match), so each token is compared
// with a handful of words at most.
constexpr int kMaxRun = 24;
constexpr int kPerBucket = 8;

constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

struct WordIndex {
  unsigned char count[26][kMaxRun];
  unsigned char list[26][kMaxRun][kPerBucket];
  size_t indexed;
  constexpr WordIndex() : count(), list(), indexed(0) {
    for (size_t i = 0; i < kWordCount; ++i) {
      const Word& w = kWords[i];
      int run = 0;
      while (run < w.length && (kClass.c[static_cast<unsigned char>(w.text[run])] & C_TOKEN)) ++run;
      int f = w.text[0] - 'a';
      if (run < kMaxRun && count[f][run] < kPerBucket) {
        list[f][run][count[f][run]++] = static_cast<unsigned char>(i);
        ++indexed;
      }
    }
  }
};

constexpr WordIndex kWordIndex;
static_assert(kWordIndex.indexed == kWordCount, "every fixed word must be reachable through the index");

// Each fixed word as up to three 8-byte groups for a comparison 8 characters at a time:
// (text | fold) & keep == lower, where fold sets the lower-case bit of letters only.
constexpr int kWordGroups = 3;

struct WordBits {
  uint64_t lower[kWordGroups] = {};
  uint64_t fold[kWordGroups] = {};
  uint64_t keep[kWordGroups] = {};
  int groups = 0;
};

struct WordBitsTable {
  WordBits w[kWordCount];
  constexpr WordBitsTable() : w() {
    for (size_t i = 0; i < kWordCount; ++i) {
      const Word& word = kWords[i];
      for (int k = 0; k < word.length; ++k) {
        unsigned char ch = static_cast<unsigned char>(word.text[k]);
        int g = k / 8, shift = (k % 8) * 8;
        w[i].lower[g] |= static_cast<uint64_t>(ch) << shift;
        w[i].keep[g] |= static_cast<uint64_t>(0xff) << shift;
        if (ch >= 'a' && ch <= 'z') w[i].fold[g] |= static_cast<uint64_t>(0x20) << shift;
      }
      w[i].groups = (word.length + 7) / 8;
    }
  }
};

constexpr WordBitsTable kWordBits;
constexpr bool words_fit() {
  for (const Word& w : kWords)
    if (w.length > kWordGroups * 8) return false;
  return true;
}
static_assert(words_fit());

// The candidates of every (first letter, run) bucket side by side, each with the first eight
// characters of its word as a folded pattern: the candidates of a token are then read from
// one or two cache lines instead of from three tables.
struct Candidate {
  uint64_t lower, fold, keep;  // group 0 of kWordBits
  uint32_t word;               // index into kWords
};

struct CandidateTable {
  unsigned short first[26][kMaxRun];
  Candidate c[kWordCount];
  constexpr CandidateTable() : first(), c() {
    size_t n = 0;
    for (int f = 0; f < 26; ++f) {
      for (int run = 0; run < kMaxRun; ++run) {
        first[f][run] = static_cast<unsigned short>(n);
        for (int k = 0; k < kWordIndex.count[f][run]; ++k) {
          size_t i = kWordIndex.list[f][run][k];
          c[n++] = {kWordBits.w[i].lower[0], kWordBits.w[i].fold[0], kWordBits.w[i].keep[0],
                    static_cast<uint32_t>(i)};
        }
      }
    }
  }
};

constexpr CandidateTable kCandidates;

// Buckets of (first letter, run) where a run followed by ":" at the start of a line is
// decided by its words alone: every word of the bucket is the whole run (no ":", "=" or "/"
// inside it) and none needs an empty line after it. There the token is the first word of the
// bucket that the text matches and whose suffix takes the colon, or else an extension header
// name; both end after the colon and its blanks. (A word alone is shorter, and one that needs
// "=" after it does not match.)
struct HeaderBuckets {
  bool simple[26][kMaxRun];
  constexpr HeaderBuckets() : simple() {
    for (int f = 0; f < 26; ++f) {
      for (int run = 0; run < kMaxRun; ++run) {
        bool ok = true;
        for (int k = 0; k < kWordIndex.count[f][run]; ++k) {
          const Word& w = kWords[kWordIndex.list[f][run][k]];
          if (w.length != run || w.suffix == SUF_EMPTY_LINE) ok = false;
        }
        simple[f][run] = ok;
      }
    }
  }
};

constexpr HeaderBuckets kHeaderBuckets;


inline unsigned char at(const SipScanner* s, size_t i) {
  return i < s->length ? static_cast<unsigned char>(s->text[i]) : 0;
}
inline bool has(const SipScanner* s, size_t i) { return i < s->length; }

inline size_t skip_spaces(const SipScanner* s, size_t i) {
  while (has(s, i) && s->text[i] == ' ') ++i;
  return i;
}
inline size_t skip_blanks_tabs(const SipScanner* s, size_t i) {
  while (has(s, i) && (s->text[i] == ' ' || s->text[i] == '\t')) ++i;
  return i;
}

inline uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the fixed word `index` is at p, letters in any case.
inline bool word_at(const SipScanner* s, size_t p, size_t index) {
  const Word& w = kWords[index];
  if (p + w.length > s->length) return false;
  const WordBits& b = kWordBits.w[index];
  if (std::endian::native == std::endian::little && p + 8 * static_cast<size_t>(b.groups) <= s->length) {
    for (int g = 0; g < b.groups; ++g)
      if (((load8(s->text + p + 8 * g) | b.fold[g]) & b.keep[g]) != b.lower[g]) return false;
    return true;
  }
  for (size_t k = 0; k < w.length; ++k)
    if (kClass.lower[static_cast<unsigned char>(s->text[p + k])] != static_cast<unsigned char>(w.text[k]))
      return false;
  return true;
}

// Length of the fixed word `index` at p with its suffix, or 0.
// `seen`: the word is known to be at p already.
size_t match_word(const SipScanner* s, size_t p, size_t index, bool seen) {
  const Word& w = kWords[index];
  if (!seen && !word_at(s, p, index)) return 0;
  size_t e = p + w.length;
  switch (w.suffix) {
    case SUF_NONE:
      return w.length;
    case SUF_COLON:
      if (at(s, e) != ':') return 0;
      return skip_spaces(s, e + 1) - p;
    case SUF_BLANK_COLON:
      e = skip_spaces(s, e);
      if (at(s, e) != ':') return 0;
      return skip_spaces(s, e + 1) - p;
    case SUF_BLANK_EQ:
      e = skip_spaces(s, e);
      if (at(s, e) != '=') return 0;
      return skip_spaces(s, e + 1) - p;
    case SUF_ROUTE:
      if (at(s, e) != ':') return w.length;
      return skip_spaces(s, e + 1) - p;
    case SUF_EMPTY_LINE:
      if (at(s, e) != ':') return 0;
      e = skip_spaces(s, e + 1);
      if (at(s, e) == '\r' && at(s, e + 1) == '\n') return e + 2 - p;
      return 0;
  }
  return 0;
}

int finish(SipScanner* s, int code, size_t start, size_t end, size_t text_start) {
  s->token = code;
  s->token_text = s->text + text_start;
  s->token_length = end - text_start;
  s->pos = end;
  s->at_line_start = end > start && s->text[end - 1] == '\n';
  return code;
}

// Parameter tokens, semicolons and generic parameters starting at p (blanks or ";").
// Returns the match length and sets code and text start, or 0.
size_t match_semicolon(const SipScanner* s, size_t p, int* code, size_t* text_start) {
  size_t b = skip_spaces(s, p);
  if (at(s, b) != ';') return 0;
  bool blanks_before = b > p;
  size_t d = skip_spaces(s, b + 1);
  bool blanks_after = d > b + 1;
  size_t best = 0;
  // Semicolon with blanks on one side only.
  if (blanks_before) {
    best = b + 1 - p;
  } else {
    best = d - p;
  }
  *code = SIP_TOK_SEMI;
  *text_start = p;
  (void)blanks_after;
  // Named parameters starting with the letter at d, in the order of kParams.
  unsigned char first = kClass.lower[at(s, d)];
  int letter = first >= 'a' && first <= 'z' ? first - 'a' : -1;
  for (int i = 0; letter >= 0 && i < kParamIndex.count[letter]; ++i) {
    const Param& pm = kParams[kParamIndex.list[letter][i]];
    if (blanks_before && pm.form != PF_BLANKS) continue;
    if (d + pm.length > s->length) continue;
    bool eq = true;
    for (size_t k = 0; k < pm.length && eq; ++k)
      eq = kClass.lower[static_cast<unsigned char>(s->text[d + k])] == static_cast<unsigned char>(pm.text[k]);
    if (!eq) continue;
    size_t e = d + pm.length;
    if (pm.form == PF_EQ) {
      e = skip_spaces(s, e);
      if (at(s, e) != '=') continue;
      e = skip_spaces(s, e + 1);
    } else if (pm.form == PF_TRAIL) {
      e = skip_spaces(s, e);
    }
    if (e - p > best) {
      best = e - p;
      *code = pm.code;
      *text_start = pm.form == PF_RECEIVED ? b : d;
    }
  }
  // Generic parameter: token characters or the double quote.
  size_t g = d;
  while (has(s, g) && ((kClass.c[static_cast<unsigned char>(s->text[g])] & C_TOKEN) || s->text[g] == '"')) ++g;
  if (g > d && g - p > best) {
    best = g - p;
    *code = SIP_TOK_PARAM_GENERIC;
    *text_start = d;
  }
  return best;
}

}  // namespace

void sip_scan_init(SipScanner* s, const char* text, size_t length) {
  s->text = text;
  s->length = length;
  s->pos = 0;
  s->at_line_start = 1;
  s->lines = 0;
  s->boundary = nullptr;
  s->boundary_length = 0;
  s->token = SIP_TOK_END;
  s->token_text = text;
  s->token_length = 0;
}

namespace {

// Every token the quick cases of sip_scan_next leave: white space and line structure,
// parameters, runs of token characters and the fixed words. ch is the byte at p.
// White space, line ends and the end of the headers; ch (at p) is a blank, tab, CR or LF.
[[gnu::noinline]] int scan_space(SipScanner* s, size_t p, unsigned char ch) {
  {
    size_t best = 0;
    int code = 0;
    size_t text_start = p;
    // Longest run of white space that ends in a blank or tab.
    size_t e = p, lws_end = 0;
    while (has(s, e)) {
      char c = s->text[e];
      if (c == ' ' || c == '\t') lws_end = e + 1;
      else if (c != '\r' && c != '\n') break;
      ++e;
    }
    if (lws_end > p) {
      best = lws_end - p;
      code = SIP_TOK_LWS;
    }
    // Blanks, then a line end; two line ends in a row end the headers.
    size_t b = skip_spaces(s, p);
    size_t l1 = b;
    if (at(s, l1) == '\r') ++l1;
    if (at(s, l1) == '\n') {
      ++l1;
      size_t l2 = l1;
      if (at(s, l2) == '\r') ++l2;
      bool empty_line = at(s, l2) == '\n';
      if (empty_line && l2 + 1 - p > best) {
        best = l2 + 1 - p;
        code = SIP_TOK_HEADERS_END;
      } else if (l1 - p > best) {
        best = l1 - p;
        code = SIP_TOK_LINE_END;
      }
    }
    // Comma or semicolon after blanks or tabs.
    size_t cb = skip_blanks_tabs(s, p);
    if (at(s, cb) == ',' && cb + 1 - p > best) {
      best = cb + 1 - p;
      code = SIP_TOK_COMMA;
    }
    int pcode = 0;
    size_t ptext = p;
    size_t plen = match_semicolon(s, p, &pcode, &ptext);
    if (plen > best) {
      best = plen;
      code = pcode;
      text_start = ptext;
    }
    if (best == 0) return finish(s, ch, p, p + 1, p);  // a lone CR
    if (code == SIP_TOK_LINE_END) s->lines += 1;
    if (code == SIP_TOK_HEADERS_END) s->lines += 2;
    return finish(s, code, p, p + best, text_start);
  }
}

// White space, commas, semicolons and NUL: the characters with rules of their own.
[[gnu::noinline]] int scan_special(SipScanner* s, size_t p, unsigned char ch) {
  if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') return scan_space(s, p, ch);
  if (ch == ',') return finish(s, SIP_TOK_COMMA, p, skip_blanks_tabs(s, p + 1), p);
  if (ch == ';') {
    int code = 0;
    size_t text_start = p;
    size_t n = match_semicolon(s, p, &code, &text_start);
    return finish(s, code, p, p + n, text_start);
  }
  return finish(s, SIP_TOK_NUL, p, p + 1, p);
}

// The run of token characters at p and the classes every character of it has.
struct Run {
  size_t end;
  unsigned char all;
};

inline Run token_run(const SipScanner* s, size_t p) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(s->text);
  size_t e = p;
  unsigned char all = 0xff;
  // Four characters at a time while all four are token characters, then one at a time.
  while (e + 4 <= s->length) {
    unsigned char k = kClass.c[text[e]] & kClass.c[text[e + 1]] & kClass.c[text[e + 2]] & kClass.c[text[e + 3]];
    if (!(k & C_TOKEN)) break;
    all &= k;
    e += 4;
  }
  while (e < s->length) {
    unsigned char k = kClass.c[text[e]];
    if (!(k & C_TOKEN)) break;
    all &= k;
    ++e;
  }
  return {e, all};
}

// The code of a run of token characters that no other rule can take: a number, a hexadecimal
// word or a token.
inline int plain_run_code(size_t run, unsigned char all) {
  if (all & C_DIGIT) return run < 11 ? SIP_TOK_NUMBER : SIP_TOK_TOKEN;
  if (all & C_HEX) return SIP_TOK_HEX_TOKEN;
  return SIP_TOK_TOKEN;
}

// Whether only the plain run can match at p: no fixed word has the first letter and leading
// run of the text (words all begin with a letter), the run begins neither a global number
// ("+") nor an escape ("%"), and an extension header name needs the start of a line.
inline bool only_plain_run(const SipScanner* s, unsigned char ch, size_t run) {
  if (s->at_line_start || ch == '+' || ch == '%') return false;
  if (!(kClass.c[ch] & C_LETTER)) return true;
  return run >= static_cast<size_t>(kMaxRun) || kWordIndex.count[kClass.lower[ch] - 'a'][run] == 0;
}

// A header name at the start of a line: a run of token characters beginning with a letter and
// followed by ":". Returns the token as scan_word would give it, or -1 (nothing changed) when
// the run's bucket holds a word that is not the whole run, or when no word matches and the run
// holds a "$" (no extension header name then).
inline int scan_header_name(SipScanner* s, size_t p, unsigned char ch, Run r) {
  size_t run = r.end - p;
  if (run >= static_cast<size_t>(kMaxRun) || at(s, r.end) != ':') return -1;
  int f = kClass.lower[ch] - 'a';
  if (!kHeaderBuckets.simple[f][run]) return -1;
  size_t end = skip_spaces(s, r.end + 1);
  int count = kWordIndex.count[f][run];
  const Candidate* cand = kCandidates.c + kCandidates.first[f][run];
  bool head8 = std::endian::native == std::endian::little && p + 8 <= s->length;
  uint64_t head = head8 ? load8(s->text + p) : 0;
  for (int k = 0; k < count; ++k) {
    const Candidate& b = cand[k];
    const Word& w = kWords[b.word];
    // A word standing alone is shorter than the colon forms and the extension name; one that
    // needs "=" does not match before ":".
    if (w.suffix == SUF_NONE || w.suffix == SUF_BLANK_EQ) continue;
    if (head8 && ((head | b.fold) & b.keep) != b.lower) continue;
    if ((!head8 || w.length > 8) && !word_at(s, p, b.word)) continue;
    return finish(s, w.code, p, end, p);
  }
  if (!(r.all & C_NOT_DOLLAR)) return -1;
  return finish(s, SIP_TOK_HDR_EXTENSION, p, end, p);
}

// Header names as they are usually written: this case, the colon right after the name. At the
// start of a line the rules take such a name with its colon and the blanks after it as that
// header's token, whatever follows: the colon form is the longest fixed word there (an
// extension name of the same run is no longer, and wins only when strictly longer), except
// that Contact followed by blanks and CR LF is the empty-line form. The scanner test compares
// each with the rules.
struct KnownName {
  uint64_t text[2];  // the name and its colon, in memory order, zero beyond
  uint64_t mask[2];
  unsigned char length;  // with the colon
  short code;
};

constexpr KnownName known(const char* t, short code) {
  KnownName k{};
  size_t n = 0;
  while (t[n] != '\0') ++n;
  for (size_t i = 0; i < n; ++i) {
    k.text[i / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(t[i])) << (8 * (i % 8));
    k.mask[i / 8] |= uint64_t{0xff} << (8 * (i % 8));
  }
  k.length = static_cast<unsigned char>(n);
  k.code = code;
  return k;
}

// Grouped by first character.
constexpr KnownName kKnownNames[] = {
    known("Accept:", SIP_TOK_HDR_ACCEPT),           known("Allow:", SIP_TOK_HDR_ALLOW),
    known("Authorization:", SIP_TOK_HDR_AUTHORIZATION),
    known("Call-ID:", SIP_TOK_HDR_CALL_ID),         known("CSeq:", SIP_TOK_HDR_CSEQ),
    known("Contact:", SIP_TOK_HDR_CONTACT),         known("Content-Type:", SIP_TOK_HDR_CONTENT_TYPE),
    known("Content-Length:", SIP_TOK_HDR_CONTENT_LENGTH),
    known("Date:", SIP_TOK_HDR_DATE),
    known("Event:", SIP_TOK_HDR_EVENT),             known("Expires:", SIP_TOK_HDR_EXPIRES),
    known("From:", SIP_TOK_HDR_FROM),
    known("Max-Forwards:", SIP_TOK_HDR_MAX_FORWARDS),
    known("Record-Route:", SIP_TOK_HDR_RECORD_ROUTE), known("Route:", SIP_TOK_HDR_ROUTE),
    known("Require:", SIP_TOK_HDR_REQUIRE),         known("Reason:", SIP_TOK_HDR_REASON),
    known("Subject:", SIP_TOK_HDR_SUBJECT),         known("Server:", SIP_TOK_HDR_SERVER),
    known("Supported:", SIP_TOK_HDR_SUPPORTED),
    known("To:", SIP_TOK_HDR_TO),
    known("User-Agent:", SIP_TOK_HDR_USER_AGENT),
    known("Via:", SIP_TOK_HDR_VIA),
    known("c:", SIP_TOK_HDR_CONTENT_TYPE),          known("f:", SIP_TOK_HDR_FROM),
    known("i:", SIP_TOK_HDR_CALL_ID),               known("k:", SIP_TOK_HDR_SUPPORTED),
    known("l:", SIP_TOK_HDR_CONTENT_LENGTH),        known("m:", SIP_TOK_HDR_CONTACT),
    known("s:", SIP_TOK_HDR_SUBJECT),               known("t:", SIP_TOK_HDR_TO),
    known("v:", SIP_TOK_HDR_VIA),
};

struct KnownIndex {
  unsigned char first[128];  // first entry of each first character
  unsigned char count[128];
  constexpr KnownIndex() : first(), count() {
    for (size_t i = 0; i < sizeof kKnownNames / sizeof kKnownNames[0]; ++i) {
      unsigned char ch = static_cast<unsigned char>(kKnownNames[i].text[0] & 0x7f);
      if (count[ch] == 0) first[ch] = static_cast<unsigned char>(i);
      ++count[ch];
    }
  }
};
constexpr KnownIndex kKnownIndex;

// The token of a usual header name at p, the start of a line; -1 (nothing changed) for any
// other text, or when fewer than sixteen bytes are left.
inline int known_header_name(SipScanner* s, size_t p, unsigned char ch) {
  if (std::endian::native != std::endian::little || ch >= 128 || kKnownIndex.count[ch] == 0 ||
      p + 16 > s->length)
    return -1;
  uint64_t a = load8(s->text + p), b = load8(s->text + p + 8);
  const KnownName* k = kKnownNames + kKnownIndex.first[ch];
  for (int i = 0; i < kKnownIndex.count[ch]; ++i, ++k) {
    if ((((a ^ k->text[0]) & k->mask[0]) | ((b ^ k->text[1]) & k->mask[1])) != 0) continue;
    size_t end = skip_spaces(s, p + k->length);
    if (k->code == SIP_TOK_HDR_CONTACT && at(s, end) == '\r' && at(s, end + 1) == '\n')
      return finish(s, SIP_TOK_HDR_CONTACT_EMPTY, p, end + 2, p);
    // The token ends after the colon and its blanks: inside the line.
    s->token = k->code;
    s->token_text = s->text + p;
    s->token_length = end - p;
    s->pos = end;
    s->at_line_start = 0;
    return k->code;
  }
  return -1;
}

// The names of the challenge headers as they are usually written, too long for the table above:
// the token as known_header_name gives it, or -1 (nothing changed).
[[gnu::noinline]] int long_header_name(SipScanner* s, size_t p, unsigned char ch) {
  static constexpr char kWww[] = "WWW-Authenticate:", kProxy[] = "Proxy-Authenticate:";
  const char* name;
  size_t n;
  int code;
  if (ch == 'W') name = kWww, n = sizeof kWww - 1, code = SIP_TOK_HDR_WWW_AUTHENTICATE;
  else if (ch == 'P') name = kProxy, n = sizeof kProxy - 1, code = SIP_TOK_HDR_PROXY_AUTHENTICATE;
  else return -1;
  // As for the names above, enough text after the name for the rules' whole-name test.
  if (p + n + 16 > s->length || std::memcmp(s->text + p, name, n) != 0) return -1;
  size_t end = skip_spaces(s, p + n);
  s->token = code;
  s->token_text = s->text + p;
  s->token_length = end - p;
  s->pos = end;
  s->at_line_start = 0;
  return code;
}

// The word a start line begins with, at the start of a line: a method name in capitals before a
// blank, or "SIP" before "/". The rules take either as its fixed word (the method token, the
// word SIP): no other fixed word of its first letter and length matches those letters before a
// blank or "/", the generic rules would need a longer run, and an extension header name a
// colon. Returns that token, or -1 (nothing changed) for any other text.
inline int start_line_word(SipScanner* s, size_t p, unsigned char ch) {
  if (ch < 'A' || ch > 'Z') return -1;
  const char* t = s->text;
  size_t e = p + 1;
  while (e < s->length && t[e] >= 'A' && t[e] <= 'Z' && e - p < 10) ++e;
  if (e >= s->length) return -1;
  if (t[e] == '/' && e - p == 3 && t[p] == 'S' && t[p + 1] == 'I' && t[p + 2] == 'P')
    return finish(s, SIP_TOK_KW_SIP, p, e, p);
  if (t[e] != ' ' || sip_parse::method_of({t + p, e - p}) == 0) return -1;
  return finish(s, SIP_TOK_METHOD, p, e, p);
}

// A token beginning with a token character at p: the fixed words, a global number, an escape,
// an extension header name or the plain run, whichever is longest.
[[gnu::noinline]] int scan_word(SipScanner* s, size_t p, unsigned char ch, Run r) {
  size_t tok_end = r.end;
  unsigned char all = r.all;
  bool all_digit = all & C_DIGIT, all_hex = all & C_HEX, has_dollar = !(all & C_NOT_DOLLAR);
  size_t run = tok_end - p;
  // Fixed words.
  size_t best = 0;
  int code = 0;
  if ((kClass.c[ch] & C_LETTER) && run < static_cast<size_t>(kMaxRun)) {
    int f = kClass.lower[ch] - 'a';
    int count = kWordIndex.count[f][run];
    const Candidate* cand = kCandidates.c + kCandidates.first[f][run];
    // The first eight characters, loaded once: most candidates already differ there.
    bool head8 = count > 0 && std::endian::native == std::endian::little && p + 8 <= s->length;
    uint64_t head = head8 ? load8(s->text + p) : 0;
    for (int k = 0; k < count; ++k) {
      const Candidate& b = cand[k];
      if (head8 && ((head | b.fold) & b.keep) != b.lower) continue;
      size_t i = b.word;
      const Word& w = kWords[i];
      // A word of up to eight characters matched whole in the test above.
      size_t n = match_word(s, p, i, head8 && w.length <= 8);
      if (n > best) {
        best = n;
        code = w.code;
      }
    }
  }
  // Global number: "+", a digit 1-9, then digits, blanks and "-".
  if (ch == '+' && at(s, p + 1) >= '1' && at(s, p + 1) <= '9') {
    size_t e = p + 2;
    while (has(s, e) && ((s->text[e] >= '0' && s->text[e] <= '9') || s->text[e] == ' ' || s->text[e] == '-')) ++e;
    if (e - p > best) {
      best = e - p;
      code = SIP_TOK_GLOBAL_NUMBER;
    }
  }
  // Generic rules, in priority order; each wins only with a strictly longer match. A number
  // or hexadecimal word shorter than the run loses to the TOKEN of the whole run.
  if (run > best) {
    if (all_digit) code = run < 11 ? SIP_TOK_NUMBER : SIP_TOK_TOKEN;
    else if (all_hex) code = SIP_TOK_HEX_TOKEN;
    else if (run == 3 && ch == '%' && (kClass.c[at(s, p + 1)] & C_HEX) && (kClass.c[at(s, p + 2)] & C_HEX))
      code = SIP_TOK_ESCAPED;
    else code = SIP_TOK_TOKEN;
    best = run;
  } else if (best < 3 && ch == '%' && (kClass.c[at(s, p + 1)] & C_HEX) && (kClass.c[at(s, p + 2)] & C_HEX)) {
    best = 3;
    code = SIP_TOK_ESCAPED;
  }
  // Extension header name at line start: token characters except "$", ":" and blanks.
  if (s->at_line_start && run > 0 && !has_dollar && at(s, tok_end) == ':') {
    size_t xe = skip_spaces(s, tok_end + 1);
    if (xe - p > best) {
      best = xe - p;
      code = SIP_TOK_HDR_EXTENSION;
    }
  }
  if (best == 0) return finish(s, ch < 0x80 ? static_cast<int>(ch) : static_cast<int>(SIP_TOK_TOKEN), p, p + 1, p);
  return finish(s, code, p, p + best, p);
}

// A boundary line at p ("--" boundary CR LF, or the closing form): its code, or 0.
int boundary_line(SipScanner* s, size_t p) {
  size_t n = s->boundary_length;
  if (p + 2 + n <= s->length && std::memcmp(s->text + p + 2, s->boundary, n) == 0) {
    size_t e = p + 2 + n;
    if (at(s, e) == '\r' && at(s, e + 1) == '\n') return finish(s, SIP_TOK_BOUNDARY_LINE, p, e + 2, p);
    if (at(s, e) == '-' && at(s, e + 1) == '-' && at(s, e + 2) == '\r' && at(s, e + 3) == '\n')
      return finish(s, SIP_TOK_BOUNDARY_END_LINE, p, e + 4, p);
  }
  return 0;
}

}  // namespace

// The rules alone, without the shortcuts of sip_scan_quick and sip_scan_full: every run of
// token characters is tried against the fixed words and the generic rules, every blank and
// line end against the white-space rules.
int sip_parse::sip_scan_rules(SipScanner* s) {
  size_t p = s->pos;
  if (p >= s->length) return finish(s, SIP_TOK_END, p, p, p);
  unsigned char ch = static_cast<unsigned char>(s->text[p]);
  if (ch == '-' && s->at_line_start && s->boundary != nullptr && at(s, p + 1) == '-') {
    int code = boundary_line(s, p);
    if (code != 0) return code;
  }
  unsigned char k0 = kClass.c[ch];
  if (!(k0 & (C_TOKEN | C_SPECIAL))) return finish(s, ch, p, p + 1, p);
  if (k0 & C_TOKEN) return scan_word(s, p, ch, token_run(s, p));
  return scan_special(s, p, ch);
}

namespace {

// fixed_word_at for a first letter and run that have `count` candidates (at least one).
[[gnu::noinline]] bool fixed_word_candidates(const SipScanner* s, size_t p, size_t run, int f, int count) {
  const Candidate* cand = kCandidates.c + kCandidates.first[f][run];
  bool head8 = std::endian::native == std::endian::little && p + 8 <= s->length;
  uint64_t head = head8 ? load8(s->text + p) : 0;
  for (int k = 0; k < count; ++k) {
    const Candidate& b = cand[k];
    if (head8 && ((head | b.fold) & b.keep) != b.lower) continue;
    if (match_word(s, p, b.word, head8 && kWords[b.word].length <= 8) != 0) return true;
  }
  return false;
}

// Whether a fixed word of the first letter and run of the text at p, with what its rule needs
// after it, matches there; the run of `run` token characters begins with a letter. Most first
// letters and runs have no word: that is known in line, the candidates are tried in a call.
[[gnu::always_inline]] inline bool fixed_word_at(const SipScanner* s, size_t p, size_t run) {
  if (run >= static_cast<size_t>(kMaxRun)) return false;
  int f = kClass.lower[static_cast<unsigned char>(s->text[p])] - 'a';
  int count = kWordIndex.count[f][run];
  return count != 0 && fixed_word_candidates(s, p, run, f, count);
}

}  // namespace

size_t sip_parse::sip_scan_plain_run(const SipScanner* s, size_t p, int* code) {
  if (p >= s->length) return 0;
  unsigned char ch = static_cast<unsigned char>(s->text[p]);
  if (!(kClass.c[ch] & C_TOKEN)) return 0;
  Run r = token_run(s, p);
  if (ch == '+' || ch == '%') return 0;
  // A fixed word of this first letter and run, with its suffix, would take the place.
  if ((kClass.c[ch] & C_LETTER) && fixed_word_at(s, p, r.end - p)) return 0;
  *code = plain_run_code(r.end - p, r.all);
  return r.end;
}

size_t sip_parse::sip_scan_plain_part(const SipScanner* s, size_t p) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(s->text);
  size_t e = p;
#if defined(__SSE2__)
  // Sixteen characters at a time while sixteen lie inside the text: letters (either case, as
  // the byte with the lower-case bit set, "a" to "z" being 0 to 25 above "a"), "-" to "9"
  // (0 to 12 above "-") but "/", and "_". A byte x lies in [lo, lo + n] when x - lo, wrapped,
  // is at most n: the saturating subtraction of n leaves 0 then.
  while (e + 16 <= s->length) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + e));
    __m128i zero = _mm_setzero_si128();
    __m128i low = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i letter = _mm_cmpeq_epi8(_mm_subs_epu8(low, _mm_set1_epi8('z' - 'a')), zero);
    __m128i dash = _mm_sub_epi8(x, _mm_set1_epi8('-'));
    __m128i digit = _mm_cmpeq_epi8(_mm_subs_epu8(dash, _mm_set1_epi8('9' - '-')), zero);
    __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('/'));
    __m128i under = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
    __m128i any = _mm_or_si128(_mm_or_si128(letter, under), _mm_andnot_si128(slash, digit));
    unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(any));
    if (plain != 0xffff) {
      e += static_cast<size_t>(std::countr_zero(~plain));
      goto run_found;
    }
    e += 16;
  }
#endif
  // Four characters at a time while all four are plain, then one at a time.
  while (e + 4 <= s->length &&
         (kClass.c[text[e]] & kClass.c[text[e + 1]] & kClass.c[text[e + 2]] & kClass.c[text[e + 3]] & C_PLAIN))
    e += 4;
  while (e < s->length && (kClass.c[text[e]] & C_PLAIN)) ++e;
#if defined(__SSE2__)
run_found:
#endif
  // Another token character after it would make the scanner's run longer.
  if (e == p || (e < s->length && (kClass.c[text[e]] & C_TOKEN))) return 0;
  if ((kClass.c[text[p]] & C_LETTER) && fixed_word_at(s, p, e - p)) return 0;
  return e;
}

int sip_scan_next(SipScanner* s) {
  int quick = sip_scan_quick(s);
  if (quick >= 0) return quick;
  return sip_parse::sip_scan_full(s);
}

int sip_parse::sip_scan_line_start(SipScanner* s) {
  size_t p = s->pos;
  if (s->at_line_start && p < s->length) {
    // The scanner's own first step for a letter at the start of a line: its quick cases take
    // none, and a usual header name is tried before every other rule.
    unsigned char ch = static_cast<unsigned char>(s->text[p]);
    int code = known_header_name(s, p, ch);
    if (code >= 0) return code;
    code = long_header_name(s, p, ch);
    if (code >= 0) return code;
  }
  return sip_scan_next(s);
}

int sip_parse::sip_scan_full(SipScanner* s) {
  size_t p = s->pos;
  if (p >= s->length) return finish(s, SIP_TOK_END, p, p, p);
  unsigned char ch = static_cast<unsigned char>(s->text[p]);

  // Boundary line at line start: "--" boundary CR LF, or the closing form.
  if (ch == '-' && s->at_line_start && s->boundary != nullptr && at(s, p + 1) == '-') {
    int code = boundary_line(s, p);
    if (code != 0) return code;
  }

  // A character that starts no rule of more than one character is its own token.
  unsigned char k0 = kClass.c[ch];
  if (!(k0 & (C_TOKEN | C_SPECIAL))) return finish(s, ch, p, p + 1, p);

  // A run of token characters; most are words no fixed word can be, taken here at once.
  if (k0 & C_TOKEN) {
    if (s->at_line_start) {
      int code = known_header_name(s, p, ch);
      if (code >= 0) return code;
      code = start_line_word(s, p, ch);
      if (code >= 0) return code;
    }
    Run r = token_run(s, p);
    size_t run = r.end - p;
    if (only_plain_run(s, ch, run)) {
      // A run ends before a line feed, so the next token is inside the line.
      s->token = plain_run_code(run, r.all);
      s->token_text = s->text + p;
      s->token_length = run;
      s->pos = r.end;
      s->at_line_start = 0;
      return s->token;
    }
    if (s->at_line_start && (k0 & C_LETTER)) {
      int code = scan_header_name(s, p, ch, r);
      if (code >= 0) return code;
    }
    return scan_word(s, p, ch, r);
  }

  // Common cases first: one blank before a word, a line end before the next header.
  if (ch == ' ' || ch == '\t') {
    unsigned char next = at(s, p + 1);
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != ',' && next != ';' && next != 0)
      return finish(s, SIP_TOK_LWS, p, p + 1, p);
  } else if (ch == '\r' && at(s, p + 1) == '\n') {
    unsigned char next = at(s, p + 2);
    if (kClass.c[next] & C_LETTER) {
      s->lines += 1;
      return finish(s, SIP_TOK_LINE_END, p, p + 2, p);
    }
    // The empty line that ends the headers, when no white space runs on from it.
    if (next == '\r' && at(s, p + 3) == '\n') {
      unsigned char after = at(s, p + 4);
      if (p + 4 == s->length || (after != ' ' && after != '\t' && after != '\r' && after != '\n')) {
        s->lines += 2;
        return finish(s, SIP_TOK_HEADERS_END, p, p + 4, p);
      }
    }
  }
  return scan_special(s, p, ch);
}

