// String helpers of the SIP stack: 8-bit, NUL-terminated texts.
//
// Copies into record fields are bounded by the destination: the sized functions take the
// destination's size in bytes (terminator included), and the array overloads take it from the
// field itself, so `sip_copy_field(uri.user, text)` can never overrun `user`. Case-insensitive
// matching folds A-Z and a-z only; bytes are compared as signed 8-bit values.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies src with its terminator; returns the characters copied, -1 (nothing written) when a
// pointer is null. The caller guarantees the room (writers append into 32,768-byte buffers).
int sip_strcpy(char* dst, const char* src);

// Copies at most n - 1 characters of src, stopping after its terminator, and always writes a
// terminator at dst[n - 1]; returns n. -1 and nothing written for a null pointer or n < 1.
int sip_strncpy(char* dst, const char* src, int n);

// Appends src to dst; returns dst (dst unchanged when src is null).
char* sip_strcat(char* dst, const char* src);

// Characters before the terminator; 0 for a null text.
int sip_strlen(const char* text);

// Sets n bytes to 0 and returns n; 0 and nothing written for n <= 0 or a null buffer.
int sip_memzero(void* buf, int n);

// Byte-by-byte signed comparison up to the first difference or the end of a; the difference
// of the two bytes there, 0 when equal. A null text counts as empty.
int sip_strcmp(const char* a, const char* b);

// Case-insensitive comparison: 0 equal, -1 a sorts first, 1 b sorts first. Null counts as empty.
int sip_stricmp(const char* a, const char* b);

// Case-insensitive search: the first occurrence of pattern in text, or null. An empty or null
// text gives null; an empty pattern matches at the start of a non-empty text.
const char* sip_stristr(const char* text, const char* pattern);
char* sip_stristr(char* text, const char* pattern);

// Index of the first character of text equal to chars[0]; -1 when none, or a pointer is null,
// or chars is empty.
int sip_find_char(const char* text, const char* chars);

// Decimal value of a text of digits 0-9 only; 0 for an empty text; -1 for any other character,
// a null text, or a value above 2147483647.
int sip_atoi_digits(const char* text);

// 1 for NUL, HTAB, LF, CR and SP, else 0.
int sip_is_space(int c);

// Skips leading white space and copies the following characters up to the next white space
// into dst, cut to dst_size - 1 characters and terminated. Returns 0; a text with no token
// leaves dst empty. 1 (nothing written) for a null pointer or dst_size 0.
int sip_copy_token(const char* text, char* dst, size_t dst_size);

// Copies the text from its first ";" (included) to the end into dst, cut to dst_size - 1
// characters; 0. Without ";" dst becomes empty and the result is 1 (also for null text).
int sip_copy_params(const char* uri_text, char* dst, size_t dst_size);

// Splits "user@host": the part before the first ":" (at most 99 characters) is searched for
// "@". Result 1 when there is none, when more than 24 characters precede it, or when the user
// does not fit user_size with its terminator. The host ends at the first ";" behind the "@"
// and is cut to host_size - 1 characters. Result 0 on success. Nothing is written on failure.
// Writes the user part text[0, length) into out (size bytes, terminated) with every byte
// that a SIP user part may not hold written as "%" and two hex digits; escapes already in
// the text ("%" and two hex digits) stay. 0 done, 1 when the result does not fit (out is
// then empty).
int sip_escape_user(const char* text, size_t length, char* out, size_t size);

int sip_split_user_host(const char* text, char* user, size_t user_size, char* host,
                        size_t host_size);

// 1 when text is neither a dotted IPv4 address nor a name that a look-up resolves (a null or
// empty text is unresolvable), else 0. Dotted addresses are recognised without a look-up; a
// name look-up blocks.
int sip_host_unresolvable(const char* host);

// Replaces every non-overlapping occurrence of pattern, left to right, writing the result into
// out. 0 done; -1 for a null or empty text, a null or empty pattern, a null replacement or
// output, or a result that does not fit out_size (out untouched). With no occurrence the text
// is copied when out_size is over 3 and holds it, else -1.
int sip_str_replace(const char* text, const char* pattern, const char* replacement, char* out,
                    size_t out_size);

// Prints value in lower-case hexadecimal, right-aligned in at least width characters, filled
// on the left with pad ('0' for leading zeros, ' ' for blanks). Returns 0; 1 (out left empty
// when out_size > 0) when out is null or the text does not fit out_size.
int sip_format_hex(char* out, size_t out_size, char pad, uint32_t value, int width);

// Identifier of the running thread.
unsigned long sip_current_thread_id();

// Bounded copy into a text field of dst_size bytes: src cut to dst_size - 1 characters,
// terminated; a null src stores the empty text. Returns the characters stored, -1 (nothing
// written) for a null dst or dst_size 0.
int sip_copy_field(char* dst, size_t dst_size, const char* src);

// Bounded append to a text field of dst_size bytes: as much of src as fits behind the text
// already there, terminated. Returns the resulting length, -1 for a null dst or dst_size 0.
int sip_append_field(char* dst, size_t dst_size, const char* src);

// Array forms: the field's own size bounds the copy.
template <size_t N>
inline int sip_copy_field(char (&dst)[N], const char* src) {
  return sip_copy_field(dst, N, src);
}
template <size_t N>
inline int sip_append_field(char (&dst)[N], const char* src) {
  return sip_append_field(dst, N, src);
}
template <size_t N>
inline int sip_copy_token(const char* text, char (&dst)[N]) {
  return sip_copy_token(text, dst, N);
}
template <size_t N>
inline int sip_copy_params(const char* uri_text, char (&dst)[N]) {
  return sip_copy_params(uri_text, dst, N);
}
template <size_t U, size_t H>
inline int sip_split_user_host(const char* text, char (&user)[U], char (&host)[H]) {
  return sip_split_user_host(text, user, U, host, H);
}
template <size_t N>
inline int sip_format_hex(char (&out)[N], char pad, uint32_t value, int width) {
  return sip_format_hex(out, N, pad, value, width);
}
