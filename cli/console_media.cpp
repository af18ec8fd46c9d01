// The media engine's session functions for the console: without --media no audio or video
// flows; each start and stop is kept with its arguments (the "media" command prints them) and
// the session words move as the engine's would, with the started and ended events raised at
// once. With --media the audio session is the engine's (its starts and stops are still kept).
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cli/console.h"
#include "media/audio_session.h"
#include "ua/neighbours.h"

namespace {


std::mutex g_mutex;
std::vector<std::string> g_calls;
MediaEventCallback g_callback = nullptr;
MediaSession g_audio;
MediaSession g_video;
std::atomic<bool> g_engine{false};

// At most this many starts and stops are kept; the oldest give way, so a long run stays
// bounded in memory.
constexpr size_t kKept = 256;

void keep(std::string line) {
  if (g_calls.size() >= kKept) g_calls.erase(g_calls.begin());
  g_calls.push_back(std::move(line));
}

std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

void raise(MediaEventCallback cb, int event, int which) {
  if (cb) cb(event, which, 0);
}

}  // namespace

void console_set_media_engine(bool on) { g_engine = on; }
bool console_media_engine() { return g_engine.load(); }

MediaSession* qxMediaAudioSession() { return g_engine ? &qxMediaAudioRecord()->shared : &g_audio; }
MediaSession* qxMediaVideoSession() { return &g_video; }

int qxMediaAudioStart(MediaEventCallback callback, uintptr_t context, const char* remote_address,
                      uint16_t local_port, uint16_t remote_port, const char* decoder,
                      const char* encoder, int rate, int receive_ptime, int send_ptime,
                      int playback_buffers, int capture_buffers, int telephone_events,
                      uint8_t telephone_event_payload, int media_timeout) {
  std::string line = "# media audio-start remote=" + console_escaped(text_of(remote_address)) +
                     ":" + std::to_string(remote_port) +
                     " local-port=" + std::to_string(local_port) +
                     " decoder=" + console_escaped(text_of(decoder)) +
                     " encoder=" + console_escaped(text_of(encoder)) +
                     " rate=" + std::to_string(rate) + " ptime=" + std::to_string(receive_ptime) +
                     "/" + std::to_string(send_ptime) +
                     " events=" + std::to_string(telephone_events) +
                     " event-pt=" + std::to_string(telephone_event_payload);
  if (g_engine) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      keep(line);
    }
    return qxMediaAudioSessionStart(callback, context, remote_address, local_port, remote_port,
                                    decoder, encoder, rate, receive_ptime, send_ptime,
                                    playback_buffers, capture_buffers, telephone_events,
                                    telephone_event_payload, media_timeout);
  }
  MediaEventCallback cb = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    keep(line);
    // A start while the session runs changes nothing and is refused, as in the engine.
    if (g_audio.running.load() != 0) return 0;
    g_callback = callback;
    g_audio.running = 1;
    g_audio.telephone_events = telephone_events;
    cb = g_callback;
  }
  raise(cb, MEDIA_EVENT_STARTED, 0);
  return 1;
}

int qxMediaAudioStop() {
  if (g_engine) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      keep("# media audio-stop");
    }
    const int result = qxMediaAudioSessionStop();
    if (result) {
      const MediaAudioStats st = qxMediaAudioStats();
      console_print("# media-stats sent=" + std::to_string(st.sent_audio) + " events=" +
                    std::to_string(st.sent_events) + " received=" + std::to_string(st.received) +
                    " played=" + std::to_string(st.played) + " concealed=" +
                    std::to_string(st.concealed) + " silent=" + std::to_string(st.silent) +
                    " late=" + std::to_string(st.playout_late) + " duplicate=" +
                    std::to_string(st.playout_duplicate) + " overflow=" +
                    std::to_string(st.playout_overflow) + " trimmed=" +
                    std::to_string(st.playout_trimmed) + " other-type=" +
                    std::to_string(st.dropped_foreign_pt));
    }
    return result;
  }
  MediaEventCallback cb = nullptr;
  int result;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    keep("# media audio-stop");
    result = g_audio.running.exchange(0) ? 1 : 0;
    if (result) cb = g_callback;
  }
  raise(cb, MEDIA_EVENT_ENDED, 0);
  return result;
}

int qxMediaVideoStart(const char* remote_address, uint16_t local_port, uint16_t remote_port,
                      const char* codec, int receive, int send, int, int, int) {
  std::string line = "# media video-start remote=" + console_escaped(text_of(remote_address)) +
                     ":" + std::to_string(remote_port) +
                     " local-port=" + std::to_string(local_port) +
                     " decoder=" + console_escaped(text_of(codec)) +
                     " encoder=" + console_escaped(text_of(codec));
  MediaEventCallback cb = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    keep(line);
    // The engine has no video session: with --media a call's video is refused.
    if ((receive == 0 && send == 0) || g_engine) return 0;
    if (g_video.running.load() != 0) return 0;
    g_video.running = 1;
    cb = g_callback;
  }
  raise(cb, MEDIA_EVENT_STARTED, 1);
  return 1;
}

int qxMediaVideoStop() {
  MediaEventCallback cb = nullptr;
  int result;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    keep("# media video-stop");
    result = g_video.running.exchange(0) ? 1 : 0;
    if (result) cb = g_callback;
  }
  raise(cb, MEDIA_EVENT_ENDED, 1);
  return result;
}

void console_print_media() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    lines = g_calls;
  }
  for (const std::string& line : lines) console_print(line);
  console_print("# media end");
}
