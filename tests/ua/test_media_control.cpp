// Media control against the recording media-engine fake: which sessions start with which
// values, what an update restarts, and that one call never stops another call's media.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "sip/config.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "tests/support/media_fake.h"
#include "ua/media_control.h"
#include "ua/neighbours.h"
#include "ua/records.h"

namespace {

// Does nothing: the tests read the fake's recorded calls instead of waiting for notices.
void on_media(int, int, int) {}

// Builds an audio-only description. The memset leaves packet time, held mark and video port at 0,
// and video_payload is set to -1 because 0 is a real payload type (PCMU). Tests that want video
// fill in port, payload and rate themselves.
MediaDescription description(const char* address, int port, int payload, int rate) {
  MediaDescription d;
  std::memset(&d, 0, sizeof d);
  sip_copy_field(d.audio_address, address);
  sip_copy_field(d.video_address, address);
  d.audio_port = static_cast<uint16_t>(port);
  d.audio_payload = payload;
  d.audio_rate = rate;
  d.audio_clock_rate = 8000;
  d.video_payload = -1;
  return d;
}

// Keeps the order of the calls, so comparing with a list checks both which calls were made and
// their sequence.
std::vector<MediaFakeKind> kinds() {
  std::vector<MediaFakeKind> out;
  for (const auto& c : media_fake_calls()) out.push_back(c.kind);
  return out;
}

std::vector<MediaFakeCall> starts(MediaFakeKind kind) {
  std::vector<MediaFakeCall> out;
  for (const auto& c : media_fake_calls())
    if (c.kind == kind) out.push_back(c);
  return out;
}

// Settings, negotiation result, media store and the fake's recording are global, so each test
// starts from a reset. The descriptions and flags_ stand for one call; a test that needs a second
// call brings its own flags word.
class MediaControl : public ::testing::Test {
 protected:
  void SetUp() override {
    sip_config_defaults(sip_config_live());
    sip_sdp_settings_defaults();
    sip_sdp_negotiation_reset();
    ua_media_store_reset();
    // 77 is an arbitrary context value that StartsAudioWithNegotiatedValues expects to find again
    // in the engine call.
    ua_set_media_callback(on_media, 77);
    media_fake_reset();
    local_ = description("127.0.0.2", 8000, 8, 8000);
    remote_ = description("127.0.0.3", 4000, 0, 8000);
    previous_ = remote_;
  }
  void TearDown() override {
    // Puts back the video and codec switches that single tests turn on, so that they do not reach
    // the next test.
    ua_set_video_codec_values(0, 128, 0);
    sip_config_set_codec_flags(0, 0);
    ua_media_store_reset();
    media_fake_reset();
  }
  MediaDescription local_, remote_, previous_;
  // The media this call owns, one bit per stream. A start sets the bits, a stop clears them, and
  // ua_media_stop touches only the streams whose bit is set.
  int32_t flags_ = 0;
};

TEST_F(MediaControl, StartsAudioWithNegotiatedValues) {
  sip_sdp_negotiation()->telephone_event_pt = 101;
  // The values differ from one another where possible so a mix-up shows: 30 returns as both packet
  // times, 6 as the playback buffers and 45 as the media timeout.
  ua_media_set_audio_codec("G.711 ALaw", 30, 30, 0, 6, 0, 45);
  // Filled in beforehand so that the later check for an empty string proves that the start clears
  // this field.
  sip_copy_field(remote_.audio_encoding, "PCMU");
  ASSERT_EQ(ua_media_start(&local_, &remote_, 1, &flags_), 0);
  EXPECT_EQ(flags_, UA_MEDIA_AUDIO_RUNNING);
  auto audio = starts(MEDIA_FAKE_AUDIO_START);
  ASSERT_EQ(audio.size(), 1u);
  const MediaFakeCall& c = audio[0];
  EXPECT_EQ(c.context, 77u);
  EXPECT_EQ(c.remote_address, "127.0.0.3");
  EXPECT_EQ(c.local_port, 8000);
  EXPECT_EQ(c.remote_port, 4000);
  EXPECT_EQ(c.decoder, "PCMU");  // the peer's payload type decides, not the configured name
  EXPECT_EQ(c.encoder, "PCMU");
  EXPECT_EQ(c.rate, 8000);
  EXPECT_EQ(c.receive_ptime, 30);
  EXPECT_EQ(c.send_ptime, 30);
  EXPECT_EQ(c.playback_buffers, 6);
  EXPECT_EQ(c.capture_buffers, 10);
  EXPECT_EQ(c.telephone_events, 1);
  EXPECT_EQ(c.telephone_event_payload, 101);
  EXPECT_EQ(c.media_timeout, 45);
  EXPECT_STREQ(remote_.audio_encoding, "");
  char name[80];
  // The stored name was G.711 ALaw; payload 0 chose the other row, and the store now reports the
  // codec really in use.
  ua_media_audio_codec(name, sizeof name);
  EXPECT_STREQ(name, "G.711 uLaw");
  // No video: nothing asked of the video session but the stop before the start.
  EXPECT_TRUE(starts(MEDIA_FAKE_VIDEO_START).empty());
}

TEST_F(MediaControl, HeldAtSetUpStartsNothing) {
  sip_copy_field(remote_.audio_address, "0.0.0.0");
  ASSERT_EQ(ua_media_start(&local_, &remote_, 1, &flags_), 0);
  // A start issues both stops first, even for a call that owns nothing. A held peer is no error:
  // the result is 0 and only the flags show that no stream runs.
  EXPECT_EQ(kinds(), (std::vector<MediaFakeKind>{MEDIA_FAKE_AUDIO_STOP, MEDIA_FAKE_VIDEO_STOP}));
  EXPECT_EQ(flags_, 0);
}

// codec and engine_rate are compared only when result is 0; a refused row leaves them blank.
struct RowCase {
  const char* name;
  int payload;
  int rate;
  const char* configured;
  int result;
  const char* codec;  // encoder handed to the engine
  int engine_rate;
};

// gtest finds this by overload and prints the row's name in failure messages instead of its raw
// bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class MediaRow : public MediaControl, public ::testing::WithParamInterface<RowCase> {};

// Payload and rate must both match a row; otherwise the configured name decides. Payload 3 at
// 26400 gives GSM, but payload 3 at 8000 matches nothing, so "G.711 ALaw" leads to PCMA at 8000.
// If the name fails as well, the start returns -1.
TEST_P(MediaRow, ChoosesRowByPayloadThenConfiguredName) {
  const RowCase& c = GetParam();
  ua_media_set_configured_audio_codec(c.configured);
  remote_.audio_payload = c.payload;
  remote_.audio_rate = c.rate;
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), c.result);
  auto audio = starts(MEDIA_FAKE_AUDIO_START);
  if (c.result != 0) {
    EXPECT_TRUE(audio.empty());
    EXPECT_EQ(flags_, 0);
    // No start was recorded, so audio[0] below would not exist.
    return;
  }
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].encoder, c.codec);
  EXPECT_EQ(audio[0].rate, c.engine_rate);
}

const RowCase kRows[] = {
    {"pcmu_by_payload", 0, 8000, "G.711 ALaw", 0, "PCMU", 8000},
    {"gsm_by_payload", 3, 26400, "G.711 ALaw", 0, "GSM", 26400},
    {"g722_by_payload", 9, 8000, "G.711 uLaw", 0, "G722", 8000},
    {"unknown_payload_falls_back", 18, 8000, "G.711 uLaw", 0, "PCMU", 8000},
    {"rate_mismatch_falls_back", 3, 8000, "G.711 ALaw", 0, "PCMA", 8000},
    {"nothing_matches_refused", 18, 8000, "no such codec", -1, "", 0},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MediaRow, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct DtmfCase {
  int mode;
  int events;
};

class MediaDtmf : public MediaControl, public ::testing::WithParamInterface<DtmfCase> {};

TEST_P(MediaDtmf, TelephoneEventSwitchFollowsMode) {
  ASSERT_EQ(ua_media_start(&local_, &remote_, GetParam().mode, &flags_), 0);
  auto audio = starts(MEDIA_FAKE_AUDIO_START);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].telephone_events, GetParam().events);
}

// Only modes 1 and 3 turn telephone events on; 0, 2 and 4 leave them off.
INSTANTIATE_TEST_SUITE_P(Modes, MediaDtmf,
                         ::testing::Values(DtmfCase{0, 0}, DtmfCase{1, 1}, DtmfCase{2, 0},
                                           DtmfCase{3, 1}, DtmfCase{4, 0}));

TEST_F(MediaControl, PacketTimeFromPeerOrLocal) {
  remote_.ptime = 40;
  local_.ptime = 30;
  sip_config_set_codec_flags(0, 1);
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  // With the switch on, the peer's 40 wins and is also written into the local description.
  EXPECT_EQ(local_.ptime, 40);
  EXPECT_EQ(ua_media_send_ptime(), 40);
  EXPECT_EQ(ua_media_receive_ptime(), 40);

  // Frees the audio session and then empties the recording, so that the second half counts exactly
  // one start.
  ua_media_stop(&flags_);
  media_fake_reset();
  sip_config_set_codec_flags(0, 0);
  // The first start overwrote this with 40. The peer still asks for 40, so a result of 30 can only
  // come from the local value.
  local_.ptime = 30;
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  auto audio = starts(MEDIA_FAKE_AUDIO_START);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].send_ptime, 30);
  EXPECT_EQ(audio[0].receive_ptime, 30);
}

TEST_F(MediaControl, VideoAttemptedWhenReceivingAndLocalPortSet) {
  ua_set_video_codec_values(1, 128, 1);
  ua_set_video_rate(256, 1);
  local_.video_port = 8002;
  // The peer offers no video port, yet video starts, because receiving is on and the local port is
  // set.
  remote_.video_port = 0;
  remote_.video_payload = 97;
  remote_.video_rate = 90000;
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  auto video = starts(MEDIA_FAKE_VIDEO_START);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].local_port, 8002);
  EXPECT_EQ(video[0].receive, 1);
  EXPECT_EQ(video[0].adaptive, 1);
  EXPECT_EQ(video[0].bit_rate, 256);
  EXPECT_EQ(video[0].cif, 1);
  EXPECT_EQ(flags_, UA_MEDIA_AUDIO_RUNNING | UA_MEDIA_VIDEO_RUNNING);
}

TEST_F(MediaControl, VideoThatCannotStartKeepsTheAudioCall) {
  ua_set_video_codec_values(1, 128, 0);
  remote_.video_port = 4010;
  remote_.video_payload = 31;  // no video row: no codec for the engine
  remote_.video_rate = 90000;
  // Failed video does not fail the call: the result is still 0, and only the missing video bit in
  // the flags tells the caller.
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  EXPECT_EQ(flags_, UA_MEDIA_AUDIO_RUNNING);
  EXPECT_EQ(starts(MEDIA_FAKE_AUDIO_START).size(), 1u);
  EXPECT_TRUE(starts(MEDIA_FAKE_VIDEO_START).empty());
}

// The peer offers usable video here, but the test never switches video on with
// ua_set_video_codec_values.
TEST_F(MediaControl, VideoSwitchedOffStartsNoSecondSession) {
  remote_.video_port = 4010;
  remote_.video_payload = 97;
  remote_.video_rate = 90000;
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  EXPECT_EQ(starts(MEDIA_FAKE_AUDIO_START).size(), 1u);
  EXPECT_TRUE(starts(MEDIA_FAKE_VIDEO_START).empty());
  EXPECT_EQ(flags_, UA_MEDIA_AUDIO_RUNNING);
}

TEST_F(MediaControl, OneCallNeverStopsAnothersMedia) {
  int32_t other = 0;
  // Copies, because a start writes into the descriptions it is given.
  MediaDescription other_local = local_, other_remote = remote_;
  ASSERT_EQ(ua_media_start(&other_local, &other_remote, 0, &other), 0);
  media_fake_reset();
  // The second call finds the audio session taken: refused, and nothing of the first stops.
  EXPECT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), -1);
  for (const auto& c : media_fake_calls()) EXPECT_NE(c.kind, MEDIA_FAKE_AUDIO_STOP);
  EXPECT_TRUE(starts(MEDIA_FAKE_AUDIO_START).empty());
  EXPECT_EQ(flags_, 0);
  // flags_ is 0 after the refusal, so this stop must leave the first call's audio running.
  EXPECT_EQ(ua_media_stop(&flags_), 0);
  EXPECT_TRUE(media_fake_calls().empty() ||
              media_fake_calls().back().kind != MEDIA_FAKE_AUDIO_STOP);
  // Once the first call ends, the second may start.
  ua_media_stop(&other);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  EXPECT_EQ(flags_, UA_MEDIA_AUDIO_RUNNING);
}

// The engine's held word follows the call that owns the audio: set by a start or update from
// a description that sends nothing, cleared by one that sends and by the stop; another call's
// hold never reaches the session it does not own.
TEST_F(MediaControl, HeldWordFollowsTheOwningCall) {
  // Read straight from the engine's session, since the fake's call list does not show this word.
  std::atomic<int32_t>& held = qxMediaAudioSession()->held;
  remote_.held = 1;  // the peer receives only: the audio runs, nothing comes back
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  EXPECT_EQ(flags_, UA_MEDIA_AUDIO_RUNNING);
  EXPECT_EQ(held.load(), 1);
  remote_.held = 0;
  // previous_ still has the same audio address and port as remote_, so the held word must be
  // cleared without a changed stream.
  ASSERT_EQ(ua_media_update(&local_, &remote_, &previous_, 0, &flags_), 0);
  EXPECT_EQ(held.load(), 0);
  ua_media_hold(&flags_, 1);
  EXPECT_EQ(held.load(), 1);
  int32_t other = 0;
  // This word has no audio bit, so its release must be ignored while flags_ owns the session.
  ua_media_hold(&other, 0);
  EXPECT_EQ(held.load(), 1) << "another call released this call's hold";
  ua_media_stop(&flags_);
  EXPECT_EQ(held.load(), 0);
}

TEST_F(MediaControl, StopStopsOnlyWhatTheWordHolds) {
  EXPECT_EQ(ua_media_stop(&flags_), 0);
  EXPECT_TRUE(media_fake_calls().empty());
  ua_set_video_codec_values(1, 128, 0);
  local_.video_port = 8002;
  remote_.video_port = 4010;
  remote_.video_payload = 97;
  remote_.video_rate = 90000;
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  // 3 is the audio and video bits together; without both, the two stops expected below would prove
  // nothing.
  ASSERT_EQ(flags_, 3);
  media_fake_reset();
  EXPECT_EQ(ua_media_stop(&flags_), 0);
  EXPECT_EQ(flags_, 0);
  EXPECT_EQ(kinds(), (std::vector<MediaFakeKind>{MEDIA_FAKE_AUDIO_STOP, MEDIA_FAKE_VIDEO_STOP}));
}

// change edits a copy of the running remote description; calls is the exact ordered list the
// update may cause, so an extra restart fails the row as well.
struct UpdateCase {
  const char* name;
  void (*change)(MediaDescription* remote);
  std::vector<MediaFakeKind> calls;
  int32_t flags_after;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class MediaUpdate : public MediaControl, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(MediaUpdate, RestartsOnlyWhatChanged) {
  ua_set_video_codec_values(1, 128, 0);
  local_.video_port = 8002;
  remote_.video_port = 4010;
  remote_.video_payload = 97;
  remote_.video_rate = 90000;
  ASSERT_EQ(ua_media_start(&local_, &remote_, 0, &flags_), 0);
  ASSERT_EQ(flags_, 3);
  // Copied after the start, which may itself alter remote_, so that the row's own change is the
  // only difference the update sees.
  previous_ = remote_;
  media_fake_reset();
  MediaDescription next = remote_;
  GetParam().change(&next);
  ASSERT_EQ(ua_media_update(&local_, &next, &previous_, 0, &flags_), 0);
  EXPECT_EQ(kinds(), GetParam().calls);
  EXPECT_EQ(flags_, GetParam().flags_after);
  // The previous description follows the remote one wherever a stream changed.
  EXPECT_EQ(previous_.audio_port, next.audio_port);
  EXPECT_STREQ(previous_.audio_address, next.audio_address);
}

// Each row changes one stream, and the other must stay untouched: moving audio from port 4000 to
// 4100 restarts audio alone, and holding it leaves just the video bit. The lambdas must capture
// nothing, since they are stored as plain function pointers.
const UpdateCase kUpdates[] = {
    {"nothing_changed", [](MediaDescription*) {}, {}, 3},
    {"audio_port_changed", [](MediaDescription* r) { r->audio_port = 4100; },
     {MEDIA_FAKE_AUDIO_STOP, MEDIA_FAKE_AUDIO_START}, 3},
    {"audio_held", [](MediaDescription* r) { sip_copy_field(r->audio_address, "0.0.0.0"); },
     {MEDIA_FAKE_AUDIO_STOP}, UA_MEDIA_VIDEO_RUNNING},
    {"audio_port_zero", [](MediaDescription* r) { r->audio_port = 0; },
     {MEDIA_FAKE_AUDIO_STOP}, UA_MEDIA_VIDEO_RUNNING},
    {"video_port_changed", [](MediaDescription* r) { r->video_port = 4020; },
     {MEDIA_FAKE_VIDEO_STOP, MEDIA_FAKE_VIDEO_START}, 3},
    {"video_held", [](MediaDescription* r) { sip_copy_field(r->video_address, "0.0.0.0"); },
     {MEDIA_FAKE_VIDEO_STOP}, UA_MEDIA_AUDIO_RUNNING},
};

INSTANTIATE_TEST_SUITE_P(Updates, MediaUpdate, ::testing::ValuesIn(kUpdates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaControl, StoreKeepsNamesWithinWidths) {
  std::string long_name(200, 'x');
  ua_media_set_audio_codec(long_name.c_str(), 20, 20, 0, 4, 0, 30);
  char name[80];
  ua_media_audio_codec(name, sizeof name);
  // The 200 characters are cut to 79, leaving room for the terminator in the 80-byte field.
  EXPECT_EQ(std::strlen(name), 79u);
  ua_set_bind_address("127.0.0.2");
  char bind[20];
  ua_media_bind_address(bind, sizeof bind);
  EXPECT_STREQ(bind, "127.0.0.2");
  ua_set_bind_address("1234:5678:9abc:def0::1");  // too long for the field: not cut into another host
  ua_media_bind_address(bind, sizeof bind);
  EXPECT_STREQ(bind, "");
  // The configured name must also arrive in the SDP settings, which are read back through their
  // own snapshot.
  ua_media_set_configured_audio_codec("G.711 uLaw");
  SdpCodecSettings settings;
  sip_sdp_settings_snapshot(&settings);
  EXPECT_STREQ(settings.audio_codec_name, "G.711 uLaw");
}

}  // namespace
