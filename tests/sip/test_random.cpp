// Random tokens and identifiers: alphabet, lengths, seeding and bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sip/random.h"

namespace {

bool all_in_alphabet(const std::string& text) {
  for (char c : text)
    if (std::strchr(sip_random_alphabet, c) == nullptr || c == '\0') return false;
  return true;
}

TEST(SipRandom, AlphabetLayout) {
  ASSERT_EQ(std::strlen(sip_random_alphabet), 72u);
  EXPECT_EQ(std::string(sip_random_alphabet, 26), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(std::string(sip_random_alphabet + 26, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(std::string(sip_random_alphabet + 52, 10), "0123456789");
  EXPECT_EQ(std::string(sip_random_alphabet + 62), "abcde12345");
}

struct LengthCase {
  const char* host;
  int n;
  size_t random_chars;
  size_t total;
};

TEST(SipRandom, LengthsTable) {
  const std::string host28(28, 'h');
  const LengthCase cases[] = {
      {nullptr, 12, 12, 12},         // tags and branches
      {nullptr, 20, 20, 20},         // boundaries
      {"", 12, 12, 12},              // empty host counts as none
      {"10.0.0.5", 30, 20, 29},      // MESSAGE and PING Call-IDs
      {"10.0.0.5", 48, 38, 47},      // outgoing-call Call-ID
      {"10.0.0.5", 10, 0, 9},        // host of n - 2 characters: no random characters
      {host28.c_str(), 30, 0, 29},
      {"a-much-longer-host.example", 12, 0, 27},  // longer than n allows
      {nullptr, 0, 0, 0},
      {nullptr, -3, 0, 0},
  };
  for (const auto& c : cases) {
    char out[96];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(sip_random_string(c.host, out, c.n), out);
    const std::string text(out);
    ASSERT_EQ(text.size(), c.total) << (c.host ? c.host : "(none)") << " n=" << c.n;
    const std::string random_part = text.substr(0, c.random_chars);
    EXPECT_TRUE(all_in_alphabet(random_part)) << text;
    if (c.host != nullptr && c.host[0] != '\0') {
      EXPECT_EQ(text.substr(c.random_chars), std::string("@") + c.host);
    }
  }
  char token[13];
  sip_random_token(token, SIP_TAG_LENGTH);
  EXPECT_EQ(std::strlen(token), 12u);
  EXPECT_TRUE(all_in_alphabet(token));
}

TEST(SipRandom, OutputIsBoundedBySize) {
  struct {
    char field[8];
    char after[4];
  } rec;
  std::memset(&rec, '#', sizeof rec);
  sip_random_token(rec.field, 20);
  EXPECT_EQ(std::strlen(rec.field), 7u);
  EXPECT_EQ(rec.after[0], '#');
  sip_random_string("10.0.0.5", rec.field, 30);
  EXPECT_EQ(std::strlen(rec.field), 7u);
  EXPECT_EQ(rec.after[0], '#');
  EXPECT_EQ(sip_random_token(nullptr, 4, 3), nullptr);
  EXPECT_EQ(sip_random_token(rec.field, 0, 3), nullptr);
}

TEST(SipRandom, FixedSeedGivesFixedSequence) {
  char a[33];
  char b[33];
  char c[33];
  sip_random_seed(12345);
  sip_random_token(a, 32);
  std::string a2 = sip_random_token(c, 32);
  sip_random_seed(12345);
  sip_random_token(b, 32);
  EXPECT_STREQ(a, b);
  EXPECT_EQ(a2, std::string(sip_random_token(c, 32)));
  sip_random_seed(54321);
  sip_random_token(c, 32);
  EXPECT_STRNE(a, c);
}

TEST(SipRandom, ConsecutiveTokensDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char token[13];
    seen.insert(sip_random_token(token, SIP_TAG_LENGTH));
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SipRandom, DoubledCharactersAreTwiceAsLikely) {
  sip_random_seed(7);
  int counts[SIP_RANDOM_ALPHABET_SIZE] = {};
  const int draws = 72000;
  for (int i = 0; i < draws; ++i) {
    int index = sip_random_index();
    ASSERT_GE(index, 0);
    ASSERT_LT(index, SIP_RANDOM_ALPHABET_SIZE);
    ++counts[index];
  }
  // Each table slot is drawn about 1000 times; 'a' has two slots, 'f' one.
  auto count_of = [&](char ch) {
    int total = 0;
    for (int i = 0; i < SIP_RANDOM_ALPHABET_SIZE; ++i)
      if (sip_random_alphabet[i] == ch) total += counts[i];
    return total;
  };
  EXPECT_GT(count_of('a'), 1700);
  EXPECT_LT(count_of('f'), 1300);
  EXPECT_GT(count_of('3'), 1700);
  EXPECT_LT(count_of('Z'), 1300);
}

TEST(SipRandom, SeveralThreadsDrawSafely) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      for (int i = 0; i < kPerThread; ++i) {
        char token[21];
        results[t].emplace_back(sip_random_token(token, SIP_BOUNDARY_LENGTH));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : results)
    for (const auto& token : list) {
      EXPECT_EQ(token.size(), 20u);
      all.insert(token);
    }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
