// The audio session: one call's speech between the wave devices and one RTP session.
//
// Threads: the user agent's thread starts and stops the session (qxMediaAudioStart and
// qxMediaAudioStop of ua/neighbours.h, serialised by one lock); the "audio"
// thread sets the session up, runs the RTP receive loop (reports, and data packets when no
// playback device runs) and tears it down; the wave-in driver's thread appends captured PCM
// to the capture ring and encodes and sends it in the same wake-up (a capture delivered to a
// window wakes "audioTX" for that instead); the wave-out driver's thread takes the data
// packets waiting on the socket into the playout buffer, takes frames from it, decodes,
// conceals and plays them, and sends the reports when due. Media events go out through the
// callback of the last start: 20, 21 and 30 on the "audio" thread, 10 on the wave-out
// driver's thread, 40 on whichever thread took the packet.
//
// The session record is static and not cleared between calls; every start overwrites the
// fields it sets and set-up recomputes the derived ones. Its `shared` member holds the
// words the user agent reads and writes (running, stopping, the digit requests, the local
// address, the voice switches).
#pragma once

#include <atomic>
#include <cstdint>

#include "media/media_thread.h"
#include "ua/neighbours.h"

struct rtp;

// Limits of one packet: captured samples sent, samples decoded, encoded bytes.
inline constexpr int kMediaMaxSendSamples = 1296;
inline constexpr int kMediaMaxRecvSamples = 2592;

// Order of MediaSession::voice_switches as the user agent writes them.
enum MediaVoiceSwitch : int {
  VOICE_LIBRARY_NC = 0,
  VOICE_CAPTURE_DEVICE = 1,
  VOICE_PLAYBACK_DEVICE = 2,
  VOICE_AGC = 3,
  VOICE_AEC = 4,
  VOICE_NC = 5,
  VOICE_LEVEL_DETECTOR = 6,
  VOICE_AEC_DELAY = 7,
};

struct MediaSessionRecord {
  MediaSession shared;
  int owner;
  MediaThread mediaThread;
  char remoteAddress[32];
  uint16_t rxPort;  // local RTP port (RTCP on the next)
  uint16_t txPort;  // remote RTP port
  char decoderName[32];
  char encoderName[32];
  int decoderId;
  int encoderId;
  int codecRate;
  int8_t decoderPt;
  int8_t encoderPt;
  std::atomic<int> recvWaitMs;  // ms the receive loop waits at most between looks at its sources
  std::atomic<uint32_t> lastRxTime;  // s
  int rtpTimeoutSec;
  int sendPtime;  // ms, rounded up to whole encoder frames at set-up
  int recvPtime;
  int captureBuffers;
  int playbackBuffers;
  int encoderClock, decoderClock;
  int encoderBytesPerSec, decoderBytesPerSec;
  int encoderFrameMs, decoderFrameMs;
  int encoderSamplesPerFrame, decoderSamplesPerFrame;
  int encoderFramesPerPacket, decoderFramesPerPacket;
  int encoderBytesPerFrame, decoderBytesPerFrame;
  int rtpClock;  // RTP timestamp clock of the encoding (8000 for G.722 as RFC 3551 has it)
  int rfc2833Enabled;
  int8_t telephoneEventPt;
  std::atomic<uint32_t> lastEventTick;  // ms
  int rtpUserData;
  std::atomic<rtp*> rtpSession;
};

MediaSessionRecord* qxMediaAudioRecord();

// The media-event callback of the last audio start (null before any); the video session
// reports through it too.
MediaEventCallback qxMediaEventCallbackGet();

// The engine's start and stop behind qxMediaAudioStart and qxMediaAudioStop (media/ua_entry.cpp
// gives them those names for the user agent; a program that switches between the engine and
// a stand-in calls these). Start: 1 when the session thread was started (a failed set-up then
// ends with event 21 and no event 20); a start that finds the earlier session still ending
// waits up to 3 s for it. 0 when nothing was started: a session runs already (it is left as
// it is), the earlier one did not end in time, or no thread could be made. Stop: 0 when
// nothing ran, else 1 once the session has ended.
int qxMediaAudioSessionStart(MediaEventCallback callback, uintptr_t context, const char* remote_address,
                             uint16_t local_port, uint16_t remote_port, const char* decoder,
                             const char* encoder, int rate, int receive_ptime, int send_ptime,
                             int playback_buffers, int capture_buffers, int telephone_events,
                             uint8_t telephone_event_payload, int media_timeout);
int qxMediaAudioSessionStop();

// Sets the session's held word as the user agent does: while it is set the no-media time-out
// does not run (a held call receives nothing), and it counts afresh from the release.
void qxMediaAudioHoldSet(int held);

// Routines of the two threads, the device callbacks and the send and fill steps.
os::DWORD qxMediaAudioThreadProc(void*);
os::DWORD qxMediaAudioTxThreadProc(void*);
void qxMediaAudioSendPacket(const uint8_t* pcm, unsigned length);
void qxMediaWaveInCallback(const uint8_t* data, unsigned length);
void qxMediaWaveOutCallback(uint8_t* buffer, unsigned* length);
void qxMediaAudioPlayoutFill(uint8_t* buffer, unsigned* length);

void qxMediaBytesToSamples(const uint8_t* bytes, int16_t* samples, unsigned count);
void qxMediaSamplesToBytes(const int16_t* samples, uint8_t* bytes, unsigned count);

// Optional observer of each captured packet's bytes (nothing in the program sets it).
using MediaCaptureTap = void (*)(const uint8_t* bytes, unsigned length);
void ua_core_set_capture_tap(MediaCaptureTap tap);

// Far-end voice notification (nothing in the program registers one): with a callback
// registered, each played packet also runs through a noise reducer of its own and the echo
// suppressor (level and hold as qxESinit takes them, set up at the session's first played
// packet), and the callback hears on the playback thread whether the far end talks (1) or
// is quiet (0), at that first packet and whenever it changes. null unregisters it.
using MediaFarEndVoiceFn = void (*)(int talking);
void qxMediaFarEndVoiceRegister(MediaFarEndVoiceFn fn, int level, int hold_ms);

// Counters of the running or last session, for tests and the console driver.
struct MediaAudioStats {
  unsigned sent_audio, sent_events, received, dropped_foreign_pt, digits_reported;
  unsigned played, concealed, silent, timeouts_raised;
  unsigned playout_late, playout_duplicate, playout_overflow, playout_malformed, playout_trimmed;
};
MediaAudioStats qxMediaAudioStats();
