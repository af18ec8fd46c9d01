// Digest authentication: the arithmetic against RFC 2617's example and against hashlib.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ua/python_reference.h"
#include "ua/digest.h"

namespace {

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

std::string compute(const DigestCase& c) {
  char ha1[UA_DIGEST_HEX_SIZE], hent[UA_DIGEST_HEX_SIZE], out[UA_DIGEST_HEX_SIZE];
  ua_digest_ha1(c.algorithm, c.user, c.realm, c.password, c.nonce, c.cnonce, ha1);
  ua_digest_hentity(c.body.data(), c.body.size(), hent);
  ua_digest_response(ha1, c.nonce, c.nc, c.cnonce, c.qop, c.method, c.uri, hent, out);
  return out;
}

std::string reference_line(const DigestCase& c) {
  std::string l = "digest";
  for (const char* f : {c.algorithm, c.user, c.realm, c.password, c.nonce, c.cnonce, c.nc, c.qop,
                        c.method, c.uri})
    l += std::string("\t") + f;
  return l + "\t" + duvra_test::to_hex(c.body);
}

TEST(DigestMath, Rfc2617Example) {
  DigestCase c{"md5", "Mufasa", "testrealm@host.com", "Circle Of Life",
               "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", "00000001", "auth", "GET",
               "/dir/index.html", ""};
  EXPECT_EQ(compute(c), "6629fae49393a05397450978507c4ef1");
}

TEST(DigestMath, VariantsMatchHashlib) {
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=Zenvaro\r\nc=IN IP4 127.0.0.2\r\n"
                          "t=0 0\r\nm=audio 8000 RTP/AVP 0\r\n";
  const std::string binary("\x00\xff\x10:\x80", 5);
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
  for (const auto& c : cases) req.push_back(reference_line(c));
  auto ref = duvra_test::python_reference(req);
  ASSERT_EQ(ref.size(), cases.size()) << "python3 reference did not answer";
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(compute(cases[i]), ref[i]) << "case " << i << " " << cases[i].algorithm << " "
                                         << cases[i].qop;
}

// Without qop the response leaves nc, cnonce and qop out: MD5(HA1:nonce:HA2).
TEST(DigestMath, NoQopIgnoresCountAndClientNonce) {
  DigestCase a{"md5", "u", "r", "p", "n", "c1", "00000001", "unspecified", "REGISTER", "sip:h", ""};
  DigestCase b = a;
  b.cnonce = "other";
  b.nc = "00000009";
  EXPECT_EQ(compute(a), compute(b));
  DigestCase auth = a;
  auth.qop = "auth";
  EXPECT_NE(compute(a), compute(auth));
}

// Only auth-int covers the body; the texts compare exactly ("AUTH-INT" is not auth-int).
TEST(DigestMath, BodyCountsOnlyForAuthInt) {
  DigestCase a{"md5", "u", "r", "p", "n", "c", "00000001", "auth", "INVITE", "sip:h", "one"};
  DigestCase b = a;
  b.body = "two";
  EXPECT_EQ(compute(a), compute(b));
  a.qop = b.qop = "auth-int";
  EXPECT_NE(compute(a), compute(b));
  DigestCase upper = a;
  upper.qop = "AUTH-INT";
  DigestCase none = a;
  none.qop = "unspecified";
  EXPECT_EQ(compute(upper), compute(none));
}

TEST(DigestMath, Md5SessDependsOnNonceAndClientNonce) {
  char plain[UA_DIGEST_HEX_SIZE], s1[UA_DIGEST_HEX_SIZE], s2[UA_DIGEST_HEX_SIZE];
  ua_digest_ha1("md5", "u", "r", "p", "n1", "c", plain);
  ua_digest_ha1("md5-sess", "u", "r", "p", "n1", "c", s1);
  ua_digest_ha1("md5-sess", "u", "r", "p", "n2", "c", s2);
  EXPECT_NE(std::string(plain), s1);
  EXPECT_NE(std::string(s1), s2);
  // "MD5-sess" is not the algorithm text the arithmetic knows: plain MD5 is used.
  char upper[UA_DIGEST_HEX_SIZE];
  ua_digest_ha1("MD5-sess", "u", "r", "p", "n1", "c", upper);
  EXPECT_STREQ(upper, plain);
}

}  // namespace
