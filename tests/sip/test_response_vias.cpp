// Every response copies every Via of the request it answers, in order: the list keeps the
// first SIP_MAX_VIA, the rest travel as received text (SipViaMore) through the parser (its
// direct and token readers, the rewriting of unusual sections), the copies of the record and
// the response writers; a request with more Vias than the bounds allow is marked, and the
// answer made from its raw text (sip_reject_unreadable) still carries every Via.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sip/config.h"
#include "sip/parsed.h"
#include "sip/parser.h"
#include "sip/parser_internal.h"
#include "sip/reject.h"
#include "sip/writer.h"
#include "sip/transport.h"
#include "tests/sip/parser_test_util.h"
#include "tests/sip/test_writer_fixtures.h"

using namespace parser_test;

namespace {

constexpr int kRoom = SIP_MSG_BUFFER_SIZE;

// Turns the direct readers back on however the test ends.
struct DirectOn {
  ~DirectOn() { sip_parse::set_direct_headers(true); }
};

// The value of the request's Via number i (0 is the sender's own). The first SIP_MAX_VIA are
// in the form the writer prints from the list, so a response shows them unchanged; those
// behind have parameters and forms the list would not keep, and come back as received.
std::string via_value(int i) {
  if (i == 0) return "SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bKtop";
  const std::string n = std::to_string(i);
  if (i < SIP_MAX_VIA) return "SIP/2.0/UDP 10.20.0." + n + ":50" + n + ";branch=z9hG4bKhop" + n;
  switch (i % 3) {
    case 0: return "SIP/2.0/UDP 10.20.0." + n + ":5070;branch=z9hG4bKhop" + n + ";received=10.20.1." + n + ";rport=5070";
    case 1: return "SIP/2.0/TCP proxy" + n + ".example.net;branch=z9hG4bKhop" + n + ";alias;x-hop=" + n;
    default: return "SIP/2.0/UDP 10.20.0." + n + ";branch=z9hG4bKhop" + n + ";ttl=16;maddr=10.30.0." + n;
  }
}

std::vector<std::string> via_values(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(via_value(i));
  return out;
}

enum Form {
  kOnePerLine,  // "Via: v" each
  kCompact,     // "v: v" each
  kCommaLists,  // three values to a line, joined by ", "
  kFolded,      // every value behind the first folded onto a second line with a tab
};

// The header lines of the Vias in the given form.
std::vector<std::string> via_lines(const std::vector<std::string>& values, Form form) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    if (form == kOnePerLine) lines.push_back("Via: " + v);
    if (form == kCompact) lines.push_back("v: " + v);
    if (form == kCommaLists) {
      if (i % 3 == 0) lines.push_back("Via: " + v);
      else lines.back() += ", " + v;
    }
    if (form == kFolded) {
      size_t semi = v.find(';');
      if (i == 0 || semi == std::string::npos) lines.push_back("Via: " + v);
      else lines.push_back("Via: " + v.substr(0, semi) + "\r\n\t" + v.substr(semi));
    }
  }
  return lines;
}

std::string request_with(const std::vector<std::string>& vias, const std::string& method = "INVITE") {
  std::vector<std::string> lines = {method + " sip:bob@127.0.0.2 SIP/2.0"};
  lines.insert(lines.end(), vias.begin(), vias.end());
  for (const char* l : {"From: <sip:alice@127.0.0.3>;tag=a1", "To: <sip:bob@127.0.0.2>",
                        "Call-ID: vias@127.0.0.3", "Max-Forwards: 70"})
    lines.push_back(l);
  lines.push_back("CSeq: 1 " + method);
  return msg(lines);
}

// The values of a response's Via lines, in order.
std::vector<std::string> response_vias(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = text.find("\r\nVia: ", at)) != std::string::npos) {
    at += 7;
    out.push_back(text.substr(at, text.find("\r\n", at) - at));
  }
  return out;
}

struct Responses {
  std::string ok, ringing, error;
};

Responses respond(SipMessage* request) {
  std::vector<char> out(kRoom);
  Responses r;
  SipContact contact;
  sip_contact_init(&contact);
  sip_copy_field(contact.uri.user, "bob");
  sip_copy_field(contact.uri.host, "127.0.0.2");
  int n = sip_msg_print_response(out.data(), request, &contact, 200, kRoom, nullptr, 0);
  r.ok.assign(out.data(), n > 0 ? n : 0);
  n = sip_msg_print_response(out.data(), request, nullptr, 180, kRoom, nullptr, 0);
  r.ringing.assign(out.data(), n > 0 ? n : 0);
  n = sip_msg_print_error_response(out.data(), request, 405, kRoom, nullptr, 0);
  r.error.assign(out.data(), n > 0 ? n : 0);
  return r;
}

class ResponseVias : public ::testing::Test {
 protected:
  void SetUp() override { writer_fixtures::reset_settings(); }
  void TearDown() override { writer_fixtures::reset_settings(); }
};

TEST_F(ResponseVias, EveryViaOfTheRequestGoesBackInOrder) {
  DirectOn guard;
  const int counts[] = {1, SIP_MAX_VIA, SIP_MAX_VIA + 1, 10, 50, SIP_MAX_VIA_TOTAL};
  const Form forms[] = {kOnePerLine, kCompact, kCommaLists, kFolded};
  for (bool direct : {true, false}) {
    sip_parse::set_direct_headers(direct);
    for (int count : counts) {
      for (Form form : forms) {
        SCOPED_TRACE("direct " + std::to_string(direct) + ", " + std::to_string(count) + " Vias, form " +
                     std::to_string(form));
        const std::vector<std::string> want = via_values(count);
        Parsed p = parse(request_with(via_lines(want, form)));
        ASSERT_EQ(p.result, 1) << sip_parse_error();
        EXPECT_EQ(p.msg->defects, 0);
        const int behind = count > SIP_MAX_VIA ? count - SIP_MAX_VIA : 0;
        EXPECT_EQ(p.req().via_more.count, behind);
        Responses r = respond(&p.msg->msg.request);
        EXPECT_EQ(response_vias(r.ok), want);
        EXPECT_EQ(response_vias(r.ringing), want);
        EXPECT_EQ(response_vias(r.error), want);
        // The Vias come right behind the status line and From right behind them.
        EXPECT_EQ(r.ok.find("\r\nVia: "), r.ok.find("\r\n"));
        EXPECT_NE(r.ok.find("\r\nVia: " + want.back() + "\r\nFrom: "), std::string::npos) << r.ok;
      }
    }
  }
}

// The values travel with every copy the stack makes of a received request: the ring's copy of
// the parsed record (whole and noted), the call's stored request, and a parse into a record
// that held more Vias before shows none of them.
TEST_F(ResponseVias, CopiesOfTheRequestKeepTheValuesAndAReusedRecordDropsThem) {
  const std::vector<std::string> many = via_values(50);
  const std::string text = request_with(via_lines(many, kOnePerLine));
  auto parsed = std::make_unique<SipParsedMessage>();
  ASSERT_EQ(sip_parse_message(text.data(), text.size(), parsed.get(), nullptr), 1) << sip_parse_error();

  auto copy = std::make_unique<SipParsedMessage>();
  std::memset(copy.get(), 0x5a, sizeof *copy);  // junk where the copy does not write
  sip_parsed_copy(copy.get(), parsed.get());
  EXPECT_EQ(response_vias(respond(&copy->msg.request).ok), many);

  auto noted = std::make_unique<SipParsedMessage>();
  sip_parsed_copy_noted(noted.get(), parsed.get(), nullptr);
  EXPECT_EQ(response_vias(respond(&noted->msg.request).ok), many);
  // A second noted copy of a request with fewer Vias into the same record.
  const SipParseNote had = parsed->note;
  const std::vector<std::string> few = via_values(SIP_MAX_VIA + 2);
  const std::string second = request_with(via_lines(few, kOnePerLine));
  ASSERT_EQ(sip_parse_message(second.data(), second.size(), parsed.get(), nullptr), 1);
  sip_parsed_copy_noted(noted.get(), parsed.get(), &had);
  EXPECT_EQ(response_vias(respond(&noted->msg.request).ok), few);

  auto stored = std::make_unique<SipMessage>(copy->msg.request);  // as a call keeps its INVITE
  copy.reset();
  EXPECT_EQ(response_vias(respond(stored.get()).ok), many);

  // The same record parsed again with a single Via: nothing of the 50 shows.
  const std::string one = request_with(via_lines(via_values(1), kOnePerLine));
  ASSERT_EQ(sip_parse_message(one.data(), one.size(), parsed.get(), nullptr), 1);
  EXPECT_EQ(parsed->msg.request.via_more.count, 0);
  EXPECT_EQ(response_vias(respond(&parsed->msg.request).ok), via_values(1));
  // A record the user agent builds itself has none either.
  SipMessage built;
  std::memset(&built, 0x5a, sizeof built);
  sip_msg_init(&built);
  EXPECT_EQ(built.via_more.count, 0);
  EXPECT_EQ(built.via_more.length, 0);
}

// Beyond the bounds (more Vias in all than SIP_MAX_VIA_TOTAL, or more Via text behind the list
// than the record keeps, or a value the writer could not put back as it came) the request is
// marked, and its answer from the raw text carries every Via in order.
TEST_F(ResponseVias, RequestsBeyondTheBoundsAreMarkedAndTheRawAnswerKeepsEveryVia) {
  struct Case {
    const char* what;
    std::vector<std::string> vias;
  };
  std::vector<std::string> long_vias = via_values(SIP_MAX_VIA);
  // Each behind the list about 1,500 bytes: six of them pass the text bound.
  std::string params;
  for (int k = 0; k < 5; ++k) params += ";x" + std::to_string(k) + "=" + std::string(300, 'a' + k);
  for (int i = SIP_MAX_VIA; i < SIP_MAX_VIA + 6; ++i) long_vias.push_back(via_value(i) + params);
  const Case cases[] = {
      {"one Via more than the bound", via_values(SIP_MAX_VIA_TOTAL + 1)},
      {"many more", via_values(200)},
      {"more Via text than the record keeps", long_vias},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = request_with(via_lines(c.vias, kOnePerLine), "OPTIONS");
    ASSERT_LT(text.size(), static_cast<size_t>(SIP_SOCKET_BUFFER));
    Parsed p = parse(text);
    ASSERT_EQ(p.result, 1) << sip_parse_error();
    EXPECT_NE(p.msg->defects & SIP_DEFECT_VIAS, 0);
    std::vector<char> out(kRoom);
    int32_t port = 0;
    size_t n = sip_reject_unreadable(text.data(), text.size(), out.data(), out.size(), &port);
    ASSERT_GT(n, 0u);
    const std::string answer(out.data(), n);
    EXPECT_EQ(answer.rfind("SIP/2.0 400 Bad Request\r\n", 0), 0u);
    EXPECT_EQ(response_vias(answer), c.vias);
    EXPECT_EQ(port, 5060);
  }
  // Within the bounds nothing is marked: the last count the record takes.
  Parsed fits = parse(request_with(via_lines(via_values(SIP_MAX_VIA_TOTAL), kCompact)));
  ASSERT_EQ(fits.result, 1);
  EXPECT_EQ(fits.msg->defects, 0);
  EXPECT_EQ(fits.req().via_more.count, SIP_MAX_VIA_TOTAL - SIP_MAX_VIA);
}

// A response whose Vias do not all fit the room is not written at all: never a shortened list.
TEST_F(ResponseVias, AResponseThatCannotHoldEveryViaIsNotWritten) {
  const std::vector<std::string> want = via_values(50);
  Parsed p = parse(request_with(via_lines(want, kOnePerLine)));
  ASSERT_EQ(p.result, 1);
  std::vector<char> out(kRoom);
  const int whole = sip_msg_print_error_response(out.data(), &p.msg->msg.request, 405, kRoom, nullptr, 0);
  ASSERT_GT(whole, 0);
  // Every room that does not hold the whole response (with its terminator) gives nothing; the
  // smallest that does gives all of it.
  const size_t last_via = std::string(out.data(), whole).find("\r\nFrom: ");
  for (int room : {whole + 1, whole, whole - 1, static_cast<int>(last_via), static_cast<int>(last_via) - 10, 200}) {
    SCOPED_TRACE(room);
    std::vector<char> small(kRoom, '#');
    int n = sip_msg_print_error_response(small.data(), &p.msg->msg.request, 405, room, nullptr, 0);
    if (room > whole) {
      EXPECT_EQ(n, whole);
      EXPECT_EQ(response_vias(std::string(small.data(), whole)), want);
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(small[0], '\0');
    }
    for (size_t i = static_cast<size_t>(room); i < small.size(); ++i) ASSERT_EQ(small[i], '#') << i;
  }
}

// The helpers refuse what the writer could not put back as it came, and read no further than
// the area holds whatever the words say.
TEST_F(ResponseVias, TheTextHelpersKeepTheirBounds) {
  auto more = std::make_unique<SipViaMore>();
  std::memset(more.get(), 0, sizeof *more);
  EXPECT_EQ(sip_via_more_add(more.get(), "", 0), 0);
  EXPECT_EQ(sip_via_more_add(more.get(), "SIP/2.0/UDP a\r\nEvil: 1", 22), 0);
  EXPECT_EQ(sip_via_more_add(more.get(), "SIP/2.0/UDP a\x7f", 14), 0);
  EXPECT_EQ(more->count, 0);
  for (int i = 0; i < SIP_MAX_VIA_TOTAL - SIP_MAX_VIA; ++i) ASSERT_EQ(sip_via_more_add(more.get(), "SIP/2.0/UDP h", 13), 1);
  EXPECT_EQ(sip_via_more_add(more.get(), "SIP/2.0/UDP h", 13), 0);
  EXPECT_EQ(more->length, (SIP_MAX_VIA_TOTAL - SIP_MAX_VIA) * 14);

  std::memset(more.get(), 0, sizeof *more);
  const std::string big(SIP_VIA_MORE_SIZE - 1, 'v');
  EXPECT_EQ(sip_via_more_add(more.get(), big.data(), big.size()), 1);
  EXPECT_EQ(sip_via_more_add(more.get(), "x", 1), 0);
  EXPECT_EQ(more->length, SIP_VIA_MORE_SIZE);

  // Words that claim more than the area holds: read as far as the area, never past it.
  std::memset(more->text, 'z', sizeof more->text);  // no terminator anywhere
  more->length = 1 << 30;
  more->count = 1 << 30;
  int32_t at = 0;
  size_t n = 0;
  EXPECT_EQ(sip_via_more_next(more.get(), &at, &n), nullptr);
  more->length = -5;
  EXPECT_EQ(sip_via_more_next(more.get(), &at, &n), nullptr);
  at = -1;
  more->length = 10;
  EXPECT_EQ(sip_via_more_next(more.get(), &at, &n), nullptr);
}

}  // namespace
