// MD5: RFC 1321's test suite, block-boundary lengths and piecewise hashing checked against
// hashlib, and the steps against the one-call form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ua/python_reference.h"
#include "ua/digest.h"
#include "ua/md5.h"

namespace {

std::string md5_hex(const std::string& text) {
  uint8_t d[UA_MD5_DIGEST_SIZE];
  ua_md5_digest(d, text.data(), text.size());
  char hex[UA_DIGEST_HEX_SIZE];
  ua_digest_hex(d, hex);
  return hex;
}

// A text of n bytes with every byte value, so carries and the padding byte show up.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + 7) & 0xff);
  return s;
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5, ZeroLengthAndNullGiveTheEmptyDigest) {
  uint8_t d[UA_MD5_DIGEST_SIZE];
  char hex[UA_DIGEST_HEX_SIZE];
  ua_md5_digest(d, nullptr, 0);
  ua_digest_hex(d, hex);
  EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
  ua_md5_digest(d, "ignored", 0);
  ua_digest_hex(d, hex);
  EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
}

// Lengths around the 56-byte padding limit and the 64-byte block, and several blocks.
TEST(Md5, BlockBoundaryLengthsMatchHashlib) {
  const size_t lengths[] = {1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 32768};
  std::vector<std::string> requests;
  std::vector<std::string> ours;
  for (size_t n : lengths) {
    std::string s = pattern(n);
    requests.push_back("md5\t" + duvra_test::to_hex(s));
    ours.push_back(md5_hex(s));
  }
  auto ref = duvra_test::python_reference(requests);
  ASSERT_EQ(ref.size(), requests.size()) << "python3 reference did not answer";
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(ours[i], ref[i]) << "length " << lengths[i];
}

// Hashing in pieces of any size gives the one-call digest.
TEST(Md5, PiecewiseUpdatesEqualOneCall) {
  const std::string text = pattern(300);
  const std::string whole = md5_hex(text);
  const size_t pieces[] = {1, 3, 55, 63, 64, 65, 127, 299};
  for (size_t piece : pieces) {
    UaMd5Context ctx;
    ua_md5_init(&ctx);
    for (size_t at = 0; at < text.size(); at += piece)
      ua_md5_update(&ctx, text.data() + at, std::min(piece, text.size() - at));
    uint8_t d[UA_MD5_DIGEST_SIZE];
    ua_md5_final(d, &ctx);
    char hex[UA_DIGEST_HEX_SIZE];
    ua_digest_hex(d, hex);
    EXPECT_EQ(whole, hex) << "pieces of " << piece;
  }
}

TEST(Md5, MillionAs) {
  std::string text(1000000, 'a');
  EXPECT_EQ(md5_hex(text), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
