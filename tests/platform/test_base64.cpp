// Base64 against the RFC 4648 vectors, the decoder's skips and refusals, the overrun
// guard, and the encoder's line layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64.h"

namespace {

// Decode runs the decoder on a buffer with four spare bytes of 0xEE behind the stated capacity and
// checks that they survive, so each test that decodes through it also checks for overruns. A
// refused text comes back as an empty string, the same as a valid text without bytes, which is why
// callers look at the result as well. The encoder is tested directly, and its output is fed back
// through Decode.
std::string Decode(const char* text, size_t capacity, int* result) {
  std::vector<uint8_t> out(capacity + 4, 0xEE);
  size_t count = 99;
  *result = qxBase64Decode(text, out.data(), capacity, &count);
  for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past " << capacity;
  return *result ? std::string(out.begin(), out.begin() + count) : std::string();
}

TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } vectors[] = {{"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},      {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    int result = 0;
    EXPECT_EQ(Decode(v.encoded, 16, &result), v.plain);
    EXPECT_EQ(result, 1);
    char text[64];
    size_t length = 0;
    ASSERT_EQ(qxBase64Encode(reinterpret_cast<const uint8_t*>(v.plain), std::string(v.plain).size(),
                             text, sizeof text, &length), 1);
    EXPECT_EQ(std::string(text), std::string(v.encoded) + "\r\n");
    // For a text of one line the length takes in the characters, the line end and the terminating
    // null: "Zg==" gives 4 + 2 + 1 = 7.
    EXPECT_EQ(length, std::string(v.encoded).size() + 3);
  }
}

TEST(Base64, DecoderSkipsAndRefusals) {
  const struct {
    const char* text;
    int result;
    std::string bytes;
  } cases[] = {
      {"TWFu", 1, "Man"},
      {"TWE=", 1, "Ma"},
      {"TW\r\nFu\n", 1, "Man"},
      {"\tTWFu\x7F", 1, "Man"},
      {"TWFu TWFu", 0, ""},               // a blank is invalid
      {"TW*u", 0, ""},
      {"\xD4\xD7\xC6\xF5", 1, "Man"},    // high-bit forms of the alphabet
      {"T", 1, ""},                       // leftover bits dropped
  };
  // The high-bit case matches with bit 7 cleared: 0xD4 becomes 0x54, which is 'T'. A single "T"
  // carries six bits, too few for a byte, so it succeeds with nothing.
  for (const auto& c : cases) {
    int result = -1;
    EXPECT_EQ(Decode(c.text, 16, &result), c.bytes) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
  }
}

TEST(Base64, DecodeNeverWritesPastTheOutput) {
  int result = -1;
  EXPECT_EQ(Decode("Zm9vYmFy", 6, &result), "foobar");
  EXPECT_EQ(result, 1);
  // Eight characters without padding need six bytes, so a capacity of five is refused, while six
  // above fits exactly.
  Decode("Zm9vYmFy", 5, &result);
  EXPECT_EQ(result, 0);
  Decode("Zm9vYmFy", 0, &result);
  EXPECT_EQ(result, 0);
}

TEST(Base64, EncoderBreaksLinesAfter72Characters) {
  std::vector<uint8_t> data(60, 0xFF);  // 80 characters
  char text[128];
  size_t length = 0;
  ASSERT_EQ(qxBase64Encode(data.data(), data.size(), text, sizeof text, &length), 1);
  const std::string s(text);
  ASSERT_EQ(s.size(), 72u + 2 + 8 + 2);
  EXPECT_EQ(s.substr(72, 2), "\r\n");
  EXPECT_EQ(length, 80u + 3);
  int result = 0;
  EXPECT_EQ(Decode(text, 60, &result), std::string(60, '\xFF'));
  // Too small an output is refused with an empty text.
  EXPECT_EQ(qxBase64Encode(data.data(), data.size(), text, 50, &length), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
