/*
 * Turns calls of the notice functions into AppNotice entries, which record appends to one list
 * that tests copy, count or wait on. The list, the two hooks and the two flags share one mutex.
 * Hooks are copied under it and called after its release, because a hook may come back into these
 * functions and the mutex is not recursive. qxPhoneMessageIn and qxPhoneBusy also answer their
 * caller, using the flags a test has set.
 */
#include "tests/support/app_fake.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ua/neighbours.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<AppNotice> g_notices;
void (*g_listener)(const AppNotice&) = nullptr;
void (*g_hangup)() = nullptr;
bool g_refuse = false;
bool g_busy = false;

constexpr const char* kAcceptedTypes =
    "text/plain,application/xml,application/simple-message-summary,"
    "application/media_control+xml,application/broadsoft";
constexpr const char* kAcceptedEncodings = "base64,empty";

std::u16string wide(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }
std::string narrow8(const char* s) { return s ? std::string(s) : std::string(); }

// Appends the notice, wakes the waiters, then calls the listener on the caller's thread and
// without the lock. A waiting test can therefore go on before the listener has finished.
void record(AppNotice n) {
  void (*listener)(const AppNotice&);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_notices.push_back(n);
    listener = g_listener;
  }
  g_changed.notify_all();
  if (listener) listener(n);
}

AppNotice make(const char* notice, int command, long value = 0) {
  AppNotice n;
  n.notice = notice;
  n.command = command;
  n.value = value;
  return n;
}

// The target must hold 255 bytes even for a short text, since strncpy pads with zeros up to 254
// and the last byte is set here.
void copy_text(char* out, const char* text) {
  std::strncpy(out, text, 254);
  out[254] = '\0';
}

// Lower-case type text up to its parameters, blanks removed.
std::string bare_item(const char* text) {
  // "Text/Plain; charset=utf-8" becomes "text/plain", the form in which the accepted lists are
  // written.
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
  // With an empty list the loop still runs once, and the item differs from the empty string, so
  // such a list admits only empty texts. After the last item, start passes the list's size and the
  // loop ends.
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    if (all.compare(start, end - start, item) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void app_fake_reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_notices.clear();
  g_listener = nullptr;
  g_hangup = nullptr;
  g_refuse = false;
  g_busy = false;
}

std::vector<AppNotice> app_fake_notices() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_notices;
}

// Taken before an action, the count serves as the from argument of app_fake_wait, so that older
// entries with the same command are skipped.
size_t app_fake_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_notices.size();
}

bool app_fake_wait(int command, int timeout_ms, AppNotice* out, size_t from) {
  std::unique_lock<std::mutex> lock(g_mutex);
  // One deadline covers the whole call: wake-ups for other commands do not lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (size_t i = from; i < g_notices.size(); ++i) {
      if (g_notices[i].command == command) {
        if (out) *out = g_notices[i];
        return true;
      }
    }
    // The wait takes the lock again before it reports the time-out, and a notice may have been
    // added just before that; the list is searched once more so that it is not missed.
    if (g_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (size_t i = from; i < g_notices.size(); ++i) {
        if (g_notices[i].command == command) {
          if (out) *out = g_notices[i];
          return true;
        }
      }
      return false;
    }
  }
}

void app_fake_set_listener(void (*listener)(const AppNotice&)) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_listener = listener;
}

void app_fake_set_hangup(void (*hangup)()) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hangup = hangup;
}

void app_fake_refuse_messages(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_refuse = on;
}

void app_fake_set_busy(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_busy = on;
}

std::string app_fake_narrow(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      // U+20AC gives E2 82 AC, from its top 4 bits, middle 6 and low 6. In the two-byte branch
      // U+00E9 gives C3 A9.
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The notice functions

void qxPhoneMediaEvent(int event, int value1, int value2) {
  switch (event) {
    case MEDIA_EVENT_TIMEOUT: {
      void (*hangup)();
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        hangup = g_hangup;
      }
      // Runs without the lock, as it may raise notices itself, and before the record, so notices
      // it raises on this thread stand ahead of the call's end.
      if (hangup) hangup();
      record(make("qxPhoneMediaEvent", QXCMD_CALL_ENDED, QX_NOTICE_VOIP));
      break;
    }
    case MEDIA_EVENT_STARTED:
      record(make("qxPhoneMediaEvent", value1 ? QXCMD_VIDEO_STARTED : QXCMD_AUDIO_STARTED));
      break;
    case MEDIA_EVENT_ENDED:
      record(make("qxPhoneMediaEvent", value1 ? QXCMD_VIDEO_STOPPED : QXCMD_AUDIO_STOPPED));
      break;
    case MEDIA_EVENT_RTCP: {
      AppNotice n = make("qxPhoneMediaEvent", QXCMD_RTCP_STATS, value1);
      n.value2 = value2;
      record(n);
      break;
    }
    default:
      break;  // received RFC 2833 digits are not shown
  }
}

void qxPhoneIncomingCall(const char16_t* uri, const char16_t* display_name) {
  AppNotice n = make("qxPhoneIncomingCall", QXCMD_INCOMING_CALL, QX_NOTICE_VOIP);
  n.text_a = wide(uri);
  n.text_b = wide(display_name);
  record(n);
}

void qxPhoneConnected(const char16_t* uri, const char16_t* display_name) {
  AppNotice n = make("qxPhoneConnected", QXCMD_CALL_CONNECTED, QX_NOTICE_VOIP);
  n.text_a = wide(uri);
  n.text_b = wide(display_name);
  record(n);
}

void qxPhoneRemoteRinging(const char16_t* uri) {
  AppNotice n = make("qxPhoneRemoteRinging", QXCMD_REMOTE_RINGING);
  n.text_a = wide(uri);
  record(n);
}

void qxPhoneToneStop(const char16_t* display_name, int value1, int value2) {
  AppNotice n = make("qxPhoneToneStop", 0);
  n.text_b = wide(display_name);
  n.value = value1;
  n.value2 = value2;
  record(n);
}

void qxPhoneStatusPost(const SipStatusInfo* info) {
  AppNotice n = make("qxPhoneStatusPost", QXCMD_SIP_STATUS);
  if (info) n.info = *info;
  record(n);
}

void qxPhoneCallEndStatus(const SipStatusInfo* info, int end_reason) {
  AppNotice n = make("qxPhoneCallEndStatus", QXCMD_SIP_STATUS);
  if (info) n.info = *info;
  n.end_reason = end_reason;
  record(n);
  // The status entry comes first and carries the info. An entry for the ended call follows unless
  // the reason is QX_END_BUSY, so a wait for QXCMD_CALL_ENDED finds nothing from a busy end.
  if (end_reason != QX_END_BUSY) {
    AppNotice e = make("qxPhoneCallEndStatus", QXCMD_CALL_ENDED, QX_NOTICE_VOIP);
    e.end_reason = end_reason;
    record(e);
  }
}

void qxPhoneAuthFailed(const SipStatusInfo* info, const char16_t* reason, int end_reason) {
  AppNotice n = make("qxPhoneAuthFailed", QXCMD_SIP_STATUS);
  if (info) n.info = *info;
  n.text_a = wide(reason);
  n.end_reason = end_reason;
  record(n);
  if (end_reason != QX_END_BUSY) {
    AppNotice e = make("qxPhoneAuthFailed", QXCMD_CALL_ENDED, QX_NOTICE_VOIP);
    e.end_reason = end_reason;
    record(e);
  }
}

void qxPhoneRegState(int state, const char16_t* text, const SipStatusInfo* info) {
  AppNotice n = make("qxPhoneRegState", QXCMD_REG_STATE, state);
  n.text_a = wide(text);
  if (info) n.info = *info;
  record(n);
  // State 0 posts the same info a second time as a SIP status, after the registration state.
  if (state == 0) {
    AppNotice s = make("qxPhoneRegState", QXCMD_SIP_STATUS);
    if (info) s.info = *info;
    record(s);
  }
}

void qxPhoneSessionTimerPost(const char* interval) {
  // Reads leading digits only: "1800;refresher=uac" gives 1800, and null or no digit gives 0. The
  // bound is checked before each digit, so the largest result is 999999999, which fits a 32-bit
  // long.
  long seconds = 0;
  for (const char* p = interval; p && *p >= '0' && *p <= '9' && seconds < 100000000; ++p)
    seconds = seconds * 10 + (*p - '0');
  record(make("qxPhoneSessionTimerPost", QXCMD_SESSION_TIMER, seconds));
}

void qxPhoneRemoteMedia(int code) { record(make("qxPhoneRemoteMedia", QXCMD_REMOTE_MEDIA, code)); }

void qxPhoneHeld() { record(make("qxPhoneHeld", QXCMD_CALL_HELD)); }

void qxPhoneXferState(int kind, const SipStatusInfo* info, const char16_t* text) {
  if (kind == 10) {
    AppNotice n = make("qxPhoneXferState", QXCMD_SIP_STATUS, kind);
    if (info) n.info = *info;
    record(n);
    return;
  }
  static const int kStates[] = {1, 0, 2, 3};  // kinds 20, 21, 22, 23
  // The range check must come before the lookup because kind - 20 is the index: kind 21 reads
  // kStates[1] and gives 0. Other kinds record nothing.
  if (kind < 20 || kind > 23) return;
  AppNotice n = make("qxPhoneXferState", QXCMD_XFER_STATE, kind);
  n.value2 = kStates[kind - 20];
  n.text_a = wide(text);
  record(n);
}

void qxPhonePeerTextAPost(const char16_t* text) {
  if (!text || !*text) return;
  AppNotice n = make("qxPhonePeerTextAPost", QXCMD_PEER_TEXT_A);
  n.text_a = wide(text);
  record(n);
}

void qxPhonePeerTextBPost(const char16_t* text) {
  if (!text || !*text) return;
  AppNotice n = make("qxPhonePeerTextBPost", QXCMD_PEER_TEXT_B);
  n.text_a = wide(text);
  record(n);
}

int qxPhoneMessageIn(const SipBodyPart* parts, int count, const char16_t* sender,
                     char* accept_types, char* accept_encodings, char* accept_languages,
                     int kind) {
  // A refusal records nothing. It hands back the accepted types and encodings and an empty
  // language list in those buffers that are not null, and returns 0.
  auto refuse = [&]() {
    if (accept_types) copy_text(accept_types, kAcceptedTypes);
    if (accept_encodings) copy_text(accept_encodings, kAcceptedEncodings);
    if (accept_languages) copy_text(accept_languages, "");
    return 0;
  };
  bool refuse_all;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    refuse_all = g_refuse;
  }
  if (!parts || count < 1 || count > 2 || !parts[0].content_type || !*parts[0].content_type)
    return refuse();
  const SipBodyPart* part = &parts[0];
  // A leading SDP part is passed over and the second part is taken as the message; SDP alone is
  // refused.
  if (bare_item(part->content_type) == "application/sdp") {
    if (count < 2) return refuse();
    part = &parts[1];
  }
  // The empty language list means that a message naming a language is refused.
  if (refuse_all || !listed(part->content_type, kAcceptedTypes) ||
      !listed(part->encoding, kAcceptedEncodings) || !listed(part->language, ""))
    return refuse();
  AppNotice n = make("qxPhoneMessageIn", QXCMD_MESSAGE_RECEIVED);
  n.kind = kind;
  n.text_a = wide(sender);
  // Assigned by length, so zero bytes inside the body are kept; a null body or a length below 1
  // leaves it empty.
  if (part->body && part->length > 0) n.body.assign(part->body, static_cast<size_t>(part->length));
  n.content_type = narrow8(part->content_type);
  n.encoding = narrow8(part->encoding);
  n.language = narrow8(part->language);
  n.disposition = narrow8(part->disposition);
  record(n);
  return 1;
}

void qxPhoneContentRefused(int result, const char* accept, const char* accept_language,
                           const char* accept_encoding) {
  if (result == 0) return;
  // Only a refusal that names what the peer accepts is posted; a bare failure posts nothing.
  bool texts = accept || accept_language || accept_encoding;
  // The pointers are tested, not the texts, so an empty accept string still counts as naming
  // something.
  AppNotice n = make("qxPhoneContentRefused", texts ? QXCMD_MESSAGE_RECEIVED : 0, result);
  n.kind = 0;
  n.accept = narrow8(accept);
  n.accept_language = narrow8(accept_language);
  n.accept_encoding = narrow8(accept_encoding);
  record(n);
}

// The digit is stored as its character code, so '5' is recorded as 53.
void qxPhoneDigitIn(char digit) { record(make("qxPhoneDigitIn", QXCMD_DIGIT_RECEIVED, digit)); }

int qxPhoneBusy() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_busy ? 1 : 0;
}
