// Digest authentication: arithmetic, credential records, challenge state, request entries.
#include "ua/digest.h"

#include <cstring>

namespace {

// Adds a text (nothing for null) to a running MD5.
void md5_text(UaMd5Context* ctx, const char* text) {
  // No separator is added here, so a null text and an empty one leave the hash unchanged and the
  // callers' colons still mark the missing part.
  if (text != nullptr) ua_md5_update(ctx, text, std::strlen(text));
}

void md5_colon(UaMd5Context* ctx) { ua_md5_update(ctx, ":", 1); }

void md5_hex_final(UaMd5Context* ctx, char out[UA_DIGEST_HEX_SIZE]) {
  uint8_t digest[UA_MD5_DIGEST_SIZE];
  ua_md5_final(digest, ctx);
  ua_digest_hex(digest, out);
}

bool text_is(const char* text, const char* want) {
  return text != nullptr && std::strcmp(text, want) == 0;
}

}  // namespace

void ua_digest_hex(const uint8_t digest[UA_MD5_DIGEST_SIZE], char out[UA_DIGEST_HEX_SIZE]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < UA_MD5_DIGEST_SIZE; ++i) {
    // The high half of the byte goes first: 0xa7 becomes "a" at 2 * i and "7" at 2 * i + 1.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[2 * UA_MD5_DIGEST_SIZE] = '\0';
}

void ua_digest_ha1(const char* algorithm, const char* user, const char* realm,
                   const char* password, const char* nonce, const char* cnonce,
                   char out[UA_DIGEST_HEX_SIZE]) {
  UaMd5Context ctx;
  ua_md5_init(&ctx);
  md5_text(&ctx, user);
  md5_colon(&ctx);
  md5_text(&ctx, realm);
  md5_colon(&ctx);
  md5_text(&ctx, password);
  uint8_t inner[UA_MD5_DIGEST_SIZE];
  ua_md5_final(inner, &ctx);
  if (text_is(algorithm, "md5-sess")) {
    ua_md5_init(&ctx);
    // inner is both input and output of this second hash. Its raw 16 bytes are fed in before
    // ua_md5_final overwrites them, so the update must stay ahead of the final.
    ua_md5_update(&ctx, inner, sizeof inner);
    md5_colon(&ctx);
    md5_text(&ctx, nonce);
    md5_colon(&ctx);
    md5_text(&ctx, cnonce);
    ua_md5_final(inner, &ctx);
  }
  ua_digest_hex(inner, out);
  std::memset(inner, 0, sizeof inner);
}

void ua_digest_hentity(const char* body, size_t length, char out[UA_DIGEST_HEX_SIZE]) {
  uint8_t digest[UA_MD5_DIGEST_SIZE];
  // A null body forces the length to 0 whatever the caller passed, so nothing is read through the
  // null pointer.
  ua_md5_digest(digest, body, body == nullptr ? 0 : length);
  ua_digest_hex(digest, out);
}

void ua_digest_response(const char* ha1, const char* nonce, const char* nc, const char* cnonce,
                        const char* qop, const char* method, const char* uri,
                        const char* hentity, char out[UA_DIGEST_HEX_SIZE]) {
  UaMd5Context ctx;
  char ha2[UA_DIGEST_HEX_SIZE];
  ua_md5_init(&ctx);
  md5_text(&ctx, method);
  md5_colon(&ctx);
  md5_text(&ctx, uri);
  if (text_is(qop, "auth-int")) {
    md5_colon(&ctx);
    md5_text(&ctx, hentity);
  }
  // HA2 is finished into its own buffer before the same context is started again for the outer
  // hash; the two hashes cannot be interleaved.
  md5_hex_final(&ctx, ha2);

  ua_md5_init(&ctx);
  md5_text(&ctx, ha1);
  md5_colon(&ctx);
  md5_text(&ctx, nonce);
  md5_colon(&ctx);
  // Another qop text, such as "unspecified" from qop_text, skips nc, cnonce and qop together and
  // leaves the short form HA1:nonce:HA2.
  if (text_is(qop, "auth") || text_is(qop, "auth-int")) {
    md5_text(&ctx, nc);
    md5_colon(&ctx);
    md5_text(&ctx, cnonce);
    md5_colon(&ctx);
    md5_text(&ctx, qop);
    md5_colon(&ctx);
  }
  md5_text(&ctx, ha2);
  md5_hex_final(&ctx, out);
}

// ---------------------------------------------------------------------------------------------
// Credential records

#include <cstdio>

#include "sip/strings.h"
#include "sip/writer.h"

const char UA_DEFAULT_CNONCE[] = "6d1f0b9a4c83e27f5a90d3c61b8e4";
// The size counts the terminator: 29 digits and one zero byte make 30.
static_assert(sizeof(UA_DEFAULT_CNONCE) == 30, "29 hexadecimal digits");

namespace {

// Static storage starts zeroed, so before any binding all records are free and have an empty
// realm.
DigestCredential s_own_table[UA_CREDENTIALS];
DigestCredential* s_table = s_own_table;

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Writes over a secret so it does not linger in freed stack or record memory.
void wipe(void* p, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores as dead when
  // the buffer is not read again.
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

void uri_text(const SipUri* uri, char* out, size_t out_size) {
  char buf[512];
  // A null URI or a result of 0 or less ends as an empty text, so a half-written buffer never gets
  // into an entry or a hash.
  int n = uri != nullptr ? sip_write_uri(buf, uri, int(sizeof buf)) : 0;
  if (n <= 0) buf[0] = '\0';
  sip_copy_field(out, out_size, buf);
}

// Any value other than UA_DIGEST_MD5_SESS is hashed as plain MD5.
const char* algorithm_text(int algorithm) { return algorithm == UA_DIGEST_MD5_SESS ? "md5-sess" : "md5"; }

const char* qop_text(int qop) {
  switch (qop) {
    case UA_QOP_AUTH: return "auth";
    case UA_QOP_AUTH_INT: return "auth-int";
    // This text matches neither qop test in ua_digest_response, which is how a challenge without
    // qop selects the short digest form.
    default: return "unspecified";
  }
}

// Reads realm, nonce, cnonce, algorithm, qop, nonce_count and uri from the entry, so fill_entry
// must have run before. Changing one of those fields afterwards leaves a response that no longer
// fits the entry.
int compute_entry(SipAuthorization* entry, const char* user, const char* password,
                  const char* method, const char* body, size_t body_length) {
  char ha1[UA_DIGEST_HEX_SIZE], hent[UA_DIGEST_HEX_SIZE], nc[16];
  ua_digest_ha1(algorithm_text(entry->algorithm), user, entry->realm, password, entry->nonce,
                entry->cnonce, ha1);
  ua_digest_hentity(body, body_length, hent);
  // The count is hashed as eight hexadecimal digits: 10 gives "0000000a".
  std::snprintf(nc, sizeof nc, "%08x", static_cast<uint32_t>(entry->nonce_count));
  ua_digest_response(ha1, entry->nonce, nc, entry->cnonce, qop_text(entry->qop), method,
                     entry->uri, hent, entry->response);
  // HA1 can stand in for the password within its realm, so it is cleared like one.
  wipe(ha1, sizeof ha1);
  return 0;
}

// Snapshots the record into an entry. The nonce count is copied as it stands, so ua_cred_next_nc
// has to run first. The user is a parameter because proxy entries take it from the first record,
// not from rec.
void fill_entry(SipAuthorization* e, const DigestCredential* rec, const char* user,
                const SipUri* request_uri) {
  std::memset(e, 0, sizeof *e);
  sip_copy_field(e->user, user);
  sip_copy_field(e->realm, rec->realm);
  sip_copy_field(e->nonce, rec->nonce);
  e->algorithm = rec->algorithm;
  sip_copy_field(e->cnonce, rec->cnonce);
  sip_copy_field(e->opaque, rec->opaque);
  e->qop = rec->qop;
  e->nonce_count = rec->nonce_count;
  uri_text(request_uri, e->uri, sizeof e->uri);
}

int store_challenge(const SipChallenge* c) {
  if (c == nullptr) return 1;
  DigestCredential* rec = ua_cred_find(c->realm);
  // A challenge for a realm without a record counts as success and changes nothing; callers that
  // need it stored call ua_cred_add_realm first.
  if (rec == nullptr) return 0;
  // The range test relies on the qop constants from UA_QOP_AUTH to UA_QOP_NONE being consecutive.
  if (c->qop < UA_QOP_AUTH || c->qop > UA_QOP_NONE) return 1;
  rec->qop = c->qop;
  if (c->algorithm != UA_DIGEST_MD5 && c->algorithm != UA_DIGEST_MD5_SESS) return 1;
  rec->algorithm = c->algorithm;
  sip_copy_field(rec->opaque, c->opaque);
  // The count belongs to one nonce, so it restarts with the new one. The next request raises it to
  // 1 and sends "00000001".
  rec->nonce_count = 0;
  sip_copy_field(rec->nonce, c->nonce);
  return 0;
}

}  // namespace

DigestCredential* ua_cred_table() { return s_table; }

// Only the pointer moves: records in the previous table are neither copied nor cleared. Null
// returns to the module's own table.
void ua_cred_bind(DigestCredential table[UA_CREDENTIALS]) {
  s_table = table != nullptr ? table : s_own_table;
}

void ua_cred_reset(DigestCredential* record) {
  if (record != nullptr) wipe(record, sizeof *record);
}

void ua_cred_reset_all() {
  for (int i = 0; i < UA_CREDENTIALS; ++i) ua_cred_reset(&s_table[i]);
}

int ua_set_accounts(const UaCommand* command) {
  if (command == nullptr) return 1;
  // The new list is built beside the live table, because the challenges to carry over are still
  // read from the old records further down.
  DigestCredential fresh[UA_CREDENTIALS];
  for (auto& r : fresh) ua_cred_reset(&r);
  int count = command->u.accounts.count;
  if (count < 0) count = 0;
  if (count > UA_CREDENTIALS) count = UA_CREDENTIALS;
  for (int i = 0; i < count; ++i) {
    const UaAccountEntry& e = command->u.accounts.entries[i];
    // The command's texts come from the application; bound every read by its field.
    char realm[sizeof e.realm + 1], user[sizeof e.user + 1], password[sizeof e.password + 1];
    // The whole field is copied and a zero put in the extra byte, so a field filled to its last
    // character is still terminated.
    std::memcpy(realm, e.realm, sizeof e.realm);
    realm[sizeof e.realm] = '\0';
    std::memcpy(user, e.user, sizeof e.user);
    user[sizeof e.user] = '\0';
    std::memcpy(password, e.password, sizeof e.password);
    password[sizeof e.password] = '\0';
    sip_copy_field(fresh[i].realm, realm);
    sip_copy_field(fresh[i].user, user);
    sip_copy_field(fresh[i].password, password);
    fresh[i].in_use = 1;
    wipe(password, sizeof password);
  }
  // A realm that stays configured keeps its challenge.
  for (int c = 0; c < UA_CREDENTIALS; ++c) {
    const DigestCredential& cur = s_table[c];
    // Records are matched by realm, not by position. If a realm sits in record 2 with nonce count
    // 4 and the new list puts it first, fresh[0] gets count 4 and its next request sends
    // "00000005". If several old records share the realm, the last one wins.
    for (int f = 0; f < count; ++f) {
      if (!same(fresh[f].realm, cur.realm)) continue;
      sip_copy_field(fresh[f].nonce, cur.nonce);
      sip_copy_field(fresh[f].opaque, cur.opaque);
      fresh[f].algorithm = cur.algorithm;
      fresh[f].qop = cur.qop;
      fresh[f].nonce_count = cur.nonce_count;
      sip_copy_field(fresh[f].cnonce, cur.cnonce);
    }
  }
  for (int i = 0; i < UA_CREDENTIALS; ++i) {
    // Runs after the carry-over, so a client nonce carried over is kept and an empty one is
    // replaced too.
    if (fresh[i].cnonce[0] == '\0') sip_copy_field(fresh[i].cnonce, UA_DEFAULT_CNONCE);
    // All records are overwritten, so those past count become free, including realms that
    // ua_cred_add_realm had added.
    s_table[i] = fresh[i];
  }
  wipe(fresh, sizeof fresh);
  return 0;
}

// An empty text is a valid search: it finds the first record without a realm, which
// ua_cred_add_realm uses as the source of user and password.
DigestCredential* ua_cred_find(const char* realm) {
  if (realm == nullptr) return nullptr;
  for (int i = 0; i < UA_CREDENTIALS; ++i)
    if (same(s_table[i].realm, realm)) return &s_table[i];
  return nullptr;
}

// With an account of empty realm in record 0 and record 1 free, adding "pbx" fills record 1 with
// the account's user and password and leaves record 0 as it was. Once all records are in use, a
// further realm fails with 1.
int ua_cred_add_realm(const char* realm) {
  if (realm == nullptr) return 1;
  if (ua_cred_find(realm) != nullptr) return 0;
  const DigestCredential* account = ua_cred_find("");
  if (account == nullptr) return 1;
  for (int i = 0; i < UA_CREDENTIALS; ++i) {
    DigestCredential& r = s_table[i];
    // in_use, not an empty realm, marks a record as taken; an account without a realm must not be
    // overwritten.
    if (r.in_use != 0) continue;
    // account may be this very record (a free record has an empty realm): copy first.
    char user[sizeof r.user], password[sizeof r.password];
    sip_copy_field(user, account->user);
    sip_copy_field(password, account->password);
    sip_copy_field(r.realm, realm);
    sip_copy_field(r.user, user);
    sip_copy_field(r.password, password);
    if (r.cnonce[0] == '\0') sip_copy_field(r.cnonce, UA_DEFAULT_CNONCE);
    r.in_use = 1;
    wipe(password, sizeof password);
    return 0;
  }
  return 1;
}

int ua_cred_nonce_missing(const char* realm) {
  const DigestCredential* r = ua_cred_find(realm);
  return (r == nullptr || r->nonce[0] == '\0') ? 1 : 0;
}

// Returns 0 even when no record holds the realm, so the result does not tell whether anything was
// counted.
int ua_cred_next_nc(const char* realm) {
  DigestCredential* r = ua_cred_find(realm);
  if (r != nullptr) r->nonce_count += 1;
  return 0;
}

int ua_cred_store_challenge(const SipChallenge* challenge) { return store_challenge(challenge); }

int ua_cred_store_proxy_challenge(const SipChallenge* challenge) {
  return store_challenge(challenge);
}

// ---------------------------------------------------------------------------------------------
// Challenge state

int ua_proxy_realms_find(const char* realm, const ProxyChallengeRealms* list) {
  if (realm == nullptr || list == nullptr) return 1;
  int n = list->count < 0 ? 0 : (list->count > UA_PROXY_REALMS ? UA_PROXY_REALMS : list->count);
  for (int i = 0; i < n; ++i)
    if (same(list->realms[i], realm)) return 0;
  return 1;
}

// Does not look for duplicates; ua_digest_take_challenges asks ua_proxy_realms_find first. When
// the list is full the realm is dropped without notice.
void ua_proxy_realms_add(ProxyChallengeRealms* list, const char* realm) {
  if (list == nullptr || realm == nullptr) return;
  if (list->count < 0) list->count = 0;
  if (list->count >= UA_PROXY_REALMS) return;
  sip_copy_field(list->realms[list->count], realm);
  list->count += 1;
}

// Closes the gap in place and keeps the order: removing "b" from "a", "b", "c" moves "c" to slot
// 1, empties slot 2 and sets count to 2. The realm text must not point into this list, since the
// moves could overwrite it during the comparison.
void ua_proxy_realms_remove(ProxyChallengeRealms* list, const char* realm) {
  if (list == nullptr || realm == nullptr) return;
  int n = list->count < 0 ? 0 : (list->count > UA_PROXY_REALMS ? UA_PROXY_REALMS : list->count);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (same(list->realms[i], realm)) continue;
    if (kept != i) std::memcpy(list->realms[kept], list->realms[i], sizeof list->realms[i]);
    ++kept;
  }
  for (int i = kept; i < UA_PROXY_REALMS; ++i) list->realms[i][0] = '\0';
  list->count = kept;
}

int ua_server_realm_find(const char* realm, const ServerChallengeRealm* state) {
  if (realm == nullptr || state == nullptr) return 1;
  return (state->empty == 0 && same(state->realm, realm)) ? 0 : 1;
}

void ua_server_realm_set(ServerChallengeRealm* state, const char* realm) {
  if (state == nullptr) return;
  sip_copy_field(state->realm, realm);
  state->empty = 0;
}

// Only the flag changes and the text stays, so a caller may pass the state's own realm, as
// ua_digest_authorization does.
void ua_server_realm_clear(ServerChallengeRealm* state, const char* realm) {
  if (state == nullptr || realm == nullptr) return;
  if (same(state->realm, realm)) state->empty = 1;
}

void ua_challenge_state_reset(UaChallengeState* state) {
  if (state == nullptr) return;
  std::memset(state, 0, sizeof *state);
  // Zero in this flag means a realm is held, so the memset alone would leave an empty realm
  // looking held.
  state->server.empty = 1;
}

int ua_digest_take_challenges(const SipResponse* response, UaChallengeState* state,
                              char* refused_realm, size_t refused_size) {
  if (refused_realm != nullptr && refused_size > 0) refused_realm[0] = '\0';
  if (response == nullptr || state == nullptr) return 1;
  bool proxy = response->status_code == 407;
  if (!proxy && response->status_code != 401) return 1;
  int count = proxy ? response->proxy_auth_count : response->www_auth_count;
  if (count < 0) count = 0;
  if (count > SIP_MAX_CHALLENGES) count = SIP_MAX_CHALLENGES;
  const SipChallenge* list = proxy ? response->proxy_auth : response->www_auth;
  for (int i = 0; i < count; ++i) {
    const SipChallenge& c = list[i];
    char realm[sizeof c.realm];
    sip_copy_field(realm, c.realm);  // bounded even if the parser left no terminator
    // Held means this realm was already challenged and answered with credentials. Another
    // challenge then means they were rejected, unless it is marked stale, when only the nonce was
    // too old.
    bool held = proxy ? ua_proxy_realms_find(realm, &state->proxy) == 0
                      : ua_server_realm_find(realm, &state->server) == 0;
    bool refused;
    if (held) {
      // The record can be gone although the realm is held, for instance after a new account list,
      // so it is asked for again.
      refused = ua_cred_add_realm(realm) != 0 || c.stale != 1;
      if (refused) {
        if (proxy) ua_proxy_realms_remove(&state->proxy, realm);
        else ua_server_realm_clear(&state->server, realm);
      } else {
        store_challenge(&c);
      }
    } else {
      refused = ua_cred_add_realm(realm) != 0;
      if (!refused) {
        store_challenge(&c);
        if (proxy) ua_proxy_realms_add(&state->proxy, realm);
        else ua_server_realm_set(&state->server, realm);
      }
    }
    // The first refusal ends the loop. Challenges taken earlier in the same response stay stored
    // and held.
    if (refused) {
      if (refused_realm != nullptr && refused_size > 0)
        sip_copy_field(refused_realm, refused_size, realm);
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Outgoing requests

int ua_digest_proxy_authorizations(ProxyChallengeRealms* realms, SipAuthorizationList* out,
                                   const char* method, const SipUri* request_uri,
                                   const char* body, size_t body_length) {
  if (out == nullptr) return 1;
  if (realms != nullptr) {
    // The loop walks a copy because ua_proxy_realms_remove shifts the original. Walking the
    // original would skip the realm after a removed one, and the text passed in would change
    // during the removal.
    ProxyChallengeRealms seen = *realms;
    int n = seen.count < 0 ? 0 : (seen.count > UA_PROXY_REALMS ? UA_PROXY_REALMS : seen.count);
    for (int i = 0; i < n; ++i) {
      const char* realm = seen.realms[i];
      if (ua_cred_add_realm(realm) != 0 || ua_cred_nonce_missing(realm) != 0)
        ua_proxy_realms_remove(realms, realm);
      else
        ua_cred_next_nc(realm);
    }
  }
  std::memset(out, 0, sizeof *out);
  if (realms == nullptr) return 0;
  const DigestCredential& first = s_table[0];
  // Taken afresh, because the pass above may have shortened the list.
  int n = realms->count < 0 ? 0 : (realms->count > UA_PROXY_REALMS ? UA_PROXY_REALMS : realms->count);
  for (int i = 0; i < n && out->count < SIP_MAX_AUTHORIZATION; ++i) {
    const DigestCredential* rec = ua_cred_find(realms->realms[i]);
    if (rec == nullptr) continue;
    SipAuthorization* e = &out->entries[out->count++];
    fill_entry(e, rec, first.user, request_uri);
    // The account's own record keeps its password: the entry is computed with the first
    // record's password without writing it into the realm's record.
    ua_digest_compute_proxy(e, first.password, method, body, body_length);
  }
  return 0;
}

int ua_digest_authorization(ServerChallengeRealm* realm, SipAuthorizationList* out,
                            const char* method, const SipUri* request_uri, const char* body,
                            size_t body_length) {
  if (out == nullptr) return 1;
  if (realm != nullptr && realm->empty == 0) {
    // Dropping the realm here makes the later test on empty return with an empty list, so the
    // request goes out without an entry.
    if (ua_cred_add_realm(realm->realm) != 0 || ua_cred_nonce_missing(realm->realm) != 0)
      ua_server_realm_clear(realm, realm->realm);
    else
      ua_cred_next_nc(realm->realm);
  }
  std::memset(out, 0, sizeof *out);
  if (realm == nullptr || realm->empty != 0) return 0;
  const DigestCredential* rec = ua_cred_find(realm->realm);
  if (rec == nullptr) return 0;
  SipAuthorization* e = &out->entries[out->count++];
  // Unlike the proxy case, user and password come from the realm's own record.
  fill_entry(e, rec, rec->user, request_uri);
  ua_digest_compute(e, rec->password, method, body, body_length);
  return 0;
}

int ua_digest_compute_proxy(SipAuthorization* entry, const char* password, const char* method,
                            const char* body, size_t body_length) {
  if (entry == nullptr) return 0;
  return compute_entry(entry, entry->user, password, method, body, body_length);
}

int ua_digest_compute(SipAuthorization* entry, const char* password, const char* method,
                      const char* body, size_t body_length) {
  if (entry == nullptr) return 0;
  return compute_entry(entry, entry->user, password, method, body, body_length);
}

// Recomputes the digest the registrar should have sent and compares the texts. Nonce, user and
// password come from the record, while client nonce, count and qop come from the received values.
// It therefore has to run before a newer challenge replaces the record's nonce.
int ua_digest_verify(const SipAuthInfo* info, const SipUri* request_uri, const char* realm,
                     const char* body, size_t body_length) {
  if (info == nullptr || info->present == 0) return 0;
  const DigestCredential* rec = ua_cred_find(realm);
  if (rec == nullptr) return 1;
  char ha1[UA_DIGEST_HEX_SIZE], hent[UA_DIGEST_HEX_SIZE], nc[16], uri[sizeof(SipAuthorization::uri)];
  char cnonce[sizeof info->cnonce], rspauth[sizeof info->rspauth], expect[UA_DIGEST_HEX_SIZE];
  sip_copy_field(cnonce, info->cnonce);
  sip_copy_field(rspauth, info->rspauth);
  ua_digest_ha1(algorithm_text(rec->algorithm), rec->user, rec->realm, rec->password, rec->nonce,
                rec->cnonce, ha1);
  ua_digest_hentity(body, body_length, hent);
  std::snprintf(nc, sizeof nc, "%08x", static_cast<uint32_t>(info->nonce_count));
  uri_text(request_uri, uri, sizeof uri);
  // The empty method makes the hashed A2 start with the colon, which is the form a response digest
  // uses in place of the request's method.
  ua_digest_response(ha1, rec->nonce, nc, cnonce, qop_text(info->qop), "", uri, hent, expect);
  wipe(ha1, sizeof ha1);
  // The comparison is exact and the computed digits are lower case, so the same value in upper
  // case counts as a mismatch.
  return std::strcmp(expect, rspauth) == 0 ? 0 : 1;
}
