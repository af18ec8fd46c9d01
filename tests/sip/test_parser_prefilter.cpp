// The pass that decides whether a header section must be rewritten before scanning gives the
// same answer as a plain reading of the rule, on every captured message and on each of them
// with one byte changed to a tab, blank, "=" or line feed at every place of its headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sip/parser_internal.h"

namespace fs = std::filesystem;

namespace {

bool name_char(unsigned char ch) {
  return std::isalnum(ch) || (ch != 0 && std::strchr("-.!%*_+`'~", ch) != nullptr);
}

// The rule as written: a tab anywhere, " =" or "= " anywhere, or a line (after the first)
// that starts with a blank or with a name followed by a blank.
bool plain_rule(const std::string& head) {
  if (head.find('\t') != std::string::npos) return true;
  if (head.find(" =") != std::string::npos || head.find("= ") != std::string::npos) return true;
  for (size_t nl = head.find('\n'); nl != std::string::npos && nl + 1 < head.size(); nl = head.find('\n', nl + 1)) {
    size_t p = nl + 1;
    if (head[p] == ' ') return true;
    size_t q = p;
    while (q < head.size() && name_char(static_cast<unsigned char>(head[q]))) ++q;
    if (q > p && q < head.size() && head[q] == ' ') return true;
  }
  return false;
}

bool fast(const std::string& head) {
  // In a block of its exact length, so a read past the end is caught by the sanitizer.
  std::vector<char> block(head.begin(), head.end());
  return sip_parse::needs_normalising(block.data(), block.size());
}

std::vector<std::string> corpus() {
  std::vector<std::string> out;
  for (const char* dir : {"tests/data/sip", "tests/data/sip-regress"}) {
    fs::path d = fs::path(DUVRA_SOURCE_DIR) / dir;
    if (!fs::exists(d)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(d))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out.push_back(ss.str());
    }
  }
  return out;
}

TEST(ParserPrefilter, AgreesWithThePlainRuleOnTheCorpusAndEveryOneByteChange) {
  auto messages = corpus();
  ASSERT_GE(messages.size(), 20u);
  int unusual = 0, checked = 0;
  for (size_t m = 0; m < messages.size(); ++m) {
    std::string head = messages[m].substr(0, std::min<size_t>(messages[m].size(), 1500));
    ASSERT_EQ(fast(head), plain_rule(head)) << "message " << m;
    for (size_t i = 0; i < head.size(); ++i) {
      for (char ch : {'\t', ' ', '=', '\n'}) {
        std::string changed = head;
        changed[i] = ch;
        bool expected = plain_rule(changed);
        unusual += expected;
        ++checked;
        ASSERT_EQ(fast(changed), expected) << "message " << m << " byte " << i << " set to " << int(ch);
      }
    }
  }
  // The changes reach both answers many times over.
  EXPECT_GT(unusual, checked / 10);
  EXPECT_LT(unusual, checked);
}

TEST(ParserPrefilter, FormsAtEveryPlaceOfShortAndLongSections) {
  // Each form at every offset, so it falls in a 16-byte block, across blocks and in the tail.
  const char* forms[] = {"\t", " =", "= ", "\n ", "\nVia :", "\r\n\r\n"};
  const bool unusual[] = {true, true, true, true, true, false};
  for (size_t f = 0; f < std::size(forms); ++f) {
    for (size_t len = 1; len < 70; ++len) {
      for (size_t at = 0; at + std::strlen(forms[f]) <= len; ++at) {
        std::string head(len, 'a');
        head.replace(at, std::strlen(forms[f]), forms[f]);
        ASSERT_EQ(fast(head), plain_rule(head)) << "form " << f << " length " << len << " at " << at;
        ASSERT_EQ(fast(head), unusual[f]) << "form " << f << " length " << len << " at " << at;
      }
    }
  }
  EXPECT_FALSE(fast(""));
}

}  // namespace
