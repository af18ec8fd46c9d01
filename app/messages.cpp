// Received bodies, text messages and ring hints.
#include "app/messages.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/calllog.h"
#include "app/comm/phone_api.h"
#include "app/dialing.h"
#include "app/lcd.h"
#include "app/panels.h"
#include "app/picture_frame.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/kernel/text.h"
#include "platform/base64.h"
#include "platform/fetch.h"
#include "platform/files.h"
#include "platform/picture.h"
#include "platform/strings.h"
#include "platform/tones.h"
#include "platform/vibrate.h"

const char16_t QX_MSG_SOUND_CLASS[] = u"{A877D65F-239C-47a7-9304-0D347F580408}";

namespace {

char16_t g_last_sender[QX_TEXT_MAX];

char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool equal_nocase(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

bool starts_nocase(const char16_t* text, const char16_t* prefix) {
  for (; *prefix != 0; ++text, ++prefix)
    if (*text == 0 || lower(*text) != lower(*prefix)) return false;
  return true;
}

bool contains(const std::u16string& text, const char16_t* part) { return text.find(part) != std::u16string::npos; }

// What the ring-media fetch does with sounds: a fetched sound silences the ringing and loops
// through the tone player in its place; a stop silences both.
// A fetched ring sound and the alert's own ring sound start under one lock, and the alert's
// only while no fetched sound loops: whichever thread comes last, the caller's sound is heard.
std::mutex g_ring_sound_lock;
std::atomic<int> g_ring_media_sounding{0};  // set on the fetch thread, cleared by a stop

void fetch_sounds_install() {
  static const FetchSoundOps ops{
      [] { qxLineToneStop(); },
      [] { qxEventSoundPlay(nullptr, 1, 0); },
      [](const char16_t* path) {
        std::lock_guard<std::mutex> hold(g_ring_sound_lock);
        const int started = qxLineToneStart(1, path, 0);
        if (started) g_ring_media_sounding = 1;
        return started;
      },
  };
  qxFetchSetSoundOps(&ops);
}

// A body's first `max` bytes as a UTF-16 text.
void body_text(const ImMessage* m, size_t max, char16_t* out, size_t capacity) {
  size_t n = m->body_length < 0 ? 0 : static_cast<size_t>(m->body_length);
  if (n > max) n = max;
  if (n > sizeof m->body) n = sizeof m->body;
  std::string bytes(reinterpret_cast<const char*>(m->body), n);
  qxStrToWide(out, bytes.c_str(), static_cast<int>(capacity));
}

void alert() {
  if (g_app.settings.bVibrator) qxVibrate(200);
  qxEventSoundPlay(QX_MSG_SOUND_CLASS, g_app.settings.bNotifySnd ? 1 : 0, 0);
}

void post_text(const ImMessage* m, size_t max_bytes) {
  char16_t text[QX_TEXT_MAX + 1] = {};
  body_text(m, max_bytes, text, QX_TEXT_MAX);
  char16_t sender[QX_TEXT_MAX];
  qxChatPeerName(m->sender, sender, QX_TEXT_MAX);
  qxTextPanelPost(sender, text, 1);
  alert();
}

int photo(const ImMessage* m) {
  std::u16string path = std::u16string(g_app.program_folder) + u"\\DuvraLast.jpg";
  if (!qxFileExists(path.c_str())) return 0;
  size_t n = m->body_length < 0 ? 0 : static_cast<size_t>(m->body_length);
  if (n > sizeof m->body) n = sizeof m->body;
  // Blanks and control characters are passed over.
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(m->body[i]);
    if (static_cast<unsigned char>(c) > 0x20) text += c;
  }
  // The picture is checked whole before the stored one is touched: bytes that are no Base64,
  // no JPEG, or a picture the decoder refuses (broken, too large) leave the stored picture
  // as it was and are named on the status line.
  std::vector<uint8_t> bytes(QX_PHOTO_MAX_BYTES);
  size_t count = 0;
  int decoded = qxBase64Decode(text.c_str(), bytes.data(), bytes.size(), &count);
  int check = QX_IMAGE_REFUSED;
  if (decoded && count >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    check = qxImageCheck(bytes.data(), count);
  if (check != QX_IMAGE_OK) {
    qxPictureRefusedShow(check != QX_IMAGE_NO_DECODER);
    return 0;
  }
  QxFileHandle file = nullptr;
  if (!qxFileOpen(&file, path.c_str(), 0, 0)) return 0;
  int ok = qxFileWrite(file, bytes.data(), static_cast<uint32_t>(count));
  qxFileClose(&file, 0);
  if (ok) qxPictureViewShow(path.c_str());
  return 1;
}

void answer_as_page() {
  // Answering opens the microphone: a caller's hint alone must not do it.
  if (!g_app.settings.bAutoAnswer) return;
  g_app.call.page_call = 1;
  g_app.call.incoming_kind = QX_CALL_VOIP;
  qxDialRequest(u"", QX_CALL_VOIP, 0);
}

}  // namespace

const char16_t* qxLastSender() { return g_last_sender; }

void qxChatPeerName(const char16_t* address, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  qxTextCopy(out, capacity, address != nullptr ? address : u"");
  size_t len = qxTextLen(out, capacity);
  for (size_t i = len; i-- > 0;)
    if (out[i] == u'@') {
      out[i] = 0;
      break;
    }
}

void qxContentTypeBase(const char16_t* value, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  size_t n = 0;
  const char16_t* p = value != nullptr ? value : u"";
  while (*p == u' ' || *p == u'\t') ++p;
  for (; *p != 0 && *p != u';' && n + 1 < capacity; ++p) out[n++] = lower(*p);
  while (n > 0 && (out[n - 1] == u' ' || out[n - 1] == u'\t')) --n;
  out[n] = 0;
}

void qxVoicemailSummaryText(const char* body, size_t length, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  out[0] = 0;
  if (length > QX_MSG_SUMMARY_BYTES) length = QX_MSG_SUMMARY_BYTES;
  std::string bytes(body != nullptr ? body : "", body != nullptr ? length : 0);
  char16_t text[QX_TEXT_MAX] = {};
  qxStrToWide(text, bytes.c_str(), QX_TEXT_MAX);
  int state = 0, waiting = 0;
  unsigned long fresh = 0, old = 0;
  std::u16string token;
  auto take = [&](const std::u16string& t) {
    if (t.empty()) return;
    if (equal_nocase(t.c_str(), u"Messages-Waiting:")) state = 1;
    else if (equal_nocase(t.c_str(), u"yes")) waiting = 1, state = 2;
    else if (equal_nocase(t.c_str(), u"no")) state = 2;
    else if (equal_nocase(t.c_str(), u"Voicemail:") || equal_nocase(t.c_str(), u"Voice-Message:")) state = 3;
    else if (state == 3 || state == 4) {
      unsigned long v = 0;
      for (size_t i = 0; i < t.size() && i < 9 && t[i] >= u'0' && t[i] <= u'9'; ++i) v = v * 10 + (t[i] - u'0');
      if (state == 3) fresh = v, state = 4;
      else old = v, state = 5;
    }
  };
  for (const char16_t* p = text;; ++p) {
    if (*p == 0 || *p == u' ' || *p == u'/' || *p == u'\n' || *p == u'\r') {
      take(token);
      token.clear();
      if (*p == 0) break;
    } else {
      token += *p;
    }
  }
  char line[80] = "";
  switch (state) {
    case 0: break;
    case 1: std::snprintf(line, sizeof line, "no voicemail messages"); break;
    case 2:
    case 3: std::snprintf(line, sizeof line, waiting ? "check voicemail messages!" : "no voicemail messages"); break;
    case 4:
      if (fresh != 0) std::snprintf(line, sizeof line, "%lu voicemail messages", fresh);
      else std::snprintf(line, sizeof line, "no voicemail messages");
      break;
    default:
      if (fresh != 0 || old != 0) std::snprintf(line, sizeof line, "voicemail messages: %lu new, %lu old", fresh, old);
      else std::snprintf(line, sizeof line, "no voicemail messages");
      break;
  }
  qxStrToWide(out, line, static_cast<int>(capacity));
}

int qxSipContentHandle(const ImMessage* m) {
  if (m == nullptr) return 0;
  qxTextCopy(g_last_sender, m->sender);
  if (m->kind == 0) return 0;
  char16_t type[QX_TEXT_MAX];
  qxContentTypeBase(m->content_type, type, QX_TEXT_MAX);
  if (qxTextEqual(type, u"text/plain")) {
    post_text(m, QX_MSG_TEXT_BYTES);
    return 1;
  }
  if (qxTextEqual(type, u"application/simple-message-summary")) {
    size_t n = m->body_length < 0 ? 0 : static_cast<size_t>(m->body_length);
    if (n > sizeof m->body) n = sizeof m->body;
    char16_t status[QX_TEXT_MAX];
    qxVoicemailSummaryText(reinterpret_cast<const char*>(m->body), n, status, QX_TEXT_MAX);
    if (status[0] != 0) qxLcdStatusSet(status);
    return 1;
  }
  if (qxTextEqual(type, u"application/broadsoft") || qxTextEqual(type, u"application/media_control+xml")) return 1;
  if (qxTextEqual(type, u"media/qxphotoid")) return photo(m);
  if (qxTextEqual(type, u"application/sdp")) {
    post_text(m, QX_MSG_SUMMARY_BYTES);
    return 1;
  }
  return 0;
}

void qxTextMessageSend(const char16_t* text) {
  char body[QX_MSG_SEND_BYTES + 1] = {};
  qxWideToStr(body, text, static_cast<int>(sizeof body));
  const char16_t* target = g_app.dial_box[0] != 0 ? g_app.dial_box : g_last_sender;
  qxCommLinkMessageSend(target, u"text/plain", body, static_cast<int>(std::strlen(body)), u"", u"", u"", u"");
}

int qxPhotoIdSend(const char16_t* path) {
  const uint32_t size = qxFileSize(path);
  if (size == 0 || size > QX_PHOTO_ID_MAX_BYTES) return 0;
  std::vector<uint8_t> picture(size);
  QxFileHandle file = nullptr;
  if (!qxFileOpen(&file, path, 1, 0)) return 0;
  uint32_t count = size;
  const int read = qxFileRead(file, picture.data(), &count);
  qxFileClose(&file, 1);
  if (!read || count != size) return 0;
  // Four characters for three bytes, two more for each line of 72, the padding and the end.
  std::vector<char> text(static_cast<size_t>(size) / 3 * 4 + static_cast<size_t>(size) / 54 * 2 + 16);
  size_t length = 0;
  if (!qxBase64Encode(picture.data(), picture.size(), text.data(), text.size(), &length)) return 0;
  char16_t disposition[QX_TEXT_MAX];
  os::WFormat(disposition, QX_TEXT_MAX, u"filename=\"%s\"", u"DuvraUser.jpg");
  const char16_t* target = g_app.dial_box[0] != 0 ? g_app.dial_box : g_last_sender;
  qxCommLinkMessageSend(target, u"media/qxPhotoID", text.data(), static_cast<int>(std::strlen(text.data())),
                        disposition, u"base64", u"", u"");
  return 1;
}

void qxRingMediaName(const char16_t* hint, char16_t* source, size_t source_capacity, char16_t* name,
                     size_t name_capacity) {
  name[0] = 0;
  source[0] = 0;
  std::u16string text = hint != nullptr ? hint : u"";
  // An Alert-Info hint arrives as written, "<address>" with any parameters and further
  // entries behind it: its first address is the one taken.
  if (!text.empty() && text[0] == u'<') {
    size_t close = text.find(u'>');
    if (close == std::u16string::npos) return;
    text = text.substr(1, close - 1);
  }
  // Only web addresses are fetched; any other scheme (ftp:, file:, sip:) names nothing here.
  if (text.compare(0, 5, u"http:") != 0) return;
  // An address that does not fit is refused whole, never fetched cut short.
  if (text.size() >= source_capacity) return;
  qxTextCopy(source, source_capacity, text.c_str());
  if (contains(text, u"pictureServlet?user")) {
    size_t cut = text.find(u";Purpose=icon");
    if (cut != std::u16string::npos) source[cut] = 0;
    qxTextCopy(name, name_capacity, u"remoteRing.jpg");
    return;
  }
  size_t dot = text.rfind(u'.');
  if (dot == std::u16string::npos) {
    source[0] = 0;
    return;
  }
  // A sound rings, a Windows Media video goes to the media player, a picture is shown.
  for (const char16_t* ext : {u".wav", u".wmv", u".avi", u".jpg", u".bmp", u".gif"}) {
    if (equal_nocase(text.c_str() + dot, ext)) {
      std::u16string file = std::u16string(u"remoteRing") + ext;
      qxTextCopy(name, name_capacity, file.c_str());
      return;
    }
  }
  source[0] = 0;
}

void qxPeerTextHandle(const char16_t* text) {
  if (text == nullptr || text[0] == 0) return;
  char16_t tokens[16][QX_SPLIT_FIELD];
  int count = qxWstrSplit(text, tokens, u"/\\:-", 16);
  for (int i = 0; i < count; ++i)
    if (equal_nocase(tokens[i], u"bellcore")) return;
  if (equal_nocase(text, u"Ring Answer")) {
    answer_as_page();
    return;
  }
  if (starts_nocase(text, u"answer-after")) {
    std::u16string t = text;
    size_t eq = t.rfind(u'=');
    if (eq == std::u16string::npos) return;
    size_t i = eq + 1;
    while (i < t.size() && t[i] == u' ') ++i;
    if (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
      // Every digit counts: a delay cut to its first digits could read as 0 and answer.
      bool zero = true;
      for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) zero = zero && t[i] == u'0';
      if (zero) answer_as_page();
    }
    return;
  }
  char16_t source[QX_FETCH_SOURCE_CHARS + 1];
  char16_t name[32];
  qxRingMediaName(text, source, QX_FETCH_SOURCE_CHARS + 1, name, 32);
  if (name[0] == 0) return;
  std::u16string target = std::u16string(g_app.program_folder) + u"\\" + name;
  fetch_sounds_install();
  qxFetchStart(source, target.c_str(), QXM_RING_MEDIA_READY, g_app.main_window);
}

void qxRingMediaStop() {
  fetch_sounds_install();
  qxFetchStop();
  g_ring_media_sounding = 0;
}

int qxRingMediaSounding() { return g_ring_media_sounding.load(); }

void qxRingAlertSoundPlay(const char16_t* ring_class) {
  std::lock_guard<std::mutex> hold(g_ring_sound_lock);
  if (!g_ring_media_sounding.load()) qxEventSoundPlay(ring_class, 1, 1);
}

int qxScreenCommand(unsigned id, os::LPARAM lParam) {
  switch (id) {
    case QXCMD_MESSAGE_RECEIVED:
      qxSipContentHandle(reinterpret_cast<const ImMessage*>(lParam));
      return 1;
    case QXCMD_PEER_TEXT_A:
    case QXCMD_PEER_TEXT_B:
      qxPeerTextHandle(reinterpret_cast<const char16_t*>(lParam));
      return 1;
    case QXCMD_CALL_LOG:
      qxCallLogShow();
      return 1;
    default:
      return 0;
  }
}

void qxRingMediaReady(os::LPARAM lParam) {
  // Only a path the fetch posted and still holds is read (and handed back); any other
  // lParam, such as one posted by another program, is neither read nor freed.
  char16_t copy[QX_TEXT_MAX];
  if (qxFetchNoticeTake(lParam, copy, QX_TEXT_MAX) == 0) return;
  qxPictureViewShow(copy);
}
