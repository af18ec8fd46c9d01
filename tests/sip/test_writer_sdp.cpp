// SDP writer: offers from the codec lists, answers from the negotiation state, the video
// section, and the state the writer consumes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sip/test_writer_fixtures.h"

using namespace writer_fixtures;

namespace {

// Compares the descriptions that sip_write_sdp builds with expected text. Offers depend on the
// codec lists and on settings made through free functions; answers depend on the choices in the
// state that sip_sdp_negotiation returns, which a test fills just before the call. The writer
// resets part of that state as it writes, so the loops over cases set it again each time. Settings
// outlive a fixture object, so reset_settings runs before and after each test. The final test
// calls the writers that append at a position directly.
constexpr int kSdpRoom = SIP_SDP_SCRATCH_SIZE;

class WriterSdp : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    fill_local_sdp(sdp);
    sip_general_headers_init(&general);
  }
  void TearDown() override { reset_settings(); }
  std::string write(int mode) {
    int n = sip_write_sdp(buf.data(), &general, &sdp, kSdpRoom, mode);
    // The returned length must leave out the terminator, and strlen can agree with it only if the
    // writer has terminated the text.
    EXPECT_EQ(n, static_cast<int>(strlen(buf.data())));
    return std::string(buf.data(), n);
  }
  // The lines from "m=audio" on, without the session part.
  std::string media_lines(int mode) {
    std::string text = write(mode);
    size_t p = text.find("m=audio");
    return p == std::string::npos ? text : text.substr(p);
  }
  std::vector<char> buf = std::vector<char>(kSdpRoom, 'x');
  SipSdp sdp;
  SipGeneralHeaders general;
};

TEST_F(WriterSdp, OfferOfTheShippedListByteExact) {
  // The preferred codec moves to the front and the others keep their list order: the list gives 8
  // 0 3 9, so preferring payload 0 gives 0 8 3 9.
  sip_sdp_set_audio_codec_name("G.711 uLaw");
  sip_sdp_set_dtmf_flags(1);
  EXPECT_EQ(write(SIP_SDP_OFFER),
            local_sdp_head() +
                " 0 8 3 9 101\r\n"
                "a=rtpmap:0 PCMU/8000\r\n"
                "a=rtpmap:8 PCMA/8000\r\n"
                "a=rtpmap:3 GSM/8000\r\n"
                "a=rtpmap:9 G722/8000\r\n"
                "a=rtpmap:101 telephone-event/8000\r\n"
                "a=fmtp:101 0-16\r\n"
                "a=encryption:rejected\r\n");
}

struct OfferCase {
  const char* name;
  const char* codec;
  int single;
  // Only bit 0 switches the event payload on: 1 adds payload 101 with its two attribute lines, 4
  // adds nothing.
  int dtmf;
  const char* m_line;  // payload list behind "RTP/AVP"
  const char* attributes;
};

// A name that matches no row, such as "Speex", leaves the list in its own order. The empty name is
// a separate case because an event row can itself have an empty name, as in kVariantRows, and must
// still come last.
const OfferCase kShippedOffers[] = {
    {"default ALaw", "G.711 ALaw", 0, 0, " 8 0 3 9",
     "a=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:3 GSM/8000\r\na=rtpmap:9 G722/8000\r\n"},
    {"single codec", "G.711 ALaw", 1, 0, " 8", "a=rtpmap:8 PCMA/8000\r\n"},
    {"single codec with events", "MS-GSM", 1, 1, " 3 101",
     "a=rtpmap:3 GSM/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n"},
    {"DTMF word without bit 0", "G.722", 1, 4, " 9", "a=rtpmap:9 G722/8000\r\n"},
    {"unknown name lists every row", "Speex", 0, 1, " 8 0 3 9 101",
     "a=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:3 GSM/8000\r\na=rtpmap:9 G722/8000\r\n"
     "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n"},
    {"empty name never prefers the event row", "", 0, 1, " 8 0 3 9 101",
     "a=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:3 GSM/8000\r\na=rtpmap:9 G722/8000\r\n"
     "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n"},
};

TEST_F(WriterSdp, OfferTable) {
  for (const OfferCase& c : kShippedOffers) {
    SCOPED_TRACE(c.name);
    sip_sdp_set_audio_codec_name(c.codec);
    sip_sdp_set_dtmf_flags(c.dtmf);
    // Set for each row because the flag stays in force until changed; a leftover 1 would shorten
    // the next row's list.
    sip_config_set_codec_flags(c.single, 0);
    EXPECT_EQ(media_lines(SIP_SDP_OFFER), std::string("m=audio 8000 RTP/AVP") + c.m_line + "\r\n" +
                                              c.attributes + "a=encryption:rejected\r\n");
  }
}

// A list with rate variants: one G.723.1, one G.729 and one AMR row at most is offered.
const SdpCodecEntry kVariantRows[] = {
    {"G.723.1 5.3", "G723", 4, 0, 8000, 5300, 30, 30, {0, 0}, 8000},
    {"G.723.1 6.3", "G723", 4, 0, 8000, 6300, 30, 30, {0, 0}, 8000},
    {"G.729", "G729", 18, 0, 8000, 8000, 20, 20, {0, 0}, 8000},
    {"G.729 B", "G729", 18, 0, 8000, 8000, 20, 20, {0, 0}, 8000},
    {"AMR 12.2", "AMR", 97, 0, 8000, 12400, 20, 20, {0, 0}, 8000},
    {"AMR 4.75", "AMR", 98, 0, 8000, 4800, 20, 20, {0, 0}, 8000},
    {"G.711 uLaw", "PCMU", 0, 0, 8000, 8000, 20, 20, {20, 0}, 8000},
    {"", "telephone-event", 101, 0, 8000, 8000, 0, 0, {0, 0}, 8000},
};

// The preferred row is written first and shuts out the other rows of its codec. With "AMR 4.75"
// preferred, 98 leads, then come 4 and 18 from the first G.723.1 and G.729 rows, 0, and the
// events; AMR 97 is passed over. An audio codec gets an fmtp line here only as the preferred one:
// 98 has mode-set=0 in the first case, while 97 has none in the second.
const OfferCase kVariantOffers[] = {
    {"AMR preferred", "AMR 4.75", 0, 1, " 98 4 18 0 101",
     "a=rtpmap:98 AMR/8000\r\na=fmtp:98 octet-align=1 mode-set=0\r\na=rtpmap:4 G723/8000\r\n"
     "a=rtpmap:18 G729/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
     "a=fmtp:101 0-16\r\n"},
    {"G.729 preferred", "G.729 B", 0, 0, " 18 4 97 0",
     "a=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\na=rtpmap:4 G723/8000\r\n"
     "a=rtpmap:97 AMR/8000\r\na=rtpmap:0 PCMU/8000\r\n"},
    {"G.723.1 preferred, no bitrate in an offer", "G.723.1 6.3", 0, 0, " 4 18 97 0",
     "a=rtpmap:4 G723/8000\r\na=rtpmap:18 G729/8000\r\na=rtpmap:97 AMR/8000\r\na=rtpmap:0 PCMU/8000\r\n"},
    {"AMR 12.2 single", "AMR 12.2", 1, 0, " 97",
     "a=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1 mode-set=7\r\n"},
};

TEST_F(WriterSdp, OfferOfRateVariantsNamesEachCodecOnce) {
  sip_sdp_set_codec_lists(kVariantRows, sizeof kVariantRows / sizeof kVariantRows[0],
                          sip_sdp_video_codecs, SDP_VIDEO_CODEC_COUNT);
  for (const OfferCase& c : kVariantOffers) {
    SCOPED_TRACE(c.name);
    sip_sdp_set_audio_codec_name(c.codec);
    sip_sdp_set_dtmf_flags(c.dtmf);
    sip_config_set_codec_flags(c.single, 0);
    EXPECT_EQ(media_lines(SIP_SDP_OFFER), std::string("m=audio 8000 RTP/AVP") + c.m_line + "\r\n" +
                                              c.attributes + "a=encryption:rejected\r\n");
  }
}

TEST_F(WriterSdp, OriginUserAndHold) {
  sdp.origin.user[0] = '\0';
  std::string text = write(SIP_SDP_OFFER);
  EXPECT_NE(text.find("\r\no=- 1 1 IN IP4 127.0.0.2\r\n"), std::string::npos) << text;
  // The writer stores the "-" in the description it was given, so the caller's struct changes
  // along with the text.
  EXPECT_STREQ(sdp.origin.user, "-");
  sip_copy_field(sdp.media[0].connection[0].address, "0.0.0.0");
  text = write(SIP_SDP_OFFER);
  EXPECT_NE(text.find("\r\nc=IN IP4 0.0.0.0\r\n"), std::string::npos) << text;
  sip_copy_field(sdp.media[0].connection[0].address, "127.0.0.9");
  text = write(SIP_SDP_OFFER);
  EXPECT_NE(text.find("\r\nc=IN IP4 127.0.0.2\r\n"), std::string::npos) << text;
}

TEST_F(WriterSdp, BandwidthFromConfiguration) {
  ua_set_sdp_bandwidth(64);
  // A backward search from position 0 can match only at the start, so this is a prefix test of the
  // head.
  EXPECT_EQ(write(SIP_SDP_OFFER).rfind(local_sdp_head("127.0.0.2", 64), 0), 0u);
}

// The peer's offer as the SDP reader leaves it in the call's description: payload types 0, 8
// and the event payload, rtpmaps in that order.
void fill_peer_offer(SipSdp& s, const char* event_pt = "101") {
  fill_local_sdp(s);
  SipSdpMedia& m = s.media[0];
  // Empties what fill_local_sdp may have put into these lists, so that slots after the third are
  // blank and fields not set below, such as rate_mode, are 0.
  memset(m.payload_types, 0, sizeof m.payload_types);
  memset(m.attributes, 0, sizeof m.attributes);
  const char* pts[] = {"0", "8", event_pt};
  const char* names[] = {"PCMU", "PCMA", "telephone-event"};
  // Both lists use the same index, so entry 1 and payload 1 both mean PCMA.
  for (int i = 0; i < 3; ++i) {
    sip_copy_field(m.payload_types[i], pts[i]);
    sip_copy_field(m.attributes[i].name, "rtpmap");
    m.attributes[i].payload_type = atoi(pts[i]);
    sip_copy_field(m.attributes[i].encoding, names[i]);
    m.attributes[i].clock_rate = 8000;
  }
}

// One negotiated choice and the text it must give. An entry from 0 up picks a row of attributes,
// whose payload type and encoding are then written; entry -1 turns to chosen_payload, an index
// into payload_types, and gives the bare number without an rtpmap.
struct AnswerCase {
  const char* name;
  int chosen_entry;
  int chosen_payload;
  // Written only when dtmf has bit 0 set and the value is not 0. The value 96 also makes the test
  // put 96 into the peer's offer.
  int event_pt;
  int dtmf;
  void (*edit)(SipSdp&, SipGeneralHeaders&);
  const char* lines;  // from the payload list behind "RTP/AVP" to the end
};

const AnswerCase kAnswers[] = {
    {"PCMA with events", 1, 0, 101, 1, nullptr,
     " 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n"
     "a=encryption:rejected\r\n"},
    {"events off in this phone", 1, 0, 101, 0, nullptr, " 8\r\na=rtpmap:8 PCMA/8000\r\na=encryption:rejected\r\n"},
    {"event payload 96", 0, 0, 96, 1, nullptr,
     " 0 96\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:96 telephone-event/8000\r\na=fmtp:96 0-16\r\n"
     "a=encryption:rejected\r\n"},
    {"bare payload type", -1, 0, 0, 1, nullptr, " 0\r\na=encryption:rejected\r\n"},
    {"bare payload type, second", -1, 1, 0, 0, nullptr, " 8\r\na=encryption:rejected\r\n"},
    {"G.723.1 default bitrate",
     0, 0, 0, 0,
     [](SipSdp& s, SipGeneralHeaders&) {
       // Only the attribute changes; payload_types[0] still holds "0", so the 4 in the expected
       // line comes from the chosen attribute. With rate_mode left at 0 the bitrate written is
       // 6400.
       s.media[0].attributes[0].payload_type = 4;
       sip_copy_field(s.media[0].attributes[0].encoding, "G723");
     },
     " 4\r\na=rtpmap:4 G723/8000\r\na=fmtp:4 bitrate=6400\r\na=encryption:rejected\r\n"},
    {"G.723.1 5.3",
     0, 0, 0, 0,
     [](SipSdp& s, SipGeneralHeaders&) {
       s.media[0].attributes[0].payload_type = 4;
       s.media[0].attributes[0].rate_mode = 5300;
       sip_copy_field(s.media[0].attributes[0].encoding, "G723");
     },
     " 4\r\na=rtpmap:4 G723/8000\r\na=fmtp:4 bitrate=5300\r\na=encryption:rejected\r\n"},
    {"G.723.1 to RTC/1.2",
     0, 0, 0, 0,
     [](SipSdp& s, SipGeneralHeaders& g) {
       s.media[0].attributes[0].payload_type = 4;
       sip_copy_field(s.media[0].attributes[0].encoding, "G723");
       // This user agent value suppresses the bitrate fmtp line; the rtpmap stays.
       sip_copy_field(g.user_agent, "RTC/1.2");
     },
     " 4\r\na=rtpmap:4 G723/8000\r\na=encryption:rejected\r\n"},
    {"G.729",
     0, 0, 0, 0,
     [](SipSdp& s, SipGeneralHeaders&) {
       s.media[0].attributes[0].payload_type = 18;
       sip_copy_field(s.media[0].attributes[0].encoding, "G729");
     },
     " 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\na=encryption:rejected\r\n"},
    {"AMR without rate",
     0, 0, 0, 0,
     [](SipSdp& s, SipGeneralHeaders&) {
       s.media[0].attributes[0].payload_type = 97;
       sip_copy_field(s.media[0].attributes[0].encoding, "AMR");
     },
     " 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1 mode-set=0\r\na=encryption:rejected\r\n"},
    {"AMR 12.4",
     0, 0, 0, 0,
     [](SipSdp& s, SipGeneralHeaders&) {
       s.media[0].attributes[0].payload_type = 97;
       s.media[0].attributes[0].rate_mode = 12400;
       sip_copy_field(s.media[0].attributes[0].encoding, "AMR");
     },
     " 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1 mode-set=7\r\na=encryption:rejected\r\n"},
    {"entry without name writes no rtpmap",
     2, 0, 0, 0, [](SipSdp& s, SipGeneralHeaders&) { s.media[0].attributes[2].name[0] = '\0'; },
     " 101\r\na=encryption:rejected\r\n"},
};

TEST_F(WriterSdp, AnswerTable) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.name);
    // The offer and the headers are rebuilt for each case, since an earlier edit, such as the user
    // agent, would otherwise change later answers.
    fill_peer_offer(sdp, c.event_pt == 96 ? "96" : "101");
    sip_general_headers_init(&general);
    if (c.edit) c.edit(sdp, general);
    sip_sdp_set_dtmf_flags(c.dtmf);
    SdpNegotiationState* st = sip_sdp_negotiation();
    st->chosen_entry = c.chosen_entry;
    st->chosen_payload = c.chosen_payload;
    st->telephone_event_pt = c.event_pt;
    st->video_section = 0;
    EXPECT_EQ(media_lines(SIP_SDP_ANSWER), std::string("m=audio 8000 RTP/AVP") + c.lines);
    // The choice applies to this one description.
    EXPECT_EQ(st->chosen_entry, 0);
    EXPECT_EQ(st->chosen_payload, 0);
    EXPECT_EQ(st->video_section, 1);
    // Unlike the choice, the event payload type outlasts the write.
    EXPECT_EQ(st->telephone_event_pt, c.event_pt);
  }
}

// An answer keeps a line for every media line of the offer, in its order: the first video
// line carries the video section when a video codec was chosen, every other line is
// declined with port 0 and its first format.
TEST_F(WriterSdp, AnswerKeepsEveryOfferedMediaLine) {
  struct Case {
    const char* name;
    int video_receive;
    int video_section;
    const char* after_audio;  // the answer's lines after the audio section
  } cases[] = {
      {"video off", 0, 0, "m=video 0 RTP/AVP 31\r\nm=text 0 RTP/AVP 98\r\nm=video 0 RTP/SAVP 99\r\n"},
      {"video on, no codec chosen", 1, 0, "m=video 0 RTP/AVP 31\r\nm=text 0 RTP/AVP 98\r\nm=video 0 RTP/SAVP 99\r\n"},
      {"video chosen", 1, 1,
       "m=video 8002 RTP/AVP 97\r\na=rtpmap:97 /90000\r\na=fmtp:97 QCIF=1 MaxBR=128\r\na=recvonly\r\n"
       "a=encryption:rejected\r\nm=text 0 RTP/AVP 98\r\nm=video 0 RTP/SAVP 99\r\n"},
  };
  sip_sdp_set_video_codec_name("none");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill_peer_offer(sdp);
    // Fills one more media line of the offer. The offered ports are nonzero, so a 0 in the answer
    // comes from declining the line.
    auto line = [&](int i, const char* media, int port, const char* protocol, const char* format) {
      sip_copy_field(sdp.media[i].media, media);
      sdp.media[i].port = port;
      sip_copy_field(sdp.media[i].protocol, protocol);
      sip_copy_field(sdp.media[i].payload_types[0], format);
    };
    line(1, "video", 6002, "RTP/AVP", "31");
    line(2, "text", 6004, "RTP/AVP", "98");
    line(3, "video", 6006, "RTP/SAVP", "99");
    ua_set_video_codec_values(c.video_receive, 128, 0);
    ua_set_video_send(0);
    SdpNegotiationState* st = sip_sdp_negotiation();
    st->chosen_entry = 0;
    // Receiving video is not enough: with this flag at 0 the line is declined. The writer sets the
    // flag back to 1, so each case stores it again.
    st->video_section = c.video_section;
    st->video_port = 8002;
    const std::string text = media_lines(SIP_SDP_ANSWER);
    const size_t end_of_audio = text.find("a=encryption:rejected\r\n");
    ASSERT_NE(end_of_audio, std::string::npos) << text;
    // 23 is the length of the encryption line with its line end. The search finds the first such
    // line, which closes the audio section; an accepted video section has one of its own.
    EXPECT_EQ(text.substr(end_of_audio + 23), c.after_audio);
  }
}

TEST_F(WriterSdp, AnswerIndexesOutsideTheListsWriteNoPayload) {
  fill_peer_offer(sdp);
  SdpNegotiationState* st = sip_sdp_negotiation();
  // Entry 15 does not fall back to payload 0, and -7 does not act like -1. With -1 the payload
  // index is used, and there 15 and -1 are outside the list as well. The audio line is still
  // written, with no payload.
  for (auto [entry, payload] : {std::pair{15, 0}, {-1, 15}, {-1, -1}, {-7, 0}}) {
    st->chosen_entry = entry;
    st->chosen_payload = payload;
    st->video_section = 0;
    EXPECT_EQ(media_lines(SIP_SDP_ANSWER), "m=audio 8000 RTP/AVP\r\na=encryption:rejected\r\n");
  }
}

TEST_F(WriterSdp, AmrModeIndexTable) {
  // Rates must match exactly; the other values tried give 0. That includes 4750 and 12200, the
  // rates in the codec names, which is why the AMR rows in kVariantRows carry 4800 and 12400.
  const std::pair<int, int> table[] = {{4800, 0}, {5200, 1}, {6000, 2}, {6800, 3}, {7600, 4},
                                       {8000, 5}, {10400, 6}, {12400, 7}, {4750, 0}, {12200, 0},
                                       {0, 0},    {-1, 0}};
  for (auto [value, index] : table) EXPECT_EQ(sip_amr_mode_index(value), index) << value;
}

struct VideoCase {
  const char* name;
  int receive;
  int send;
  int cif;
  int max_bitrate;
  int port;
  const char* section;  // "" for none
};

// Receiving alone gives QCIF=1 CIF=2, receiving and sending gives QCIF=2 CIF=4. A bitrate of 9
// leaves MaxBR out and 10 writes it. Sending alone has no fmtp line, so its cif value does not
// show. Port 0 leaves just the m= line, without attributes.
const VideoCase kVideo[] = {
    {"off", 0, 0, 0, 128, 8002, ""},
    {"receive only, CIF", 1, 0, 1, 128, 8002,
     "m=video 8002 RTP/AVP 97\r\na=rtpmap:97 /90000\r\na=fmtp:97 QCIF=1 CIF=2 MaxBR=128\r\n"
     "a=recvonly\r\na=encryption:rejected\r\n"},
    {"send only", 0, 1, 1, 128, 8002,
     "m=video 8002 RTP/AVP 97\r\na=rtpmap:97 /90000\r\na=sendonly\r\na=encryption:rejected\r\n"},
    {"both, QCIF, low rate", 1, 1, 0, 9, 8002,
     "m=video 8002 RTP/AVP 97\r\na=rtpmap:97 /90000\r\na=fmtp:97 QCIF=2\r\na=encryption:rejected\r\n"},
    {"both, CIF", 1, 1, 1, 10, 8002,
     "m=video 8002 RTP/AVP 97\r\na=rtpmap:97 /90000\r\na=fmtp:97 QCIF=2 CIF=4 MaxBR=10\r\n"
     "a=encryption:rejected\r\n"},
    {"port 0", 1, 0, 0, 128, 0, "m=video 0 RTP/AVP 97\r\n"},
};

TEST_F(WriterSdp, VideoSectionTable) {
  sip_sdp_set_video_codec_name("none");
  for (const VideoCase& c : kVideo) {
    SCOPED_TRACE(c.name);
    ua_set_video_codec_values(c.receive, c.max_bitrate, c.cif);
    ua_set_video_send(c.send);
    sip_sdp_negotiation()->video_port = c.port;
    std::string text = write(SIP_SDP_OFFER);
    size_t p = text.find("m=video");
    EXPECT_EQ(p == std::string::npos ? std::string() : text.substr(p), c.section);
  }
}

TEST_F(WriterSdp, VideoSectionFlagSkipsOneDescription) {
  ua_set_video_codec_values(1, 128, 0);
  sip_sdp_negotiation()->video_section = 0;
  EXPECT_EQ(write(SIP_SDP_OFFER).find("m=video"), std::string::npos);
  EXPECT_EQ(sip_sdp_negotiation()->video_section, 1);
  EXPECT_NE(write(SIP_SDP_OFFER).find("m=video"), std::string::npos);
}

TEST_F(WriterSdp, RefusesWhatItCannotWrite) {
  EXPECT_EQ(sip_write_sdp(buf.data(), &general, &sdp, SIP_SDP_MIN_ROOM - 1, SIP_SDP_OFFER), 0);
  EXPECT_EQ(sip_write_sdp(nullptr, &general, &sdp, kSdpRoom, SIP_SDP_OFFER), 0);
  EXPECT_EQ(sip_write_sdp(buf.data(), &general, nullptr, kSdpRoom, SIP_SDP_OFFER), 0);
  EXPECT_EQ(sip_write_sdp(buf.data(), &general, &sdp, kSdpRoom, 3), 0);
  // The general headers may be null in an offer, and room of exactly SIP_SDP_MIN_ROOM is enough;
  // one byte less was refused above.
  EXPECT_GT(sip_write_sdp(buf.data(), nullptr, &sdp, SIP_SDP_MIN_ROOM, SIP_SDP_OFFER), 0);
}

TEST_F(WriterSdp, PositionWritersAppendWithinRoom) {
  sip_sdp_set_audio_codec_name("G.711 uLaw");
  sip_config_set_codec_flags(1, 0);
  char area[96];
  memset(area, '#', sizeof area);
  memcpy(area, "m=audio 1 RTP/AVP", 17);
  // 17 is the length of the text already in place. The call adds 4 bytes for the payload and its
  // line end, 22 for the rtpmap and 23 for the encryption line, so pos becomes 66.
  int pos = sip_write_sdp_codecs(area, 17, sizeof area);
  const std::string want = "m=audio 1 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=encryption:rejected\r\n";
  ASSERT_EQ(pos, static_cast<int>(want.size()));
  EXPECT_EQ(std::string(area, pos), want);
  // The same text needs 67 bytes with its terminator, and pos allows 66. On failure the text is
  // cut back to where the call started, which the next check confirms.
  EXPECT_EQ(sip_write_sdp_codecs(area, 17, pos), -1);  // no room for the terminator
  EXPECT_EQ(area[17], '\0');
  for (size_t i = pos + 1; i < sizeof area; ++i) EXPECT_EQ(area[i], '#') << i;

  sip_sdp_set_video_codec_name("none");
  ua_set_video_codec_values(1, 128, 0);
  pos = sip_write_sdp_video_rtpmap(area, 0, sizeof area, 0);
  EXPECT_EQ(std::string(area, pos), "a=rtpmap:97 /90000\r\n");
  pos = sip_write_sdp_video_fmtp(&general, area, pos, sizeof area, 0);
  EXPECT_EQ(std::string(area, pos), "a=rtpmap:97 /90000\r\na=fmtp:97 QCIF=1 MaxBR=128\r\n");
  EXPECT_EQ(sip_write_sdp_video_rtpmap(area, 0, sizeof area, 1), 0);  // no such row: nothing
}

}  // namespace
