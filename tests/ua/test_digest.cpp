// Digest authentication: the arithmetic against RFC 2617's example and against hashlib.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ua/python_reference.h"
#include "ua/digest.h"

namespace {

// Checks digest authentication in two stages: first the bare hash arithmetic, then the layer that
// stores accounts and challenges and builds request entries from them. The arithmetic tests
// describe one computation as a struct, run it through the C functions and compare the text with a
// fixed answer, with a Python reference or with a sibling computation. The later tests load
// accounts, feed a 401 or 407 answer into the challenge state and then ask for authorization
// entries, in that order, because an entry needs a stored nonce. The credential table is shared by
// these tests and is therefore reset before each one, while the challenge state belongs to the
// fixture.
struct DigestCase {
  const char* algorithm;  // "md5" or "md5-sess"
  const char* user;
  const char* realm;
  const char* password;
  const char* nonce;
  const char* cnonce;
  const char* nc;
  const char* qop;  // "auth", "auth-int", "unspecified"
  const char* method;
  const char* uri;
  std::string body;
};

// Chains the three steps: HA1 from the identity, the hash of the body, then the response over
// both. The body hash is computed for every qop, and the response step decides whether it counts,
// so a case with a body and "auth" also exercises that decision.
std::string compute(const DigestCase& c) {
  char ha1[UA_DIGEST_HEX_SIZE], hent[UA_DIGEST_HEX_SIZE], out[UA_DIGEST_HEX_SIZE];
  ua_digest_ha1(c.algorithm, c.user, c.realm, c.password, c.nonce, c.cnonce, ha1);
  // The length goes in beside the pointer, so a body with zero bytes in it is hashed to its end.
  ua_digest_hentity(c.body.data(), c.body.size(), hent);
  ua_digest_response(ha1, c.nonce, c.nc, c.cnonce, c.qop, c.method, c.uri, hent, out);
  return out;
}

// Builds one request for the Python reference: the word "digest", the ten text fields in struct
// order, then the body, all separated by tabs. The order has to stay in step with the request
// lines written out by hand further down. The text fields go in unescaped, so none of them may
// hold a tab or a line break.
std::string reference_line(const DigestCase& c) {
  std::string l = "digest";
  for (const char* f : {c.algorithm, c.user, c.realm, c.password, c.nonce, c.cnonce, c.nc, c.qop,
                        c.method, c.uri})
    l += std::string("\t") + f;
  // The body travels as hex because it may contain line breaks or zero bytes that would split or
  // cut the request. An empty body leaves the line ending in a tab, so the field is still there.
  return l + "\t" + duvra_test::to_hex(c.body);
}

// The expected value is a published constant, so this test works without python3 and still pins
// the arithmetic when the reference cannot run.
TEST(DigestMath, Rfc2617Example) {
  DigestCase c{"md5", "Mufasa", "testrealm@host.com", "Circle Of Life",
               "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", "00000001", "auth", "GET",
               "/dir/index.html", ""};
  EXPECT_EQ(compute(c), "6629fae49393a05397450978507c4ef1");
}

TEST(DigestMath, VariantsMatchHashlib) {
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=Zenvaro\r\nc=IN IP4 127.0.0.2\r\n"
                          "t=0 0\r\nm=audio 8000 RTP/AVP 0\r\n";
  // The explicit length 5 is needed: the first byte is zero, and building the string from the bare
  // literal would give an empty body.
  const std::string binary("\x00\xff\x10:\x80", 5);
  // The count is handed over as text, so values such as "0000000a" and "ffffffff" check that it
  // enters the hash as written. The colons in the last password matter because the hashed text
  // itself uses colons between its parts.
  const std::vector<DigestCase> cases = {
      {"md5", "1003", "duvra.test", "s3cret", "abc123", "0a4f113b", "00000001", "auth", "REGISTER",
       "sip:127.0.0.1", ""},
      {"md5", "1003", "duvra.test", "s3cret", "abc123", "0a4f113b", "0000000a", "auth-int",
       "INVITE", "sip:4711@127.0.0.1", sdp},
      {"md5", "1003", "duvra.test", "s3cret", "abc123", "0a4f113b", "00000002", "auth-int",
       "MESSAGE", "sip:4711@127.0.0.1", binary},
      // auth-int without a body hashes the empty text.
      {"md5", "1003", "duvra.test", "s3cret", "abc123", "0a4f113b", "00000001", "auth-int", "BYE",
       "sip:4711@127.0.0.1", ""},
      {"md5-sess", "1003", "duvra.test", "s3cret", "n0nce", "cafe", "00000001", "auth", "REGISTER",
       "sip:127.0.0.1", ""},
      {"md5-sess", "1003", "duvra.test", "s3cret", "n0nce", "cafe", "00000003", "auth-int",
       "INVITE", "sip:x@127.0.0.1:5070", sdp},
      {"md5-sess", "1003", "duvra.test", "s3cret", "n0nce", "cafe", "00000001", "unspecified",
       "REGISTER", "sip:127.0.0.1", ""},
      {"md5", "1003", "duvra.test", "s3cret", "n0nce", "cafe", "00000001", "unspecified",
       "REGISTER", "sip:127.0.0.1", ""},
      // The registrar's rspauth is computed with an empty method.
      {"md5", "1003", "duvra.test", "s3cret", "n0nce", "cafe", "00000001", "auth", "",
       "sip:127.0.0.1", ""},
      // Empty user and password, and a password with the separator in it.
      {"md5", "", "r", "", "n", "c", "00000001", "auth", "REGISTER", "sip:h", ""},
      {"md5", "u", "r", "a:b:c", "n", "c", "ffffffff", "auth", "REGISTER", "sip:h", ""},
  };
  std::vector<std::string> req;
  // All cases go to the reference in one batch, and the answers are paired with the cases by
  // index.
  for (const auto& c : cases) req.push_back(reference_line(c));
  auto ref = duvra_test::python_reference(req);
  // This has to stop the test: the loop below reads ref[i], which would run past the end if the
  // reference gave fewer answers than there are cases.
  ASSERT_EQ(ref.size(), cases.size()) << "python3 reference did not answer";
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(compute(cases[i]), ref[i]) << "case " << i << " " << cases[i].algorithm << " "
                                         << cases[i].qop;
}

// Without qop the response leaves nc, cnonce and qop out: MD5(HA1:nonce:HA2).
TEST(DigestMath, NoQopIgnoresCountAndClientNonce) {
  // Plain "md5" is essential here. With "md5-sess" the client nonce is part of HA1, so "c1" and
  // "other" would give different responses even without qop.
  DigestCase a{"md5", "u", "r", "p", "n", "c1", "00000001", "unspecified", "REGISTER", "sip:h", ""};
  DigestCase b = a;
  b.cnonce = "other";
  b.nc = "00000009";
  EXPECT_EQ(compute(a), compute(b));
  // The counter-check: the same fields with "auth" must give another response, which shows that
  // the equality above comes from the missing qop.
  DigestCase auth = a;
  auth.qop = "auth";
  EXPECT_NE(compute(a), compute(auth));
}

// Only auth-int covers the body; the texts compare exactly ("AUTH-INT" is not auth-int).
TEST(DigestMath, BodyCountsOnlyForAuthInt) {
  // The two cases differ in the body alone, "one" against "two". Under "auth" the responses agree,
  // and after both switch to "auth-int" they must part.
  DigestCase a{"md5", "u", "r", "p", "n", "c", "00000001", "auth", "INVITE", "sip:h", "one"};
  DigestCase b = a;
  b.body = "two";
  EXPECT_EQ(compute(a), compute(b));
  a.qop = b.qop = "auth-int";
  EXPECT_NE(compute(a), compute(b));
  // Taken from a after its qop became "auth-int", so both copies carry the body "one". An unknown
  // qop text falls back to the form without qop, hence the comparison with "unspecified".
  DigestCase upper = a;
  upper.qop = "AUTH-INT";
  DigestCase none = a;
  none.qop = "unspecified";
  EXPECT_EQ(compute(upper), compute(none));
}

// All calls use the same user, realm, password and client nonce. plain and s1 differ in the
// algorithm alone, s1 and s2 in the nonce alone (n1 against n2), so each inequality has a single
// cause.
TEST(DigestMath, Md5SessDependsOnNonceAndClientNonce) {
  char plain[UA_DIGEST_HEX_SIZE], s1[UA_DIGEST_HEX_SIZE], s2[UA_DIGEST_HEX_SIZE];
  ua_digest_ha1("md5", "u", "r", "p", "n1", "c", plain);
  ua_digest_ha1("md5-sess", "u", "r", "p", "n1", "c", s1);
  ua_digest_ha1("md5-sess", "u", "r", "p", "n2", "c", s2);
  // One side is wrapped in std::string so that the texts are compared; two char arrays would be
  // compared by address and would always differ.
  EXPECT_NE(std::string(plain), s1);
  EXPECT_NE(std::string(s1), s2);
  // "MD5-sess" is not the algorithm text the arithmetic knows: plain MD5 is used.
  char upper[UA_DIGEST_HEX_SIZE];
  ua_digest_ha1("MD5-sess", "u", "r", "p", "n1", "c", upper);
  EXPECT_STREQ(upper, plain);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Credentials, challenge state and request entries

#include <memory>

namespace {

// An account with an empty realm is the general one: its user and password are lent to challenged
// realms that have no account of their own. The pointers are borrowed and need to live only as
// long as the set_accounts call.
struct Account {
  const char* realm;
  const char* user;
  const char* password;
};

// Loads accounts the way the program does, by filling an account command and handing it over. The
// loop does not check the size of the entries array, so a caller must not pass more accounts than
// it holds; the tests here pass at most five. The ASSERT leaves this helper alone and not the
// calling test, which runs on with a recorded failure.
void set_accounts(std::initializer_list<Account> accounts) {
  UaCommand cmd{};
  cmd.code = 9;
  int i = 0;
  for (const auto& a : accounts) {
    // snprintf cuts a text that is too long and still ends it with a zero, so oversized input is
    // shortened here before the credential table sees it.
    std::snprintf(cmd.u.accounts.entries[i].realm, sizeof cmd.u.accounts.entries[i].realm, "%s", a.realm);
    std::snprintf(cmd.u.accounts.entries[i].user, sizeof cmd.u.accounts.entries[i].user, "%s", a.user);
    std::snprintf(cmd.u.accounts.entries[i].password, sizeof cmd.u.accounts.entries[i].password, "%s",
                  a.password);
    ++i;
  }
  cmd.u.accounts.count = i;
  ASSERT_EQ(ua_set_accounts(&cmd), 0);
}

// The numbers stand for the texts of the arithmetic tests: qop 0 is "auth", 1 is "auth-int", 2 is
// "unspecified"; algorithm 0 is "md5" and 1 is "md5-sess". Other values are used below as unknown
// kinds. The defaults therefore give an "auth" challenge with plain MD5 that is not stale.
SipChallenge challenge(const char* realm, const char* nonce, int qop = 0, int algorithm = 0,
                       int stale = 0, const char* opaque = "") {
  SipChallenge c{};
  std::snprintf(c.realm, sizeof c.realm, "%s", realm);
  std::snprintf(c.nonce, sizeof c.nonce, "%s", nonce);
  std::snprintf(c.opaque, sizeof c.opaque, "%s", opaque);
  c.qop = qop;
  c.algorithm = algorithm;
  c.stale = stale;
  return c;
}

// Status 407 puts the challenges in the proxy array, and any other status puts them in the www
// array, so response(200, {}) is an answer with both counts at zero. The caller owns the result
// and lends it out with get().
std::unique_ptr<SipResponse> response(int status, std::initializer_list<SipChallenge> list) {
  auto r = std::make_unique<SipResponse>();
  std::memset(r.get(), 0, sizeof *r);
  r->status_code = status;
  int i = 0;
  for (const auto& c : list) {
    if (status == 407) r->proxy_auth[i++] = c;
    else r->www_auth[i++] = c;
  }
  if (status == 407) r->proxy_auth_count = i;
  else r->www_auth_count = i;
  return r;
}

SipUri registrar_uri() {
  SipUri u;
  sip_uri_init(&u);
  std::snprintf(u.host, sizeof u.host, "127.0.0.1");
  return u;
}

// The credential functions work on a table that outlives a single test, and a new account list
// keeps challenges of realms that stay. Without the full reset, nonces and counts of one test
// would reach the next.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    ua_cred_bind(nullptr);
    ua_cred_reset_all();
    ua_challenge_state_reset(&state);
  }
  UaChallengeState state;
};

TEST_F(Credentials, AccountListFillsRecordsAndKeepsChallengesOfRealmsThatStay) {
  set_accounts({{"", "1003", "pw1"}, {"r2", "2000", "pw2"}});
  DigestCredential* t = ua_cred_table();
  EXPECT_STREQ(t[0].user, "1003");
  EXPECT_EQ(t[0].in_use, 1);
  EXPECT_STREQ(t[1].realm, "r2");
  EXPECT_EQ(t[2].in_use, 0);
  for (int i = 0; i < UA_CREDENTIALS; ++i) EXPECT_STREQ(t[i].cnonce, UA_DEFAULT_CNONCE);
  EXPECT_EQ(std::strlen(UA_DEFAULT_CNONCE), 29u);

  // Challenges for r2 and for a realm given a free record.
  auto c401 = response(401, {challenge("r2", "n2")});
  ASSERT_EQ(ua_digest_take_challenges(c401.get(), &state, nullptr, 0), 0);
  // A separate state keeps the proxy challenge apart from the 401 above, while both land in the
  // same credential table.
  UaChallengeState other;
  ua_challenge_state_reset(&other);
  auto c407 = response(407, {challenge("proxy.r", "np")});
  ASSERT_EQ(ua_digest_take_challenges(c407.get(), &other, nullptr, 0), 0);
  // Storing the challenge set the count to 0 and this call raises it to 1. The check after the
  // re-sent list expects that 1, which tells a kept record from a freshly filled one.
  ua_cred_next_nc("r2");
  ASSERT_NE(ua_cred_find("proxy.r"), nullptr);

  // Re-sent list: r2 keeps nonce and count; the challenged realm is dropped.
  set_accounts({{"", "1003", "pw1"}, {"r2", "2000", "new"}});
  ASSERT_NE(ua_cred_find("r2"), nullptr);
  EXPECT_STREQ(ua_cred_find("r2")->nonce, "n2");
  EXPECT_EQ(ua_cred_find("r2")->nonce_count, 1);
  EXPECT_STREQ(ua_cred_find("r2")->password, "new");
  EXPECT_EQ(ua_cred_find("proxy.r"), nullptr);
  // A list that drops r2 drops its record.
  set_accounts({{"", "1003", "pw1"}});
  EXPECT_EQ(ua_cred_find("r2"), nullptr);
}

TEST_F(Credentials, LongAccountTextsAreCutToTheirFields) {
  // The realm has 73 characters and comes out with 63, the user has 60 and comes out with 23, and
  // the password of 24 fits whole. set_accounts cuts to the command's fields first, so these
  // lengths reflect the command and the record together.
  std::string realm(63 + 10, 'r'), user(60, 'u'), pw(24, 'p');
  set_accounts({{realm.c_str(), user.c_str(), pw.c_str()}});
  const DigestCredential& r = ua_cred_table()[0];
  EXPECT_EQ(std::strlen(r.realm), 63u);
  EXPECT_EQ(std::strlen(r.user), 23u);
  EXPECT_EQ(std::strlen(r.password), 24u);
}

TEST_F(Credentials, RealmGetsRecordFromAccountWithoutRealmUntilAllAreInUse) {
  // Two of the five records are taken here, so x1, x2 and x3 fill the rest and x4 finds none. The
  // account without a realm still occupies its own record and is not converted to serve x4.
  set_accounts({{"a", "ua", "pa"}, {"", "1003", "secret"}});
  EXPECT_EQ(ua_cred_add_realm("a"), 0);  // held already
  const char* realms[] = {"x1", "x2", "x3"};
  for (const char* r : realms) {
    ASSERT_EQ(ua_cred_add_realm(r), 0) << r;
    EXPECT_STREQ(ua_cred_find(r)->user, "1003");
    EXPECT_STREQ(ua_cred_find(r)->password, "secret");
  }
  EXPECT_EQ(ua_cred_add_realm("x4"), 1);  // all five in use
  // No record without realm: nothing can be given.
  set_accounts({{"a", "ua", "pa"}});
  EXPECT_EQ(ua_cred_add_realm("b"), 0);  // a free record has an empty realm
  // The realm alone decides whether a record is taken: c, d and e have neither user nor password,
  // yet they leave no room for f.
  set_accounts({{"a", "ua", "pa"}, {"b", "ub", "pb"}, {"c", "", ""}, {"d", "", ""}, {"e", "", ""}});
  EXPECT_EQ(ua_cred_add_realm("f"), 1);
}

TEST_F(Credentials, StoringAChallengeByKind) {
  // The qop is examined before the algorithm. For {1, 2} the qop 1 is already stored when the
  // algorithm is refused, so the record ends with the new qop but the old nonce and count.
  struct Case {
    int qop, algorithm;
    int result;
    const char* nonce_after;
    int qop_after;
  };
  const Case cases[] = {
      {0, 0, 0, "N", 0}, {1, 1, 0, "N", 1}, {2, 0, 0, "N", 2},
      {3, 0, 1, "old", 0},  // unknown qop: nothing stored
      {1, 2, 1, "old", 1},  // unknown algorithm: only the qop stored
  };
  for (const auto& c : cases) {
    ua_cred_reset_all();  // a re-sent list would keep the previous case's challenge
    set_accounts({{"r", "u", "p"}});
    DigestCredential* rec = ua_cred_find("r");
    // Seeding the nonce with "old" and the count with 7 makes an untouched record distinguishable
    // from one that was stored to, where the count goes back to 0.
    std::snprintf(rec->nonce, sizeof rec->nonce, "old");
    rec->nonce_count = 7;
    SipChallenge ch = challenge("r", "N", c.qop, c.algorithm, 0, "op");
    EXPECT_EQ(ua_cred_store_challenge(&ch), c.result) << c.qop << "/" << c.algorithm;
    EXPECT_STREQ(rec->nonce, c.nonce_after);
    EXPECT_EQ(rec->qop, c.qop_after);
    EXPECT_EQ(rec->nonce_count, c.result == 0 ? 0 : 7);
  }
  // No record for the realm: success, nothing stored.
  SipChallenge ch = challenge("none", "N");
  // A result of 0 does not prove that something was stored, so a caller who needs the record has
  // to look it up.
  EXPECT_EQ(ua_cred_store_proxy_challenge(&ch), 0);
  EXPECT_EQ(ua_cred_find("none"), nullptr);
}

// The realm "reg" has no account and gets its record through the one without realm. Storing n1
// sets the count to 0, and each entry built raises it first, giving 1, 2, 3. The stale challenge
// stores n2 and starts over, so the next entry carries 1.
TEST_F(Credentials, NonceCountRunsPerRealmAndRestartsWithANewChallenge) {
  set_accounts({{"", "1003", "pw"}});
  auto c401 = response(401, {challenge("reg", "n1")});
  ASSERT_EQ(ua_digest_take_challenges(c401.get(), &state, nullptr, 0), 0);
  SipUri uri = registrar_uri();
  SipAuthorizationList list;
  const int expected[] = {1, 2, 3};
  for (int nc : expected) {
    ua_digest_authorization(&state.server, &list, "REGISTER", &uri, nullptr, 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.entries[0].nonce_count, nc);
  }
  // The last argument marks the challenge as stale. Without it a second challenge for a held realm
  // counts as a refusal of the credentials.
  auto stale = response(401, {challenge("reg", "n2", 0, 0, 1)});
  ASSERT_EQ(ua_digest_take_challenges(stale.get(), &state, nullptr, 0), 0);
  ua_digest_authorization(&state.server, &list, "REGISTER", &uri, nullptr, 0);
  EXPECT_EQ(list.entries[0].nonce_count, 1);
  EXPECT_STREQ(list.entries[0].nonce, "n2");
}

// The first challenge makes the state hold R. When R is challenged again without stale, the call
// returns 1, writes the realm's name to the buffer and lets go of R. Both find functions return 0
// for a held realm and 1 for one that is not held.
TEST_F(Credentials, RepeatedChallengeWithoutStaleIsRefusedAndDropsTheRealm) {
  set_accounts({{"", "1003", "pw"}});
  char refused[64];
  struct Case {
    int status;
  } cases[] = {{401}, {407}};
  for (auto c : cases) {
    ua_challenge_state_reset(&state);
    auto first = response(c.status, {challenge("R", "n1")});
    ASSERT_EQ(ua_digest_take_challenges(first.get(), &state, refused, sizeof refused), 0);
    // The buffer starts uninitialised, so this also shows that the call writes an empty text when
    // no realm is refused.
    EXPECT_STREQ(refused, "");
    auto again = response(c.status, {challenge("R", "n2")});
    EXPECT_EQ(ua_digest_take_challenges(again.get(), &state, refused, sizeof refused), 1);
    EXPECT_STREQ(refused, "R");
    EXPECT_EQ(ua_proxy_realms_find("R", &state.proxy), 1);
    EXPECT_EQ(ua_server_realm_find("R", &state.server), 1);
  }
  // No record can be given: refused at once.
  set_accounts({{"a", "u", "p"}, {"b", "u", "p"}, {"c", "u", "p"}, {"d", "u", "p"}, {"e", "u", "p"}});
  ua_challenge_state_reset(&state);
  auto r = response(401, {challenge("elsewhere", "n")});
  EXPECT_EQ(ua_digest_take_challenges(r.get(), &state, refused, sizeof refused), 1);
  EXPECT_STREQ(refused, "elsewhere");
  // An answer that is no challenge takes nothing.
  auto ok = response(200, {});
  // The result 1 has two meanings: a refused realm, or an answer without a challenge to take. The
  // status of the answer tells them apart.
  EXPECT_EQ(ua_digest_take_challenges(ok.get(), &state, refused, sizeof refused), 1);
}

// Adding to a full list is silent, so a caller learns of it through the count or a lookup.
// Removing "a" moves "b" to index 0, which keeps the entries packed from the front.
TEST_F(Credentials, ProxyRealmListHoldsTwoAndRemovesKeepingOrder) {
  ProxyChallengeRealms l{};
  ua_proxy_realms_add(&l, "a");
  ua_proxy_realms_add(&l, "b");
  ua_proxy_realms_add(&l, "c");  // full: ignored
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(ua_proxy_realms_find("c", &l), 1);
  ua_proxy_realms_remove(&l, "a");
  EXPECT_EQ(l.count, 1);
  EXPECT_STREQ(l.realms[0], "b");
  // The first member is the empty flag. It has to be checked before the name, or a lookup of ""
  // would match the blank name of a state that holds nothing.
  ServerChallengeRealm s{1, ""};
  EXPECT_EQ(ua_server_realm_find("", &s), 1);  // nothing held, even for the empty realm
  ua_server_realm_set(&s, "x");
  ua_server_realm_clear(&s, "y");
  EXPECT_EQ(ua_server_realm_find("x", &s), 0);
  ua_server_realm_clear(&s, "x");
  EXPECT_EQ(ua_server_realm_find("x", &s), 1);
}

// One account without realm and a 407 for R: R takes a free record; the entry carries the
// first record's user, R, the stored nonce and opaque, the URI, the default client nonce, qop
// and nc; the response matches hashlib. Realms without nonce are dropped from the list.
TEST_F(Credentials, ProxyAuthorizationEntryMatchesHashlib) {
  set_accounts({{"", "1003", "pw!"}});
  // Q has the unknown qop 3, so its nonce is not stored, yet taking the challenges still succeeds
  // and Q joins the list. Building the entries then finds no nonce for Q, skips it and removes it,
  // which brings the count from 2 to 1.
  auto c407 = response(407, {challenge("R", "nonceR", 1, 1, 0, "opq"), challenge("Q", "nonceQ", 3)});
  ASSERT_EQ(ua_digest_take_challenges(c407.get(), &state, nullptr, 0), 0);
  ASSERT_EQ(state.proxy.count, 2);  // Q is held, but its challenge stored no nonce
  SipUri uri;
  sip_uri_init(&uri);
  std::snprintf(uri.user, sizeof uri.user, "4711");
  std::snprintf(uri.host, sizeof uri.host, "127.0.0.1");
  const std::string body = "hello";
  SipAuthorizationList list;
  ua_digest_proxy_authorizations(&state.proxy, &list, "MESSAGE", &uri, body.data(), body.size());
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(state.proxy.count, 1);
  const SipAuthorization& e = list.entries[0];
  EXPECT_STREQ(e.user, "1003");
  EXPECT_STREQ(e.realm, "R");
  EXPECT_STREQ(e.nonce, "nonceR");
  EXPECT_STREQ(e.opaque, "opq");
  EXPECT_STREQ(e.uri, "sip:4711@127.0.0.1");
  EXPECT_STREQ(e.cnonce, UA_DEFAULT_CNONCE);
  EXPECT_EQ(e.qop, 1);
  EXPECT_EQ(e.algorithm, 1);
  EXPECT_EQ(e.nonce_count, 1);
  auto ref = duvra_test::python_reference(
      {std::string("digest\tmd5-sess\t1003\tR\tpw!\tnonceR\t") + UA_DEFAULT_CNONCE +
       "\t00000001\tauth-int\tMESSAGE\tsip:4711@127.0.0.1\t" + duvra_test::to_hex(body)});
  ASSERT_EQ(ref.size(), 1u);
  EXPECT_EQ(std::string(e.response), ref[0]);
}

// The proxy answer is computed with the first record's password, and a realm that has its
// own configured account keeps its own password.
TEST_F(Credentials, ProxyAnswerLeavesTheRealmsOwnPasswordAlone) {
  set_accounts({{"", "1003", "first"}, {"R", "2000", "own"}});
  auto c407 = response(407, {challenge("R", "n", 0)});
  ASSERT_EQ(ua_digest_take_challenges(c407.get(), &state, nullptr, 0), 0);
  SipUri uri = registrar_uri();
  SipAuthorizationList list;
  ua_digest_proxy_authorizations(&state.proxy, &list, "INVITE", &uri, nullptr, 0);
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(ua_cred_find("R")->password, "own");
  EXPECT_STREQ(ua_cred_table()[0].password, "first");
  // The entry's response is the one of user 1003 with the first password.
  SipAuthorization check = list.entries[0];
  ua_digest_compute_proxy(&check, "first", "INVITE", nullptr, 0);
  EXPECT_STREQ(check.response, list.entries[0].response);
}

// Server entries use the account of the challenged realm, here 2000 with "own", whereas the proxy
// entries above use the first record even when the realm has an account. The qop 2 leaves the
// count and client nonce out of the hash, though the reference line still has to fill their
// places.
TEST_F(Credentials, AuthorizationUsesTheRealmsOwnAccount) {
  set_accounts({{"", "1003", "first"}, {"R", "2000", "own"}});
  auto c401 = response(401, {challenge("R", "n", 2)});
  ASSERT_EQ(ua_digest_take_challenges(c401.get(), &state, nullptr, 0), 0);
  SipUri uri = registrar_uri();
  SipAuthorizationList list;
  ua_digest_authorization(&state.server, &list, "REGISTER", &uri, nullptr, 0);
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(list.entries[0].user, "2000");
  auto ref = duvra_test::python_reference(
      {std::string("digest\tmd5\t2000\tR\town\tn\t") + UA_DEFAULT_CNONCE +
       "\t00000001\tunspecified\tREGISTER\tsip:127.0.0.1\t"});
  ASSERT_EQ(ref.size(), 1u);
  EXPECT_EQ(std::string(list.entries[0].response), ref[0]);
  // A record that lost its nonce clears the held realm and the request carries nothing.
  ua_cred_find("R")->nonce[0] = '\0';
  ua_digest_authorization(&state.server, &list, "REGISTER", &uri, nullptr, 0);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(state.server.empty, 1);
}

TEST_F(Credentials, RegistrarRspauthIsChecked) {
  set_accounts({{"", "1003", "pw"}});
  auto c401 = response(401, {challenge("reg", "nn", 0)});
  ASSERT_EQ(ua_digest_take_challenges(c401.get(), &state, nullptr, 0), 0);
  SipUri uri = registrar_uri();
  auto ref = duvra_test::python_reference(
      {std::string("digest\tmd5\t1003\treg\tpw\tnn\tc0ffee\t00000001\tauth\t\tsip:127.0.0.1\t")});
  ASSERT_EQ(ref.size(), 1u);
  SipAuthInfo info{};
  info.present = 1;
  info.qop = 0;
  info.nonce_count = 1;
  std::snprintf(info.cnonce, sizeof info.cnonce, "c0ffee");
  std::snprintf(info.rspauth, sizeof info.rspauth, "%s", ref[0].c_str());
  EXPECT_EQ(ua_digest_verify(&info, &uri, "reg", nullptr, 0), 0);
  // Swaps the first hex digit for one that is certain to differ: a '0' becomes '1', anything else
  // becomes '0'. Writing a fixed digit could leave the text unchanged.
  info.rspauth[0] = info.rspauth[0] == '0' ? '1' : '0';
  EXPECT_EQ(ua_digest_verify(&info, &uri, "reg", nullptr, 0), 1);
  EXPECT_EQ(ua_digest_verify(&info, &uri, "unknown", nullptr, 0), 1);
  // With present at 0 there is nothing to compare, so the check passes. A caller that insists on a
  // proof from the registrar has to test present itself.
  SipAuthInfo none{};
  EXPECT_EQ(ua_digest_verify(&none, &uri, "reg", nullptr, 0), 0);
}

}  // namespace
