// The communication facade (see comm.h). The facade state shared by the user-interface
// thread, the stage worker, the re-registration thread, the network monitor and the notices
// is atomic; the configuration record is filled and read on one thread at a time (stage 1,
// then the user-interface thread).
#include "app/comm/comm.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/comm/camera_link.h"
#include "app/comm/phone_api.h"
#include "app/idle.h"
#include "app/state.h"
#include "media/device_audio.h"
#include "media/lib_binding.h"
#include "media/wave.h"
#include "os/user/dialog.h"
#include "platform/cellular.h"
#include "platform/device_model.h"
#include "platform/display.h"
#include "platform/tones.h"

CommConfig g_comm_config;

namespace {

std::atomic<int> g_call_up{0};
std::atomic<int> g_model{0};
std::atomic<int> g_call_kind{0};
std::atomic<int> g_audio_mode{0};
// The speaker volume found before a call (at communication start, at call start and when a
// ringing call is declined), put back when the call ends.
std::atomic<int> g_saved_volume{0};
// The handheld audio's saved word between a call's start and its end (the call start and
// end run on one thread at a time: the user-interface thread, or the call start's own).
int g_audio_saved = 0;
std::mutex g_number_lock;
char16_t g_number[81];

void copy(char16_t* out, size_t capacity, const char16_t* text) {
  size_t i = 0;
  if (text)
    for (; i + 1 < capacity && text[i] != 0; ++i) out[i] = text[i];
  out[i] = 0;
}

template <size_t N>
void copy(char16_t (&out)[N], const char16_t* text) {
  copy(out, N, text);
}

bool empty(const char16_t* text) { return text == nullptr || text[0] == 0; }

// AGC, noise reduction, echo canceller and level detector by the voice switch rule.
void voice_switches(CommConfig* c, int wmmx) {
  const AppSettings& s = g_app.settings;
  if (qxDevModelIsSymbolPPC()) {
    c->agc = 0;
    c->noise_reduction = 1;
    c->echo_canceller = 0;
    c->level_detector = 0;
  } else if (wmmx) {
    c->agc = static_cast<int>(s.bUseAGC);
    c->noise_reduction = c->echo_canceller = static_cast<int>(s.bUseAEC);
    c->level_detector = 0;
  } else {
    c->agc = static_cast<int>(s.bUseAGC);
    c->noise_reduction = c->echo_canceller = 0;
    c->level_detector = static_cast<int>(s.bUseAEC);
  }
}

void push_audio(const CommConfig* c) {
  qxPhoneAudioSet(c->wmmx, c->wave_in, c->wave_out, c->audio_codec, c->send_frame_size,
                  c->receive_frame_size, c->audio_option, c->buffer_count, c->jitter, c->single_codec,
                  c->symmetric_codec, c->rtp_timeout, c->agc, c->echo_canceller, c->noise_reduction,
                  c->level_detector, c->echo_delay);
}

// Step 6b of the start without the bandwidth (the reconfigure pushes the same).
void push_settings(CommConfig* c) {
  if (!c->video_send) c->video_rate = 0;
  push_audio(c);
  qxPhoneVideoTxSet(c->video_send && c->camera ? 1 : 0, c->video_rate, c->video_adaptive);
  qxPhoneVideoRxSet(c->video_receive, c->video_cif, c->video_codec, qxVideoRateSelect(c));
  qxPhoneDtmfModeSet(c->dtmf_mode);
  qxPhoneAttendedXferSet(c->attended_transfer);
  qxPhoneServerModeSet(c->nat, c->server_mode, c->rport, c->guid);
  qxPhoneSessionTimerSet(c->session_timer);
  qxPhoneAcceptSet(c->accept_types, c->accept_encodings, c->accept_languages);
}

void register_line(const CommConfig* c) {
  if (c->account_present) qxPhoneAccountSet(c->account_user, c->account_password, c->account_realm);
  else qxPhoneAccountSet(u"", u"", u"");
  qxPhoneLineSet(c->user_name, c->alias, c->outbound_proxy, c->outbound_proxy_port, c->registrar,
                 c->registrar_port, c->ttl);
}

// With registration off the user agent still needs the line's identity (user name and
// alias), or the calls it places carry no user and none is sent: the line goes to it with
// no registrar and a lifetime of 0, which registers nowhere.
void identity_line(const CommConfig* c) {
  qxPhoneLineSet(c->user_name, c->alias, c->outbound_proxy, c->outbound_proxy_port, u"", u"", u"0");
}

// The speaker volume as it is now (the loudspeaker's on models with two outputs).
void speaker_volume_keep() {
  const int v = qxSpeakerVolume(0, 0, 1);
  if (v >= 0) g_saved_volume = v;
}

void call_start_run(CommConfig* c) {
  // Capture of the own picture needs the camera open with its buffers; without it video
  // sending stays off for the call (video option 0).
  qxPhoneVideoOptionSet(qxCommCameraCallOpen(c));
  qxPhoneVideoTxSet(c->video_send && c->camera ? 1 : 0, c->video_rate, c->video_adaptive);
  // The handheld's audio hardware into its call setting before the call's audio opens.
  qxDevAudioModeSet(0, &g_audio_saved, g_audio_mode.load(), 0);
  speaker_volume_keep();
  char16_t number[81];
  {
    std::lock_guard<std::mutex> hold(g_number_lock);
    copy(number, g_number);
  }
  if (g_call_kind.load() != 0) {
    if (!g_call_up.load()) qxPhoneAnswer(0, 1);
  } else {
    // The caller hears the ring-back until the far side answers, sends its own progress or
    // the call ends.
    qxToneSet(QX_TONE_RINGBACK, 0);
    if (!g_call_up.load()) qxPhoneCall(0, number);
  }
}

}  // namespace

int qxCommCallUp() { return g_call_up.load(); }

// The user agent asks for each new incoming call whether the application is busy.
int qxCommCallBusy() {
  // A cellular call ringing keeps the line busy whatever the VoIP calls do.
  if (g_app.call.incoming_kind.load() == QX_CALL_CELL) return 1;
  // While the end of a VoIP call waits in the window's queue, the window's flags still show
  // that call: the user agent's own count says whether a call is there, so a new call is not
  // refused busy in the meantime (a caller that cancels and calls again at once).
  if (qxPhoneEndsPending() > 0) return 0;
  return g_call_up.load() || g_app.call.dialling.load() || g_app.call.incoming_kind.load() ? 1 : 0;
}

// Session progress: the far side's own progress (or early media) takes the place of the
// ring-back.
void qxCommToneStopNotice() { qxToneSet(0, 1); }

void qxToneSet(int tone, int stop) {
  if (stop) qxLineToneStop();
  else qxLineToneStart(0, nullptr, tone);
}

void qxCommConfigFill(CommConfig* c, int refill) {
  const AppSettings& s = g_app.settings;
  if (!refill) {
    std::memset(c, 0, sizeof *c);
    c->window = g_app.main_window;
    c->instance = g_app.instance;
    copy(c->title, u"Zenvaro Duvra\u2122");
    copy(c->local_address, g_app.local_address);
    c->notice_word = 10;
    c->caller_name = g_app.caller_name;
    c->caller_uri = g_app.caller_uri;
    copy(c->guid, g_app.device_id);
    if (g_app.device_model == 37) {
      c->video_x = 8, c->video_y = 46;
    } else {
      c->video_x = 34, c->video_y = 99;
    }
    c->video_width = 176, c->video_height = 144;
  }
  // The start-up fill and the refill after a dialog take the same processor word: the voice
  // switches follow it (with it the level detector stays off), and a call must sound the
  // same whether or not a dialog was closed since the start (with the level detector on, a
  // call played at an eighth of its level whenever the microphone heard anything).
  c->wmmx = g_app.wireless_mmx;
  c->standby_enabled = static_cast<int>(s.bStandbyEna);
  c->standby_minutes = static_cast<int>(s.dwStandbyTime);
  copy(c->user_name, s.szUserName);
  copy(c->alias, s.szUserAlias1);
  c->ua_log = static_cast<int>(s.bSIPdebugLog);
  c->registration_enabled = static_cast<int>(s.bSIPregEna);
  c->rport = static_cast<int>(s.bSIPrportEnable);
  c->session_timer = static_cast<int>(s.dwSIPsessiontimer);
  copy(c->outbound_proxy, s.bSIPoutproxyEna ? g_app.proxy_address : u"");
  copy(c->outbound_proxy_port, s.bSIPoutproxyEna ? s.szSIPportProxy : u"");
  copy(c->registrar, g_app.registrar_address);
  copy(c->registrar_port, s.szSIPportReg);
  copy(c->ttl, s.szSIPttl);
  c->account_present = 1;
  copy(c->account_user, s.szUserAlias1);
  copy(c->account_password, s.szSIPpwd);
  copy(c->account_realm, u"");
  c->message_enabled = static_cast<int>(s.bMIMEenableMsgs);
  copy(c->accept_types,
       u"text/plain,application/xml,application/simple-message-summary,application/media_control+xml,application/broadsoft");
  copy(c->accept_encodings, u"base64,empty");
  copy(c->accept_languages, u"");
  c->dtmf_mode = static_cast<int>(s.dwSIPdtmf);
  c->server_mode = static_cast<int>(s.dwSIPsbc);
  c->attended_transfer = static_cast<int>(s.bAttendedXfer);
  c->symmetric_codec = static_cast<int>(s.bSIPsymmetricCodec);
  c->bandwidth = static_cast<int>(s.dwBandwidth);
  voice_switches(c, c->wmmx);
  c->echo_delay = static_cast<int>(s.dwAECdelayLen);
  c->nat = static_cast<int>(s.bNatEnable);
  c->single_codec = static_cast<int>(s.bSingleCodec);
  copy(c->audio_codec, s.szAudName);
  c->send_frame_size = static_cast<int>(s.dwAudSizeTx);
  c->receive_frame_size = static_cast<int>(s.dwAudSizeRx);
  c->jitter = static_cast<int>(s.dwAudJitter);
  c->buffer_count = static_cast<int>(s.dwAudBufNum);
  c->wave_in = -1;
  c->wave_out = -1;
  c->audio_option = 0;
  c->rtp_timeout = static_cast<int>(s.dwRTPtimeout);
  c->video_send = static_cast<int>(s.bVideoTx);
  c->video_receive = static_cast<int>(s.bVideoRx);
  c->video_cif = static_cast<int>(s.bVideoRxCIF);
  copy(c->video_codec, s.szVidCodecName);
  c->video_adaptive = static_cast<int>(s.bVidEncAdaptive);
  c->video_rate = static_cast<int>(s.dwVidEncRate);
}

int qxCommInit(CommConfig* c) {
  g_call_up = 0;
  g_model = qxDevModelGet();
  speaker_volume_keep();
  if (g_model.load() != 8 && !qxLibLoadAll()) {
    os::MessageBox(c->window, u"Cannot load DIL DLL!", c->title, 0);
    return 0;
  }
  qxPhoneVideoWindowSet(c->window, c->instance, c->video_x, c->video_y, c->video_width, c->video_height);
  // The vendor audio libraries the model needs; without them communication stays off.
  if (!qxDevAudioInit()) {
    os::MessageBox(c->window, u"Cannot init device DLL(s)!", c->title, 0);
    qxDevAudioExit();
    qxLibUnloadAll();
    return 0;
  }
  qxCommCameraProbe(c);
  if (!qxPhoneStart(c->window, c->notice_word, c->local_address, c->caller_name, c->caller_uri, c->ua_log)) {
    // A phone core that did not start (its SIP socket could not be opened on the local
    // address) leaves communication off, as a missing library does; the start-up says so.
    qxDevAudioExit();
    qxLibUnloadAll();
    return 0;
  }
  if (!c->video_send) c->video_rate = 0;
  qxPhoneBandwidthSet(c->bandwidth);
  push_settings(c);
  if (c->registration_enabled) register_line(c);
  else identity_line(c);
  // The standby timer: the display goes off after the standby minutes without activity.
  qxIdleStart(c->window, static_cast<uint32_t>(c->standby_minutes), c->standby_enabled);
  qxCommIdleEnable(c->standby_enabled);
  qxSysColorSet(1);
  return 1;
}

void qxCommExit(CommConfig* c) {
  qxIdleStop();
  qxPhoneStop();
  // The window goes next: what the user agent posts while it ends (the unregistration's
  // reports) goes nowhere, and what it posted that the window has not read is freed.
  qxPhoneNoticeTargetSet(nullptr, c != nullptr ? c->notice_word : 0, nullptr, nullptr);
  qxDevAudioExit();
  qxLibUnloadAll();
  qxSysColorSet(2);
}

void qxCommReconfigure(CommConfig* c) {
  // During a call the speaker plays at the call's volume: the one kept from before the call
  // is the one its end puts back.
  if (!g_call_up.load()) speaker_volume_keep();
  push_settings(c);
  if (!c->registration_enabled) identity_line(c);
  qxCommRegister(c);
  qxCommIdleEnable(c->standby_enabled);
}

void qxCommRegister(CommConfig* c) {
  if (c->registration_enabled) {
    register_line(c);
  } else if (!empty(c->outbound_proxy) && !empty(c->registrar)) {
    qxPhoneLineSet(c->user_name, c->alias, c->outbound_proxy, c->outbound_proxy_port, c->registrar,
                   c->registrar_port, u"0");
  }
}

int qxCommAddressSet(CommConfig* c) {
  g_call_up = 0;
  qxPhoneAddressSet(c->window, c->local_address);
  return 1;
}

void qxCallStart(int kind, const char16_t* number, int, CommConfig* c, int audio_mode, int own_thread) {
  g_call_kind = kind;
  g_audio_mode = audio_mode;
  {
    std::lock_guard<std::mutex> hold(g_number_lock);
    copy(g_number, number);
  }
  if (own_thread) std::thread([c] { call_start_run(c); }).detach();
  else call_start_run(c);
}

void qxCallConnected(int volume, int speaker) {
  qxToneSet(0, 1);
  g_call_up = 1;
  qxSysColorSet(3);
  qxSpeakerVolume(volume, 1, speaker);
  // No standby during a call: the display stays as the call wants it.
  qxCommIdleEnable(0);
}

void qxCallHangup(int ringing, CommConfig* config) {
  const CommConfig* c = config != nullptr ? config : &g_comm_config;
  if (ringing) {
    speaker_volume_keep();
    // The adapter refuses the decline while a VoIP call is up: the call up is ended below.
    qxPhoneAnswer(g_call_up.load(), 0);
  }
  qxCommCameraHangup(c);
  qxPhoneHangup(0);
}

void qxCallEnded(int, CommConfig* config) {
  // Without a configuration given, the facade's own record says how the phone is set up.
  const CommConfig* c = config != nullptr ? config : &g_comm_config;
  qxToneSet(0, 1);
  // A display switched off for the call comes back on; standby runs again as configured.
  qxScreenWake();
  qxCommIdleEnable(c->standby_enabled);
  qxVideoZoom(c, 0);
  qxCommCameraCallEnded(c);
  qxSysColorSet(1);
  // The handheld's audio back to its idle setting and the speaker to its volume before the
  // call (a call that never started its audio has nothing to put back).
  qxDevAudioModeSet(1, &g_audio_saved, 0, 0);
  qxSpeakerVolume(g_saved_volume.load(), 1, 1);
  g_call_up = 0;
}

int qxSpeakerVolume(int value, int set, int speaker) {
  constexpr unsigned kRange = 0xFFFF;
  const int given = value < 0 ? 0 : value > int(kRange) ? int(kRange) : value;
  int v = given;
  int ok;
  switch (g_model.load()) {
    case 120:
      ok = qxI730OutVolume(&v, kRange, speaker, set);
      break;
    case 135:
      ok = qxWavDrvVolume(&v, kRange, set);
      break;
    default: {
      unsigned packed = static_cast<unsigned>(v) | static_cast<unsigned>(v) << 16;
      ok = qxWaveOutVolume(-1, &packed, set);
      v = static_cast<int>(packed & 0xFFFF);
      break;
    }
  }
  if (!ok) return -1;
  // The model functions leave the attenuation written after a set; the caller gets its value.
  return set ? given : v;
}

// A touch tone, a hold and a transfer are the user's doing: the standby time starts again.
void qxCommDtmf(char16_t digit, int duration_ms) {
  qxCommIdleTouch();
  qxPhoneDtmf(g_call_up.load(), digit, duration_ms);
}

void qxCommHold() {
  qxCommIdleTouch();
  qxPhoneHold(g_call_up.load());
}

void qxCommTransfer(const char16_t* target, int attended) {
  qxCommIdleTouch();
  qxPhoneAttendedXferSet(attended);
  qxPhoneTransfer(target);
}

void qxCommMessageSend(const char16_t* target, const CommConfig* m) {
  qxPhoneMessageSend(target, m->message_content_type, m->message_body, m->message_body_length,
                     m->message_disposition, m->message_encoding, m->message_language,
                     m->message_mime_version);
}

void qxCommCellGain(int value) {
  constexpr unsigned kRange = 0xFFFF;
  if (qxDevModelGet() == 120) {
    int volume = value;
    qxI730PhoneVolume(&volume, kRange, 1, 1);
    return;
  }
  qxCellGainSet(value, static_cast<int>(kRange));
}

void qxCommRadioPath(int on) {
  if (on) qxDevAudioRadioPathCheck();
  qxRilAudioSet(on ? 1 : 0);
}

int qxVideoRateSelect(const CommConfig* c) {
  struct Row {
    const char16_t* name;
    int rates[4];
  };
  static const Row kRows[] = {{u"H.261", {1920, 1600, 1120, 640}},
                              {u"H.263", {1920, 960, 1280, 320}},
                              {u"H.264", {1600, 960, 1280, 320}},
                              {u"MPEG4", {1500, 1500, 900, 900}}};
  const int column = (c->video_send && c->camera ? 2 : 0) + (c->video_cif ? 1 : 0);
  for (const Row& row : kRows) {
    size_t i = 0;
    while (row.name[i] != 0 && row.name[i] == c->video_codec[i]) ++i;
    if (row.name[i] == 0 && c->video_codec[i] == 0) return row.rates[column];
  }
  return 0;
}

void qxCommVersionText(char16_t* buffer) {
  if (buffer) copy(buffer, 7, u"1.0.59");
}

int qxCommTestOpen(const char16_t* file_name, const char16_t* mode, const char16_t*) {
  return qxPhoneTestOpen(file_name, mode);
}
