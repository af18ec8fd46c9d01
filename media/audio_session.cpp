// The audio session: entry points, set-up and teardown on the "audio" thread, the RTP
// receive loop, the send path on "audioTX" and the playback fill.
#include "media/audio_session.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/agc.h"
#include "media/circular_buffer.h"
#include "media/codec_table.h"
#include "media/denoise.h"
#include "media/dtmf.h"
#include "media/echo_suppressor.h"
#include "media/level_detector.h"
#include "media/lib_binding.h"
#include "media/playout.h"
#include "media/plc.h"
#include "media/wave.h"
#include "rtp/rtp.h"
#include "rtp/session.h"

namespace {

MediaSessionRecord g_audio;

// Start and stop of the session, serialised; its active word is set by the start and
// cleared by the "audio" thread as it ends.
MediaSessionGate g_gate;
// How long a start waits for an earlier session that is still ending.
constexpr int kEarlierSessionWaitMs = 3000;
std::atomic<int> g_thread_entered{0};
std::atomic<MediaEventCallback> g_callback{nullptr};

MediaThread g_tx;

// Held while the RTP session is published or withdrawn, and while a stop wakes its receive
// wait, so the wake never reaches a session the "audio" thread has ended.
std::mutex g_session_lock;

void wake_receive() {
  std::lock_guard<std::mutex> hold(g_session_lock);
  if (rtp* session = g_audio.rtpSession.load()) rtp_wake(session);
}

// The receive loop's wait between looks at the sources' time-outs. Datagrams, a stop and,
// without a player, the next report's time end it sooner.
constexpr int kReceiveWaitMs = 1000;

// Set while the playback device takes the data packets off the socket itself, just before
// it plays them (one wake-up carries a packet from the socket to the device); the "audio"
// thread then waits for reports and a stop only.
std::atomic<bool> g_player_takes{false};

// Held while captured packets are encoded and sent, by the wave-in driver's thread or by
// "audioTX", whichever does it.
std::mutex g_send_lock;

CbCriticalSection g_capture_lock;
CircularBuffer g_capture;
PlayoutBuffer g_playout;

// Set at set-up before the devices open, cleared at teardown after they closed.
struct Processing {
  std::atomic<int> plc{0}, agc{0}, aec{0}, nc{0}, libraryNc{0}, levelDetector{0};
};
Processing g_on;
AgcState g_agc;
LevelDetectorState g_level;
PlcState g_plc;
DenoiseState g_denoise;
std::atomic<MediaCaptureTap> g_tap{nullptr};

// The far-end voice notification: the callback and its settings (any thread), and the
// per-session state, which only the playback thread touches until teardown.
std::atomic<MediaFarEndVoiceFn> g_far_end{nullptr};
std::atomic<int> g_far_end_level{-1};
std::atomic<int> g_far_end_hold_ms{200};
struct FarEnd {
  bool ready = false;  // set up at the first played packet of the session
  int talking = -1;    // last state reported (-1: none yet)
  DenoiseState denoise;
};
FarEnd g_far;

// Send side ("audioTX").
std::atomic<uint32_t> g_timestamp{0};  // RTP timestamp of the next packet slot
bool g_first_audio = true;
Rfc2833Sender g_event;
bool g_event_active = false;
uint32_t g_event_timestamp = 0;
char g_event_digit = 0;
uint16_t g_event_duration = 0;

// Playback side (wave-out driver thread).
uint8_t g_last_packet[kMediaMaxEncodedPacket];
int g_last_frames = 0;
int g_loss_count = 0;

// Receive side ("audio" thread).
bool g_have_last_event = false;
uint32_t g_last_event_timestamp = 0;
int g_last_event_code = -1;

struct Counters {
  std::atomic<unsigned> sent_audio{0}, sent_events{0}, received{0}, dropped_foreign_pt{0},
      digits_reported{0}, played{0}, concealed{0}, silent{0}, timeouts_raised{0};
};
Counters g_count;

uint32_t now_ms() { return os::GetTickCount(); }
uint32_t now_s() { return os::GetTickCount() / 1000; }

void raise(int event, int value1, int value2) {
  if (MediaEventCallback cb = g_callback.load()) cb(event, value1, value2);
}

int voice(int which) { return std::atomic_ref<int32_t>(g_audio.shared.voice_switches[which]).load(); }

// Copies a text into a field; false (field emptied) when it does not fit whole, since a
// cut address or encoding name would name something else.
template <size_t N>
bool copy_whole(char (&field)[N], const char* text) {
  field[0] = 0;
  if (text == nullptr) return true;
  const size_t n = std::strlen(text);
  if (n >= N) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

bool g_names_ok = true;

// Nothing is sent before the session runs (capture may deliver while the playback device is
// still opening) or once it stops. true when the packet went out.
bool send_rtp(int8_t pt, uint32_t timestamp, const uint8_t* payload, int length, int marker) {
  MediaSessionRecord& s = g_audio;
  rtp* session = s.rtpSession.load();
  if (session == nullptr || !s.shared.running.load() || s.shared.stopping.load()) return false;
  return rtp_send_data(session, timestamp, pt, marker ? 1 : 0, 0, nullptr, payload, length, nullptr, 0, 0) >= 0;
}

int ceil_div(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

// Set-up steps 1-3: codecs and the sizes derived from them. false: the session cannot run.
bool setup_codecs() {
  MediaSessionRecord& s = g_audio;
  s.encoderId = 0;
  s.decoderId = 0;
  if (!g_names_ok) {
    std::fprintf(stderr, "audio: address or encoding name too long\n");
    return false;
  }
  if (!qxMediaEncoderInit(s.encoderName, &s.encoderId)) {
    std::fprintf(stderr, "audio: unknown encoding \"%s\"\n", s.encoderName);
    return false;
  }
  if (!qxMediaDecoderInit(s.decoderName, &s.decoderId)) {
    std::fprintf(stderr, "audio: unknown encoding \"%s\"\n", s.decoderName);
    qxMediaEncoderExit(&s.encoderId);
    return false;
  }
  int mode = 0;
  if (std::strcmp(s.encoderName, "G723") == 0) mode = s.codecRate == 5333 ? 1 : 0;
  else if (std::strcmp(s.encoderName, "AMR") == 0) mode = std::clamp(s.codecRate, 0, 7);
  else if (std::strcmp(s.encoderName, "GSM") == 0) mode = (s.codecRate == 26400 || s.sendPtime == 40) ? 1 : 0;
  MediaCodecInfo enc{}, dec{};
  enc.mode = dec.mode = mode;
  qxMediaCodecInfoGet(s.encoderId, &enc);
  qxMediaCodecInfoGet(s.decoderId, &dec);
  s.encoderFrameMs = enc.frameMs;
  s.encoderBytesPerSec = enc.bytesPerSec;
  s.encoderPt = enc.payloadType;
  s.encoderClock = enc.clock;
  s.decoderFrameMs = dec.frameMs;
  s.decoderBytesPerSec = dec.bytesPerSec;
  s.decoderPt = dec.payloadType;
  s.decoderClock = dec.clock;
  s.recvWaitMs = kReceiveWaitMs;
  s.encoderSamplesPerFrame = s.encoderClock * s.encoderFrameMs / 1000;
  s.decoderSamplesPerFrame = s.decoderClock * s.decoderFrameMs / 1000;
  // A packet time that is not a whole number of frames is rounded up to whole frames.
  s.encoderFramesPerPacket = std::max(1, ceil_div(s.sendPtime, s.encoderFrameMs));
  s.decoderFramesPerPacket = std::max(1, ceil_div(s.recvPtime, s.decoderFrameMs));
  s.sendPtime = s.encoderFramesPerPacket * s.encoderFrameMs;
  s.recvPtime = s.decoderFramesPerPacket * s.decoderFrameMs;
  s.encoderBytesPerFrame = s.encoderFrameMs * s.encoderBytesPerSec / 1000;
  s.decoderBytesPerFrame = s.decoderFrameMs * s.decoderBytesPerSec / 1000;
  s.rtpClock = s.encoderId == QX_CODEC_G722 ? 8000 : s.encoderClock;
  const bool fits =
      s.encoderSamplesPerFrame * s.encoderFramesPerPacket <= kMediaMaxSendSamples &&
      s.decoderSamplesPerFrame * s.decoderFramesPerPacket <= kMediaMaxRecvSamples &&
      s.encoderBytesPerFrame * s.encoderFramesPerPacket <= kMediaMaxEncodedPacket &&
      s.decoderBytesPerFrame * s.decoderFramesPerPacket <= kMediaMaxEncodedPacket &&
      s.encoderBytesPerFrame > 0 && s.decoderBytesPerFrame > 0 && s.playbackBuffers >= 0 &&
      s.playbackBuffers <= kWaveMaxBuffers && s.captureBuffers >= 0 && s.captureBuffers <= kWaveMaxBuffers;
  if (!fits) {
    std::fprintf(stderr, "audio: packet times %d/%d ms or buffer counts %d/%d do not fit the packet buffers\n",
                 s.sendPtime, s.recvPtime, s.captureBuffers, s.playbackBuffers);
    qxMediaDecoderExit(&s.decoderId);
    qxMediaEncoderExit(&s.encoderId);
    return false;
  }
  return true;
}

// Set-up steps 4-9.
void setup_processing() {
  MediaSessionRecord& s = g_audio;
  const int sendSamples = s.encoderSamplesPerFrame * s.encoderFramesPerPacket;
  const int recvSamples = s.decoderSamplesPerFrame * s.decoderFramesPerPacket;
  g_capture.size = 20 * s.encoderFramesPerPacket * s.encoderSamplesPerFrame;
  g_capture.lock = &g_capture_lock;
  qxCBinit(&g_capture);
  // Room for 20 packets, or four more than the playback buffers hold when those are more: a
  // stall of the playback side or a burst from the network is kept and played, and the
  // buffer's trim takes the delay back off once the flow is steady again.
  qxPlayoutInit(&g_playout, std::max(20, s.playbackBuffers + 4), s.decoderBytesPerFrame,
                s.decoderClock / std::max(s.decoderSamplesPerFrame, 1));
  g_last_frames = 0;
  g_loss_count = 0;
  if (std::strcmp(s.decoderName, "G729") != 0) {
    qxPLCinit(&g_plc);
    g_on.plc = 1;
  }
  if (voice(VOICE_AGC)) {
    qxAGCinit(&g_agc, 0.9f);
    g_on.agc = 1;
  }
  if (voice(VOICE_AEC)) {
    qxCallAECinit(sendSamples, s.encoderClock, voice(VOICE_AEC_DELAY), s.captureBuffers);
    g_on.aec = 1;
  }
  if (voice(VOICE_NC)) {
    if (voice(VOICE_LIBRARY_NC)) {
      qxCallNCinit(s.encoderClock);
      g_on.libraryNc = 1;
      g_on.nc = 1;
    } else if (qxDenoiseCreate(&g_denoise, sendSamples, s.encoderClock)) {
      g_on.nc = 1;
    }
  }
  // The level detector keeps one packet length for both directions.
  if (voice(VOICE_LEVEL_DETECTOR) && sendSamples == recvSamples) {
    qxVADinit(&g_level, s.decoderClock, recvSamples, 160);
    g_on.levelDetector = 1;
  }
}

void teardown_processing() {
  // The devices are stopped: the playback thread no longer runs the far-end steps.
  qxDenoiseDestroy(&g_far.denoise);
  g_far.ready = false;
  g_far.talking = -1;
  if (g_on.nc.exchange(0)) {
    if (g_on.libraryNc.exchange(0)) qxCallNCexit();
    else qxDenoiseDestroy(&g_denoise);
  }
  if (g_on.aec.exchange(0)) qxCallAECexit();
  if (g_on.levelDetector.exchange(0)) qxVADexit(&g_level);
  if (g_on.agc.exchange(0)) qxAGCexit(&g_agc);
  if (g_on.plc.exchange(0)) qxPLCexit(&g_plc);
  qxCBexit(&g_capture);
}

void handle_telephone_event(const rtp_packet* p) {
  MediaSessionRecord& s = g_audio;
  uint8_t code = 0;
  if (!qxMediaRfc2833Parse(p->data, p->data_len, &code) || code > 16) return;
  const uint32_t now = now_ms();
  // The end packet is sent three times with the event's timestamp: one report. Peers that
  // stamp each packet anew are held to one report of a digit per 200 ms.
  if (g_have_last_event && code == g_last_event_code &&
      (p->ts == g_last_event_timestamp || now - s.lastEventTick.load() <= 200))
    return;
  g_have_last_event = true;
  g_last_event_timestamp = p->ts;
  g_last_event_code = code;
  s.lastEventTick = now;
  ++g_count.digits_reported;
  raise(MEDIA_EVENT_DIGIT, code, 0);
}

void on_rtp_event(rtp* session, rtp_event* e) {
  MediaSessionRecord& s = g_audio;
  switch (e->type) {
    case RX_RTP: {
      auto* p = static_cast<rtp_packet*>(e->data);
      s.lastRxTime = now_s();
      ++g_count.received;
      if (p->pt == static_cast<uint8_t>(s.telephoneEventPt) && p->pt != static_cast<uint8_t>(s.decoderPt)) {
        handle_telephone_event(p);
      } else if (p->pt == static_cast<uint8_t>(s.decoderPt)) {
        qxPlayoutPut(&g_playout, p->seq, p->ssrc, p->data, p->data_len);
      } else {
        ++g_count.dropped_foreign_pt;  // comfort noise or a stray type
      }
      rtp_packet_free(p);
      break;
    }
    case RX_RR: {
      auto* rr = static_cast<rtcp_rr*>(e->data);
      if (rr != nullptr && rr->ssrc == rtp_my_ssrc(session))
        raise(MEDIA_EVENT_RTCP, static_cast<int>(rr->jitter), rr->total_lost & 0xFFFFFF);
      break;
    }
    case RX_APP:
      rtcp_app_free(static_cast<rtcp_app*>(e->data));
      break;
    default:
      break;
  }
}

// Ends the "audio" thread: the running and active words are cleared before the done event
// is set, so a start that follows the stop at once starts afresh.
void exit_audio_thread() {
  MediaThread* t = &g_audio.mediaThread;
  os::Handle done = t->doneEvent.load();
  if (os::Handle wake = t->wakeEvent.exchange(nullptr)) os::CloseHandle(wake);
  t->running->store(0);
  qxMediaGateLeave(&g_gate);
  if (done) os::SetEvent(done);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry points

MediaSessionRecord* qxMediaAudioRecord() { return &g_audio; }

MediaEventCallback qxMediaEventCallbackGet() { return g_callback.load(); }

void qxMediaAudioHoldSet(int held) { g_audio.shared.held = held ? 1 : 0; }

int qxMediaAudioSessionStart(MediaEventCallback callback, uintptr_t context, const char* remote_address,
                      uint16_t local_port, uint16_t remote_port, const char* decoder,
                      const char* encoder, int rate, int receive_ptime, int send_ptime,
                      int playback_buffers, int capture_buffers, int telephone_events,
                      uint8_t telephone_event_payload, int media_timeout) {
  MediaSessionRecord& s = g_audio;
  s.mediaThread.running = &s.shared.running;
  s.mediaThread.stopRequested = &s.shared.stopping;
  // A session still ending (its stop under way on another thread, or its thread tearing
  // down) is waited for; one that runs on is left alone and this start is refused, since
  // nothing of it would start.
  std::unique_lock<std::timed_mutex> lock;
  switch (qxMediaGateEnter(&g_gate, &lock, s.mediaThread, kEarlierSessionWaitMs)) {
    case MEDIA_GATE_FREE:
      break;
    case MEDIA_GATE_RUNNING:
      std::fprintf(stderr, "audio: a session runs already; the start towards %s:%u is refused\n",
                   remote_address != nullptr ? remote_address : "", remote_port);
      return 0;
    case MEDIA_GATE_TIMEOUT:
      std::fprintf(stderr, "audio: the earlier session did not end within %d ms; the start is refused\n",
                   kEarlierSessionWaitMs);
      return 0;
  }
  g_gate.active = 1;
  g_callback = callback;
  s.owner = static_cast<int>(context);
  g_names_ok = copy_whole(s.remoteAddress, remote_address);
  g_names_ok = copy_whole(s.decoderName, decoder) && g_names_ok;
  g_names_ok = copy_whole(s.encoderName, encoder) && g_names_ok;
  s.rxPort = local_port;
  s.txPort = remote_port;
  s.codecRate = rate;
  s.recvPtime = receive_ptime;
  s.sendPtime = send_ptime;
  s.playbackBuffers = playback_buffers;
  s.captureBuffers = capture_buffers;
  s.rfc2833Enabled = telephone_events;
  s.shared.telephone_events = telephone_events;
  s.telephoneEventPt = static_cast<int8_t>(telephone_event_payload & 0x7F);
  s.rtpTimeoutSec = media_timeout;
  s.lastEventTick = 0;
  g_timestamp = 0;
  s.recvWaitMs = 10;
  g_thread_entered = 0;
  g_count.sent_audio = g_count.sent_events = g_count.received = g_count.dropped_foreign_pt = 0;
  g_count.digits_reported = g_count.played = g_count.concealed = g_count.silent = 0;
  g_count.timeouts_raised = 0;
  return qxMediaGateStartThread(&g_gate, &s.mediaThread, qxMediaAudioThreadProc, "audio", g_thread_entered);
}

int qxMediaAudioSessionStop() {
  MediaSessionRecord& s = g_audio;
  return qxMediaGateStop(&g_gate, &s.mediaThread, s.shared.running, s.shared.stopping, wake_receive, "audio",
                         "audioFD2");
}

// ---------------------------------------------------------------------------------------------
// "audio" thread

os::DWORD qxMediaAudioThreadProc(void*) {
  g_thread_entered = 1;
  MediaSessionRecord& s = g_audio;
  bool captureOpen = false, playbackOpen = false, txStarted = false;
  rtp* session = nullptr;
  bool ok = setup_codecs();
  if (ok) {
    setup_processing();
    session = rtp_init_if(s.remoteAddress, s.shared.local_address, s.rxPort, s.txPort, 16,
                          s.encoderBytesPerSec, on_rtp_event,
                          reinterpret_cast<void*>(static_cast<intptr_t>(s.rtpUserData)));
    if (session == nullptr) {
      std::fprintf(stderr, "audio: cannot open RTP on %s:%u towards %s:%u\n", s.shared.local_address,
                   s.rxPort, s.remoteAddress, s.txPort);
      ok = false;
    }
  }
  if (session != nullptr) {
    static const char kNote[] = "Zenvaro RTP";
    rtp_set_sdes(session, rtp_my_ssrc(session), RTCP_SDES_NOTE, kNote, static_cast<int>(sizeof kNote - 1));
    rtp_set_option(session, RTP_OPT_PROMISC, 0);
    rtp_set_option(session, RTP_OPT_WEAK_VALIDATION, 1);
    rtp_set_option(session, RTP_OPT_FILTER_MY_PACKETS, 1);
    rtp_set_option(session, RTP_OPT_REUSE_PACKET_BUFS, 0);
    rtp_set_option(session, RTP_OPT_PEER_ONLY, 1);
    rtp_set_payload_clock(session, static_cast<uint8_t>(s.decoderPt), static_cast<uint32_t>(s.rtpClock));
    // With a playback device the packets are taken by its fill, which plays them anyway.
    g_player_takes = s.playbackBuffers > 0;
    rtp_set_option(session, RTP_OPT_TAKE_DATA, g_player_takes.load() ? 1 : 0);
    {
      std::lock_guard<std::mutex> hold(g_session_lock);
      s.rtpSession = session;
    }
    g_first_audio = true;
    g_event_active = false;
    g_have_last_event = false;
    txStarted = qxMediaThreadStart(&g_tx, qxMediaAudioTxThreadProc, "audioTX", 1) != 0;
    ok = txStarted;
    s.lastRxTime = now_s();
    if (ok && s.captureBuffers > 0) {
      captureOpen = qxAudioCaptureStart(s.owner, voice(VOICE_CAPTURE_DEVICE), s.captureBuffers,
                                        s.encoderClock, s.sendPtime, qxMediaWaveInCallback) != 0;
      ok = captureOpen;
    }
    if (ok && s.playbackBuffers > 0) {
      playbackOpen = qxAudioPlaybackStart(voice(VOICE_PLAYBACK_DEVICE), s.playbackBuffers,
                                          s.decoderClock, s.recvPtime, qxMediaWaveOutCallback) != 0;
      ok = playbackOpen;
    }
    if (ok) {
      qxMediaThreadRunning(&s.mediaThread);
      raise(MEDIA_EVENT_STARTED, 0, 0);
      // The receive loop runs at the sender's level, above the program's ordinary threads:
      // at normal level a busy machine left it unscheduled for up to a second and a half,
      // and every packet that waited in the socket meanwhile came too late to play.
      os::SetCurrentThreadPriority(1);
      // The wait ends for datagrams (data packets too unless the player takes them), at the
      // next report's time when no player sends the reports, and at the latest after
      // recvWaitMs for the sources' time-outs; a stop ends it at once.
      while (!s.shared.stopping.load()) {
        rtp_send_ctrl(session, g_timestamp.load(), nullptr);
        int waitMs = s.recvWaitMs;
        if (!g_player_takes.load()) {
          const double due = rtp_next_report_time(session) - rtp_monotonic_seconds();
          waitMs = std::clamp(static_cast<int>(std::ceil(due * 1000)), 1, std::max(1, waitMs));
        }
        timeval w{waitMs / 1000, (waitMs % 1000) * 1000};
        rtp_recv(session, &w, g_timestamp.load());
        rtp_update(session);
      }
    }
  }
  os::SetCurrentThreadPriority(os::THREAD_PRIORITY_DEFAULT);
  // Teardown: devices first, then "audioTX", then the RTP session, so no callback or send
  // runs on state that is gone.
  if (playbackOpen) qxAudioPlaybackStop(0);
  if (captureOpen) qxAudioCaptureStop(0);
  if (txStarted) qxMediaThreadStop(&g_tx, "audioTX");
  if (session != nullptr) {
    {
      std::lock_guard<std::mutex> hold(g_session_lock);
      s.rtpSession = nullptr;
      g_player_takes = false;
    }
    rtp_send_bye(session);
    rtp_done(session);
  }
  if (s.encoderId != 0 || s.decoderId != 0) {
    teardown_processing();
    qxMediaDecoderExit(&s.decoderId);
    qxMediaEncoderExit(&s.encoderId);
  }
  raise(MEDIA_EVENT_ENDED, 0, 0);
  exit_audio_thread();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Send path

namespace {

// Encodes and sends every whole packet waiting in the capture ring.
void send_captured() {
  MediaSessionRecord& s = g_audio;
  const int packetBytes = s.encoderSamplesPerFrame * s.encoderFramesPerPacket * 2;
  uint8_t block[kMediaMaxSendSamples * 2];
  std::lock_guard<std::mutex> hold(g_send_lock);
  while (!g_tx.stopRequested->load() && qxCBisEnoughData(&g_capture, packetBytes)) {
    qxCBread(&g_capture, block, packetBytes);
    qxMediaAudioSendPacket(block, static_cast<unsigned>(packetBytes));
  }
}

}  // namespace

os::DWORD qxMediaAudioTxThreadProc(void*) {
  // Set by the thread itself: its handle may not be stored yet when it starts.
  os::SetCurrentThreadPriority(1);
  if (os::Handle wake = g_tx.wakeEvent.load()) os::ResetEvent(wake);
  qxMediaThreadRunning(&g_tx);
  while (!g_tx.stopRequested->load()) {
    send_captured();
    os::Handle wake = g_tx.wakeEvent.load();
    if (wake == nullptr) break;
    os::WaitForSingleObject(wake, os::INFINITE);
  }
  qxMediaThreadExit(&g_tx, "audioTX");
  return 0;
}

void qxMediaWaveInCallback(const uint8_t* data, unsigned length) {
  if (g_audio.shared.stopping.load() || g_tx.stopRequested->load() || g_tx.thread.load() == nullptr) return;
  if (qxCBisSpaceAvailable(&g_capture, static_cast<int>(length))) qxCBwrite(&g_capture, data, static_cast<int>(length));
  // On the driver's thread the packet is sent at once, in the wake-up that captured it; a
  // capture delivered to a window leaves the work to "audioTX", off the window's thread.
  if (!qxWaveInDeliversToWindow()) {
    send_captured();
    return;
  }
  if (os::Handle wake = g_tx.wakeEvent.load()) os::SetEvent(wake);
}

// One packet slot of telephone event: the event's first timestamp on every packet, the
// marker on the first, the end packet three times. false when no event is to be sent.
bool send_event_packet(uint32_t slotTimestamp) {
  MediaSessionRecord& s = g_audio;
  const unsigned step = static_cast<unsigned>(s.encoderSamplesPerFrame * s.encoderFramesPerPacket * s.rtpClock / s.encoderClock);
  if (!g_event_active) {
    const char digit = s.shared.rfc2833_digit.load();
    if (digit == 0) return false;
    if (!s.rfc2833Enabled || qxMediaRfc2833Code(digit) < 0) {
      // A digit without an event code (or with events off) is dropped; audio goes on.
      s.shared.rfc2833_digit = 0;
      return false;
    }
    g_event_active = true;
    g_event = Rfc2833Sender{};
    g_event_timestamp = slotTimestamp;
    g_event_digit = digit;
    g_event_duration = std::max<uint16_t>(static_cast<uint16_t>(std::min<unsigned>(step, 0xFFFF)),
                                          s.shared.rfc2833_duration.load());
  }
  uint8_t payload[4];
  unsigned length = 0;
  int ended = 0;
  const bool first = g_event.remaining == 0;
  if (!qxMediaRfc2833Build(&g_event, step, payload, &length, &ended, g_event_digit, g_event_duration)) {
    g_event_active = false;
    s.shared.rfc2833_digit = 0;
    return false;
  }
  const int sends = ended ? 3 : 1;
  for (int i = 0; i < sends; ++i) {
    send_rtp(s.telephoneEventPt, g_event_timestamp, payload, static_cast<int>(length), first && i == 0);
    ++g_count.sent_events;
  }
  if (ended) {
    g_event_active = false;
    s.shared.rfc2833_digit = 0;  // the event has ended: the next request may come
  }
  return true;
}

// Encodes one packet of samples and sends it at the slot's timestamp.
void send_encoded(const int16_t* samples, uint32_t slot) {
  MediaSessionRecord& s = g_audio;
  uint8_t payload[kMediaMaxEncodedPacket];
  for (int i = 0; i < s.encoderFramesPerPacket; ++i)
    qxMediaEncodeFrame(s.encoderId, samples + i * s.encoderSamplesPerFrame, payload + i * s.encoderBytesPerFrame);
  // The marker opens a talk spurt; the stream is one spurt from its first packet on. A packet
  // that did not go out does not use up the marker.
  if (send_rtp(s.encoderPt, slot, payload, s.encoderBytesPerFrame * s.encoderFramesPerPacket, g_first_audio))
    g_first_audio = false;
  ++g_count.sent_audio;
}

void qxMediaAudioSendPacket(const uint8_t* pcm, unsigned length) {
  MediaSessionRecord& s = g_audio;
  const int n = s.encoderSamplesPerFrame * s.encoderFramesPerPacket;
  const uint32_t step = static_cast<uint32_t>(static_cast<long long>(n) * s.rtpClock / s.encoderClock);
  const uint32_t slot = g_timestamp.load();
  g_timestamp = slot + step;
  if (send_event_packet(slot)) return;

  int16_t samples[kMediaMaxSendSamples];
  const unsigned have = std::min<unsigned>(length / 2, static_cast<unsigned>(n));
  qxMediaBytesToSamples(pcm, samples, have);
  std::fill(samples + have, samples + n, static_cast<int16_t>(0));
  // While the call is held nothing of the microphone goes out: the packets carry silence
  // until the resume (keeping the stream and its timestamps running), and the voice
  // processing is left alone so that it does not adapt to that silence.
  const bool held = s.shared.muted.load() != 0;
  if (held) std::fill(samples, samples + n, static_cast<int16_t>(0));
  // A touch tone takes the captured audio's place in the packet; without the DSP library the
  // audio stays. It is made apart from the captured audio, which still runs through the voice
  // processing below (whose state follows the microphone), and it goes out as made: the
  // processing would change its level and shape (the noise reducer takes a steady tone for
  // noise, the echo canceller adds its estimate of the far end into it) until the far side no
  // longer hears the key.
  int16_t tone[kMediaMaxSendSamples];
  bool toned = false;
  if (!held) {
    std::copy(samples, samples + n, tone);
    toned = qxMediaInbandToneGet(tone, static_cast<unsigned>(n), &s.shared, s.encoderClock) != 0;
  }
  if (MediaCaptureTap tap = g_tap.load()) {
    uint8_t bytes[kMediaMaxSendSamples * 2];
    qxMediaSamplesToBytes(toned ? tone : samples, bytes, static_cast<unsigned>(n));
    tap(bytes, static_cast<unsigned>(n) * 2);
  }
  if (held) {
    send_encoded(samples, slot);
    return;
  }
  if (g_on.aec.load()) qxCallAECoperate(samples, n);
  if (g_on.levelDetector.load()) qxVADattenuateTx(&g_level, samples);
  if (g_on.nc.load()) {
    if (g_on.libraryNc.load()) qxCallNCoperate(samples, n);
    else qxDenoiseProcess(&g_denoise, samples);
  }
  if (g_on.agc.load()) {
    int voiced = 0;
    qxAGCprocess(&g_agc, samples, n, &voiced);
  }
  send_encoded(toned ? tone : samples, slot);
}

// ---------------------------------------------------------------------------------------------
// Playback side

void qxMediaWaveOutCallback(uint8_t* buffer, unsigned* length) {
  if (g_audio.shared.stopping.load()) {
    *length = 0;
    return;
  }
  qxMediaAudioPlayoutFill(buffer, length);
}

namespace {

// Runs a copy of the played packet through the far-end noise reducer and the echo
// suppressor and reports a change of the far end's talking to the callback.
void far_end_voice(MediaFarEndVoiceFn fn, const int16_t* samples, int n) {
  if (!g_far.ready) {
    qxDenoiseCreate(&g_far.denoise, n, g_audio.decoderClock);
    qxESinit(g_far_end_level.load(), g_audio.decoderClock, g_far_end_hold_ms.load());
    g_far.ready = true;
  }
  int16_t copy[kMediaMaxRecvSamples];
  std::memcpy(copy, samples, static_cast<size_t>(n) * sizeof(int16_t));
  if (g_far.denoise.pre) qxDenoiseProcess(&g_far.denoise, copy);
  const int talking = qxESprocess(copy, n) ? 0 : 1;
  if (talking != g_far.talking) {
    g_far.talking = talking;
    fn(talking);
  }
}

}  // namespace

void qxMediaFarEndVoiceRegister(MediaFarEndVoiceFn fn, int level, int hold_ms) {
  g_far_end_level = level >= 0 && level <= 1000 ? level : -1;
  g_far_end_hold_ms = hold_ms > 0 ? hold_ms : 0;
  g_far_end = fn;
}

void qxMediaAudioPlayoutFill(uint8_t* buffer, unsigned* length) {
  MediaSessionRecord& s = g_audio;
  const int F = s.decoderFramesPerPacket;
  const int spf = s.decoderSamplesPerFrame;
  const unsigned bytes = static_cast<unsigned>(F * spf * 2);
  if (bytes > *length) {
    // Never more than the device's block holds.
    std::memset(buffer, 0, *length);
    return;
  }
  *length = bytes;
  // The packets that came since the last fill are taken off the socket now, so the time-out looks at
  // their times and the take finds every one of them, as if each had been queued as it came.
  if (g_player_takes.load()) {
    std::lock_guard<std::mutex> hold(g_session_lock);
    if (rtp* session = s.rtpSession.load()) {
      rtp_take_data(session);
      rtp_send_ctrl(session, g_timestamp.load(), nullptr);
    }
  }
  // While the call is held the time-out's clock stands at now, so after the release the peer
  // has the whole time-out to send again.
  if (s.shared.held.load()) s.lastRxTime = now_s();
  if (s.rtpTimeoutSec > 0 && g_callback.load() != nullptr &&
      static_cast<int>(now_s() - s.lastRxTime.load()) > s.rtpTimeoutSec) {
    ++g_count.timeouts_raised;
    raise(MEDIA_EVENT_TIMEOUT, 0, 0);
    std::memset(buffer, 0, bytes);
    return;
  }
  uint8_t encoded[kMediaMaxEncodedPacket];
  const int got = qxPlayoutTake(&g_playout, encoded, F);
  if (got > 0) {
    std::memcpy(g_last_packet, encoded, static_cast<size_t>(got) * s.decoderBytesPerFrame);
    g_last_frames = got;
    g_loss_count = 0;
  } else {
    const int before = g_loss_count++;
    if (before >= 3 || g_last_frames == 0) {
      std::memset(buffer, 0, bytes);
      ++g_count.silent;
      return;
    }
  }
  int16_t samples[kMediaMaxRecvSamples];
  for (int i = 0; i < F; ++i) {
    int16_t* frame = samples + i * spf;
    if (i < got) {
      qxMediaDecodeFrame(s.decoderId, encoded + i * s.decoderBytesPerFrame, frame);
      if (g_on.plc.load()) qxPLCput(&g_plc, frame, spf);
    } else {
      // Lost: the last packet is decoded again, and concealment takes its place.
      qxMediaDecodeFrame(s.decoderId, g_last_packet + (i % g_last_frames) * s.decoderBytesPerFrame, frame);
      if (g_on.plc.load()) qxPLCadjust(&g_plc, frame, spf);
    }
  }
  if (got > 0) ++g_count.played;
  else ++g_count.concealed;
  if (g_on.aec.load()) qxCallAECsaveRefBuf(samples, F * spf);
  if (g_on.levelDetector.load()) qxVADattenuateRx(&g_level, samples);
  if (MediaFarEndVoiceFn fn = g_far_end.load()) far_end_voice(fn, samples, F * spf);
  qxMediaSamplesToBytes(samples, buffer, static_cast<unsigned>(F * spf));
}

void qxMediaBytesToSamples(const uint8_t* bytes, int16_t* samples, unsigned count) {
  // Little-endian bytes are the samples themselves on a little-endian machine.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(samples, bytes, static_cast<size_t>(count) * sizeof(int16_t));
    return;
  }
  for (unsigned i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

void qxMediaSamplesToBytes(const int16_t* samples, uint8_t* bytes, unsigned count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, samples, static_cast<size_t>(count) * sizeof(int16_t));
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(v);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

void ua_core_set_capture_tap(MediaCaptureTap tap) { g_tap = tap; }

MediaAudioStats qxMediaAudioStats() {
  MediaAudioStats out{};
  out.sent_audio = g_count.sent_audio;
  out.sent_events = g_count.sent_events;
  out.received = g_count.received;
  out.dropped_foreign_pt = g_count.dropped_foreign_pt;
  out.digits_reported = g_count.digits_reported;
  out.played = g_count.played;
  out.concealed = g_count.concealed;
  out.silent = g_count.silent;
  out.timeouts_raised = g_count.timeouts_raised;
  const PlayoutStats p = qxPlayoutStats(&g_playout);
  out.playout_late = p.late;
  out.playout_duplicate = p.duplicate;
  out.playout_overflow = p.overflow;
  out.playout_malformed = p.malformed;
  out.playout_trimmed = p.trimmed;
  return out;
}
