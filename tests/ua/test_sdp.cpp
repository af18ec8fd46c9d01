// SDP offer and answer: the local offer, the answer made from a received offer, and the
// choice of codec, packet time, video and telephone-event payload from received offers and
// answers, checked against the descriptions the writer then prints.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sip/config.h"
#include "sip/records.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "sip/writer.h"
#include "ua/records.h"
#include "ua/sdp.h"

namespace {

// One attribute line of a description, with the fields the parser would fill. An rtpmap uses pt,
// encoding and clock; ptime carries its number as text in value; a direction such as recvonly has
// only its name, and the other fields stay zero or empty.
struct Attr {
  const char* name;
  int pt;
  const char* encoding;
  int clock;
  const char* value;
};

// One media section. The two defaulted members let a row stop after attrs: an empty address leaves
// the section without a connection of its own, so the session's address applies, and an empty fmtp
// adds no format parameters. A row that gives fmtp must also list a payload type, because make_sdp
// ties the parameters to the first one.
struct Media {
  const char* kind;
  int port;
  std::vector<const char*> payloads;
  std::vector<Attr> attrs;
  const char* address = "";
  const char* fmtp = "";
};

// A received description built field by field, as the parser leaves it.
SipSdp make_sdp(const char* address, const std::vector<Media>& media) {
  SipSdp sdp;
  // The zero fill has to come before sip_sdp_init, or it would wipe whatever the init sets.
  std::memset(&sdp, 0, sizeof sdp);
  sip_sdp_init(&sdp);
  sip_copy_field(sdp.version, "0");
  sip_copy_field(sdp.origin.user, "peer");
  // The peer's session id and version are values the tests can recognise later: finding "77" in
  // the call's description shows that the offer was stored there and that the answer kept its
  // numbering.
  sip_copy_field(sdp.origin.session_id, "77");
  sip_copy_field(sdp.origin.version, "78");
  sip_copy_field(sdp.origin.net_type, "IN");
  sip_copy_field(sdp.origin.addr_type, "IP4");
  sip_copy_field(sdp.origin.address, "127.0.0.3");
  sip_copy_field(sdp.session_name, "peer session");
  sip_copy_field(sdp.connection.address, address);
  // The loops copy whatever they are given into the fixed arrays of SipSdp without a bound, so a
  // new row must fit the number of sections, payload types and attributes those records hold.
  for (size_t i = 0; i < media.size(); ++i) {
    SipSdpMedia& m = sdp.media[i];
    sip_copy_field(m.media, media[i].kind);
    m.port = media[i].port;
    sip_copy_field(m.protocol, "RTP/AVP");
    // Payload types stay text here, which lets a row hand the reader strings that are not valid
    // numbers, such as "x8".
    for (size_t k = 0; k < media[i].payloads.size(); ++k) sip_copy_field(m.payload_types[k], media[i].payloads[k]);
    // The position in attrs becomes the attribute index that the tests later compare with
    // chosen_entry, so reordering a row's attributes changes its expected result.
    for (size_t k = 0; k < media[i].attrs.size(); ++k) {
      const Attr& a = media[i].attrs[k];
      sip_copy_field(m.attributes[k].name, a.name);
      m.attributes[k].payload_type = a.pt;
      sip_copy_field(m.attributes[k].encoding, a.encoding);
      m.attributes[k].clock_rate = a.clock;
      sip_copy_field(m.attributes[k].value, a.value);
    }
    sip_copy_field(m.connection[0].address, media[i].address);
    if (media[i].fmtp[0] != '\0') {
      // The parameters belong to the first payload type: payloads {"97"} with "mode-set=7" gives
      // an fmtp entry for type 97.
      m.fmtp[0].payload_type = std::atoi(media[i].payloads[0]);
      sip_copy_field(m.fmtp[0].params, media[i].fmtp);
    }
  }
  return sdp;
}

// The numbers 0, 8 and 18 are static RTP payload types, which have a meaning even without an
// rtpmap; 101 is dynamic and means nothing until an rtpmap names it. Rows leave these entries out
// on purpose to test that difference.
const Attr kPcmu{"rtpmap", 0, "PCMU", 8000, ""};
const Attr kPcma{"rtpmap", 8, "PCMA", 8000, ""};
const Attr kEvent{"rtpmap", 101, "telephone-event", 8000, ""};
const Attr kG729{"rtpmap", 18, "G729", 8000, ""};
Attr ptime(const char* ms) { return Attr{"ptime", 0, "", 0, ms}; }

// Fixture shared by all the SDP tests. The configuration, the SDP settings, the negotiation result
// and the symmetric codec switch live outside the call record, so SetUp puts them back before each
// test; otherwise a codec or event type chosen by one test could decide the next.
class SdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sip_config_defaults(sip_config_live());
    sip_config_set_local_address("127.0.0.2");
    sip_sdp_settings_defaults();
    sip_sdp_negotiation_reset();
    ua_sdp_set_symmetric_codec(0);
    call_ = std::make_unique<CallRecord>();
    // Starting from zero makes checks such as a video port of 0 or a local ptime of 0 mean that
    // the reader wrote nothing there.
    std::memset(call_.get(), 0, sizeof(CallRecord));
    call_->media[UA_MEDIA_LOCAL].audio_port = 8000;
    // Bit 0 starts set, so a test can tell a description that was refused (the word stays 1) from
    // one accepted without a usable telephone-event (the bit is cleared).
    call_->dtmf_mode = 1;
  }
  void TearDown() override { ua_sdp_set_symmetric_codec(0); }

  MediaDescription& remote() { return call_->media[UA_MEDIA_REMOTE]; }
  // The description as the SDP writer prints it (offer or answer).
  std::string print(SipSdp* sdp, int mode) {
    // The buffer has the same size as the limit given to the writer. A result of zero or less
    // becomes an empty string, so a negative count is never turned into a huge length.
    std::vector<char> out(SIP_SDP_SCRATCH_SIZE, '\0');
    SipGeneralHeaders general;
    sip_general_headers_init(&general);
    int n = sip_write_sdp(out.data(), &general, sdp, SIP_SDP_SCRATCH_SIZE, mode);
    return std::string(out.data(), n > 0 ? n : 0);
  }
  std::unique_ptr<CallRecord> call_;
};

// ---------------------------------------------------------------------------------------------
// Received offers

struct OfferCase {
  const char* name;
  // With 1 the peer's first usable codec wins and the configured name does not matter; with 0 the
  // configured codec is looked for through the whole offer first, and another supported one is
  // taken if it is absent.
  int symmetric;
  const char* configured;
  std::vector<Media> media;
  int result;
  const char* encoding;  // chosen codec (when result 0)
  int payload;
  // Index of the codec's rtpmap among the attributes, or -1 when the codec was known from its bare
  // payload type alone.
  int chosen_entry;
  // Position in the payload list, which matters when chosen_entry is -1. When an rtpmap entry was
  // chosen it stays 0 in these rows, even where PCMA is second on the media line.
  int chosen_payload;
  int event_pt;
  int dtmf_after;  // call's DTMF word after the read (started at 1)
};

// GoogleTest finds this overload by argument lookup and shows the row's name in its output;
// without it the struct would be dumped as raw bytes.
void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one SdpTest already has.
class SdpOffer : public SdpTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(SdpOffer, ChoosesCodecAndEventPayload) {
  const OfferCase& c = GetParam();
  ua_sdp_set_symmetric_codec(c.symmetric);
  // Both settings must be in place before the offer is read, because the codec is chosen during
  // the read and not when the answer is made.
  sip_sdp_set_audio_codec_name(c.configured);
  SipSdp offer = make_sdp("127.0.0.3", c.media);
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), c.result);
  SdpNegotiationState* st = sip_sdp_negotiation();
  // The event type and the DTMF word are checked before the early return, since refused rows also
  // state what they must be: no event type, and the word left at 1. The remaining columns of a
  // refused row are fillers.
  EXPECT_EQ(st->telephone_event_pt, c.event_pt);
  EXPECT_EQ(call_->dtmf_mode, c.dtmf_after);
  if (c.result != 0) return;
  EXPECT_STREQ(remote().audio_encoding, c.encoding);
  EXPECT_EQ(remote().audio_payload, c.payload);
  EXPECT_EQ(remote().audio_clock_rate, 8000);
  // Clock rate, port and address are fixed here and not columns, so every accepted row has to
  // offer audio on port 4000 with an 8000 Hz codec.
  EXPECT_EQ(remote().audio_port, 4000);
  EXPECT_STREQ(remote().audio_address, "127.0.0.3");
  EXPECT_EQ(st->chosen_entry, c.chosen_entry);
  EXPECT_EQ(st->chosen_payload, c.chosen_payload);
  // The call's description is now the peer's offer.
  EXPECT_STREQ(call_->local_sdp.origin.session_id, "77");
}

// Traced examples: with attributes {event, PCMU} and payloads 0 and 101, type 0 matches the second
// attribute, so chosen_entry is 1 and the event is 101. With events at 100 (16000 Hz) and 101
// (8000 Hz), 100 is passed over. In the last row "x8", "-1" and a number too large for a 32-bit
// int are skipped, so "0" is taken at position 3, without an rtpmap.
const OfferCase kOffers[] = {
    {"symmetric_takes_peer_first", 1, "G.711 ALaw",
     {{"audio", 4000, {"0", "8", "101"}, {kPcmu, kPcma, kEvent}}}, 0, "PCMU", 0, 0, 0, 101, 1},
    {"configured_preferred_anywhere", 0, "G.711 ALaw",
     {{"audio", 4000, {"0", "8", "101"}, {kPcmu, kPcma, kEvent}}}, 0, "PCMA", 8, 1, 0, 101, 1},
    {"bare_payload_type", 0, "G.711 uLaw", {{"audio", 4000, {"8"}, {}}}, 0, "PCMA", 8, -1, 0, 0, 0},
    {"only_g729", 0, "G.711 ALaw", {{"audio", 4000, {"18"}, {kG729}}}, 1, "", 0, 0, 0, 0, 1},
    // The event's rtpmap line is found by its payload type wherever it stands.
    {"event_rtpmap_before_the_codec_rtpmap", 1, "G.711 ALaw",
     {{"audio", 4000, {"0", "101"}, {kEvent, kPcmu}}}, 0, "PCMU", 0, 1, 0, 101, 1},
    {"event_96_beside_static_types_without_rtpmap", 1, "G.711 ALaw",
     {{"audio", 4000, {"0", "8", "96"}, {{"rtpmap", 96, "telephone-event", 8000, ""}}}},
     0, "PCMU", 0, -1, 0, 96, 1},
    {"event_8000_row_taken_beside_a_16000_row", 1, "G.711 ALaw",
     {{"audio", 4000, {"0", "100", "101"},
       {kPcmu, {"rtpmap", 100, "telephone-event", 16000, ""}, kEvent}}},
     0, "PCMU", 0, 0, 0, 101, 1},
    {"event_at_another_dynamic_type", 1, "G.711 ALaw",
     {{"audio", 4000, {"0", "100"}, {kPcmu, {"rtpmap", 100, "telephone-event", 8000, ""}}}},
     0, "PCMU", 0, 0, 0, 100, 1},
    {"event_only_at_16000_is_not_taken", 1, "G.711 ALaw",
     {{"audio", 4000, {"0", "100"}, {kPcmu, {"rtpmap", 100, "telephone-event", 16000, ""}}}},
     0, "PCMU", 0, 0, 0, 0, 0},
    {"event_rtpmap_not_on_the_media_line", 1, "G.711 ALaw",
     {{"audio", 4000, {"0"}, {kPcmu, kEvent}}}, 0, "PCMU", 0, 0, 0, 0, 0},
    {"event_96", 1, "G.711 ALaw",
     {{"audio", 4000, {"8", "96"}, {kPcma, {"rtpmap", 96, "telephone-event", 8000, ""}}}},
     0, "PCMA", 8, 0, 0, 96, 1},
    {"application_first_ends_reading", 1, "G.711 ALaw",
     {{"application", 5000, {"0"}, {}}, {"audio", 4000, {"0"}, {kPcmu}}}, 1, "", 0, 0, 0, 0, 1},
    {"no_media", 1, "G.711 ALaw", {}, 1, "", 0, 0, 0, 0, 1},
    {"hostile_payload_texts", 1, "G.711 ALaw",
     {{"audio", 4000, {"x8", "-1", "99999999999", "0"}, {}}}, 0, "PCMU", 0, -1, 3, 0, 0},
};

// The row's name becomes the end of the test's name, so names must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Offers, SdpOffer, ::testing::ValuesIn(kOffers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdpTest, OfferPacketTimeAndMediaAddressOverrideSession) {
  ua_sdp_set_symmetric_codec(1);
  SipSdp offer = make_sdp("127.0.0.3", {{"audio", 4002, {"0"}, {kPcmu, ptime("40")}, "127.0.0.7"}});
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), 0);
  EXPECT_EQ(remote().ptime, 40);
  EXPECT_STREQ(remote().audio_address, "127.0.0.7");
  // The section's own address covers audio only. The video address falls back to the session's,
  // although this offer has no video section.
  EXPECT_STREQ(remote().video_address, "127.0.0.3");
  EXPECT_EQ(call_->media[UA_MEDIA_LOCAL].ptime, 0);
}

TEST_F(SdpTest, HeldOfferIsAnsweredHeld) {
  SipSdp offer = make_sdp("0.0.0.0", {{"audio", 4000, {"8"}, {kPcma}}});
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), 0);
  EXPECT_STREQ(remote().audio_address, "0.0.0.0");
  // The answer is made in place: reading the offer left the peer's description in local_sdp, and
  // this call overwrites parts of it with local values. It therefore has to follow a successful
  // ua_sdp_parse_offer.
  ua_sdp_answer_local(&call_->local_sdp);
  EXPECT_STREQ(call_->local_sdp.connection.address, "0.0.0.0");
  EXPECT_STREQ(call_->local_sdp.origin.address, "127.0.0.2");
}

TEST_F(SdpTest, AnswerEchoesPeerNumberingWithLocalValues) {
  sip_sdp_set_audio_codec_name("G.711 uLaw");
  SipSdp offer = make_sdp("127.0.0.3", {{"audio", 4000, {"8"}, {}}});
  // The configured uLaw is not in this offer, so the choice falls to the one type listed, 8, which
  // is recognised as PCMA without an rtpmap.
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), 0);
  ua_sdp_answer_local(&call_->local_sdp);
  const SipSdp& answer = call_->local_sdp;
  EXPECT_STREQ(answer.connection.address, "127.0.0.2");
  EXPECT_EQ(answer.media[0].port, 8000);
  EXPECT_STREQ(answer.origin.user, "1003");
  EXPECT_STREQ(answer.session_name, "Zenvaro");
  EXPECT_STREQ(answer.origin.session_id, "77");  // the peer's numbering stays
  // The answer echoes the bare payload type, without an rtpmap entry for it.
  EXPECT_STREQ(answer.media[0].payload_types[0], "8");
  EXPECT_STREQ(answer.media[0].attributes[0].name, "");
  EXPECT_EQ(sip_sdp_negotiation()->chosen_entry, -1);
  EXPECT_EQ(sip_sdp_negotiation()->chosen_payload, 0);
  std::string text = print(&call_->local_sdp, SIP_SDP_ANSWER);
  EXPECT_NE(text.find("m=audio 8000 RTP/AVP 8\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("a=rtpmap:8"), std::string::npos) << text;
  EXPECT_NE(text.find("c=IN IP4 127.0.0.2"), std::string::npos) << text;
}

TEST_F(SdpTest, AnswerPrintsTheChosenEntryAndEventPayload) {
  sip_sdp_set_dtmf_flags(1);
  SipSdp offer = make_sdp("127.0.0.3", {{"audio", 4000, {"0", "8", "101"}, {kPcmu, kPcma, kEvent}}});
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), 0);  // configured PCMA: entry 1
  ua_sdp_answer_local(&call_->local_sdp);
  std::string text = print(&call_->local_sdp, SIP_SDP_ANSWER);
  // Of the peer's list 0, 8, 101 only the chosen codec and the event type are printed; PCMU must
  // be gone from both the media line and the attributes.
  EXPECT_NE(text.find("m=audio 8000 RTP/AVP 8 101\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=rtpmap:8 PCMA/8000"), std::string::npos) << text;
  EXPECT_NE(text.find("a=rtpmap:101 telephone-event/8000"), std::string::npos) << text;
  EXPECT_EQ(text.find("PCMU"), std::string::npos) << text;
}

TEST_F(SdpTest, VideoOfferReadOnlyWhenVideoIsOn) {
  const Attr video97{"rtpmap", 97, "H263-1998", 90000, ""};
  SipSdp offer = make_sdp("127.0.0.3", {{"audio", 4000, {"0"}, {kPcmu}},
                                        {"video", 4010, {"97"}, {video97}}});
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), 0);
  // video_section is the index of the video section in the offer. Audio is at index 0 here, so 0
  // can stand for no video.
  EXPECT_EQ(sip_sdp_negotiation()->video_section, 0);
  EXPECT_EQ(remote().video_port, 0);

  ua_set_video_codec_values(1, 128, 0);
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), 0);
  EXPECT_EQ(sip_sdp_negotiation()->video_section, 1);
  EXPECT_EQ(remote().video_port, 4010);
  EXPECT_EQ(remote().video_payload, 97);
  EXPECT_STREQ(remote().video_encoding, "H263-1998");
  // The local video port is two above the local audio port of 8000.
  EXPECT_EQ(call_->media[UA_MEDIA_LOCAL].video_port, 8002);

  // recvonly first: the video media is skipped.
  SipSdp recvonly = make_sdp("127.0.0.3", {{"audio", 4000, {"0"}, {kPcmu}},
                                           {"video", 4010, {"97"}, {{"recvonly", 0, "", 0, ""}, video97}}});
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &recvonly), 0);
  EXPECT_EQ(sip_sdp_negotiation()->video_section, 0);

  // A recvonly after the chosen codec withdraws it.
  SipSdp withdrawn = make_sdp("127.0.0.3", {{"audio", 4000, {"0"}, {kPcmu}},
                                            {"video", 4010, {"97"}, {video97, {"recvonly", 0, "", 0, ""}}}});
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &withdrawn), 0);
  EXPECT_EQ(sip_sdp_negotiation()->video_section, 0);
  // -1 marks the withdrawn codec, as 0 is itself a valid payload type.
  EXPECT_EQ(remote().video_payload, -1);
  EXPECT_EQ(remote().video_port, 0);
  // TearDown resets only the symmetric codec switch, so this test turns video off again itself.
  ua_set_video_codec_values(0, 128, 0);
}

// ---------------------------------------------------------------------------------------------
// Received answers

struct AnswerCase {
  const char* name;
  std::vector<Media> media;
  int result;
  const char* encoding;
  int payload;
  // Expected audio_rate, which is not the rtpmap's clock rate: the GSM row has a clock of 8000 but
  // expects 26400.
  int rate;
  int port;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SdpAnswer : public SdpTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SdpAnswer, TakesCodecFromFirstPayloadOnly) {
  const AnswerCase& c = GetParam();
  // Stale values of an earlier description, which a refused answer must not look usable with.
  sip_copy_field(remote().audio_encoding, "STALE");
  // The stale 55 also gives the accepted rows weight: in a zeroed record an expected payload of 0
  // for PCMU would match even if nothing had been written.
  remote().audio_payload = 55;
  SipSdp answer = make_sdp("127.0.0.3", c.media);
  ASSERT_EQ(ua_sdp_parse_answer(call_.get(), &answer), c.result);
  if (c.result != 0) return;
  EXPECT_STREQ(remote().audio_encoding, c.encoding);
  EXPECT_EQ(remote().audio_payload, c.payload);
  EXPECT_EQ(remote().audio_rate, c.rate);
  EXPECT_EQ(remote().audio_port, c.port);
}

// Unlike an offer, an answer is not searched for a usable codec: {"101", "0"} is refused because
// the event stands first, even though PCMU follows. A bare "0" is still accepted as PCMU at 8000.
const AnswerCase kAnswers[] = {
    {"pcma", {{"audio", 4000, {"8", "101"}, {kPcma, kEvent}}}, 0, "PCMA", 8, 8000, 4000},
    {"pcmu_without_rtpmap", {{"audio", 4002, {"0"}, {}}}, 0, "PCMU", 0, 8000, 4002},
    {"gsm_rate", {{"audio", 4000, {"3"}, {{"rtpmap", 3, "GSM", 8000, ""}}}}, 0, "GSM", 3, 26400, 4000},
    {"g722", {{"audio", 4000, {"9"}, {{"rtpmap", 9, "G722", 8000, ""}}}}, 0, "G722", 9, 8000, 4000},
    {"unknown_codec_refused", {{"audio", 4000, {"18"}, {kG729}}}, 1, "", 0, 0, 0},
    {"telephone_event_first_refused", {{"audio", 4000, {"101", "0"}, {kEvent, kPcmu}}}, 1, "", 0, 0, 0},
    {"no_payload_type", {{"audio", 4000, {}, {}}}, 1, "", 0, 0, 0},
    {"no_audio", {}, 1, "", 0, 0, 0},
    {"amr_without_row_refused",
     {{"audio", 4000, {"97"}, {{"rtpmap", 97, "AMR", 8000, ""}}, "", "mode-set=7"}}, 1, "", 0, 0, 0},
    {"only_video_refused", {{"video", 4010, {"97"}, {{"rtpmap", 97, "H263", 90000, ""}}}}, 1, "", 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Answers, SdpAnswer, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Answers to offers whose static types have no rtpmap line, or that list events at several
// clock rates: the answer names the peer's 8000 Hz event type beside the codec.
struct EventAnswerCase {
  const char* name;
  std::vector<Media> offer;
  // Rows give the whole line with its CRLF, so an additional payload type at the end makes the
  // search fail.
  const char* media_line;  // the answer's m= line
  int event_pt;            // 0: no telephone-event in the answer
};

void PrintTo(const EventAnswerCase& c, std::ostream* os) { *os << c.name; }

class SdpEventAnswer : public SdpTest, public ::testing::WithParamInterface<EventAnswerCase> {};

TEST_P(SdpEventAnswer, AnswerCarriesThePeersEventType) {
  const EventAnswerCase& c = GetParam();
  sip_sdp_set_dtmf_flags(1);
  ua_sdp_set_symmetric_codec(1);
  SipSdp offer = make_sdp("127.0.0.3", c.offer);
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), 0);
  ua_sdp_answer_local(&call_->local_sdp);
  const std::string text = print(&call_->local_sdp, SIP_SDP_ANSWER);
  EXPECT_NE(text.find(c.media_line), std::string::npos) << text;
  if (c.event_pt == 0) {
    EXPECT_EQ(text.find("telephone-event"), std::string::npos) << text;
    EXPECT_EQ(call_->dtmf_mode & 1, 0);
    return;
  }
  const std::string pt = std::to_string(c.event_pt);
  EXPECT_NE(text.find("a=rtpmap:" + pt + " telephone-event/8000\r\n"), std::string::npos) << text;
  // The offers in the table have no fmtp, so this event range comes from the local side and not
  // from an echo of the peer.
  EXPECT_NE(text.find("a=fmtp:" + pt + " 0-16\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("/16000"), std::string::npos) << text;
  EXPECT_EQ(call_->dtmf_mode & 1, 1);
}

// In the second row the peer lists 0, 100, 101; type 100 runs at 16000 Hz and is dropped, leaving
// "0 101". With only the 16000 Hz event on offer, the answer is audio alone and the call's DTMF
// bit is cleared.
const EventAnswerCase kEventAnswers[] = {
    {"static_types_without_rtpmap", {{"audio", 7078, {"0", "8", "96"}, {{"rtpmap", 96, "telephone-event", 8000, ""}}}},
     "m=audio 8000 RTP/AVP 0 96\r\n", 96},
    {"rate_16000_beside_8000",
     {{"audio", 7078, {"0", "100", "101"},
       {{"rtpmap", 100, "telephone-event", 16000, ""}, {"rtpmap", 101, "telephone-event", 8000, ""}}}},
     "m=audio 8000 RTP/AVP 0 101\r\n", 101},
    {"rate_8000_at_100", {{"audio", 7078, {"8", "100"}, {{"rtpmap", 100, "telephone-event", 8000, ""}}}},
     "m=audio 8000 RTP/AVP 8 100\r\n", 100},
    {"only_16000", {{"audio", 7078, {"0", "100"}, {{"rtpmap", 100, "telephone-event", 16000, ""}}}},
     "m=audio 8000 RTP/AVP 0\r\n", 0},
};

INSTANTIATE_TEST_SUITE_P(EventAnswers, SdpEventAnswer, ::testing::ValuesIn(kEventAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdpTest, AnswerTelephoneEventKeepsOrClearsDtmfBit) {
  // An answer whose codec has no rtpmap line still carries its event.
  SipSdp event_only_rtpmap = make_sdp("127.0.0.3", {{"audio", 4000, {"0", "101"}, {kEvent}}});
  ASSERT_EQ(ua_sdp_parse_answer(call_.get(), &event_only_rtpmap), 0);
  EXPECT_EQ(sip_sdp_negotiation()->telephone_event_pt, 101);
  EXPECT_EQ(call_->dtmf_mode, 1);

  SipSdp with_event = make_sdp("127.0.0.3", {{"audio", 4000, {"0", "101"}, {kPcmu, kEvent}}});
  ASSERT_EQ(ua_sdp_parse_answer(call_.get(), &with_event), 0);
  EXPECT_EQ(sip_sdp_negotiation()->telephone_event_pt, 101);
  EXPECT_EQ(call_->dtmf_mode, 1);
  // With bit 1 set as well, the result shows that only bit 0 is cleared: 3 becomes 2. The same
  // call is read into three times, so the event type 101 of the earlier answers must also return
  // to 0.
  call_->dtmf_mode = 3;
  SipSdp without = make_sdp("127.0.0.3", {{"audio", 4000, {"0"}, {kPcmu}}});
  ASSERT_EQ(ua_sdp_parse_answer(call_.get(), &without), 0);
  EXPECT_EQ(sip_sdp_negotiation()->telephone_event_pt, 0);
  EXPECT_EQ(call_->dtmf_mode, 2);
}

// ---------------------------------------------------------------------------------------------
// Local offer

TEST_F(SdpTest, LocalOfferCarriesConfiguredCodecAndLocalIdentity) {
  sip_sdp_set_audio_codec_name("G.711 uLaw");
  // A port other than the fixture's 8000 shows that the offer takes it from the call record.
  call_->media[UA_MEDIA_LOCAL].audio_port = 8010;
  // Left-overs of an earlier description do not survive the rebuild.
  sip_copy_field(call_->local_sdp.media[1].media, "video");
  ua_sdp_build_local(call_.get());
  const SipSdp& sdp = call_->local_sdp;
  EXPECT_STREQ(sdp.version, "0");
  EXPECT_STREQ(sdp.connection.address, "127.0.0.2");
  EXPECT_STREQ(sdp.origin.address, "127.0.0.2");
  EXPECT_STREQ(sdp.origin.user, "1003");
  EXPECT_STREQ(sdp.session_name, "Zenvaro");
  EXPECT_STREQ(sdp.media[0].media, "audio");
  EXPECT_EQ(sdp.media[0].port, 8010);
  EXPECT_STREQ(sdp.media[0].protocol, "RTP/AVP");
  EXPECT_STREQ(sdp.media[0].payload_types[0], "0");
  EXPECT_STREQ(sdp.media[0].attributes[0].encoding, "PCMU");
  EXPECT_EQ(sdp.media[0].attributes[0].clock_rate, 8000);
  EXPECT_STREQ(sdp.media[1].media, "");
  std::string text = print(&call_->local_sdp, SIP_SDP_OFFER);
  // The configured codec leads the list, and the other supported types follow it.
  EXPECT_NE(text.find("m=audio 8010 RTP/AVP 0 8 3 9"), std::string::npos) << text;

  // An unknown codec name neither keeps the PCMU of the previous build nor falls back to another
  // codec: the first entry is still called rtpmap, but its encoding and payload type are empty.
  sip_sdp_set_audio_codec_name("no such codec");
  ua_sdp_build_local(call_.get());
  EXPECT_STREQ(call_->local_sdp.media[0].attributes[0].name, "rtpmap");
  EXPECT_STREQ(call_->local_sdp.media[0].attributes[0].encoding, "");
  EXPECT_STREQ(call_->local_sdp.media[0].payload_types[0], "");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Direction of held calls

struct DirectionCase {
  // These direction tests stand outside the unnamed namespace, so their type names must be unique
  // across the whole test program. They can still use the fixture and helpers above.
  const char* name;
  const char* address;
  const char* media_attr;    // on the audio stream (empty: none)
  const char* session_attr;  // on the session (empty: none)
  const char* answer_line;   // the answer's direction line (empty: none written)
  const char* remote_address;
  int held;
};

void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

class SdpDirection : public SdpTest, public ::testing::WithParamInterface<DirectionCase> {};

// Each direction is answered by its mirror; a peer that sends nothing holds the call, and
// only one that still receives us keeps its address for our audio.
TEST_P(SdpDirection, OfferIsAnsweredByItsMirror) {
  const DirectionCase& c = GetParam();
  std::vector<Attr> attrs = {kPcma};
  if (c.media_attr[0] != '\0') attrs.push_back(Attr{c.media_attr, 0, "", 0, ""});
  SipSdp offer = make_sdp(c.address, {{"audio", 4000, {"8"}, attrs}});
  // A direction on the session applies to the audio section when that section has none of its own.
  if (c.session_attr[0] != '\0') sip_copy_field(offer.attributes[0].name, c.session_attr);
  ASSERT_EQ(ua_sdp_parse_offer(call_.get(), &offer), 0);
  EXPECT_STREQ(remote().audio_address, c.remote_address);
  EXPECT_EQ(remote().held, c.held);
  ua_sdp_answer_local(&call_->local_sdp);
  std::string text = print(&call_->local_sdp, SIP_SDP_ANSWER);
  // All three lines are looked for each time, so an answer with a wrong or an additional direction
  // fails. An empty answer_line matches none of them, which is also the case for the zero address:
  // there the hold is shown by the address alone.
  for (const char* line : {"a=sendonly", "a=recvonly", "a=inactive"}) {
    bool wanted = std::strcmp(line, c.answer_line) == 0;
    EXPECT_EQ(text.find(line) != std::string::npos, wanted) << line << "\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, SdpDirection,
    ::testing::Values(DirectionCase{"SendRecv", "127.0.0.3", "", "", "", "127.0.0.3", 0},
                      DirectionCase{"SendOnly", "127.0.0.3", "sendonly", "", "a=recvonly", "0.0.0.0", 1},
                      DirectionCase{"Inactive", "127.0.0.3", "inactive", "", "a=inactive", "0.0.0.0", 1},
                      DirectionCase{"RecvOnly", "127.0.0.3", "recvonly", "", "a=sendonly", "127.0.0.3", 1},
                      DirectionCase{"SessionRecvOnly", "127.0.0.3", "", "recvonly", "a=sendonly", "127.0.0.3", 1},
                      DirectionCase{"ZeroAddress", "0.0.0.0", "", "", "", "0.0.0.0", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer that sends nothing (recvonly, inactive, the zero address) holds the call for our
// receiver; a plain one after it releases it.
TEST_F(SdpTest, AnswerThatSendsNothingHoldsTheCall) {
  struct Case {
    const char* address;
    const char* attr;
    int held;
  } cases[] = {{"127.0.0.3", "recvonly", 1}, {"127.0.0.3", "", 0}, {"127.0.0.3", "inactive", 1},
               {"0.0.0.0", "", 1}, {"127.0.0.3", "sendonly", 1}, {"127.0.0.3", "", 0}};
  // All six answers go into the same call in this order, so the plain ones must actively clear the
  // held flag left by the one before. The sendonly row is held as well, although that peer does
  // send.
  for (const Case& c : cases) {
    std::vector<Attr> attrs = {kPcma};
    if (c.attr[0] != '\0') attrs.push_back(Attr{c.attr, 0, "", 0, ""});
    SipSdp answer = make_sdp(c.address, {{"audio", 4000, {"8"}, attrs}});
    ASSERT_EQ(ua_sdp_parse_answer(call_.get(), &answer), 0) << c.address << " " << c.attr;
    EXPECT_EQ(remote().held, c.held) << c.address << " " << c.attr;
  }
}
