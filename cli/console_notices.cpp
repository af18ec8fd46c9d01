// The application's notice functions for the console: each window command the phone's notice
// would post to its main window is printed as one line, the command number first, then its
// data. Messages are taken or refused by the same list of types a phone accepts.
#include <atomic>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>

#include "cli/console.h"
#include "ua/command.h"
#include "ua/neighbours.h"

namespace {

std::atomic<bool> g_busy{false};

constexpr const char* kAcceptedTypes =
    "text/plain,application/xml,application/simple-message-summary,"
    "application/media_control+xml,application/broadsoft";
constexpr const char* kAcceptedEncodings = "base64,empty";

std::string text8(const char* s) { return s ? std::string(s) : std::string(); }

// The name printed before a window command's number.
const char* name_of(int command) {
  switch (command) {
    case QXCMD_INCOMING_CALL: return "incoming";
    case QXCMD_CALL_CONNECTED: return "connected";
    case QXCMD_CALL_ENDED: return "ended";
    case QXCMD_AUDIO_STARTED: return "audio-started";
    case QXCMD_AUDIO_STOPPED: return "audio-stopped";
    case QXCMD_VIDEO_STARTED: return "video-started";
    case QXCMD_VIDEO_STOPPED: return "video-stopped";
    case QXCMD_REG_STATE: return "registration";
    case QXCMD_RTCP_STATS: return "rtcp";
    case QXCMD_DIGIT_RECEIVED: return "digit";
    case QXCMD_REMOTE_RINGING: return "ringing";
    case QXCMD_CALL_HELD: return "held";
    case QXCMD_XFER_STATE: return "transfer";
    case QXCMD_SIP_STATUS: return "status";
    case QXCMD_REMOTE_MEDIA: return "remote-media";
    case QXCMD_MESSAGE_RECEIVED: return "message";
    case QXCMD_SESSION_TIMER: return "session-timer";
    case QXCMD_PEER_TEXT_A: return "peer-text-a";
    case QXCMD_PEER_TEXT_B: return "peer-text-b";
    default: return "notice";
  }
}

// "HH:MM:SS.mmm NAME NUMBER DATA": local time of day, the notice's name, the window command
// the phone's main window would receive (0 for a notice that posts none), then its data.
void print_named(const char* name, int command, const std::string& data) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<long>(now.tv_nsec / 1000000));
  std::string line = std::string(stamp) + " " + name + " " + std::to_string(command);
  if (!data.empty()) line += " " + data;
  console_print(line);
}

void print_command(int command, const std::string& data = "") {
  print_named(name_of(command), command, data);
}

std::string status_fields(const SipStatusInfo* info) {
  SipStatusInfo none{};
  if (!info) info = &none;
  return "source=" + std::to_string(info->source_kind) + " method=" +
         std::to_string(info->method) + " status=" + std::to_string(info->status);
}

// The status line of a call that ended, then the ended notice unless the call was only busy
// (a busy end keeps the call screen for a retry).
void print_end(const SipStatusInfo* info, int end_reason) {
  print_command(QXCMD_SIP_STATUS, status_fields(info) + " reason=" + std::to_string(end_reason));
  if (end_reason != QX_END_BUSY) print_command(QXCMD_CALL_ENDED, std::to_string(QX_NOTICE_VOIP));
}

void copy_text(char* out, const char* text) {
  std::strncpy(out, text, 254);
  out[254] = '\0';
}

// Lower-case item text up to its parameters, blanks removed.
std::string bare_item(const char* text) {
  std::string out;
  for (const char* p = text; *p && *p != ';'; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

// True when the text is empty or one of the comma-separated items of the list.
bool listed(const char* text, const char* list) {
  if (!text || !*text) return true;
  std::string item = bare_item(text);
  if (item.empty()) return true;
  std::string all(list);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    if (all.compare(start, end - start, item) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void console_set_busy(bool on) { g_busy = on; }

void qxPhoneMediaEvent(int event, int value1, int value2) {
  // The engine raises the time-out on every playback buffer until the session stops; the
  // phone hangs up on the first.
  static std::atomic<bool> timed_out{false};
  switch (event) {
    case MEDIA_EVENT_TIMEOUT:
      // No media within the time-out: the phone hangs the call up.
      if (timed_out.exchange(true)) break;
      ua_core_hangup();
      print_command(QXCMD_CALL_ENDED, std::to_string(QX_NOTICE_VOIP));
      break;
    case MEDIA_EVENT_STARTED:
      if (value1 == 0) timed_out = false;
      print_command(value1 ? QXCMD_VIDEO_STARTED : QXCMD_AUDIO_STARTED);
      break;
    case MEDIA_EVENT_DIGIT:
      // The phone does not show received digits; the console notes them.
      console_print("# media-digit " + std::to_string(value1));
      break;
    case MEDIA_EVENT_ENDED:
      print_command(value1 ? QXCMD_VIDEO_STOPPED : QXCMD_AUDIO_STOPPED);
      break;
    case MEDIA_EVENT_RTCP:
      print_command(QXCMD_RTCP_STATS, std::to_string(value1) + " " + std::to_string(value2));
      break;
    default:
      break;  // received RFC 2833 digits are not shown
  }
}

void qxPhoneIncomingCall(const char16_t* uri, const char16_t* display_name) {
  print_command(QXCMD_INCOMING_CALL, "uri=" + console_narrow(uri) +
                                         " name=" + console_narrow(display_name));
}

void qxPhoneConnected(const char16_t* uri, const char16_t* display_name) {
  print_command(QXCMD_CALL_CONNECTED, "uri=" + console_narrow(uri) +
                                          " name=" + console_narrow(display_name));
}

void qxPhoneRemoteRinging(const char16_t* uri) {
  print_command(QXCMD_REMOTE_RINGING, console_escaped(console_narrow(uri)));
}

void qxPhoneToneStop(const char16_t* display_name, int value1, int value2) {
  print_named("tone-stop", 0, "progress=" + std::to_string(value1) + "/" + std::to_string(value2) +
                                   " name=" + console_escaped(console_narrow(display_name)));
}

void qxPhoneStatusPost(const SipStatusInfo* info) {
  print_command(QXCMD_SIP_STATUS, status_fields(info));
}

void qxPhoneCallEndStatus(const SipStatusInfo* info, int end_reason) {
  print_end(info, end_reason);
}

void qxPhoneAuthFailed(const SipStatusInfo* info, const char16_t*, int end_reason) {
  print_end(info, end_reason);
}

void qxPhoneRegState(int state, const char16_t*, const SipStatusInfo* info) {
  print_command(QXCMD_REG_STATE, std::to_string(state));
  if (state == 0) print_command(QXCMD_SIP_STATUS, status_fields(info));
}

void qxPhoneSessionTimerPost(const char* interval) {
  long seconds = 0;
  for (const char* p = interval; p && *p >= '0' && *p <= '9' && seconds < 100000000; ++p)
    seconds = seconds * 10 + (*p - '0');
  print_command(QXCMD_SESSION_TIMER, seconds ? std::to_string(seconds) : "");
}

void qxPhoneRemoteMedia(int code) {
  print_command(QXCMD_REMOTE_MEDIA, code ? std::to_string(code) : "");
}

void qxPhoneHeld() { print_command(QXCMD_CALL_HELD); }

void qxPhoneXferState(int kind, const SipStatusInfo* info, const char16_t* text) {
  if (kind == 10) {
    print_command(QXCMD_SIP_STATUS, status_fields(info));
    return;
  }
  static const int kStates[] = {1, 0, 2, 3};  // kinds 20, 21, 22, 23
  if (kind < 20 || kind > 23) return;
  print_command(QXCMD_XFER_STATE, "state=" + std::to_string(kStates[kind - 20]) +
                                      " text=" + console_escaped(console_narrow(text)));
}

void qxPhonePeerTextAPost(const char16_t* text) {
  if (!text || !*text) return;
  print_command(QXCMD_PEER_TEXT_A, console_escaped(console_narrow(text)));
}

void qxPhonePeerTextBPost(const char16_t* text) {
  if (!text || !*text) return;
  print_command(QXCMD_PEER_TEXT_B, console_escaped(console_narrow(text)));
}

int qxPhoneMessageIn(const SipBodyPart* parts, int count, const char16_t* sender,
                     char* accept_types, char* accept_encodings, char* accept_languages,
                     int kind) {
  auto refuse = [&]() {
    if (accept_types) copy_text(accept_types, kAcceptedTypes);
    if (accept_encodings) copy_text(accept_encodings, kAcceptedEncodings);
    if (accept_languages) copy_text(accept_languages, "");
    return 0;
  };
  if (!parts || count < 1 || count > 2 || !parts[0].content_type || !*parts[0].content_type)
    return refuse();
  const SipBodyPart* part = &parts[0];
  // An INVITE's description comes first; the message is the part after it.
  if (bare_item(part->content_type) == "application/sdp") {
    if (count < 2) return refuse();
    part = &parts[1];
  }
  if (!listed(part->content_type, kAcceptedTypes) ||
      !listed(part->encoding, kAcceptedEncodings) || !listed(part->language, ""))
    return refuse();
  std::string body;
  if (part->body && part->length > 0) body.assign(part->body, static_cast<size_t>(part->length));
  print_command(QXCMD_MESSAGE_RECEIVED,
                "kind=" + std::to_string(kind) + " type=" + console_escaped(text8(part->content_type)) +
                    " from=" + console_escaped(console_narrow(sender)) +
                    " body=" + console_escaped(body));
  return 1;
}

void qxPhoneContentRefused(int result, const char* accept, const char* accept_language,
                           const char* accept_encoding) {
  if (result == 0) return;
  // Only a refusal that names what the peer accepts is posted; a bare failure posts nothing.
  if (!accept && !accept_language && !accept_encoding) {
    print_named("message-failed", 0, "refused=" + std::to_string(result));
    return;
  }
  print_named("message-refused", QXCMD_MESSAGE_RECEIVED,
                "refused=" + std::to_string(result) + " accept=" + console_escaped(text8(accept)) +
                    " accept-language=" + console_escaped(text8(accept_language)) +
                    " accept-encoding=" + console_escaped(text8(accept_encoding)));
}

void qxPhoneDigitIn(char digit) { print_command(QXCMD_DIGIT_RECEIVED, std::string(1, digit)); }

int qxPhoneBusy() { return g_busy ? 1 : 0; }
