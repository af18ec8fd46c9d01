// Digest authentication (RFC 2617) with MD5: the hash arithmetic, the credential records of
// the realms, the challenge state of a dialog or the registration, the Authorization and
// Proxy-Authorization entries of outgoing requests and the check of a registrar's rspauth.
//
// Everything but the arithmetic runs on the user-agent thread and works on the credential
// records of line 0. Results: 0 success, 1 failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ua/md5.h"

// Hex texts of a digest: 32 lower-case hexadecimal digits and a terminator.
constexpr int UA_DIGEST_HEX_SIZE = 33;

// ---------------------------------------------------------------------------------------------
// Arithmetic

// 32 lower-case hexadecimal digits of a 16-byte digest, terminated.
void ua_digest_hex(const uint8_t digest[UA_MD5_DIGEST_SIZE], char out[UA_DIGEST_HEX_SIZE]);

// HA1 as hex: MD5(user ":" realm ":" password); for the algorithm text "md5-sess" the MD5 of
// the 16 bytes of that digest, ":" nonce ":" client nonce. Null texts count as empty.
void ua_digest_ha1(const char* algorithm, const char* user, const char* realm,
                   const char* password, const char* nonce, const char* cnonce,
                   char out[UA_DIGEST_HEX_SIZE]);

// Hex MD5 of the body (of the empty text for a null body or length 0).
void ua_digest_hentity(const char* body, size_t length, char out[UA_DIGEST_HEX_SIZE]);

// The request digest. A2 = method ":" uri (the method left out when empty), with ":" and the
// entity hash appended for qop "auth-int". For qop "auth" or "auth-int":
// MD5(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2), otherwise MD5(HA1 ":" nonce ":" HA2).
void ua_digest_response(const char* ha1, const char* nonce, const char* nc, const char* cnonce,
                        const char* qop, const char* method, const char* uri,
                        const char* hentity, char out[UA_DIGEST_HEX_SIZE]);
