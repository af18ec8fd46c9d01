// A record reused for the next parse: whatever it held before (an earlier, bigger message, or
// any bytes at all), a reader sees exactly what a fresh, zeroed record would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "sip/queue_item.h"
#include "tests/sip/parser_test_util.h"

using namespace parser_test;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<fs::path> paths;
  if (fs::exists(dir))
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() != ".md") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(read_file(p));
  return out;
}

std::string sdp_media(int i, int attributes) {
  std::string s = "m=audio " + std::to_string(4000 + 2 * i) + " RTP/AVP 0 8 18 101\r\n";
  s += "c=IN IP4 127.0.0." + std::to_string(20 + i) + "\r\nb=AS:64\r\n";
  for (int k = 0; k < attributes; ++k)
    s += "a=rtpmap:" + std::to_string(96 + k) + " codec" + std::to_string(k) + "/8000\r\na=fmtp:" +
         std::to_string(96 + k) + " mode=" + std::to_string(k) + "\r\n";
  return s;
}

// A request that fills as much of the record as the parser stores: every list to its end,
// long texts, a description of five media with full tables, a multipart body.
std::string big_request() {
  std::string sdp = "v=0\r\no=big 1 2 IN IP4 127.0.0.9\r\ns=session of the big message\r\ni=info\r\n"
                    "u=http://127.0.0.9/u\r\ne=a@b\r\np=+1 555\r\nc=IN IP4 127.0.0.9/5/2\r\nb=CT:99\r\n"
                    "t=1 2\r\nr=7d 1h 0 25h\r\nk=prompt\r\na=recvonly\r\na=rtpmap:0 PCMU/8000\r\n";
  for (int i = 0; i < SIP_SDP_MAX_MEDIA; ++i) sdp += sdp_media(i, 7);
  std::string body = "--b0undary\r\nContent-Type: application/sdp\r\n\r\n" + sdp + "\r\n";
  for (int i = 0; i < 3; ++i)
    body += "--b0undary\r\nContent-Type: text/plain\r\nContent-Disposition: render\r\nContent-Language: de\r\n\r\n"
            "part " + std::to_string(i) + " with some text\r\n";
  body += "--b0undary--\r\n";
  std::vector<std::string> lines = {"INVITE sip:bob@127.0.0.2:5070;transport=udp;maddr=127.0.0.3;user=phone SIP/2.0"};
  for (int i = 0; i < 7; ++i)
    lines.push_back("Via: SIP/2.0/TCP 127.0.0." + std::to_string(i + 1) + ":50" + std::to_string(i) +
                    "0;branch=z9hG4bK-long-branch-" + std::to_string(i) + ";received=127.0.0.99;maddr=127.0.0.98;ttl=9;hidden");
  lines.insert(lines.end(), {
      "From: \"Alice Longname\" <sip:alice@127.0.0.1:5061;transport=tcp>;tag=from-tag-1234567890",
      "To: \"Bob Longname\" <sip:bob@127.0.0.2>;tag=to-tag-0987654321",
      "Call-ID: big-call-id-with-many-characters@127.0.0.1",
      "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, REFER, NOTIFY, MESSAGE, INFO, UPDATE",
      "CSeq: 314159 INVITE",  // after Allow: the method read last decides how the body is read
      "Contact: \"C1\" <sip:c1@127.0.0.1:5060>;q=0.5;expires=60, <sip:c2@127.0.0.1>;action=proxy",
      "Contact: <sip:c3@127.0.0.1>;expires=\"Thu, 01 Dec 1994 16:00:00 GMT\", <sip:c4@127.0.0.1>, <sip:c5@127.0.0.1>",
      "Record-Route: <sip:127.0.0.5;lr;x=1>, <sip:127.0.0.6;lr>, <sip:rr3@127.0.0.7>",
      "Record-Route: <sip:127.0.0.8>, <sip:127.0.0.9>, <sip:127.0.0.10>, <sip:127.0.0.11>",
      "Route: <sip:127.0.0.12;lr>, <sip:127.0.0.13>, <sip:127.0.0.14>, <sip:127.0.0.15>, <sip:127.0.0.16>, <sip:127.0.0.17>",
      "Accept: application/sdp, text/plain, application/x-private, message/sipfrag, text/html",
      "Accept-Encoding: gzip;q=0.5, compress, x-other, identity, *, deflate",
      "Accept-Language: en;q=0.7, de, fr, it, es, nl",
      "Call-Info: <http://127.0.0.1/card>;purpose=card, <http://127.0.0.1/icon>;purpose=icon",
      "Date: Sat, 13 Nov 2010 23:29:00 GMT",
      "Expires: 3600",
      "Session-Expires: 1800;refresher=uac",
      "Min-SE: 90",
      "Organization: Example",
      "Require: timer",
      "Proxy-Require: foo",
      "Supported: replaces, timer, 100rel",
      "Timestamp: 54 0.5",
      "User-Agent: big agent 1.0",
      "MIME-Version: 1.0",
      "Alert-Info: <http://127.0.0.1/ring>",
      "In-Reply-To: a@b, c@d",
      "Max-Forwards: 69",
      "Priority: urgent",
      "Subject: a long subject",
      "Event: refer;id=77",
      "Refer-To: <sip:carol@127.0.0.4?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>",
      "Referred-By: <sip:alice@127.0.0.1>;cid=x",
      "Replaces: old@127.0.0.1;to-tag=t1;from-tag=f1",
      "Content-Encoding: gzip",
      "Content-Language: de, en, fr, it, es, nl",
      "Content-Disposition: session;handling=required",
      "Content-Type: multipart/mixed;boundary=b0undary",
      "Content-Length: " + std::to_string(body.size())});
  return msg(lines, body);
}

std::string big_response() {
  std::vector<std::string> lines = {"SIP/2.0 407 Proxy Authentication Required With A Long Reason"};
  for (int i = 0; i < 6; ++i)
    lines.push_back("Via: SIP/2.0/UDP 127.0.0." + std::to_string(i + 1) + ";branch=z9hG4bK-" + std::to_string(i));
  lines.insert(lines.end(), {
      "From: <sip:alice@127.0.0.1>;tag=f", "To: <sip:bob@127.0.0.2>;tag=t", "Call-ID: r@127.0.0.1",
      "CSeq: 2 INVITE",
      "Proxy-Authenticate: Digest realm=\"r1\", domain=\"sip:127.0.0.1\", nonce=\"n1\", opaque=\"o1\", stale=TRUE, algorithm=MD5-sess, qop=\"auth-int\"",
      "Proxy-Authenticate: Digest realm=\"r2\", nonce=\"n2\"",
      "WWW-Authenticate: Digest realm=\"r3\", nonce=\"n3\", qop=\"auth\"",
      "Server: a server", "Unsupported: foo", "Error-Info: <http://127.0.0.1/e>",
      "Retry-After: 120 (busy);duration=60", "Min-Expires: 77",
      "Content-Type: message/sipfrag", "Content-Length: 14"});
  return msg(lines, "SIP/2.0 100 Ok");
}

// Every message of the corpus, the regression and torture files, and messages of each body
// kind and of failures at several places.
std::vector<std::string> targets() {
  std::vector<std::string> out = files_under(fs::path(DUVRA_SOURCE_DIR) / "tests/data/sip");
  for (auto& t : files_under(fs::path(DUVRA_SOURCE_DIR) / "tests/data/sip-regress")) out.push_back(t);
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  out.insert(out.end(), {
      big_request(), big_response(),
      request({}), response({}),
      request({"From: \"Again\" <sip:again@127.0.0.9;maddr=127.0.0.8>;tag=second"}),  // a second From
      request({"Content-Type: application/sdp", "Content-Length: " + std::to_string(sdp.size())}, sdp),
      request({"Content-Type: text/plain", "Content-Length: 2"}, "hi", "MESSAGE sip:b@127.0.0.2 SIP/2.0"),
      response({"Content-Type: message/sipfrag", "Content-Length: 16"}, "SIP/2.0 180 Ring"),
      request({"Contact: <sip:a@127.0.0.1>", "Content-Length: 99"}, "short"),  // fails after the headers
      request({"CSeq: 99999999999 INVITE"}),                                     // fails in a header
      "INVITE sip:x@127.0.0.1 SIP/2.0\r\n\r\n",                                   // no headers
      "", "SIP/2.0 99 Too Low\r\n\r\n",
  });
  return out;
}

void parse_into(const std::string& text, SipParsedMessage* out, int* result) {
  std::unique_ptr<char[]> copy(new char[text.empty() ? 1 : text.size()]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  *result = sip_parse_message(copy.get(), text.size(), out, nullptr);
}

TEST(ParserReuse, BigMessagesParseAndFillTheLists) {
  auto out = std::make_unique<SipParsedMessage>();
  int r = 0;
  parse_into(big_request(), out.get(), &r);
  ASSERT_EQ(r, 1) << sip_parse_error();
  const SipMessage& m = out->msg.request;
  EXPECT_STREQ(m.general.via[SIP_MAX_VIA - 1].host, "127.0.0.6");
  EXPECT_STREQ(m.general.contact[SIP_MAX_CONTACT - 1].uri.user, "c4");
  EXPECT_STREQ(m.general.record_route[SIP_MAX_RECORD_ROUTE - 1].uri.host, "127.0.0.10");
  EXPECT_STREQ(m.request.route[SIP_MAX_ROUTE - 1].uri.host, "127.0.0.17");
  EXPECT_STREQ(out->sdp.media[SIP_SDP_MAX_MEDIA - 1].attributes[6].encoding, "codec6");
  EXPECT_EQ(out->part_count, 3);
  parse_into(big_response(), out.get(), &r);
  ASSERT_EQ(r, 1) << sip_parse_error();
  EXPECT_EQ(out->msg.response.proxy_auth_count, 2);
  EXPECT_STREQ(out->body_text, "SIP/2.0 100 Ok");
}

TEST(ParserReuse, SmallMessageAfterABigOneShowsNothingOfIt) {
  auto out = std::make_unique<SipParsedMessage>();
  int r = 0;
  parse_into(big_request(), out.get(), &r);
  ASSERT_EQ(r, 1);
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  parse_into(request({"Content-Type: application/sdp", "Content-Length: " + std::to_string(sdp.size())}, sdp,
                     "BYE sip:bob@127.0.0.2 SIP/2.0"),
             out.get(), &r);
  ASSERT_EQ(r, 1) << sip_parse_error();
  const SipMessage& m = out->msg.request;
  EXPECT_EQ(m.method, SIP_METHOD_BYE);
  EXPECT_STREQ(m.request_uri.transport, "");
  EXPECT_STREQ(m.request_uri.maddr, "");
  EXPECT_EQ(m.request_uri.port, 0);
  EXPECT_STREQ(m.general.via[0].branch, "z9hG4bK776");
  EXPECT_STREQ(m.general.via[0].received, "");
  EXPECT_EQ(m.general.via[0].transport, 1);
  EXPECT_EQ(m.general.via[0].hidden, 0);
  // The entry after the last Via is empty as a whole; behind it, lists end on their key fields.
  EXPECT_EQ(m.general.via[1].port, 0);
  EXPECT_STREQ(m.general.via[1].received, "");
  for (int i = 1; i < SIP_MAX_VIA; ++i) {
    EXPECT_STREQ(m.general.via[i].host, "") << i;
    EXPECT_STREQ(m.general.via[i].version, "") << i;
    EXPECT_EQ(m.general.via[i].transport, 0) << i;
  }
  EXPECT_STREQ(m.general.from.display_name, "");
  EXPECT_STREQ(m.general.to.tag, "");
  EXPECT_EQ(m.general.cseq.number, 1);
  EXPECT_EQ(m.general.contact[0].expires.kind, SIP_EXPIRY_ABSENT);
  EXPECT_STREQ(m.general.contact[0].q, "");
  EXPECT_EQ(m.general.contact[0].uri.port, 0);
  for (const SipContact& c : m.general.contact) {
    EXPECT_STREQ(c.uri.host, "");
    EXPECT_STREQ(c.display_name, "");
  }
  EXPECT_STREQ(m.general.record_route[0].params, "");
  EXPECT_EQ(m.general.record_route[0].uri.port, 0);
  for (const SipRoute& rr : m.general.record_route) EXPECT_STREQ(rr.uri.host, "");
  for (const SipRoute& rt : m.request.route) {
    EXPECT_STREQ(rt.uri.host, "");
    EXPECT_EQ(rt.loose_route, 0);
  }
  EXPECT_EQ(m.general.expires.kind, SIP_EXPIRY_ABSENT);
  EXPECT_STREQ(m.general.supported, "");
  EXPECT_EQ(m.request.max_forwards, 0);
  EXPECT_STREQ(m.request.refer_to.uri.host, "");
  EXPECT_STREQ(m.request.replaces_call_id, "");
  EXPECT_EQ(m.content.kind, SIP_CONTENT_SDP);
  EXPECT_STREQ(m.content.boundary, "");
  EXPECT_EQ(m.content.allow[0], 0);
  EXPECT_STREQ(m.content.content_language[0].language, "");
  // The description: one media with one attribute, nothing of the five of the first message.
  EXPECT_STREQ(out->sdp.info, "");
  EXPECT_STREQ(out->sdp.repeat[0].interval, "");
  EXPECT_STREQ(out->sdp.attributes[0].name, "");
  EXPECT_STREQ(out->sdp.connection.address, "127.0.0.1");
  EXPECT_EQ(out->sdp.connection.ttl, 0);
  const SipSdpMedia& m0 = out->sdp.media[0];
  EXPECT_EQ(m0.port, 4000);
  EXPECT_STREQ(m0.payload_types[1], "");
  EXPECT_STREQ(m0.connection[0].address, "");
  EXPECT_EQ(m0.bandwidth[0].value, 0);
  EXPECT_STREQ(m0.attributes[0].encoding, "PCMU");
  for (int k = 1; k < SIP_SDP_MAX_ATTRIBUTES; ++k) {
    EXPECT_STREQ(m0.attributes[k].name, "") << k;
    EXPECT_STREQ(m0.attributes[k].encoding, "") << k;
    EXPECT_EQ(m0.fmtp[k].payload_type, 0) << k;
  }
  for (int i = 1; i < SIP_SDP_MAX_MEDIA; ++i) {
    EXPECT_STREQ(out->sdp.media[i].media, "") << i;
    EXPECT_EQ(out->sdp.media[i].port, 0) << i;
  }
  EXPECT_EQ(out->part_count, 0);
  for (const SipBodyPart& p : out->parts) {
    EXPECT_EQ(p.body, nullptr);
    EXPECT_EQ(p.content_type, nullptr);
  }
}

TEST(ParserReuse, AnyEarlierContentLooksLikeAFreshRecord) {
  auto fresh = std::make_unique<SipParsedMessage>();
  auto reused = std::make_unique<SipParsedMessage>();
  const std::vector<std::string> all = targets();
  ASSERT_GE(all.size(), 40u);
  const std::string earlier[] = {big_request(), big_response()};
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + all[i].substr(0, all[i].find('\r')));
    std::memset(fresh.get(), 0, sizeof *fresh);
    int want = 0;
    parse_into(all[i], fresh.get(), &want);
    std::string want_error = sip_parse_error();
    // Before: arbitrary bytes, each big message, and the previous target.
    for (int before = 0; before < 4; ++before) {
      int r = 0;
      if (before == 0) std::memset(reused.get(), 0xA5, sizeof *reused);
      else if (before < 3) parse_into(earlier[before - 1], reused.get(), &r);
      else parse_into(all[(i + all.size() - 1) % all.size()], reused.get(), &r);
      parse_into(all[i], reused.get(), &r);
      EXPECT_EQ(r, want) << "before " << before;
      EXPECT_EQ(sip_parse_error(), want_error) << "before " << before;
      EXPECT_EQ(visible_difference(*fresh, *reused), "") << "before " << before;
    }
  }
}

// One record through a long run of messages, each parsed over what the ones before it left
// (every kind of message after every other, in three orders): each time a reader sees what a
// fresh, zeroed record would show, and the parse gives the same result and error.
TEST(ParserReuse, EachMessageOfALongRunLooksLikeAFreshRecord) {
  const std::vector<std::string> all = targets();
  ASSERT_GE(all.size(), 40u);
  const std::string big[] = {big_request(), big_response()};
  struct Fresh {
    std::unique_ptr<SipParsedMessage> record;
    int result;
    std::string error;
  };
  std::vector<Fresh> fresh;
  for (const std::string& text : all) {
    Fresh f{std::make_unique<SipParsedMessage>(), 0, ""};
    std::memset(f.record.get(), 0, sizeof *f.record);
    parse_into(text, f.record.get(), &f.result);
    f.error = sip_parse_error();
    fresh.push_back(std::move(f));
  }
  const size_t n = all.size();
  auto reused = std::make_unique<SipParsedMessage>();
  std::memset(reused.get(), 0x5A, sizeof *reused);
  for (int order = 0; order < 3; ++order) {
    for (size_t k = 0; k < n; ++k) {
      size_t i = order == 0 ? k : order == 1 ? n - 1 - k : (k * 7) % n;
      SCOPED_TRACE("order " + std::to_string(order) + ", message " + std::to_string(i) + ": " +
                   all[i].substr(0, all[i].find('\r')));
      int r = 0;
      // Every third message comes after one of the big ones, so small ones follow full lists.
      if (k % 3 == 2) parse_into(big[k % 2], reused.get(), &r);
      parse_into(all[i], reused.get(), &r);
      EXPECT_EQ(r, fresh[i].result);
      EXPECT_EQ(sip_parse_error(), fresh[i].error);
      EXPECT_EQ(visible_difference(*fresh[i].record, *reused), "");
    }
  }
}

// A record that something other than the parser wrote into: a copy made into it
// (sip_parsed_copy) or a field set by hand and then sip_parsed_forget. The next parse clears
// what those wrote too.
TEST(ParserReuse, WhatACopyOrAWriterPutIntoARecordIsClearedByTheNextParse) {
  const std::string small = request({}, "", "BYE sip:bob@127.0.0.2 SIP/2.0");
  const std::string small_response = response({});
  auto fresh = std::make_unique<SipParsedMessage>();
  auto big = std::make_unique<SipParsedMessage>();
  auto record = std::make_unique<SipParsedMessage>();
  const std::string earlier[] = {big_request(), big_response()};
  const std::string* later[] = {&small, &small_response};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "request" : "response");
    std::memset(fresh.get(), 0, sizeof *fresh);
    int want = 0, r = 0;
    parse_into(*later[k], fresh.get(), &want);
    ASSERT_EQ(want, 1) << sip_parse_error();
    parse_into(earlier[k], big.get(), &r);
    ASSERT_EQ(r, 1) << sip_parse_error();

    // A copy of the big message made over a record the small one was parsed into.
    parse_into(*later[k], record.get(), &r);
    sip_parsed_copy(record.get(), big.get());
    parse_into(*later[k], record.get(), &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(visible_difference(*fresh, *record), "") << "after a copy";

    // Fields the small message does not have, set by hand, then the note dropped.
    parse_into(*later[k], record.get(), &r);
    if (k == 0) {
      std::strcpy(record->msg.request.request.subject, "set by hand");
      std::strcpy(record->msg.request.general.supported, "timer");
      record->msg.request.request.authorization.count = 1;
    } else {
      std::strcpy(record->msg.response.server, "set by hand");
      record->msg.response.www_auth_count = 1;
    }
    std::strcpy(record->msg.request.general.accept_language[0].language, "de");
    std::strcpy(record->sdp.media[2].attributes[3].name, "sendonly");
    std::strcpy(record->body_text, "SIP/2.0 200 OK");
    sip_parsed_forget(record.get());
    parse_into(*later[k], record.get(), &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(visible_difference(*fresh, *record), "") << "after fields set by hand";
    // The tables of a media description not in the message are empty too, for when a later
    // message begins it.
    EXPECT_STREQ(record->sdp.media[2].attributes[3].name, "");
  }
}

// A received message is copied into the ring and out again, over items that held anything: a
// reader of each copy sees what a reader of the parsed record sees, pointers included. The
// item parsed into held an earlier message too, as the receive thread's item does.
TEST(ParserReuse, QueueItemCopiesShowWhatTheParsedRecordShows) {
  auto fresh = std::make_unique<SipParsedMessage>();
  auto parsed = std::make_unique<UaQueueItem>();
  auto slot = std::make_unique<UaQueueItem>();
  auto out = std::make_unique<UaQueueItem>();
  const std::vector<std::string> all = targets();
  ASSERT_GE(all.size(), 40u);
  const std::string earlier[] = {big_request(), big_response()};
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + all[i].substr(0, all[i].find('\r')));
    std::memset(fresh.get(), 0, sizeof *fresh);
    int r = 0;
    parse_into(all[i], fresh.get(), &r);
    for (int before = 0; before < 3; ++before) {
      for (UaQueueItem* held : {parsed.get(), slot.get(), out.get()}) {
        if (before == 0) std::memset(held, 0xA5, sizeof *held);
        else parse_into(earlier[before - 1], &held->u.message, &r);
      }
      parsed->kind = UA_ITEM_MESSAGE;
      parse_into(all[i], &parsed->u.message, &r);
      EXPECT_EQ(visible_difference(*fresh, parsed->u.message), "") << "before " << before;
      sip_queue_item_copy(slot.get(), parsed.get());
      sip_queue_item_copy(out.get(), slot.get());
      EXPECT_EQ(out->kind, UA_ITEM_MESSAGE);
      EXPECT_EQ(visible_difference(parsed->u.message, slot->u.message), "") << "before " << before;
      EXPECT_EQ(visible_difference(parsed->u.message, out->u.message), "") << "before " << before;
    }
  }
}

// A small message moves little: copying a received BYE leaves most of an item untouched (the
// unused part area, the lists behind their ends, the tables of absent media descriptions).
TEST(ParserReuse, QueueItemCopyOfASmallMessageMovesOnlyWhatItUses) {
  auto parsed = std::make_unique<UaQueueItem>();
  auto slot = std::make_unique<UaQueueItem>();
  std::memset(parsed.get(), 0, sizeof *parsed);
  parsed->kind = UA_ITEM_MESSAGE;
  int r = 0;
  parse_into(request({}, "", "BYE sip:bob@127.0.0.2 SIP/2.0"), &parsed->u.message, &r);
  ASSERT_EQ(r, 1) << sip_parse_error();
  std::memset(slot.get(), 0xA5, sizeof *slot);
  sip_queue_item_copy(slot.get(), parsed.get());
  ASSERT_EQ(visible_difference(parsed->u.message, slot->u.message), "");
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(slot.get());
  size_t untouched = 0;
  for (size_t k = 0; k < sizeof *slot; ++k) untouched += bytes[k] == 0xA5;
  EXPECT_GT(untouched, sizeof *slot * 2 / 3) << "of " << sizeof *slot;
  // The same holds for a timer: its payload alone.
  auto timer = std::make_unique<UaQueueItem>();
  std::memset(timer.get(), 0, sizeof *timer);
  timer->kind = UA_ITEM_CALL_TIMER;
  timer->u.timer.cseq = 7;
  std::strcpy(timer->u.timer.call_id, "t@h");
  std::memset(slot.get(), 0xA5, sizeof *slot);
  sip_queue_item_copy(slot.get(), timer.get());
  EXPECT_EQ(slot->kind, UA_ITEM_CALL_TIMER);
  EXPECT_EQ(slot->u.timer.cseq, 7);
  EXPECT_STREQ(slot->u.timer.call_id, "t@h");
  EXPECT_EQ(bytes[sizeof *slot - 1], 0xA5);
}

// An internal event carries a whole parsed message between its own fields: all of them arrive.
TEST(ParserReuse, InternalEventCopyKeepsItsFieldsAndItsMessage) {
  auto event = std::make_unique<UaQueueItem>();
  auto slot = std::make_unique<UaQueueItem>();
  std::memset(event.get(), 0, sizeof *event);
  event->kind = UA_ITEM_INTERNAL;
  UaInternalEvent& e = event->u.internal;
  e.event = 49;
  e.from_slot = 1;
  e.to_slot = 2;
  int r = 0;
  parse_into(big_request(), &e.message, &r);
  ASSERT_EQ(r, 1) << sip_parse_error();
  std::strcpy(e.status_line, "SIP/2.0 200 OK");
  std::strcpy(e.target, "sip:carol@127.0.0.4");
  std::strcpy(e.replaces, "c@h;to-tag=a;from-tag=b");
  e.completed = 1;
  e.attended = 1;
  std::memset(slot.get(), 0xA5, sizeof *slot);
  sip_queue_item_copy(slot.get(), event.get());
  const UaInternalEvent& got = slot->u.internal;
  EXPECT_EQ(slot->kind, UA_ITEM_INTERNAL);
  EXPECT_EQ(got.event, 49);
  EXPECT_EQ(got.from_slot, 1);
  EXPECT_EQ(got.to_slot, 2);
  EXPECT_STREQ(got.status_line, "SIP/2.0 200 OK");
  EXPECT_STREQ(got.target, "sip:carol@127.0.0.4");
  EXPECT_STREQ(got.replaces, "c@h;to-tag=a;from-tag=b");
  EXPECT_EQ(got.completed, 1);
  EXPECT_EQ(got.attended, 1);
  EXPECT_EQ(visible_difference(e.message, got.message), "");
}

}  // namespace
