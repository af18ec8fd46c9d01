// The phone-API adapter and the notices (see phone_api.h). The notice functions run on the
// user agent's thread and qxPhoneMediaEvent on the media threads; the caller-text queue and
// the accepted lists are shared with the application's threads under one lock.
#include "app/comm/phone_api.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/comm_events.h"
#include "os/kernel/number.h"
#include "os/kernel/text.h"
#include "ua/command.h"
#include "ua/links.h"
#include "ua/neighbours.h"

namespace {

constexpr size_t kNarrowMax = 260;
constexpr size_t kAddressMax = 20;
constexpr size_t kListMax = 260;

struct Target {
  std::atomic<os::HWND> window{nullptr};
  std::atomic<int> word{QX_NOTICE_VOIP};
  std::atomic<char16_t*> caller_name{nullptr};
  std::atomic<char16_t*> caller_uri{nullptr};
};
Target g_target;

struct CallerTexts {
  std::u16string name;
  std::u16string uri;
};

std::mutex g_lock;
// Call-end notices posted to the window and not yet handled by it. Until the window has
// handled an end, its call state still shows the call that is over.
std::atomic<int> g_ends_pending{0};
std::deque<CallerTexts> g_caller_queue;  // one entry per posted incoming/connected notice
char g_accept_types[kListMax];
char g_accept_encodings[kListMax];
char g_accept_languages[kListMax];
// Records posted to the window and not yet handed back, by address, with the command each
// was posted with: `posted` until the window takes one (qxPhoneNoticeBegin), then `taken`
// until it hands it back (qxPhoneNoticeDone). Only these are ever read or freed through
// an lParam, so a command posted by anyone else (another program can post WM_COMMAND) with
// an address of its choosing is refused, not followed.
std::unordered_map<os::LPARAM, unsigned> g_posted;
std::unordered_map<os::LPARAM, unsigned> g_taken;
// Received-message records among them. Each is some 37 KB and each costs the window thread
// a turn, so no more than this many wait: a request beyond them is answered busy, and a
// flood of messages neither fills the memory nor keeps the window from a call.
constexpr int kMessagesWaitingMax = 8;
int g_messages_waiting = 0;

// UTF-16 to 8-bit (UTF-8) into a buffer of `size` bytes, cut to fit on a character boundary.
void narrow(const char16_t* text, char* out, size_t size) {
  if (size == 0) return;
  std::memset(out, 0, size);
  if (!text) return;
  std::string bytes = os::Narrow(text);
  size_t n = bytes.size();
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, bytes.data(), n);
}

void copy_wide(char16_t* out, const char16_t* text) {
  size_t i = 0;
  if (text)
    for (; i < QX_PHONE_TEXT_MAX - 1 && text[i] != 0; ++i) out[i] = text[i];
  out[i] = 0;
}

std::u16string bounded(const char16_t* text) {
  std::u16string s;
  if (text)
    for (size_t i = 0; i < QX_PHONE_TEXT_MAX - 1 && text[i] != 0; ++i) s.push_back(text[i]);
  return s;
}

// 8-bit byte texts (the user agent's code page: one byte to one unit).
void widen_bytes(char16_t* out, const char* text) {
  size_t i = 0;
  if (text)
    for (; i < QX_PHONE_TEXT_MAX - 1 && text[i] != 0; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

bool post(unsigned command, os::LPARAM lParam) {
  os::HWND window = g_target.window.load();
  if (window == nullptr) return false;
  return os::PostMessage(window, os::WM_COMMAND, command, lParam);
}

// One posted call end handled (or never posted); never below zero, so a call-end command
// that someone else posted does not count against a later one of ours.
void end_handled() {
  int n = g_ends_pending.load();
  while (n > 0 && !g_ends_pending.compare_exchange_weak(n, n - 1)) {
  }
}

// Frees a record by the type its command gives it (under g_lock).
void free_record(unsigned command, os::LPARAM lParam) {
  if (command == QXCMD_MESSAGE_RECEIVED && g_messages_waiting > 0) --g_messages_waiting;
  void* data = reinterpret_cast<void*>(lParam);
  switch (command) {
    case QXCMD_SIP_STATUS: delete static_cast<QxSipStatus*>(data); break;
    case QXCMD_XFER_STATE: delete static_cast<XferNotice*>(data); break;
    case QXCMD_RTCP_STATS: delete static_cast<RtcpNotice*>(data); break;
    case QXCMD_MESSAGE_RECEIVED: delete static_cast<ImMessage*>(data); break;
    default: delete[] static_cast<char16_t*>(data); break;
  }
}

// Posts a record the window owns until qxPhoneNoticeDone; freed here when the post fails.
// It is listed as posted and posted under the lock: the window, which may take it as soon as
// it is posted, waits until it is listed, and a target cleared meanwhile (which frees what is
// listed) either finds it listed or makes the post fail, never both.
void post_raw_record(unsigned command, os::LPARAM raw) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_posted[raw] = command;
  if (command == QXCMD_MESSAGE_RECEIVED) ++g_messages_waiting;
  if (!post(command, raw)) {
    g_posted.erase(raw);
    free_record(command, raw);
  }
}

template <typename T>
void post_record(unsigned command, std::unique_ptr<T> record) {
  post_raw_record(command, reinterpret_cast<os::LPARAM>(record.release()));
}

void post_status(const SipStatusInfo* info) {
  auto record = std::make_unique<QxSipStatus>();
  if (info) *record = QxSipStatus{info->source_kind, info->method, info->status};
  else *record = QxSipStatus{0, 0, 0};
  post_record(QXCMD_SIP_STATUS, std::move(record));
}

// Counted before the post: the window may handle the end before PostMessage returns.
void post_call_ended() {
  ++g_ends_pending;
  if (!post(QXCMD_CALL_ENDED, g_target.word.load())) end_handled();
}

void post_caller(unsigned command, const char16_t* uri, const char16_t* name) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_caller_queue.push_back(CallerTexts{bounded(name), bounded(uri)});
  }
  if (!post(command, g_target.word.load())) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_caller_queue.empty()) g_caller_queue.pop_back();
  }
}

void post_text(unsigned command, const char16_t* text) {
  auto record = std::make_unique<char16_t[]>(QX_PHONE_TEXT_MAX);
  copy_wide(record.get(), text);
  post_raw_record(command, reinterpret_cast<os::LPARAM>(record.release()));
}

bool empty_text(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window side

int qxPhoneNoticeBegin(unsigned command, os::LPARAM lParam) {
  if (qxNoticeCarriesRecord(command)) {
    // Taken only when it is a record posted with this very command and not taken before.
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_posted.find(lParam);
    if (it == g_posted.end() || it->second != command) return 0;
    g_posted.erase(it);
    g_taken[lParam] = command;
    return 1;
  }
  if (command != QXCMD_INCOMING_CALL && command != QXCMD_CALL_CONNECTED) return 1;
  CallerTexts texts;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_caller_queue.empty()) return 1;  // posted by someone other than the notices
    texts = std::move(g_caller_queue.front());
    g_caller_queue.pop_front();
  }
  if (char16_t* name = g_target.caller_name.load()) copy_wide(name, texts.name.c_str());
  if (char16_t* uri = g_target.caller_uri.load()) copy_wide(uri, texts.uri.c_str());
  return 1;
}

void qxPhoneNoticeDone(unsigned command, os::LPARAM lParam) {
  if (command == QXCMD_CALL_ENDED) end_handled();
  if (!qxNoticeCarriesRecord(command)) return;
  std::lock_guard<std::mutex> hold(g_lock);
  // A taken record, or one still posted when the receiver reads without taking.
  for (auto* list : {&g_taken, &g_posted}) {
    auto it = list->find(lParam);
    if (it == list->end() || it->second != command) continue;
    list->erase(it);
    free_record(command, lParam);
    return;
  }
}

int qxPhoneEndsPending() { return g_ends_pending.load(); }

int qxPhoneNoticesOutstanding() {
  std::lock_guard<std::mutex> hold(g_lock);
  return static_cast<int>(g_posted.size() + g_taken.size());
}

void qxPhoneNoticeTargetSet(os::HWND window, int notice_word, char16_t* caller_name,
                            char16_t* caller_uri) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_target.window = window;
  g_target.word = notice_word;
  g_target.caller_name = caller_name;
  g_target.caller_uri = caller_uri;
  if (window == nullptr) {
    g_ends_pending = 0;
    g_caller_queue.clear();
    // Posted and never to be taken: freed now, or they would outlive the program's records
    // of them. Taken ones are the window's until it hands them back.
    for (const auto& [record, command] : g_posted) free_record(command, record);
    g_posted.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Downward operations

int qxPhoneStart(os::HWND window, int notice_word, const char16_t* local_address,
                 char16_t* caller_name, char16_t* caller_uri, int log) {
  qxPhoneNoticeTargetSet(window, notice_word, caller_name, caller_uri);
  static std::once_flag links;
  std::call_once(links, ua_links_install);
  char address[kAddressMax];
  narrow(local_address, address, sizeof address);
  ua_core_set_media_address(address);
  return ua_core_start(qxPhoneMediaEvent, reinterpret_cast<uintptr_t>(window), address, log) ? 1 : 0;
}

int qxPhoneStop() { return ua_core_stop(); }

int qxPhoneAddressSet(os::HWND, const char16_t* local_address) {
  char address[kAddressMax];
  narrow(local_address, address, sizeof address);
  ua_core_set_local_address(address);
  ua_core_set_media_address(address);
  return 1;
}

void qxPhoneSessionTimerSet(int seconds) { ua_core_set_session_timer(seconds); }

void qxPhoneServerModeSet(int nat, int server_mode, int rport, const char16_t* guid) {
  char text[kNarrowMax];
  narrow(guid, text, sizeof text);
  ua_core_set_server_mode(nat, server_mode, rport, text);
}

void qxPhoneBandwidthSet(int value) { ua_core_set_bandwidth(value); }
void qxPhoneDtmfModeSet(int mode) { ua_core_set_dtmf_mode(mode); }
void qxPhoneAttendedXferSet(int flag) { ua_core_set_attended_transfer(flag ? 1 : 0); }

void qxPhoneAudioSet(int wmmx, int wave_in, int wave_out, const char16_t* codec, int send_size,
                     int receive_size, int audio_option, int buffer_count, int jitter,
                     int single_codec, int symmetric_codec, int rtp_timeout, int agc, int aec,
                     int nc, int level_detector, int echo_delay) {
  char name[kNarrowMax];
  narrow(codec, name, sizeof name);
  const int values[16] = {send_size, receive_size, audio_option, buffer_count, jitter, rtp_timeout,
                          single_codec, symmetric_codec, wmmx, wave_in, wave_out, agc, aec, nc,
                          level_detector, echo_delay};
  ua_core_set_audio_codec(name, values);
}

void qxPhoneVideoWindowSet(os::HWND window, uintptr_t instance, int x, int y, int width, int height) {
  ua_core_set_video_session(reinterpret_cast<uintptr_t>(window), instance, x, y, width, height);
}

void qxPhoneVideoOptionSet(int option) { ua_core_set_video_option(option); }

void qxPhoneVideoRxSet(int receive, int cif, const char16_t* codec, int rate) {
  char name[kNarrowMax];
  narrow(codec, name, sizeof name);
  ua_core_set_video_codec(receive, name, rate, cif);
}

void qxPhoneVideoTxSet(int send, int rate, int adaptive) { ua_core_set_video_params(send, rate, adaptive); }

void qxPhoneAcceptSet(const char16_t* types, const char16_t* encodings, const char16_t* languages) {
  std::lock_guard<std::mutex> hold(g_lock);
  narrow(types, g_accept_types, sizeof g_accept_types);
  narrow(encodings, g_accept_encodings, sizeof g_accept_encodings);
  narrow(languages, g_accept_languages, sizeof g_accept_languages);
}

void qxPhoneAccountSet(const char16_t* user, const char16_t* password, const char16_t* realm) {
  char u[kNarrowMax], p[kNarrowMax], r[kNarrowMax];
  narrow(user, u, sizeof u);
  narrow(password, p, sizeof p);
  narrow(realm, r, sizeof r);
  ua_core_set_account(u, p, r);
  std::memset(p, 0, sizeof p);
}

void qxPhoneLineSet(const char16_t* user_name, const char16_t* alias, const char16_t* proxy,
                    const char16_t* proxy_port, const char16_t* registrar,
                    const char16_t* registrar_port, const char16_t* ttl) {
  char user[kNarrowMax], al[kNarrowMax], px[kNarrowMax], pp[kNarrowMax], rg[kNarrowMax],
      rp[kNarrowMax], tt[kNarrowMax];
  narrow(user_name, user, sizeof user);
  narrow(alias, al, sizeof al);
  narrow(proxy, px, sizeof px);
  narrow(proxy_port, pp, sizeof pp);
  narrow(registrar, rg, sizeof rg);
  narrow(registrar_port, rp, sizeof rp);
  narrow(ttl, tt, sizeof tt);
  // Ports and lifetime as the settings check them; a text that is no such number (cut,
  // signed, too large) takes the default instead of whatever a conversion would make of it.
  auto number = [](const char* text, uint64_t lo, uint64_t hi, int fallback) {
    uint64_t v = 0;
    return os::ParseDecimal(std::string_view(text), hi, &v) && v >= lo ? static_cast<int>(v) : fallback;
  };
  ua_core_configure_line(px, number(pp, 1, 65535, 5060), rg, number(rp, 1, 65535, 5060),
                         number(tt, 0, 604800, 300), user, al);
}

int qxPhoneCall(int call_up, const char16_t* uri) {
  if (call_up) return 0;
  char target[kNarrowMax];
  narrow(uri, target, sizeof target);
  ua_core_call(target);
  return 1;
}

int qxPhoneAnswer(int call_up, int answer) {
  if (call_up) return 0;
  ua_core_answer(answer ? 1 : 0);
  return 1;
}

void qxPhoneHangup(int) { ua_core_hangup(); }

int qxPhoneHold(int call_up) {
  if (!call_up) return 0;
  ua_core_hold();
  return 1;
}

void qxPhoneTransfer(const char16_t* target) {
  char text[kNarrowMax];
  narrow(target, text, sizeof text);
  ua_core_transfer(text);
}

void qxPhoneMessageSend(const char16_t* target, const char16_t* content_type, const char* body,
                        int body_length, const char16_t* disposition, const char16_t* encoding,
                        const char16_t* language, const char16_t* mime_version) {
  char to[kNarrowMax], type[kNarrowMax], disp[kNarrowMax], enc[kNarrowMax], lang[kNarrowMax],
      mime[kNarrowMax];
  narrow(target, to, sizeof to);
  narrow(content_type, type, sizeof type);
  narrow(disposition, disp, sizeof disp);
  narrow(encoding, enc, sizeof enc);
  narrow(language, lang, sizeof lang);
  narrow(mime_version, mime, sizeof mime);
  std::string copy(body ? body : "", body && body_length > 0 ? static_cast<size_t>(body_length) : 0);
  SipBodyPart part{disp, enc, lang, static_cast<int32_t>(copy.size()), type, mime, copy.data()};
  ua_core_send_message(to, &part, 1);
}

int qxPhoneTestOpen(const char16_t* file_name, const char16_t* mode) {
  char file[kNarrowMax], how[kNarrowMax];
  narrow(file_name, file, sizeof file);
  narrow(mode, how, sizeof how);
  return ua_core_test_parse(file, how) == 0 ? 1 : 0;
}

int qxPhoneDtmf(int call_up, char16_t digit, int duration_ms) {
  if (!call_up) return 0;
  ua_core_send_dtmf(static_cast<char>(digit & 0x7F), duration_ms);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Accepted lists

int qxPhoneAcceptMatch(const char* value, const char* list) {
  const bool value_empty = empty_text(value);
  if (value_empty && empty_text(list)) return 1;
  if (empty_text(list)) return 0;
  std::string items[16];
  int count = 0;
  std::string current;
  bool in_item = false;
  for (const char* p = list;; ++p) {
    const char c = *p;
    const bool sep = c == '\0' || c == ' ' || c == ';' || c == ',' || c == '\r' || c == '\n' || c == '\t';
    if (!sep) {
      if (current.size() < 259) current.push_back(c);
      in_item = true;
    } else if (in_item) {
      if (count < 16) items[count++] = current == "empty" ? std::string() : current;
      current.clear();
      in_item = false;
    }
    if (c == '\0') break;
  }
  // A value is matched whole, as its type/subtype (or coding, or language) without its
  // parameters and without case: "x/evil;text/plain" or "text/plainx" is not "text/plain".
  std::string base;
  if (!value_empty) {
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    for (; *p != '\0' && *p != ';' && base.size() < 259; ++p)
      base.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.pop_back();
  }
  for (int i = 0; i < count; ++i) {
    if (value_empty && !items[i].empty()) return 1;
    if (items[i].empty() || value_empty || items[i].size() != base.size()) continue;
    bool same = true;
    for (size_t k = 0; k < base.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(items[i][k])) == static_cast<unsigned char>(base[k]);
    if (same) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Upward notices (ua/neighbours.h)

void qxPhoneMediaEvent(int event, int value1, int value2) {
  switch (event) {
    case MEDIA_EVENT_TIMEOUT:
      qxPhoneHangup(0);
      post_call_ended();
      break;
    case MEDIA_EVENT_STARTED:
      if (value1 == 0) post(QXCMD_AUDIO_STARTED, 0);
      else if (value1 == 1) post(QXCMD_VIDEO_STARTED, 0);
      break;
    case MEDIA_EVENT_ENDED:
      if (value1 == 0) post(QXCMD_AUDIO_STOPPED, 0);
      else if (value1 == 1) post(QXCMD_VIDEO_STOPPED, 0);
      break;
    case MEDIA_EVENT_RTCP: {
      auto record = std::make_unique<RtcpNotice>();
      record->jitter_ms = value1;
      record->packets_lost = value2;
      post_record(QXCMD_RTCP_STATS, std::move(record));
      break;
    }
    default:
      break;
  }
}

void qxPhoneIncomingCall(const char16_t* uri, const char16_t* display_name) {
  post_caller(QXCMD_INCOMING_CALL, uri, display_name);
}

void qxPhoneConnected(const char16_t* uri, const char16_t* display_name) {
  post_caller(QXCMD_CALL_CONNECTED, uri, display_name);
}

void qxPhoneRemoteRinging(const char16_t* uri) { post_text(QXCMD_REMOTE_RINGING, uri); }

// The call-progress tone belongs to the facade; session progress stops it.
void qxCommToneStopNotice();
void qxPhoneToneStop(const char16_t*, int, int) { qxCommToneStopNotice(); }

void qxPhoneStatusPost(const SipStatusInfo* info) { post_status(info); }

void qxPhoneCallEndStatus(const SipStatusInfo* info, int end_reason) {
  post_status(info);
  if (end_reason != QX_END_BUSY) post_call_ended();
}

void qxPhoneAuthFailed(const SipStatusInfo* info, const char16_t*, int) {
  post_status(info);
  post_call_ended();
}

void qxPhoneRegState(int state, const char16_t*, const SipStatusInfo* info) {
  post(QXCMD_REG_STATE, state);
  if (state == 0) post_status(info);
}

void qxPhoneSessionTimerPost(const char* interval) {
  // The peer's interval: a plain number of seconds that fits, else none.
  uint64_t seconds = 0;
  if (interval == nullptr || !os::ParseDecimal(std::string_view(interval), 0x7FFFFFFF, &seconds)) seconds = 0;
  post(QXCMD_SESSION_TIMER, static_cast<os::LPARAM>(seconds));
}

void qxPhoneRemoteMedia(int code) { post(QXCMD_REMOTE_MEDIA, code); }

void qxPhoneHeld() { post(QXCMD_CALL_HELD, 0); }

void qxPhoneXferState(int kind, const SipStatusInfo* info, const char16_t* text) {
  if (kind == 10) {
    post_status(info);
    return;
  }
  int state;
  switch (kind) {
    case 20: state = 1; break;
    case 21: state = 0; break;
    case 22: state = 2; break;
    case 23: state = 3; break;
    default: return;
  }
  auto record = std::make_unique<XferNotice>();
  record->state = state;
  copy_wide(record->peer, kind == 21 ? nullptr : text);
  post_record(QXCMD_XFER_STATE, std::move(record));
}

void qxPhonePeerTextAPost(const char16_t* text) {
  if (text && text[0]) post_text(QXCMD_PEER_TEXT_A, text);
}

void qxPhonePeerTextBPost(const char16_t* text) {
  if (text && text[0]) post_text(QXCMD_PEER_TEXT_B, text);
}

int qxPhoneMessageIn(const SipBodyPart* parts, int count, const char16_t* sender,
                     char* accept_types, char* accept_encodings, char* accept_languages, int) {
  if (!parts || count < 1 || count > 2) return 0;
  const SipBodyPart* part = &parts[0];
  if (empty_text(part->content_type)) return 0;
  if (std::strcmp(part->content_type, "application/sdp") == 0) {
    if (count == 1) part = nullptr;
    else part = &parts[1];
  }
  bool accepted = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    accepted = part != nullptr && qxPhoneAcceptMatch(part->content_type, g_accept_types) &&
               qxPhoneAcceptMatch(part->encoding, g_accept_encodings) &&
               qxPhoneAcceptMatch(part->language, g_accept_languages);
    if (!accepted) {
      // The user agent's buffers hold 255 bytes each.
      auto out = [](char* dest, const char* list) {
        if (!dest) return;
        std::strncpy(dest, list, 254);
        dest[254] = '\0';
      };
      out(accept_types, g_accept_types);
      out(accept_encodings, g_accept_encodings);
      out(accept_languages, g_accept_languages);
    }
  }
  if (!accepted) return 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_messages_waiting >= kMessagesWaitingMax) return 2;
  }
  auto record = std::make_unique<ImMessage>();
  std::memset(record.get(), 0, sizeof(ImMessage));
  record->kind = 1;
  int length = part->length > 0 && part->body ? part->length : 0;
  if (length > QX_IM_BODY_MAX) length = QX_IM_BODY_MAX;  // cut to the record's capacity
  record->body_length = length;
  if (length > 0) std::memcpy(record->body, part->body, static_cast<size_t>(length));
  widen_bytes(record->disposition, part->disposition);
  widen_bytes(record->encoding, part->encoding);
  widen_bytes(record->language, part->language);
  widen_bytes(record->content_type, part->content_type);
  widen_bytes(record->mime_version, part->mime_version);
  copy_wide(record->sender, sender);
  post_record(QXCMD_MESSAGE_RECEIVED, std::move(record));
  return 1;
}

void qxPhoneContentRefused(int result, const char* accept, const char* accept_language,
                           const char* accept_encoding) {
  if (result == 0 || (accept == nullptr && accept_language == nullptr && accept_encoding == nullptr)) return;
  auto record = std::make_unique<ImMessage>();
  std::memset(record.get(), 0, sizeof(ImMessage));
  record->kind = 0;
  record->result = result;
  widen_bytes(record->accept, accept);
  widen_bytes(record->accept_language, accept_language);
  widen_bytes(record->accept_encoding, accept_encoding);
  post_record(QXCMD_MESSAGE_RECEIVED, std::move(record));
}

void qxPhoneDigitIn(char digit) { post(QXCMD_DIGIT_RECEIVED, static_cast<unsigned char>(digit)); }

// The application refuses a new incoming call while one is being set up, rings or is up.
int qxCommCallBusy();
int qxPhoneBusy() { return qxCommCallBusy(); }
