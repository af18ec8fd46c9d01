// Records filled with arbitrary bytes (texts without terminators, counts and kinds out of
// range, negative numbers): every printer stays inside its record's fields and its output room,
// and what it prints is a terminated text of the length it reports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/sip/test_writer_fixtures.h"

using namespace writer_fixtures;

namespace {

constexpr int kRounds = 300;
constexpr int kCanary = 64;

template <typename T>
void scramble(T& record, std::mt19937& rng) {
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<unsigned char>(rng());
}

// Output area of room bytes followed by a canary that must stay untouched.
struct Area {
  std::vector<char> bytes;
  int room;
  // The output starts as an empty text: a printer that refuses may leave it as it is.
  explicit Area(int r) : bytes(r + kCanary, '#'), room(r) { bytes[0] = '\0'; }
  char* data() { return bytes.data(); }
  void check(int n) const {
    for (int i = room; i < room + kCanary; ++i) ASSERT_EQ(bytes[i], '#') << "written past the room at " << i;
    ASSERT_GE(n, 0);
    ASSERT_LT(n, room);
    ASSERT_EQ(bytes[n], '\0');
    ASSERT_EQ(strnlen(bytes.data(), room), static_cast<size_t>(n));
  }
};

class WriterHostile : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

TEST_F(WriterHostile, ScrambledRecordsPrintInsideTheirRoom) {
  std::mt19937 rng(20261214);
  auto msg = std::make_unique<SipMessage>();
  auto sdp = std::make_unique<SipSdp>();
  auto contact = std::make_unique<SipContact>();
  auto accept = std::make_unique<SipAcceptInfo>();
  // The printers need the whole buffer; smaller rooms show that a message that does not fit
  // is refused rather than cut.
  const int rooms[] = {SIP_MSG_BUFFER_SIZE, SIP_PRINT_REQUEST_MIN_ROOM, 4096, 600, 1};
  int printed_requests = 0, printed_responses = 0, printed_descriptions = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    scramble(*msg, rng);
    scramble(*sdp, rng);
    scramble(*contact, rng);
    scramble(*accept, rng);
    // Pointers are the caller's to keep valid; everything else is arbitrary, except that most
    // rounds get a writable Via and in-range selectors so that the whole printers run.
    if (round % 4 != 0) {
      for (SipVia& v : msg->general.via) v.transport = 1 + static_cast<int>(rng() % 3);
      msg->method = static_cast<int>(rng() % 17);
      msg->general.cseq.method = static_cast<int>(rng() % 17);
      msg->content.kind = static_cast<int>(rng() % 9);
      msg->general.expires.kind = static_cast<int>(rng() % 3);
      msg->general.session_expires.kind = static_cast<int>(rng() % 3);
      msg->request.authorization.count = static_cast<int>(rng() % 4);
      msg->request.proxy_authorization.count = static_cast<int>(rng() % 4);
      for (int i = 0; i < SIP_MAX_ALLOW; ++i) msg->content.allow[i] = static_cast<int>(rng() % 14);
    }
    msg->sdp = (round % 2) ? sdp.get() : nullptr;
    msg->body_text = nullptr;
    msg->parts = nullptr;
    SdpNegotiationState* st = sip_sdp_negotiation();
    st->chosen_entry = static_cast<int>(rng() % 40) - 20;
    st->chosen_payload = static_cast<int>(rng() % 40) - 20;
    st->telephone_event_pt = (round % 3 == 0) ? 101 : static_cast<int>(rng());
    st->video_section = static_cast<int>(rng() % 2);
    st->video_port = static_cast<int>(rng());
    sip_sdp_set_dtmf_flags(static_cast<int>(rng()));
    ua_set_video_codec_values(static_cast<int>(rng() % 2), static_cast<int>(rng() % 400), static_cast<int>(rng() % 2));
    ua_set_video_send(static_cast<int>(rng() % 2));
    ua_set_session_timer(static_cast<int>(rng() % 3600));
    sip_config_set_rport(static_cast<int>(rng() % 2));
    sip_config_set_firewall(static_cast<int>(rng() % 2));
    int room = rooms[round % (sizeof rooms / sizeof rooms[0])];

    Area a(room);
    int n = sip_msg_print_request(a.data(), msg.get(), room, static_cast<int>(rng() % 2));
    a.check(n);
    if (HasFatalFailure()) return;
    printed_requests += n > 0;

    // The response printers take the scrambled record as the request they answer.
    const int statuses[] = {100, 180, 200, 200, 415, 420, 486, 299};
    const int status = statuses[rng() % (sizeof statuses / sizeof statuses[0])];
    Area b(room);
    n = sip_msg_print_response(b.data(), msg.get(), (round % 3) ? contact.get() : nullptr, status, room,
                               (round % 2) ? sdp.get() : nullptr, 0);
    b.check(n);
    if (HasFatalFailure()) return;
    printed_responses += n > 0;
    Area c(room);
    n = sip_msg_print_error_response(c.data(), msg.get(), 415, room, accept.get(), 0);
    c.check(n);
    if (HasFatalFailure()) return;

    std::vector<char> scratch(SIP_SDP_SCRATCH_SIZE + kCanary, '#');
    n = sip_write_sdp(scratch.data(), &msg->general, sdp.get(), SIP_SDP_SCRATCH_SIZE,
                      (round % 2) ? SIP_SDP_OFFER : SIP_SDP_ANSWER);
    for (int i = SIP_SDP_SCRATCH_SIZE; i < SIP_SDP_SCRATCH_SIZE + kCanary; ++i) ASSERT_EQ(scratch[i], '#');
    ASSERT_EQ(strlen(scratch.data()), static_cast<size_t>(n));
    printed_descriptions += n > 0;
  }
  // Enough rounds went all the way through the printers for the checks above to mean something.
  EXPECT_GT(printed_requests, kRounds / 10);
  EXPECT_GT(printed_responses, kRounds / 10);
  EXPECT_GT(printed_descriptions, kRounds / 4);
}

// The same scrambled headers through each header writer, in rooms from 1 byte upward.
TEST_F(WriterHostile, HeaderWritersStayInsideTheRoom) {
  std::mt19937 rng(4);
  auto msg = std::make_unique<SipMessage>();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    scramble(*msg, rng);
    if (round % 2) {
      msg->general.via[0].transport = 1;
      msg->content.kind = static_cast<int>(rng() % 9);
      msg->request.authorization.count = static_cast<int>(rng() % 4);
      msg->general.expires.kind = static_cast<int>(rng() % 3);
    }
    const int room = 1 + static_cast<int>(rng() % 2048);
    using Write = int (*)(char*, const SipMessage*, int);
    const Write writers[] = {
        [](char* o, const SipMessage* m, int n) { return sip_write_via(o, &m->general.via[0], n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_from(o, &m->general.from, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_to(o, &m->general.to, n, 1); },
        [](char* o, const SipMessage* m, int n) { return sip_write_contact(o, &m->general.contact[1], n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_call_info(o, m->general.call_info, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_date_header(o, &m->general.date, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_expires(o, &m->general.expires, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_record_route(o, &m->general.record_route[0], n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_route(o, &m->request.route[2], n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_refer_to(o, &m->request.refer_to, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_referred_by(o, &m->request.referred_by, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_also(o, &m->request.also, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_authorization(o, &m->request.authorization, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_content_type_header(o, &m->content, n, 0); },
        [](char* o, const SipMessage* m, int n) { return sip_write_uri_params(o, &m->request_uri, n); },
        [](char* o, const SipMessage* m, int n) { return sip_write_allow(o, m->content.allow, n); },
        [](char* o, const SipMessage* m, int n) { return sip_write_request_line(o, m, n, 0); },
    };
    for (size_t w = 0; w < sizeof writers / sizeof writers[0]; ++w) {
      SCOPED_TRACE(w);
      Area a(room);
      int n = writers[w](a.data(), msg.get(), room);
      a.check(n);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
