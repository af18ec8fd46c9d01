// The media engine's functions as the user agent calls them (ua/neighbours.h). A program
// that links its own stand-ins of these names (the console driver) leaves this file out
// and reaches the engine through qxMediaAudioSessionStart and qxMediaAudioSessionStop.
#include "media/audio_session.h"
#include "media/video_session.h"
#include "ua/neighbours.h"

MediaSession* qxMediaAudioSession() { return &qxMediaAudioRecord()->shared; }
MediaSession* qxMediaVideoSession() { return &qxMediaVideoRecord()->shared; }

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

int qxMediaVideoStart(const char* remote_address, uint16_t local_port, uint16_t remote_port,
                      const char* codec, int receive, int send, int adaptive, int bit_rate, int cif) {
  return qxMediaVideoSessionStart(remote_address, local_port, remote_port, codec, receive, send, adaptive,
                                  bit_rate, cif);
}

int qxMediaVideoStop() { return qxMediaVideoSessionStop(); }
