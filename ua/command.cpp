#include "ua/command.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "os/kernel/core.h"
#include "os/kernel/paths.h"
#include "platform/worker.h"
#include "sip/config.h"
#include "sip/parser.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "ua/core.h"
#include "ua/item.h"
#include "ua/media_control.h"
#include "ua/receiver.h"

namespace {

std::atomic<UaCommandCallback> g_callback{nullptr};
std::atomic<int> g_started{0};
std::atomic<int> g_stack_up{0};
std::atomic<int> g_dtmf_mode{0};
std::atomic<int> g_server_mode{0};

void post(int code) {
  UaCommand command{};
  command.code = code;
  ua_command(&command, nullptr, 0);
}

void post_text(int code, const char* text) {
  UaCommand command{};
  command.code = code;
  sip_copy_field(command.u.target, text ? text : "");
  ua_command(&command, nullptr, 0);
}

// Sleeps in steps while the condition holds, dispatching window messages; at most bound_ms.
template <typename F>
void wait_while(F condition, uint32_t step_ms, uint32_t bound_ms) {
  uint32_t start = os::GetTickCount();
  while (condition() && os::GetTickCount() - start < bound_ms) qxSleepPump(step_ms);
}

void shutdown_sequence() {
  // The commands queued before the shutdown (its own included) are carried out first, so the
  // requests they send are marked pending before the pending store is looked at.
  const uint32_t mark = ua_commands_put();
  wait_while([&] { return ua_commands_done(mark) == 0; }, UA_QUEUED_POLL_MS, UA_QUEUED_WAIT_MS);
  LineRecord* line0 = ua_line(0);
  wait_while([&] { return line0->active_calls.load() != 0; }, UA_SHUTDOWN_POLL_MS,
             UA_CALLS_WAIT_MS);
  wait_while([] { return ua_pending_busy() != 0; }, UA_SHUTDOWN_POLL_MS, UA_PENDING_WAIT_MS);
  UaCommand unregister{};
  unregister.code = UA_CMD_UNREGISTER;
  ua_command_forward(&unregister, nullptr, 0);
  wait_while([&] { return line0->busy.load() != 0; }, UA_UNREGISTER_POLL_MS,
             UA_UNREGISTER_WAIT_MS);
  ua_stop();
  ua_receiver_stop();
}

}  // namespace

int ua_set_command_callback(UaCommandCallback callback) {
  if (!callback) return -1;
  g_callback = callback;
  return 0;
}

int ua_command_forward(const UaCommand* command, const SipBodyPart* parts, int count) {
  UaCommandCallback cb = g_callback.load();
  if (!cb) return 1;
  return cb(command, parts, count);
}

int ua_post_command_item(const UaCommand* command, const SipBodyPart* parts, int count) {
  if (!command) return 1;
  if (count < 0 || count > UA_COMMAND_PARTS || (count > 0 && !parts)) return 1;
  UaItemPtr made = ua_item_new();
  if (!made) return 1;
  UaQueueItem* item = made.get();
  item->kind = UA_ITEM_COMMAND;
  UaCommandItem* c = &item->u.command;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  sip_copy_field(c->user, cfg.user);
  c->count = 1;
  c->command = *command;
  c->status = 0;
  c->part_count = count;
  size_t used = 0;
  bool fits = true;
  auto keep = [&](const char* text) -> const char* {
    if (!text || !*text) return nullptr;
    size_t n = std::strlen(text) + 1;
    if (used + n > sizeof c->part_area) {
      fits = false;
      return nullptr;
    }
    std::memcpy(c->part_area + used, text, n);
    const char* at = c->part_area + used;
    used += n;
    return at;
  };
  for (int i = 0; i < count && fits; ++i) {
    const SipBodyPart* src = &parts[i];
    SipBodyPart* dst = &c->parts[i];
    dst->disposition = keep(src->disposition);
    dst->encoding = keep(src->encoding);
    dst->language = keep(src->language);
    dst->content_type = keep(src->content_type);
    dst->mime_version = keep(src->mime_version);
    int length = src->body ? src->length : 0;
    if (length < 0 || used + static_cast<size_t>(length) > sizeof c->part_area) {
      fits = false;
      break;
    }
    if (length > 0) std::memcpy(c->part_area + used, src->body, static_cast<size_t>(length));
    dst->body = c->part_area + used;
    dst->length = length;
    used += static_cast<size_t>(length);
  }
  int result = 1;
  if (fits) result = ua_post_command(item);
  return result;
}

void ua_command(const UaCommand* command, const SipBodyPart* parts, int count) {
  if (!command) return;
  UaCommand copy = *command;
  if (copy.code == UA_CMD_HANGUP || copy.code == UA_CMD_END_AFTER_CALL) copy.code = UA_CMD_END_ALL;
  if (copy.code == UA_CMD_TRANSFER_MODE) ua_command_forward(&copy, nullptr, 0);
  ua_command_forward(&copy, parts, count);
  if (copy.code == UA_CMD_SHUTDOWN) shutdown_sequence();
}

// ---------------------------------------------------------------------------------------------
// Phone-core functions

int ua_core_start(MediaEventCallback callback, uintptr_t context, const char* local_address,
                  int debug_log) {
  int expected = 0;
  if (!g_started.compare_exchange_strong(expected, 1)) return 1;
  ua_set_media_callback(callback, context);
  int up = ua_start(debug_log ? 4 : 0, local_address);
  g_stack_up = up;
  if (!up) {
    // Nothing runs: a later start may try again.
    g_callback = nullptr;
    g_started = 0;
    return 0;
  }
  return 1;
}

int ua_core_stop() {
  if (!g_started.load()) return 0;
  if (g_stack_up.load()) post(UA_CMD_SHUTDOWN);
  g_callback = nullptr;
  g_stack_up = 0;
  g_started = 0;
  return 1;
}

int ua_core_started() { return g_started.load(); }
int ua_core_stack_up() { return g_stack_up.load(); }

int ua_core_set_local_address(const char* address) {
  if (!g_started.load()) return 0;
  ua_set_local_address(address);
  return 1;
}

void ua_core_call(const char* target) {
  UaCommand command{};
  command.code = UA_CMD_CALL;
  sip_copy_field(command.u.target, target ? target : "");
  ua_command(&command, nullptr, 0);
}

void ua_core_answer(int answer) {
  if (answer == 1) post(UA_CMD_ANSWER);
  else if (answer == 0) post(UA_CMD_DECLINE);
}

void ua_core_hangup() { post(UA_CMD_HANGUP); }

void ua_core_send_info(const char* content_type, const char* body) {
  UaCommand command{};
  command.code = UA_CMD_INFO;
  SipBodyPart part{};
  part.content_type = content_type;
  part.body = const_cast<char*>(body ? body : "");
  part.length = static_cast<int32_t>(body ? std::strlen(body) : 0);
  ua_command(&command, &part, 1);
}

void ua_core_send_dtmf(char digit, int duration) {
  switch (g_dtmf_mode.load()) {
    case 1:
      ua_core_dtmf_rfc2833(digit, duration * 4);
      break;
    case 2:
      ua_core_dtmf_inband(digit, duration);
      break;
    case 3:
      ua_core_dtmf_rfc2833(digit, duration * 4);
      ua_core_dtmf_inband(digit, duration);
      break;
    case 4:
    case 5: {
      UaCommand command{};
      command.code = UA_CMD_DTMF_INFO;
      command.u.digit = digit;
      ua_command(&command, nullptr, 0);
      if (g_dtmf_mode.load() == 5) ua_core_dtmf_inband(digit, duration);
      break;
    }
    default:
      break;
  }
}

void ua_core_hold() { post(UA_CMD_HOLD); }

void ua_core_transfer(const char* target) { post_text(UA_CMD_TRANSFER, target); }

void ua_core_send_message(const char* target, const SipBodyPart* parts, int count) {
  UaCommand command{};
  command.code = UA_CMD_MESSAGE;
  sip_copy_field(command.u.text, target ? target : "");
  ua_command(&command, parts, parts ? count : 0);
}

void ua_core_set_account(const char* user, const char* password, const char* realm) {
  UaCommand command{};
  command.code = UA_CMD_ACCOUNTS;
  sip_copy_field(command.u.accounts.entries[0].user, user ? user : "");
  sip_copy_field(command.u.accounts.entries[0].password, password ? password : "");
  sip_copy_field(command.u.accounts.entries[0].realm, realm ? realm : "");
  command.u.accounts.count = 1;
  ua_command(&command, nullptr, 0);
}

void ua_core_configure_line(const char* proxy_address, int proxy_port,
                            const char* registrar_address, int registrar_port, int expiry,
                            const char* display_name, const char* user) {
  UaCommand command{};
  command.code = UA_CMD_LINE;
  auto& line = command.u.line;
  sip_copy_field(line.proxy_address, proxy_address ? proxy_address : "");
  line.proxy_port = static_cast<uint16_t>(proxy_port);
  sip_copy_field(line.registrar_address, registrar_address ? registrar_address : "");
  line.registrar_port = static_cast<uint16_t>(registrar_port);
  line.expiry = expiry;
  sip_copy_field(line.display_name, display_name ? display_name : "");
  sip_copy_field(line.user, user ? user : "");
  ua_command(&command, nullptr, 0);
}

void ua_core_set_dtmf_mode(int mode) {
  g_dtmf_mode = mode;
  ua_set_dtmf_mode_value(mode >= 1 && mode <= 5 ? mode : 0);
}

int ua_core_dtmf_mode() { return g_dtmf_mode.load(); }

void ua_core_set_attended_transfer(int flag) {
  if (flag != 0 && flag != 1) return;
  UaCommand command{};
  command.code = UA_CMD_TRANSFER_MODE;
  command.u.value = flag;
  ua_command(&command, nullptr, 0);
}

void ua_core_set_session_timer(int seconds) { ua_set_session_timer(seconds); }

void ua_core_set_bandwidth(int kbits) { ua_set_sdp_bandwidth(kbits * 2); }

void ua_core_set_server_mode(int server_word, int server_type, int rport, const char* guid) {
  ua_set_server_words(server_word, rport);
  if (server_type == 1) {
    ua_set_im_mode(1);
    ua_set_identity_host_proxy(0);
    ua_set_dmh(1);
    ua_set_vendor_mode(1, guid);
    ua_set_ping_interval(85);
  } else {
    int two = server_type == 2 ? 1 : 0;
    ua_set_im_mode(two);
    ua_set_identity_host_proxy(two);
    ua_set_dmh(two);
    ua_set_vendor_mode(0, guid);
    ua_set_ping_interval(two ? 0 : 85);
    g_server_mode = 0;
  }
}

int ua_core_dtmf_inband(char digit, int duration) {
  MediaSession* audio = qxMediaAudioSession();
  if (!audio || !audio->running.load() || audio->stopping.load() || audio->tone_state.load() > 0)
    return 0;
  int code;
  if (digit >= '1' && digit <= '9') code = digit - '0';
  else if (digit == '0') code = 11;
  else if (digit == '*') code = 10;
  else if (digit == '#') code = 12;
  else if (digit == '!') return 1;
  else return 0;
  // The code publishes the request: the engine reads it first and then the duration, so the
  // duration and the start state are written before it. Written after, the engine could take
  // the new code with the duration of the last tone (none before a phone's first key) and end
  // the tone at once without a sample.
  audio->tone_duration = duration;
  audio->tone_state = -1;
  audio->tone_code = code;
  return 1;
}

// Keys that have a telephone-event code: digits, "*", "#", "A"-"D" in either case, "!" (flash).
static bool has_event_code(char digit) {
  return (digit >= '0' && digit <= '9') || digit == '*' || digit == '#' || digit == '!' ||
         (digit >= 'A' && digit <= 'D') || (digit >= 'a' && digit <= 'd');
}

int ua_core_dtmf_rfc2833(char digit, int duration) {
  MediaSession* audio = qxMediaAudioSession();
  // Refused while the previous event is still pending or being sent (the media engine clears
  // the digit once its end packets are out), and for a key that has no event code.
  if (!audio || !audio->running.load() || audio->stopping.load() ||
      !audio->telephone_events.load() || audio->rfc2833_digit.load() != 0 || !has_event_code(digit))
    return 0;
  audio->rfc2833_duration = static_cast<uint16_t>(duration);
  audio->rfc2833_digit = digit;
  return 1;
}

void ua_core_set_media_address(const char* address) {
  MediaSession* sessions[2] = {qxMediaAudioSession(), qxMediaVideoSession()};
  for (MediaSession* s : sessions)
    if (s) sip_copy_field(s->local_address, address ? address : "");
}

void ua_core_set_video_session(uintptr_t owner_window, uintptr_t instance, int left, int top,
                               int width, int height) {
  MediaSession* video = qxMediaVideoSession();
  if (!video) return;
  video->owner_window = owner_window;
  video->instance = instance;
  video->left = left;
  video->top = top;
  video->width = width;
  video->height = height;
}

void ua_core_set_video_option(int value) {
  MediaSession* video = qxMediaVideoSession();
  if (video) video->video_option = value;
}

void ua_core_set_voice_switches(const int values[8]) {
  MediaSession* audio = qxMediaAudioSession();
  if (!audio || !values) return;
  for (int i = 0; i < 8; ++i) audio->voice_switches[i] = values[i];
}

void ua_core_set_video_params(int video_send, int bit_rate, int adaptive) {
  ua_set_video_send(video_send);
  ua_set_video_rate(bit_rate, adaptive);
}

void ua_narrow_to_wide(char16_t* out, const char* text, int out_units) {
  if (!out || out_units <= 0) return;
  int i = 0;
  for (; text && text[i] != '\0' && i < out_units - 1; ++i)
    out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

void ua_set_dtmf_mode_value(int mode) {
  LineRecord* line0 = ua_line(0);
  // Written here on the application's thread, read by the user-agent thread.
  if (line0) std::atomic_ref<int32_t>(line0->dtmf_mode).store(mode);
  sip_sdp_set_dtmf_flags(mode);
}

void ua_set_local_address(const char* address) {
  sip_config_set_local_address(address ? address : "");
  const UaModuleLinks* links = ua_links();
  if (links->set_bind_address) links->set_bind_address(address ? address : "");
}

void ua_core_set_audio_codec(const char* name, const int values[16]) {
  if (!values) return;
  ua_media_set_configured_audio_codec(name ? name : "");
  ua_set_audio_codec_values(name, values, values[6], values[7]);
  ua_core_set_voice_switches(values + 8);
}

void ua_core_set_video_codec(int video_receive, const char* name, int max_bitrate, int cif) {
  ua_media_set_configured_video_codec(name ? name : "");
  ua_media_set_video_codec(name ? name : "");
  ua_set_video_codec_values(video_receive, max_bitrate, cif);
}

void ua_set_audio_codec_values(const char* name, const int codec_values[6], int single_codec,
                               int adopt_peer_ptime) {
  if (codec_values)
    ua_media_set_audio_codec(name ? name : "", codec_values[0], codec_values[1], codec_values[2],
                             codec_values[3], codec_values[4], codec_values[5]);
  sip_config_set_codec_flags(single_codec, adopt_peer_ptime);
}

void ua_set_server_words(int server_word, int rport) {
  g_server_mode = server_word;
  sip_config_set_rport(rport);
}

int ua_core_test_parse(const char* file_name, const char* mode) {
  constexpr size_t kMaxMessage = 65535;  // the largest UDP datagram's payload
  if (file_name == nullptr || mode == nullptr || mode[0] != 'r') return 1;
  const std::string path = os::MapPath(std::string_view(file_name));
  if (path.empty()) return 1;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 1;
  std::unique_ptr<char[]> text(new (std::nothrow) char[kMaxMessage + 1]);
  size_t length = text ? std::fread(text.get(), 1, kMaxMessage + 1, file) : 0;
  std::fclose(file);
  if (!text || length == 0 || length > kMaxMessage) return 1;
  std::unique_ptr<SipParsedMessage> parsed(new (std::nothrow) SipParsedMessage);
  if (!parsed) return 1;
  return sip_parse_message(text.get(), length, parsed.get(), nullptr) == 1 ? 0 : 1;
}
