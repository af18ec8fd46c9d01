// Configuration block: defaults, setters and the read-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sip/config.h"

namespace {

// Checks the configuration block by calling its setters and reading the result back from a full
// copy. The live block is shared by the whole process, so the fixture writes the defaults before
// each of its tests, and a test then changes settings and compares a fresh copy. The start address
// has to be set before the defaults, which take the local address from it. The copy's target is
// first filled with 0x5A, so a field the copy missed holds that pattern and not a zero that could
// pass for a real value.
SipConfig snapshot() {
  SipConfig c;
  std::memset(&c, 0x5A, sizeof c);
  EXPECT_EQ(sip_config_snapshot(&c), 0);
  return c;
}

// Never called here: the callback test only compares its address.
void event_sink(int, int, int) {}

class SipConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // StartAddressIsCutToFields leaves a 120-character start address behind, and writing the
    // defaults alone would bring it back into the block.
    sip_config_set_start_address("127.0.0.2");
    ASSERT_EQ(sip_config_defaults(sip_config_live()), 0);
  }
};

TEST_F(SipConfigTest, Defaults) {
  const SipConfig c = snapshot();
  EXPECT_STREQ(c.sip_version, "2.0");
  EXPECT_STREQ(c.stack_name, "Zenvaro");
  EXPECT_EQ(c.transport, 1);
  EXPECT_STREQ(c.sdp_version, "0");
  EXPECT_STREQ(c.user, "1003");
  EXPECT_STREQ(c.local_address, "127.0.0.2");
  EXPECT_STREQ(c.proxy_address, "192.168.0.103");
  EXPECT_STREQ(c.registrar_address, "192.168.0.103");
  EXPECT_EQ(c.registrar_port, 5060);
  EXPECT_EQ(c.proxy_port, 5060);
  EXPECT_EQ(c.local_port, 5060);
  EXPECT_EQ(c.line_count, 1);
  EXPECT_EQ(c.video_rate, 320);
  EXPECT_EQ(c.video_max_bitrate, 128);
  EXPECT_EQ(c.video_cif, 0);
  EXPECT_EQ(c.sdp_bandwidth, 1000);
  EXPECT_STREQ(c.guid, "");
  for (int v : {c.video_receive, c.video_send, c.video_adaptive, c.single_codec, c.rport,
                c.session_timer, c.session_interval, c.firewall, c.keepalive_interval,
                c.im_mode, c.identity_host_proxy, c.dmh, c.adopt_peer_ptime, c.vendor_mode})
    EXPECT_EQ(v, 0);
  EXPECT_STREQ(c.line_rows[0].sip_user, "1003");
  EXPECT_STREQ(c.line_rows[0].line_user, "1003");
  EXPECT_STREQ(c.line_rows[0].display_name, "1003");
  EXPECT_STREQ(c.line_rows[0].local_address, "127.0.0.2");
  EXPECT_EQ(c.line_rows[0].rtp_audio_port, 8000);
  // The rows behind the single default line must be empty too, not just left out of the line
  // count.
  for (int i = 1; i < SIP_CONFIG_MAX_LINES; ++i) {
    EXPECT_STREQ(c.line_rows[i].sip_user, "");
    EXPECT_STREQ(c.line_rows[i].display_name, "");
    EXPECT_EQ(c.line_rows[i].rtp_audio_port, 0);
  }
  // A null record is reported with 1, where success gives 0.
  EXPECT_EQ(sip_config_defaults(nullptr), 1);
  EXPECT_EQ(sip_config_snapshot(nullptr), 1);
}

TEST_F(SipConfigTest, DefaultsKeepARegisteredMediaCallback) {
  // The application registers its callback before the stack writes its defaults.
  ua_set_media_callback(&event_sink, 42);
  // This is the second write of the defaults, after the one in SetUp. It resets other settings but
  // has to carry the callback and its context over.
  ASSERT_EQ(sip_config_defaults(sip_config_live()), 0);
  SipConfig c = snapshot();
  EXPECT_EQ(c.media_callback, &event_sink);
  EXPECT_EQ(c.media_context, 42u);
  // Writing the defaults keeps a callback, so SetUp would not remove this one for later tests. It
  // has to be cleared by hand.
  ua_set_media_callback(nullptr, 0);
  c = snapshot();
  EXPECT_EQ(c.media_callback, nullptr);
  EXPECT_EQ(c.media_context, 0u);
}

TEST_F(SipConfigTest, DefaultsIntoPrivateRecord) {
  SipConfig own;
  // With this fill, an empty text or a zero found below must have been written by the defaults.
  std::memset(&own, 0x5A, sizeof own);
  ASSERT_EQ(sip_config_defaults(&own), 0);
  EXPECT_STREQ(own.user, "1003");
  EXPECT_STREQ(own.line_rows[3].line_user, "");
  // The live block is left alone.
  ua_set_ping_interval(85);
  // The interval of 85 went to the live block. Writing the defaults into the private record again
  // must give 0 there and leave 85 in the live one.
  ASSERT_EQ(sip_config_defaults(&own), 0);
  EXPECT_EQ(own.keepalive_interval, 0);
  EXPECT_EQ(snapshot().keepalive_interval, 85);
}

TEST_F(SipConfigTest, StartAddressIsCutToFields) {
  // The text is longer than both address fields, so each must end up with its size less one
  // characters and a terminator.
  const std::string long_address(120, '1');
  sip_config_set_start_address(long_address.c_str());
  ASSERT_EQ(sip_config_defaults(sip_config_live()), 0);
  const SipConfig c = snapshot();
  EXPECT_EQ(std::strlen(c.local_address), sizeof c.local_address - 1);
  EXPECT_EQ(std::strlen(c.line_rows[0].local_address), sizeof c.line_rows[0].local_address - 1);
  // The audio port of the same row must survive the cut of its address.
  EXPECT_EQ(c.line_rows[0].rtp_audio_port, 8000);
}

TEST_F(SipConfigTest, SessionTimerPair) {
  const struct {
    int seconds;
    int timer;
    // The timer flag is derived from the seconds: 1800 gives 1 and 1800, 0 clears both fields. The
    // last row shows that the timer can be switched on again after that.
    int interval;
  } cases[] = {{1800, 1, 1800}, {0, 0, 0}, {90, 1, 90}};
  for (const auto& c : cases) {
    ua_set_session_timer(c.seconds);
    const SipConfig s = snapshot();
    EXPECT_EQ(s.session_timer, c.timer) << c.seconds;
    EXPECT_EQ(s.session_interval, c.interval) << c.seconds;
  }
}

TEST_F(SipConfigTest, VendorModeClearsFirewallOnlyOnSwitchFromZero) {
  sip_config_set_firewall(1);
  // The mode goes from 0 to 1 here, and that step clears the firewall flag set just before.
  ua_set_vendor_mode(1, "guid-1");
  SipConfig c = snapshot();
  EXPECT_EQ(c.vendor_mode, 1);
  EXPECT_EQ(c.firewall, 0);
  EXPECT_STREQ(c.guid, "guid-1");

  sip_config_set_firewall(1);  // the registration probe sets it
  ua_set_vendor_mode(1, "guid-2");
  c = snapshot();
  EXPECT_EQ(c.firewall, 1);  // second call: no switch from 0
  EXPECT_STREQ(c.guid, "guid-2");

  // A null guid is accepted and empties the stored one.
  ua_set_vendor_mode(0, nullptr);
  c = snapshot();
  EXPECT_EQ(c.vendor_mode, 0);
  EXPECT_EQ(c.firewall, 1);  // switching off leaves it
  EXPECT_STREQ(c.guid, "");

  const std::string long_guid(200, 'g');
  // Any step away from 0 counts as the switch, not just the one to mode 1: going from 0 to 2
  // clears the firewall flag that was still 1. The guid of 200 characters is cut to its field.
  ua_set_vendor_mode(2, long_guid.c_str());
  c = snapshot();
  EXPECT_EQ(c.firewall, 0);
  EXPECT_EQ(std::strlen(c.guid), sizeof c.guid - 1);
}

TEST_F(SipConfigTest, ApplyLine) {
  // One user text fills three fields: the block's user and both user fields of the first row.
  sip_config_apply_line("127.0.0.3", 5070, "Jo Bloggs", "2001");
  SipConfig c = snapshot();
  EXPECT_STREQ(c.user, "2001");
  EXPECT_STREQ(c.line_rows[0].sip_user, "2001");
  EXPECT_STREQ(c.line_rows[0].line_user, "2001");
  EXPECT_STREQ(c.line_rows[0].display_name, "Jo Bloggs");
  EXPECT_STREQ(c.proxy_address, "127.0.0.3");
  EXPECT_EQ(c.proxy_port, 5070);
  EXPECT_STREQ(c.registrar_address, "192.168.0.103");  // taken from the command elsewhere

  sip_config_apply_line("", 5060, "", "2002");
  c = snapshot();
  EXPECT_STREQ(c.proxy_address, "");  // an empty proxy clears it
  EXPECT_STREQ(c.line_rows[0].display_name, "");
  EXPECT_STREQ(c.user, "2002");

  // Each field keeps its own width: the line user holds 19 characters, the SIP user 47.
  const std::string long_user(60, 'u');
  sip_config_apply_line(nullptr, 5060, nullptr, long_user.c_str());
  c = snapshot();
  EXPECT_STREQ(c.proxy_address, "");
  // The same 60 characters fit whole into the block's user field, while the row's fields cut them
  // to 47 and 19.
  EXPECT_EQ(std::strlen(c.user), 60u);
  EXPECT_EQ(std::strlen(c.line_rows[0].sip_user), 47u);
  EXPECT_EQ(std::strlen(c.line_rows[0].line_user), 19u);
}

TEST_F(SipConfigTest, FlagAndValueSetters) {
  // The values set in this test differ from the defaults, so a setter without effect fails its
  // check. Here 256 replaces a maximum bitrate of 128.
  ua_set_video_codec_values(1, 256, 1);
  ua_set_video_send(1);
  ua_set_video_rate(512, 1);
  ua_set_sdp_bandwidth(2 * 384);
  ua_set_ping_interval(85);
  ua_set_im_mode(1);
  ua_set_identity_host_proxy(1);
  ua_set_dmh(1);
  sip_config_set_rport(1);
  sip_config_set_codec_flags(1, 1);
  // Writes the address to the block and to the first line row, which must stay equal.
  sip_config_set_local_address("127.0.0.9");
  sip_config_set_registrar("127.0.0.4", 5080);
  sip_config_set_local_port(5062);
  sip_config_set_session_interval(1900);
  const SipConfig c = snapshot();
  EXPECT_EQ(c.video_receive, 1);
  EXPECT_EQ(c.video_max_bitrate, 256);
  EXPECT_EQ(c.video_cif, 1);
  EXPECT_EQ(c.video_send, 1);
  EXPECT_EQ(c.video_rate, 512);
  EXPECT_EQ(c.video_adaptive, 1);
  EXPECT_EQ(c.sdp_bandwidth, 768);
  EXPECT_EQ(c.keepalive_interval, 85);
  EXPECT_EQ(c.im_mode, 1);
  EXPECT_EQ(c.identity_host_proxy, 1);
  EXPECT_EQ(c.dmh, 1);
  EXPECT_EQ(c.rport, 1);
  EXPECT_EQ(c.single_codec, 1);
  EXPECT_EQ(c.adopt_peer_ptime, 1);
  EXPECT_STREQ(c.local_address, "127.0.0.9");
  EXPECT_STREQ(c.line_rows[0].local_address, "127.0.0.9");
  EXPECT_STREQ(c.registrar_address, "127.0.0.4");
  EXPECT_EQ(c.registrar_port, 5080);
  EXPECT_EQ(c.local_port, 5062);
  EXPECT_EQ(c.session_interval, 1900);
  EXPECT_EQ(c.session_timer, 0);  // the interval alone does not switch the timer on
}

TEST_F(SipConfigTest, ServerSettingsReadOut) {
  sip_config_apply_line("127.0.0.3", 5070, "Jo", "2001");
  sip_config_set_registrar("127.0.0.4", 5080);
  char proxy[16];
  char registrar[255];
  // Room for two characters and the terminator, so the user 2001 is read out as 20.
  char user[3];
  uint16_t proxy_port = 0;
  uint16_t registrar_port = 0;
  ua_get_server_settings(proxy, sizeof proxy, &proxy_port, registrar, sizeof registrar,
                         &registrar_port, user, sizeof user);
  EXPECT_STREQ(proxy, "127.0.0.3");
  EXPECT_EQ(proxy_port, 5070);
  EXPECT_STREQ(registrar, "127.0.0.4");
  EXPECT_EQ(registrar_port, 5080);
  EXPECT_STREQ(user, "20");  // cut to the caller's buffer
  // Null outputs are skipped.
  ua_get_server_settings(nullptr, 0, nullptr, nullptr, 0, &registrar_port, nullptr, 0);
  EXPECT_EQ(registrar_port, 5080);
}

TEST_F(SipConfigTest, ClampLines) {
  const struct {
    int16_t count;
    // Counts are held between 0 and 4: 9 becomes 4 and -2 becomes 0, while values inside the range
    // stay as they are.
    int result;
  } cases[] = {{9, 4}, {4, 4}, {1, 1}, {0, 0}, {-2, 0}};
  for (const auto& c : cases) {
    // A direct write to the live block needs the lock. It is released again before the clamp and
    // the copy are called.
    sip_config_lock();
    sip_config_live()->line_count = c.count;
    sip_config_unlock();
    EXPECT_EQ(sip_config_clamp_lines(sip_config_live()), c.result) << c.count;
    EXPECT_EQ(snapshot().line_count, c.result);
  }
  // The clamp works on a private record as well. Null gives -1, which cannot be mistaken for a
  // count because a clamped count is not negative.
  SipConfig own{};
  own.line_count = 9;
  EXPECT_EQ(sip_config_clamp_lines(&own), 4);
  EXPECT_EQ(own.line_count, 4);
  EXPECT_EQ(sip_config_clamp_lines(nullptr), -1);
}

TEST(SipConfigWords, StrIsTrueTable) {
  const struct {
    const char* text;
    // Just three spellings count as true. There is no general case folding (tRUE fails) and no
    // trimming (a trailing space fails), and null is simply false.
    int result;
  } cases[] = {{"TRUE", 1}, {"True", 1}, {"true", 1}, {"tRUE", 0}, {"1", 0},
               {"true ", 0}, {"", 0}, {"FALSE", 0}, {nullptr, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(sip_str_is_true(c.text), c.result) << (c.text ? c.text : "(null)");
}

TEST(SipConfigWords, VideoPort) {
  sip_config_set_video_port(8002);
  EXPECT_EQ(sip_config_video_port(), 8002);
  // Zero is stored as given and not replaced by a default port.
  sip_config_set_video_port(0);
  EXPECT_EQ(sip_config_video_port(), 0);
}

}  // namespace
