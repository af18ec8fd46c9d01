// Random tokens and identifiers: dialog tags, Via branches (bare 12-character tokens, no
// magic-cookie prefix), multipart boundaries and Call-IDs, all drawn from one 72-character
// alphabet by one process-wide generator.
//
// The generator is seeded once from the operating system's random source on first use;
// tests fix the seed with sip_random_seed. All functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// a-z, A-Z, 0-9, then a, b, c, d, e, 1, 2, 3, 4, 5 once more (those ten are twice as likely).
constexpr int SIP_RANDOM_ALPHABET_SIZE = 72;
extern const char sip_random_alphabet[SIP_RANDOM_ALPHABET_SIZE + 1];

// Lengths the system uses (n of the calls below).
constexpr int SIP_TAG_LENGTH = 12;          // From/To tags, Via branches, made-up Call-IDs
constexpr int SIP_BOUNDARY_LENGTH = 20;     // multipart boundaries
constexpr int SIP_CALL_ID_LENGTH = 48;      // Call-ID of a new outgoing call (with host)
constexpr int SIP_SHORT_CALL_ID_LENGTH = 30;  // MESSAGE, PING and registration Call-IDs

// Writes random characters and, when host is not empty, "@" and the host, then a terminator.
// Without a host the text has n random characters; with one, n - 2 - strlen(host) random
// characters (none when that is not positive), so that the whole text is n - 1 characters
// long. The text is cut to out_size - 1 characters; nothing is written beyond out_size.
// A negative n counts as 0. Returns out (null when out is null or out_size is 0).
char* sip_random_string(const char* host, char* out, size_t out_size, int n);

// sip_random_string without host: n random characters.
char* sip_random_token(char* out, size_t out_size, int n);

// Fixes the generator's state (for tests and reproducible runs); later draws follow it.
void sip_random_seed(uint64_t seed);

// One draw of the generator: an index into the alphabet (0..71).
int sip_random_index();

template <size_t N>
inline char* sip_random_string(const char* host, char (&out)[N], int n) {
  return sip_random_string(host, out, N, n);
}
template <size_t N>
inline char* sip_random_token(char (&out)[N], int n) {
  return sip_random_token(out, N, n);
}
