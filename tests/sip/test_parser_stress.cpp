// Parses on several threads at once: each thread's results equal the single-thread results,
// since all parser state lives in the caller's context.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sip/parser.h"

namespace {

namespace fs = std::filesystem;

struct Summary {
  int result;
  int kind;
  std::string call_id;
  std::string branch;
  int32_t cseq;
  int part_count;
  int32_t media_port;
  std::string nonce;
  bool operator==(const Summary&) const = default;
};

Summary summarize(const std::string& text, SipParsedMessage* out) {
  int r = sip_parse_message(text.data(), text.size(), out, nullptr);
  const SipGeneralHeaders& g = out->kind == SIP_PARSED_RESPONSE ? out->msg.response.general : out->msg.request.general;
  std::string nonce = out->kind == SIP_PARSED_RESPONSE ? out->msg.response.www_auth[0].nonce : "";
  return {r, out->kind, g.call_id, g.via[0].branch, g.cseq.number, out->part_count, out->sdp.media[0].port, nonce};
}

TEST(ParserStress, ThreadsParseIndependently) {
  std::vector<std::string> texts;
  for (const auto& e : fs::directory_iterator(fs::path(DUVRA_SOURCE_DIR) / "tests/data/sip")) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    texts.push_back(ss.str());
  }
  ASSERT_FALSE(texts.empty());
  std::sort(texts.begin(), texts.end());
  std::vector<Summary> expected;
  auto out = std::make_unique<SipParsedMessage>();
  for (const auto& t : texts) expected.push_back(summarize(t, out.get()));

  constexpr int kThreads = 4;
  constexpr int kRounds = 60;  // bounded: 4 x 60 x corpus size parses
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto mine = std::make_unique<SipParsedMessage>();
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          size_t k = (i + static_cast<size_t>(t) * 7 + static_cast<size_t>(round)) % texts.size();
          if (!(summarize(texts[k], mine.get()) == expected[k])) ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
