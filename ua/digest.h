// Digest authentication (RFC 2617) with MD5: the hash arithmetic, the credential records of
// the realms, the challenge state of a dialog or the registration, the Authorization and
// Proxy-Authorization entries of outgoing requests and the check of a registrar's rspauth.
//
// Everything but the arithmetic runs on the user-agent thread and works on the credential
// records of line 0. Results: 0 success, 1 failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/parsed.h"
#include "sip/queue_item.h"
#include "sip/records.h"
#include "ua/md5.h"
#include "ua/records.h"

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

// ---------------------------------------------------------------------------------------------
// Credential records


// The client nonce every credential carries: 29 lower-case hexadecimal digits.
extern const char UA_DEFAULT_CNONCE[];

// The five credential records the functions below work on: line 0's once the core has bound
// them (ua_cred_bind), a table of this module before that.
DigestCredential* ua_cred_table();
void ua_cred_bind(DigestCredential table[UA_CREDENTIALS]);

// Empties a record: every text empty, every number 0.
void ua_cred_reset(DigestCredential* record);
// Resets all five records.
void ua_cred_reset_all();
// Applies an account list (command 9): at most five entries fill the records in order; a
// realm that stays configured keeps its challenge, nonce count and client nonce; realms not
// configured are dropped; every record without a client nonce gets the default one. Entries
// are cut to the record fields. 0, or 1 for a null command.
int ua_set_accounts(const UaCommand* command);
// The first record whose realm equals the text byte for byte, or null.
DigestCredential* ua_cred_find(const char* realm);
// 0 when a record holds the realm afterwards (a free record takes it with the user and
// password of the first record without a realm), 1 when none could be given.
int ua_cred_add_realm(const char* realm);
// 1 when no record holds the realm or its nonce is empty, else 0.
int ua_cred_nonce_missing(const char* realm);
// Adds 1 to the realm's nonce count; 0.
int ua_cred_next_nc(const char* realm);
// Stores a challenge in its realm's record: 0 stored (or no record holds the realm), 1 for an
// unknown qop (nothing stored) or an unknown algorithm (only the qop stored).
int ua_cred_store_challenge(const SipChallenge* challenge);
int ua_cred_store_proxy_challenge(const SipChallenge* challenge);

// ---------------------------------------------------------------------------------------------
// Challenge state of a dialog, pending request or registration

int ua_proxy_realms_find(const char* realm, const ProxyChallengeRealms* list);  // 0 held
void ua_proxy_realms_add(ProxyChallengeRealms* list, const char* realm);
void ua_proxy_realms_remove(ProxyChallengeRealms* list, const char* realm);
int ua_server_realm_find(const char* realm, const ServerChallengeRealm* state);  // 0 held
void ua_server_realm_set(ServerChallengeRealm* state, const char* realm);
void ua_server_realm_clear(ServerChallengeRealm* state, const char* realm);
// Empty list, no server realm.
void ua_challenge_state_reset(UaChallengeState* state);

// Applies the challenges of a 401 (WWW-Authenticate, server realm) or 407
// (Proxy-Authenticate, proxy realms) to a challenge state, in order:
//  - a realm already held is refused unless it gets a record and the challenge is stale
//    (then its new nonce is stored); a refused realm is dropped from the state;
//  - a realm not held is refused when no record can be given, else its challenge is stored
//    and the realm held.
// 0 when every challenge was taken; 1 at the first refusal, with the realm copied into
// refused_realm (when given). A response that is neither 401 nor 407 takes nothing (1).
int ua_digest_take_challenges(const SipResponse* response, UaChallengeState* state,
                              char* refused_realm, size_t refused_size);

// ---------------------------------------------------------------------------------------------
// Outgoing requests

// One Proxy-Authorization entry per realm still held (realms without record or nonce are
// dropped, the others' nonce counts go up by one); user and password of the first record.
int ua_digest_proxy_authorizations(ProxyChallengeRealms* realms, SipAuthorizationList* out,
                                   const char* method, const SipUri* request_uri,
                                   const char* body, size_t body_length);
// At most one Authorization entry, with the held realm's own user and password.
int ua_digest_authorization(ServerChallengeRealm* realm, SipAuthorizationList* out,
                            const char* method, const SipUri* request_uri, const char* body,
                            size_t body_length);
// Fill entry->response from the entry's fields and the password; 0.
int ua_digest_compute_proxy(SipAuthorization* entry, const char* password, const char* method,
                            const char* body, size_t body_length);
int ua_digest_compute(SipAuthorization* entry, const char* password, const char* method,
                      const char* body, size_t body_length);
// Checks a registrar's rspauth: 0 when there are no values or it matches, 1 when it does not
// or no record holds the realm.
int ua_digest_verify(const SipAuthInfo* info, const SipUri* request_uri, const char* realm,
                     const char* body, size_t body_length);
