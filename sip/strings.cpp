// String helpers of the SIP stack.
#include "sip/strings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

// With signed bytes, values from 0x80 up are negative and fail both ranges, so only ASCII letters
// count, whatever the locale.
bool is_letter(signed char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Lower-case value of a letter (0x20 added in); other bytes unchanged, as signed values.
int fold(signed char c) { return is_letter(c) ? (c | 0x20) : c; }

// The letter test on both sides matters: '@' (0x40) and '`' (0x60) also differ only in bit 0x20
// and would otherwise compare equal.
bool same_ignoring_case(signed char a, signed char b) {
  if (a == b) return true;
  return is_letter(a) && is_letter(b) && (a | 0x20) == (b | 0x20);
}

}  // namespace

int sip_strcpy(char* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return -1;
  int n = 0;
  while (src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
  return n;
}

int sip_strncpy(char* dst, const char* src, int n) {
  if (dst == nullptr || src == nullptr || n < 1) return -1;
  int i = 0;
  // The break comes after the terminator is copied, and bytes between it and dst[n - 1] keep their
  // old values. With n = 8 and "abc", indexes 0 to 3 and 7 are written and 4 to 6 are left alone.
  for (; i < n - 1; ++i) {
    dst[i] = src[i];
    if (src[i] == '\0') break;
  }
  dst[n - 1] = '\0';
  return n;
}

char* sip_strcat(char* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return dst;
  // The copy starts on the old terminator of dst, so dst must already be terminated and have room
  // for both texts.
  sip_strcpy(dst + sip_strlen(dst), src);
  return dst;
}

int sip_strlen(const char* text) {
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

int sip_memzero(void* buf, int n) {
  if (buf == nullptr || n <= 0) return 0;
  std::memset(buf, 0, static_cast<size_t>(n));
  return n;
}

int sip_strcmp(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (size_t i = 0;; ++i) {
    signed char ca = static_cast<signed char>(a[i]);
    signed char cb = static_cast<signed char>(b[i]);
    // If b ends first, its 0 differs from the byte in a, so one end test covers both texts. "ab"
    // against "abc" gives 0 - 99 = -99. A byte of 0x80 or more is negative and sorts before ASCII.
    if (ca != cb || ca == '\0') return ca - cb;
  }
}

int sip_stricmp(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  size_t i = 0;
  for (; a[i] != '\0' && b[i] != '\0'; ++i) {
    signed char ca = static_cast<signed char>(a[i]);
    signed char cb = static_cast<signed char>(b[i]);
    // Order is decided on the lower-case values, so '_' (95) sorts before 'A', which folds to 97.
    if (!same_ignoring_case(ca, cb)) return fold(ca) < fold(cb) ? -1 : 1;
  }
  // At least one text has ended here with all earlier characters equal; the longer text sorts
  // last.
  if (a[i] != '\0') return 1;
  if (b[i] != '\0') return -1;
  return 0;
}

const char* sip_stristr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || text[0] == '\0') return nullptr;
  for (const char* start = text; *start != '\0'; ++start) {
    size_t i = 0;
    for (;; ++i) {
      // The pattern's end is tested before the text's end, so a match that finishes exactly at the
      // end of the text is still found.
      if (pattern[i] == '\0') return start;
      if (start[i] == '\0') return nullptr;  // text ended: no later start can match
      if (!same_ignoring_case(static_cast<signed char>(start[i]),
                              static_cast<signed char>(pattern[i])))
        break;
    }
  }
  return nullptr;
}

char* sip_stristr(char* text, const char* pattern) {
  // The cast to const char* selects the const overload; without it this function would call
  // itself. Removing const from the result is allowed because it points into the caller's writable
  // text.
  return const_cast<char*>(sip_stristr(static_cast<const char*>(text), pattern));
}

int sip_find_char(const char* text, const char* chars) {
  if (text == nullptr || chars == nullptr || chars[0] == '\0') return -1;
  const char* p = std::strchr(text, chars[0]);
  if (p == nullptr) return -1;
  ptrdiff_t index = p - text;
  return index > INT_MAX ? -1 : static_cast<int>(index);
}

int sip_atoi_digits(const char* text) {
  if (text == nullptr) return -1;
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    // Checking after each digit keeps value at or below INT_MAX before the next multiplication, so
    // the 64-bit sum cannot overflow however long the text is. "2147483648" reaches 214748364,
    // then 2147483648, and is refused.
    if (value > INT_MAX) return -1;  // would not fit the 32-bit result
  }
  return static_cast<int>(value);
}

int sip_is_space(int c) {
  // NUL counts as white space, so a scan for the end of a token also stops at the end of the text.
  // A loop that skips white space must test for NUL itself, as sip_copy_token does.
  return (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ') ? 1 : 0;
}

int sip_copy_token(const char* text, char* dst, size_t dst_size) {
  if (text == nullptr || dst == nullptr || dst_size == 0) return 1;
  const char* p = text;
  while (*p != '\0' && sip_is_space(static_cast<unsigned char>(*p))) ++p;
  size_t n = 0;
  // The n + 1 < dst_size test keeps one byte for the terminator; a dst_size of 1 therefore yields
  // an empty text. A token that is cut still returns 0.
  while (!sip_is_space(static_cast<unsigned char>(p[n])) && n + 1 < dst_size) {
    dst[n] = p[n];
    ++n;
  }
  dst[n] = '\0';
  return 0;
}

int sip_copy_params(const char* uri_text, char* dst, size_t dst_size) {
  if (dst == nullptr || dst_size == 0) return 1;
  const char* semi = uri_text != nullptr ? std::strchr(uri_text, ';') : nullptr;
  if (semi == nullptr) {
    dst[0] = '\0';
    return 1;
  }
  // The semicolon is kept: "a@b;x=1" gives ";x=1".
  sip_copy_field(dst, dst_size, semi);
  return 0;
}

int sip_escape_user(const char* text, size_t length, char* out, size_t size) {
  if (out == nullptr || size == 0) return 1;
  out[0] = '\0';
  if (text == nullptr) return length == 0 ? 0 : 1;
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // Letters, digits, the marks and the user-unreserved characters of RFC 3261.
  auto plain = [](unsigned char c) {
    // strchr also finds the terminator of its list, so NUL must be excluded first or it would pass
    // as a plain character.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("-_.!~*'()&=+$,;?/", c) != nullptr);
  };
  static const char kDigits[] = "0123456789ABCDEF";
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The length test comes before the two look-ahead reads because text need not be terminated at
    // length. "%41" stays as it is, while "%4" has only one digit left and becomes "%254".
    const bool kept = plain(c) || (c == '%' && i + 2 < length && hex(text[i + 1]) && hex(text[i + 2]));
    const size_t need = kept ? 1 : 3;
    // Using >= reserves the terminator's byte. A size of 4 holds exactly one escape: 0 + 3 is
    // below 4, but a further plain byte gives 3 + 1 and fails.
    if (n + need >= size) {
      out[0] = '\0';
      return 1;
    }
    if (kept) {
      out[n++] = static_cast<char>(c);
    } else {
      out[n++] = '%';
      // High four bits first: a space (0x20) is written as "%20".
      out[n++] = kDigits[c >> 4];
      out[n++] = kDigits[c & 15];
    }
  }
  out[n] = '\0';
  return 0;
}

int sip_split_user_host(const char* text, char* user, size_t user_size, char* host,
                        size_t host_size) {
  if (text == nullptr || user == nullptr || host == nullptr || user_size == 0 || host_size == 0)
    return 1;
  // Working copy: the text before its first ':', at most 99 characters.
  char work[100];
  size_t len = 0;
  // Stopping at ':' drops a port, so "a@b:5060" leaves "a@b". A text that still has its scheme,
  // such as "sip:a@b", leaves only "sip", has no '@' and returns 1.
  while (text[len] != '\0' && text[len] != ':' && len < sizeof work - 1) {
    work[len] = text[len];
    ++len;
  }
  work[len] = '\0';

  const char* at = std::strchr(work, '@');
  if (at == nullptr) return 1;
  size_t user_len = static_cast<size_t>(at - work);
  // The user is refused rather than cut, unlike the host below. An empty user, as in "@b", is
  // accepted.
  if (user_len > 24 || user_len + 1 > user_size) return 1;

  // The host ends at the first ';' behind the '@' (a ';' before it belongs to the user).
  const char* host_start = at + 1;
  const char* semi = std::strchr(host_start, ';');
  size_t host_len = semi != nullptr ? static_cast<size_t>(semi - host_start) : std::strlen(host_start);
  if (host_len > host_size - 1) host_len = host_size - 1;

  // Both outputs are written only after the last check, and from the working copy, so a failure
  // leaves them untouched.
  std::memcpy(user, work, user_len);
  user[user_len] = '\0';
  std::memcpy(host, host_start, host_len);
  host[host_len] = '\0';
  return 0;
}

int sip_host_unresolvable(const char* host) {
  if (host == nullptr || host[0] == '\0') return 1;
  in_addr addr{};
  if (inet_pton(AF_INET, host, &addr) == 1) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &result);
  // Only the success of the look-up counts; the address list is released unread. The hints ask for
  // IPv4, so a name with only IPv6 addresses is reported as unresolvable.
  if (result != nullptr) freeaddrinfo(result);
  return rc == 0 ? 0 : 1;
}

int sip_str_replace(const char* text, const char* pattern, const char* replacement, char* out,
                    size_t out_size) {
  if (text == nullptr || text[0] == '\0') return -1;
  if (pattern == nullptr || pattern[0] == '\0' || replacement == nullptr || out == nullptr)
    return -1;
  const size_t text_len = std::strlen(text);
  const size_t pat_len = std::strlen(pattern);
  const size_t rep_len = std::strlen(replacement);

  size_t count = 0;
  // Stepping by pat_len counts without overlap: "aaa" holds "aa" once. The replacing loop below
  // must step the same way, or the size computed from count would be wrong.
  for (const char* p = std::strstr(text, pattern); p != nullptr;
       p = std::strstr(p + pat_len, pattern))
    ++count;

  if (count == 0) {
    if (out_size > 3 && out_size >= text_len + 1) {
      std::memcpy(out, text, text_len + 1);
      return 0;
    }
    return -1;
  }

  // Needed length: text_len - count * pat_len + count * rep_len (never negative, since every
  // occurrence lies inside the text).
  const size_t needed = text_len - count * pat_len + count * rep_len;
  // Replacing ";" by "%3b" in "a;b;c" needs 5 - 2 + 6 = 9 characters, so out_size must be at least
  // 10.
  if (out_size < needed + 1) return -1;

  size_t o = 0;
  const char* p = text;
  // The search continues in the source text behind each hit, never in the output, so a replacement
  // that contains the pattern is not replaced again.
  for (const char* hit = std::strstr(p, pattern); hit != nullptr;
       hit = std::strstr(p, pattern)) {
    size_t lead = static_cast<size_t>(hit - p);
    std::memcpy(out + o, p, lead);
    o += lead;
    std::memcpy(out + o, replacement, rep_len);
    o += rep_len;
    p = hit + pat_len;
  }
  size_t rest = std::strlen(p);
  std::memcpy(out + o, p, rest);
  o += rest;
  out[o] = '\0';
  return 0;
}

int sip_format_hex(char* out, size_t out_size, char pad, uint32_t value, int width) {
  if (out == nullptr || out_size == 0) return 1;
  // Digits from the right; a 32-bit value has at most 8.
  char digits[8];
  int n = 0;
  // The body runs once even for 0, which therefore prints as "0".
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0 && n < 8);
  // A width no larger than the digit count, or a negative one, adds no padding and never cuts
  // digits. Value 0x1a3 with width 8 and pad '0' gets 5 pad characters, prints "000001a3" and
  // needs 9 bytes.
  size_t padding = width > n ? static_cast<size_t>(width - n) : 0;
  if (padding + static_cast<size_t>(n) + 1 > out_size) {
    out[0] = '\0';
    return 1;
  }
  size_t o = 0;
  for (size_t i = 0; i < padding; ++i) out[o++] = pad;
  while (n > 0) out[o++] = digits[--n];
  out[o] = '\0';
  return 0;
}

unsigned long sip_current_thread_id() {
  // The kernel's thread id, which differs from the pthread_t value.
  return static_cast<unsigned long>(syscall(SYS_gettid));
}

int sip_copy_field(char* dst, size_t dst_size, const char* src) {
  if (dst == nullptr || dst_size == 0) return -1;
  if (src == nullptr) src = "";
  int n = dst_size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(dst_size);
  sip_strncpy(dst, src, n);
  // sip_strncpy returns its size argument, not the characters copied, so the stored text is
  // measured again.
  return sip_strlen(dst);
}

int sip_append_field(char* dst, size_t dst_size, const char* src) {
  if (dst == nullptr || dst_size == 0) return -1;
  // strnlen never reads past the field, even when it holds no terminator.
  size_t len = strnlen(dst, dst_size);
  if (len >= dst_size) {  // unterminated field: terminate it where it ends
    dst[dst_size - 1] = '\0';
    len = dst_size - 1;
  }
  // The remaining room includes the old terminator. A field of 8 bytes holding "abcde" has 3 left,
  // so appending "xyz" stores "xy" and the result is 7.
  if (src != nullptr) sip_copy_field(dst + len, dst_size - len, src);
  return sip_strlen(dst);
}
