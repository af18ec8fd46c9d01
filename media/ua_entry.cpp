// The media engine's functions as the user agent calls them (ua/neighbours.h). A program
// that links its own stand-ins of these names (the console driver) leaves this file out
// and reaches the engine through qxMediaAudioSessionStart and qxMediaAudioSessionStop.
#include "media/audio_session.h"
#include "ua/neighbours.h"

namespace {

// The engine has no video session: video starts are refused, so a call's audio goes on
// alone. The words exist for the setters that write the video placement.
MediaSession g_video;

}  // namespace

MediaSession* qxMediaAudioSession() { return &qxMediaAudioRecord()->shared; }
MediaSession* qxMediaVideoSession() { return &g_video; }

int qxMediaAudioStart(MediaEventCallback callback, uintptr_t context, const char* remote_address,
                      uint16_t local_port, uint16_t remote_port, const char* decoder,
                      const char* encoder, int rate, int receive_ptime, int send_ptime,
                      int playback_buffers, int capture_buffers, int telephone_events,
                      uint8_t telephone_event_payload, int media_timeout) {
  return qxMediaAudioSessionStart(callback, context, remote_address, local_port, remote_port,
                                  decoder, encoder, rate, receive_ptime, send_ptime,
                                  playback_buffers, capture_buffers, telephone_events,
                                  telephone_event_payload, media_timeout);
}

int qxMediaAudioStop() { return qxMediaAudioSessionStop(); }

int qxMediaVideoStart(const char*, uint16_t, uint16_t, const char*, int, int, int, int, int) { return 0; }
int qxMediaVideoStop() { return 0; }
