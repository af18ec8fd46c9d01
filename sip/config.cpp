// The SIP stack's configuration block and its setters; one mutex guards the live block.
#include "sip/config.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "sip/strings.h"

namespace {

std::mutex g_lock;
SipConfig g_config;  // the live block; zero until the stack writes its defaults

// Module words beside the block, guarded by g_lock.
char g_start_address[96];
SipMediaCallback g_registered_callback = nullptr;
uintptr_t g_registered_context = 0;

std::atomic<int> g_video_port{0};
SipConfigStartHook g_start_hook = nullptr;

void write_defaults(SipConfig* c) {
  std::memset(c, 0, sizeof *c);
  sip_copy_field(c->sip_version, "2.0");
  sip_copy_field(c->stack_name, "Zenvaro");
  c->transport = 1;
  sip_copy_field(c->sdp_version, "0");
  c->media_callback = g_registered_callback;
  c->media_context = g_registered_context;
  sip_copy_field(c->user, "1003");
  sip_copy_field(c->local_address, g_start_address);
  sip_copy_field(c->proxy_address, "192.168.0.103");
  sip_copy_field(c->registrar_address, "192.168.0.103");
  c->registrar_port = 5060;
  c->proxy_port = 5060;
  c->local_port = 5060;
  c->line_count = 1;
  c->video_receive = 0;
  c->video_send = 0;
  c->video_adaptive = 0;
  c->single_codec = 0;
  c->video_rate = 320;
  c->video_max_bitrate = 128;
  c->video_cif = 0;
  c->sdp_bandwidth = 1000;
  c->rport = 0;
  c->session_timer = 0;
  c->session_interval = 0;
  c->firewall = 0;
  c->keepalive_interval = 0;
  c->im_mode = 0;
  c->identity_host_proxy = 0;
  c->dmh = 0;
  c->adopt_peer_ptime = 0;
  c->vendor_mode = 0;
  SipLineRow& row = c->line_rows[0];
  sip_copy_field(row.sip_user, "1003");
  sip_copy_field(row.line_user, "1003");
  sip_copy_field(row.display_name, "1003");
  sip_copy_field(row.local_address, g_start_address);
  row.rtp_audio_port = 8000;
  if (g_start_hook) g_start_hook(c);
}

int clamp_lines(SipConfig* c) {
  if (c->line_count > SIP_CONFIG_MAX_LINES) c->line_count = SIP_CONFIG_MAX_LINES;
  if (c->line_count < 0) c->line_count = 0;
  return c->line_count;
}

}  // namespace

int sip_config_defaults(SipConfig* config) {
  if (config == nullptr) return 1;
  std::lock_guard<std::mutex> hold(g_lock);  // also guards the module words read here
  write_defaults(config);
  return 0;
}

int sip_config_clamp_lines(SipConfig* config) {
  if (config == nullptr) return -1;
  if (config != &g_config) return clamp_lines(config);
  std::lock_guard<std::mutex> hold(g_lock);
  return clamp_lines(config);
}

int sip_config_snapshot(SipConfig* out) {
  if (out == nullptr) return 1;
  std::lock_guard<std::mutex> hold(g_lock);
  *out = g_config;
  return 0;
}

SipConfig* sip_config_live() { return &g_config; }

void sip_config_lock() { g_lock.lock(); }

void sip_config_unlock() { g_lock.unlock(); }

void sip_config_set_start_address(const char* address) {
  std::lock_guard<std::mutex> hold(g_lock);
  sip_copy_field(g_start_address, address);
}

void sip_config_set_start_hook(SipConfigStartHook hook) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_start_hook = hook;
}

void sip_config_set_video_port(int port) { g_video_port.store(port); }

int sip_config_video_port() { return g_video_port.load(); }

int sip_str_is_true(const char* text) {
  if (text == nullptr) return 0;
  return (std::strcmp(text, "TRUE") == 0 || std::strcmp(text, "True") == 0 ||
          std::strcmp(text, "true") == 0)
             ? 1
             : 0;
}

void ua_get_server_settings(char* proxy_address, size_t proxy_size, uint16_t* proxy_port,
                            char* registrar_address, size_t registrar_size,
                            uint16_t* registrar_port, char* user, size_t user_size) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (proxy_address != nullptr) sip_copy_field(proxy_address, proxy_size, g_config.proxy_address);
  if (proxy_port != nullptr) *proxy_port = g_config.proxy_port;
  if (registrar_address != nullptr)
    sip_copy_field(registrar_address, registrar_size, g_config.registrar_address);
  if (registrar_port != nullptr) *registrar_port = g_config.registrar_port;
  if (user != nullptr) sip_copy_field(user, user_size, g_config.user);
}

void ua_set_media_callback(SipMediaCallback callback, uintptr_t context) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_registered_callback = callback;
  g_registered_context = context;
  g_config.media_callback = callback;
  g_config.media_context = context;
}

void ua_set_video_codec_values(int video_receive, int max_bitrate, int cif) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.video_receive = video_receive;
  g_config.video_max_bitrate = max_bitrate;
  g_config.video_cif = static_cast<int16_t>(cif);
}

void ua_set_video_send(int flag) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.video_send = flag;
}

void ua_set_video_rate(int rate, int adaptive) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.video_rate = rate;
  g_config.video_adaptive = adaptive;
}

void ua_set_sdp_bandwidth(int value) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.sdp_bandwidth = static_cast<uint16_t>(value);
}

void ua_set_session_timer(int seconds) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (seconds == 0) {
    g_config.session_timer = 0;
    g_config.session_interval = 0;
  } else {
    g_config.session_timer = 1;
    g_config.session_interval = seconds;
  }
}

void ua_set_vendor_mode(int mode, const char* guid) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_config.vendor_mode == 0 && mode != 0) g_config.firewall = 0;
  g_config.vendor_mode = mode;
  sip_copy_field(g_config.guid, guid);
}

void ua_set_ping_interval(int seconds) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.keepalive_interval = seconds;
}

void ua_set_im_mode(int flag) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.im_mode = flag;
}

void ua_set_identity_host_proxy(int flag) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.identity_host_proxy = flag;
}

void ua_set_dmh(int flag) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.dmh = flag;
}

void sip_config_set_local_address(const char* address) {
  std::lock_guard<std::mutex> hold(g_lock);
  sip_copy_field(g_config.local_address, address);
  sip_copy_field(g_config.line_rows[0].local_address, address);
}

void sip_config_set_rport(int flag) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.rport = flag;
}

void sip_config_set_codec_flags(int single_codec, int adopt_peer_ptime) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.single_codec = single_codec;
  g_config.adopt_peer_ptime = adopt_peer_ptime;
}

void sip_config_apply_line(const char* proxy_address, int proxy_port, const char* display_name,
                           const char* user) {
  std::lock_guard<std::mutex> hold(g_lock);
  SipLineRow& row = g_config.line_rows[0];
  sip_copy_field(g_config.user, user);
  sip_copy_field(row.sip_user, user);
  sip_copy_field(row.line_user, user);
  sip_copy_field(row.display_name, user);
  sip_copy_field(row.display_name, display_name);
  sip_copy_field(g_config.proxy_address, proxy_address);
  g_config.proxy_port = static_cast<uint16_t>(proxy_port);
}

void sip_config_set_registrar(const char* address, int port) {
  std::lock_guard<std::mutex> hold(g_lock);
  sip_copy_field(g_config.registrar_address, address);
  g_config.registrar_port = static_cast<uint16_t>(port);
}

void sip_config_set_firewall(int flag) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.firewall = flag;
}

void sip_config_set_local_port(int port) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.local_port = static_cast<uint16_t>(port);
}

void sip_config_set_session_interval(int seconds) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_config.session_interval = seconds;
}
