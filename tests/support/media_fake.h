// Test stand-in for the media engine's session functions (ua/neighbours.h): it records every
// start and stop with copies of its arguments, keeps the running words of the two sessions,
// and raises media events through the callback of the last audio start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum MediaFakeKind { MEDIA_FAKE_AUDIO_START, MEDIA_FAKE_AUDIO_STOP, MEDIA_FAKE_VIDEO_START,
                     MEDIA_FAKE_VIDEO_STOP };

struct MediaFakeCall {
  MediaFakeKind kind;
  int result;
  bool ignored;  // a start while the session already ran: nothing changed
  uintptr_t context;
  std::string remote_address;
  uint16_t local_port;
  uint16_t remote_port;
  std::string decoder;  // video: the codec name
  std::string encoder;
  int rate, receive_ptime, send_ptime, playback_buffers, capture_buffers;
  int telephone_events, telephone_event_payload, media_timeout;
  int receive, send, adaptive, bit_rate, cif;  // video
};

// Forgets every recorded call, stops both sessions, clears the session words and the
// callback, and turns automatic session events back on.
void media_fake_reset();
std::vector<MediaFakeCall> media_fake_calls();
// When on (the default), a start raises event 20 and a stop event 21 through the callback,
// on the caller's thread, as the engine's threads would once the session runs or ends.
void media_fake_set_auto_events(bool on);
// Calls the stored media-event callback; false when none was stored.
bool media_fake_raise(int event, int value1, int value2);
