// The pass that finds the header section and decides whether it must be rewritten before
// scanning gives the same end and answer as a plain reading of the rule and as a search for the
// rule's bytes, on every captured message and on each of them with one byte changed to a tab,
// blank, "=" or line feed at every place of its headers; the search is held to the plain rule
// the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The header section's forms found by a search for their bytes, sixteen bytes at a time where
// SSE2 is available: a second reading of the rule beside plain_rule, written the way the
// one-pass finder works, so that both are held to the same answers.
//
// Whether the byte at i (a tab, "=" or line feed) shows one of those forms: any tab, a blank
// on either side of "=", or a line that starts with a blank or with a name and a blank.
bool unusual_at(const char* text, size_t end, size_t i) {
  char ch = text[i];
  if (ch == '\t') return true;
  if (ch == '=') return (i > 0 && text[i - 1] == ' ') || (i + 1 < end && text[i + 1] == ' ');
  if (ch != '\n' || i + 1 >= end) return false;
  size_t p = i + 1;
  if (text[p] == ' ') return true;
#if defined(__SSE2__)
  // The usual line, "Name: value": a colon before any blank means the name is not followed
  // by a blank (a colon is no name character).
  if (p + 16 <= end) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    unsigned colon = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
    unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    if (colon != 0 && (blank == 0 || std::countr_zero(colon) < std::countr_zero(blank))) return false;
  }
#endif
  size_t q = p;
  while (q < end && sip_parse::is_name_char(static_cast<unsigned char>(text[q]))) ++q;
  return q > p && q < end && text[q] == ' ';
}

// Whether the header section [text, text + end) shows one of the forms. Only tabs, "=" and
// line feeds need a closer look.
bool needs_normalising(const char* text, size_t end) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i eq = _mm_set1_epi8('=');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= end; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, eq)), _mm_cmpeq_epi8(v, lf));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      if (unusual_at(text, end, i + static_cast<size_t>(std::countr_zero(mask)))) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < end; ++i) {
    char ch = text[i];
    if ((ch == '\t' || ch == '=' || ch == '\n') && unusual_at(text, end, i)) return true;
  }
  return false;
}

bool fast(const std::string& head) {
  // In a block of its exact length, so a read past the end is caught by the sanitizer.
  std::vector<char> block(head.begin(), head.end());
  return needs_normalising(block.data(), block.size());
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

// The section ends behind the first line feed followed by an empty line, or at the length.
size_t plain_end(const std::string& text) {
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\n') continue;
    if (k + 1 < text.size() && text[k + 1] == '\n') return k + 1;
    if (k + 2 < text.size() && text[k + 1] == '\r' && text[k + 2] == '\n') return k + 1;
  }
  return text.size();
}

// Both ways of finding the section (sixty-four bytes at a time and byte by byte) and the
// search for the rule's bytes against the plain rules; "" when all agree.
std::string section_difference(const std::string& text) {
  std::vector<char> block(text.begin(), text.end());  // exact length: reads past it are caught
  size_t end = plain_end(text);
  bool unusual = plain_rule(text.substr(0, end));
  std::string d;
  sip_parse::HeaderSection fast = sip_parse::find_header_section(block.data(), block.size());
  sip_parse::HeaderSection bytes = sip_parse::find_header_section_bytes(block.data(), block.size());
  for (const auto& [name, got] : {std::pair{"fast", fast}, std::pair{"bytes", bytes}}) {
    if (got.end != end) d += std::string(name) + " end " + std::to_string(got.end) + " not " + std::to_string(end) + " ";
    if (got.unusual != unusual) d += std::string(name) + " says " + (got.unusual ? "unusual " : "usual ");
  }
  if (needs_normalising(block.data(), end) != unusual) d += unusual ? "search says usual " : "search says unusual ";
  return d;
}

TEST(ParserPrefilter, SectionEndAndAnswerOnTheCorpusAndEveryOneByteChange) {
  auto messages = corpus();
  ASSERT_GE(messages.size(), 20u);
  int unusual = 0, checked = 0;
  for (size_t m = 0; m < messages.size(); ++m) {
    std::string text = messages[m].substr(0, std::min<size_t>(messages[m].size(), 1500));
    ASSERT_EQ(section_difference(text), "") << "message " << m;
    // Every place of the headers and a little beyond their end, so that changes move the end.
    size_t reach = std::min(text.size(), plain_end(text) + 70);
    for (size_t i = 0; i < reach; ++i) {
      for (char ch : {'\t', ' ', '=', '\n', '\r', ':'}) {
        std::string changed = text;
        changed[i] = ch;
        unusual += plain_rule(changed.substr(0, plain_end(changed)));
        ++checked;
        ASSERT_EQ(section_difference(changed), "") << "message " << m << " byte " << i << " set to " << int(ch);
      }
    }
  }
  EXPECT_GT(unusual, checked / 10);
  EXPECT_LT(unusual, checked);
}

TEST(ParserPrefilter, SectionFormsAtEveryPlaceAcrossBlocks) {
  // Each form at every offset of texts up to three blocks long: inside a block, across two,
  // in the last bytes and behind the end of the headers (where it does not count).
  const char* forms[] = {"\t", " =", "= ", "\n ", "\nVia :", "\nab:c d", "\nab c:d", "\n@b c:",
                         "\r\n\r\n", "\n\n", "\r\n\r\n\t", "\n\r\n =", "\nx"};
  for (const char* form : forms) {
    size_t n = std::strlen(form);
    for (size_t len = n; len < 200; ++len) {
      for (size_t at = 0; at + n <= len; ++at) {
        for (char fill : {'a', ':'}) {
          std::string text(len, fill);
          text.replace(at, n, form);
          ASSERT_EQ(section_difference(text), "") << "form " << int(form[0]) << "+" << n << " length " << len
                                                  << " at " << at << " fill " << fill;
        }
      }
    }
  }
  // Line after line of headers, the last one open at every length.
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += "Header-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
  for (size_t len = 0; len <= lines.size(); ++len) ASSERT_EQ(section_difference(lines.substr(0, len)), "") << len;
  EXPECT_EQ(section_difference(""), "");
}

}  // namespace
