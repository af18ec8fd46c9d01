// The video session's entry points, its two threads and the RTP callback.
#include "media/video_session.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/audio_session.h"
#include "media/video_capture.h"
#include "media/video_codec.h"
#include "media/video_display.h"
#include "rtp/rtp.h"

namespace {

// 176 x 144 luma bytes and two chroma planes of a quarter of that: 25,344 + 2 x 6,336.
constexpr int kQcifPicture = 38016;
// Must hold a whole decoded CIF picture, 152,064 bytes, since the decode call is given the buffer
// without its size.
constexpr int kDecodeBufferBytes = 202784;
constexpr char kNote[] = "Zenvaro RTP";

VideoSessionRecord g_video;
// Serialises start and stop; its active word is set by the start and cleared by "videoRX"
// as it ends.
MediaSessionGate g_gate;
// How long a start waits for an earlier session that is still ending.
constexpr int kEarlierSessionWaitMs = 3000;
// Set by "videoRX" as it begins: a start that got no thread knows it was never made.
std::atomic<int> g_threadEntered{0};
std::atomic<uint32_t> g_packetCounter{0};
MediaThread g_tx;
std::vector<uint8_t> g_decodeBuffer;

// Held while the RTP session is published or withdrawn, and while a stop wakes its receive
// wait, so the wake never reaches a session "videoRX" has ended.
std::mutex g_sessionLock;

// Before the session is published, and after "videoRX" has withdrawn it, the pointer is null and
// the wake does nothing.
void WakeReceive() {
  std::lock_guard<std::mutex> hold(g_sessionLock);
  if (rtp* session = g_video.rtpSession.load()) rtp_wake(session);
}
std::atomic<VideoPictureTap> g_tap{nullptr};
bool g_cameraOpened = false;

// "videoTX" counts the first two, the RTP callback on "videoRX" the other three; atomics let
// another thread read them while the session runs.
std::atomic<unsigned> g_sent{0}, g_picturesSent{0}, g_received{0}, g_taken{0}, g_decoded{0};

void Raise(int event) {
  if (MediaEventCallback cb = qxMediaEventCallbackGet()) cb(event, 1, 0);
}

// A thread whose handle is not there is passed over without an error.
void Priority(MediaThread* t, int priority) {
  if (os::Handle h = t->thread.load()) os::SetThreadPriority(h, priority);
}

void CopyText(char* out, const char* text) {
  // The 32 is the size of the record's text fields: at most 31 characters are kept, and a null
  // text becomes an empty one.
  std::snprintf(out, 32, "%s", text ? text : "");
}

// ---- Capture and display wrappers --------------------------------------------------

int qxVideoCaptureOpen(os::HWND window, uintptr_t instance, int range, int cif) {
  // The buffers are asked for only when the capture was initialised; 1 needs both.
  return qxVidCapInit(window, instance, range, cif) && qxVidCapAllocBufs(1) ? 1 : 0;
}

void qxVideoCaptureClose() {
  qxVidCapExit();
  qxVidCapAllocBufs(0);
}

void qxVideoCaptureStart() { qxVidCapPreviewStart(); }
void qxVideoCaptureStop() { qxVidCapPreviewStop(); }

// One camera picture into `picture`. A CIF session whose camera gives QCIF pictures gets
// the picture doubled to CIF, so the encoder always codes a whole camera picture.
void qxVideoCaptureFrame(uint8_t* picture, int cif, std::vector<uint8_t>& scratch) {
  qxVidCapGetSingleFrameBuffer();
  if (!cif || qxVidCapPictureIsCif()) {
    qxVidCapFrameConvert(picture, kQcifPicture, 1);
    return;
  }
  // The vector belongs to the caller and keeps its size, so it allocates for the first picture and
  // not for the later ones.
  scratch.resize(kQcifPicture);
  qxVidCapFrameConvert(scratch.data(), kQcifPicture, 1);
  // Plane starts within the packed pictures: 0, 25,344 and 31,680 in the QCIF source, 0, 101,376
  // and 126,720 in the CIF result.
  const uint8_t* planes[3] = {scratch.data(), scratch.data() + 176 * 144, scratch.data() + 176 * 144 * 5 / 4};
  uint8_t* out[3] = {picture, picture + 352 * 288, picture + 352 * 288 * 5 / 4};
  for (int p = 0; p < 3; ++p) {
    int w = p ? 88 : 176, h = p ? 72 : 144;
    // Each source byte becomes a 2 x 2 block. Luma output row 5, column 7 comes from row 2, column
    // 3, which is byte 2 x 176 + 3 = 355 of the plane.
    for (int r = 0; r < 2 * h; ++r)
      for (int c = 0; c < 2 * w; ++c) out[p][r * 2 * w + c] = planes[p][(r / 2) * w + c / 2];
  }
}

int qxVideoDisplayOpen(os::HWND window, int x, int y, int width, int height) {
  return qxDisplayOpen(window, x, y, width, height) ? 1 : 0;
}
void qxVideoDisplayClose() { qxDisplayClose(); }
void qxVideoDisplayFrame(const uint8_t* frame, int width, int flag) {
  // While the camera preview has the display, a decoded picture is not drawn; the callback still
  // counts it and hands it to the tap.
  if (!qxVidCapDisplayPreviewGet()) qxDisplayFrame(frame, width, flag);
}

// Sends one packet while "videoRX" runs and is not stopping.
void RtpSend(int8_t pt, uint32_t timestamp, const uint8_t* packet, int len, int marker) {
  // Loaded once, so the test and the send use the same session. It stays valid during the send
  // because "videoRX" stops "videoTX" before it ends the session.
  rtp* session = g_video.rtpSession.load();
  if (!session || !g_video.shared.running.load() || g_video.shared.stopping.load()) return;
  rtp_send_data(session, timestamp, pt, marker ? 1 : 0, 0, nullptr, packet, len, nullptr, 0, 0);
}

// Runs on "videoRX" from within the receive call, so it can use the decoder and the decode buffer
// without a lock. The data of the two event types handled here belongs to this function, which
// frees it.
void OnRtpEvent(rtp* session, rtp_event* e) {
  switch (e->type) {
    case RX_RTP: {
      auto* p = static_cast<rtp_packet*>(e->data);
      Priority(&g_video.mediaThread, 1);
      ++g_received;
      // The session's own packets, packets of a session that does not receive and payloads the
      // decoder refuses skip the decode, but still reach the free below.
      if (p->ssrc != rtp_my_ssrc(session) && g_video.videoReceive &&
          qxMediaVideoPutPacket(g_video.decoderId, p->data, p->data_len)) {
        ++g_taken;
        int width = 0;
        // Decoding is tried only when the packet just taken carries the marker; earlier packets of
        // the picture merely add to the decoder's input.
        if (p->marker && qxMediaVideoDecodeFrame(g_video.decoderId, g_decodeBuffer.data(), &width)) {
          Priority(&g_video.mediaThread, 3);
          ++g_decoded;
          qxVideoDisplayFrame(g_decodeBuffer.data(), width, 0);
          if (VideoPictureTap tap = g_tap.load()) tap(g_decodeBuffer.data(), width);
        }
      }
      Priority(&g_video.mediaThread, 3);
      // Freed last, because the payload handed to the decoder lies inside the packet.
      rtp_packet_free(p);
      break;
    }
    case RX_APP:
      rtcp_app_free(static_cast<rtcp_app*>(e->data));
      break;
    default:
      break;
  }
}

void CopyRow(int id, int8_t* pt, int* clock, int* bytesPerSec, int* frameMs) {
  MediaCodecInfo info{};
  // For an unknown id the four outputs keep their values.
  if (!qxMediaVideoCodecInfoGet(id, &info)) return;
  *pt = info.payloadType;
  *clock = info.clock;
  *bytesPerSec = info.bytesPerSec;
  *frameMs = info.frameMs;
}

}  // namespace

VideoSessionRecord* qxMediaVideoRecord() { return &g_video; }

void qxMediaVideoPictureTapSet(VideoPictureTap tap) { g_tap = tap; }

VideoSessionStats qxMediaVideoStats() {
  return VideoSessionStats{g_sent.load(), g_picturesSent.load(), g_received.load(), g_taken.load(),
                           g_decoded.load()};
}

int qxMediaVideoSessionStart(const char* remoteAddress, uint16_t rxPort, uint16_t txPort,
                             const char* codecName, int receive, int send, int rateMode, int kbps,
                             int cif) {
  VideoSessionRecord& s = g_video;
  if (!receive && !send) return 0;
  // The thread record borrows the session's own running and stopping words; they must be set
  // before the gate looks at the record.
  s.mediaThread.running = &s.shared.running;
  s.mediaThread.stopRequested = &s.shared.stopping;
  // A session still ending is waited for; one that runs on is left alone and this start is
  // refused, since nothing of it would start.
  std::unique_lock<std::timed_mutex> lock;
  switch (qxMediaGateEnter(&g_gate, &lock, s.mediaThread, kEarlierSessionWaitMs)) {
    case MEDIA_GATE_FREE:
      break;
    case MEDIA_GATE_RUNNING:
      std::fprintf(stderr, "video: a session runs already; the start is refused\n");
      return 0;
    case MEDIA_GATE_TIMEOUT:
      std::fprintf(stderr, "video: the earlier session did not end within %d ms; the start is refused\n",
                   kEarlierSessionWaitMs);
      return 0;
  }
  // Set before the thread exists: "videoRX" clears it as it ends, and a thread that ended at once
  // would otherwise have its clearing overwritten.
  g_gate.active = 1;
  // From here to the thread's start the record is filled under the gate's lock with no session
  // running, so "videoRX" and "videoTX" can read these fields without a lock.
  CopyText(s.remoteAddress, remoteAddress);
  s.rxPort = rxPort;
  s.txPort = txPort;
  CopyText(s.decoderName, codecName);
  CopyText(s.encoderName, codecName);
  s.videoReceive = receive;
  s.videoSend = send;
  s.videoRateMode = rateMode;
  s.videoKbps = kbps;
  s.videoCif = cif;
  g_packetCounter = 0;
  g_sent = g_picturesSent = g_received = g_taken = g_decoded = 0;
  // Also the longest pause "videoTX" makes between two pictures.
  s.recvWaitMs = cif ? 20 : 5;
  // Cleared before the thread is made, so that a 1 can only come from the new thread.
  g_threadEntered = 0;
  return qxMediaGateStartThread(&g_gate, &s.mediaThread, qxMediaVideoRxThreadProc, "videoRX", g_threadEntered);
}

int qxMediaVideoSessionStop() {
  VideoSessionRecord& s = g_video;
  // WakeReceive cuts the receive wait short, so the loop sees the stop request without sitting out
  // recvWaitMs.
  return qxMediaGateStop(&g_gate, &s.mediaThread, s.shared.running, s.shared.stopping, WakeReceive, "videoRX",
                         "videoRX");
}

os::DWORD qxMediaVideoRxThreadProc(void*) {
  g_threadEntered = 1;
  VideoSessionRecord& s = g_video;
  MediaThread* t = &s.mediaThread;
  bool decoderOpened = false, txStarted = false;
  rtp* session = nullptr;
  g_cameraOpened = false;
  const os::HWND window = reinterpret_cast<os::HWND>(s.shared.owner_window);
  // The camera is opened for a sending session whose video option is 0, and not once a stop has
  // been asked for.
  if (s.shared.video_option == 0 && s.videoSend && !t->stopRequested->load()) {
    if (qxVideoCaptureOpen(window, s.shared.instance, 65535, s.videoCif)) g_cameraOpened = true;
    else s.videoSend = 0;  // the session goes on, receive only
  }
  bool ok = true;
  if (s.videoReceive) {
    if (!qxMediaVideoDecoderInit(s.decoderName, &s.decoderId)) {
      ok = false;
    } else {
      decoderOpened = true;
      CopyRow(s.decoderId, &s.decoderPt, &s.decoderClock, &s.decoderBytesPerSec, &s.decoderFrameMs);
      // Sized before the RTP session exists, since the callback decodes into it from the first
      // marker on.
      g_decodeBuffer.assign(kDecodeBufferBytes, 0);
      qxVideoDisplayOpen(window, s.shared.left, s.shared.top, s.shared.width, s.shared.height);
    }
  }
  if (ok) {
    // 16,000 stands in when the codec row gave no rate, so the RTP session is not created with a
    // bandwidth of zero.
    double bandwidth = s.decoderBytesPerSec > 0 ? s.decoderBytesPerSec : 16000;
    session = rtp_init_if(s.remoteAddress, s.shared.local_address, s.rxPort, s.txPort, 16, bandwidth,
                          OnRtpEvent, reinterpret_cast<void*>(static_cast<uintptr_t>(s.rtpUserData)));
    {
      std::lock_guard<std::mutex> hold(g_sessionLock);
      s.rtpSession = session;
    }
    ok = session != nullptr;
  }
  if (ok) {
    // The length leaves out the terminating zero: 11 bytes.
    rtp_set_sdes(session, rtp_my_ssrc(session), RTCP_SDES_NOTE, kNote, static_cast<int>(sizeof kNote - 1));
    rtp_set_option(session, RTP_OPT_PROMISC, 0);
    rtp_set_option(session, RTP_OPT_WEAK_VALIDATION, 1);
    rtp_set_option(session, RTP_OPT_FILTER_MY_PACKETS, 1);
    // With reuse off each packet has a buffer of its own, which is why OnRtpEvent has to free it.
    rtp_set_option(session, RTP_OPT_REUSE_PACKET_BUFS, 0);
    qxMediaThreadRunning(&s.mediaThread);  // before "videoTX" starts, so its packets go out
    // 0 here means "videoTX" ended in its set-up (no encoder) or was never made: nothing
    // to stop later.
    if (s.videoSend) txStarted = qxMediaThreadStart(&g_tx, qxMediaVideoTxThreadProc, "videoTX", 1) != 0;
    // Raised only when the set-up succeeded; a session that failed before this point raises just
    // the ended event.
    Raise(MEDIA_EVENT_STARTED);
    while (!t->stopRequested->load()) {
      const int waitMs = s.recvWaitMs;
      // Splits milliseconds into seconds and microseconds: 20 ms gives 0 and 20,000.
      timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
      rtp_recv(session, &wait, 0);
      rtp_update(session);
    }
  }
  // Teardown of what was set up.
  Priority(t, 3);
  // "videoTX" goes first because it uses both the camera and the RTP session, which are released
  // next.
  if (txStarted) qxMediaThreadStop(&g_tx, "videoTX");
  if (g_cameraOpened) qxVideoCaptureClose();
  g_cameraOpened = false;
  rtp* ended = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_sessionLock);
    // Withdrawn under the lock and ended outside it: a wake that holds the lock finishes first,
    // and a later one finds null.
    ended = s.rtpSession.exchange(nullptr);
  }
  if (ended != nullptr) rtp_done(ended);
  // Follows the end of the RTP session, so no callback can still be decoding into the buffer freed
  // here.
  if (decoderOpened) {
    qxVideoDisplayClose();
    g_decodeBuffer.clear();
    // clear alone would keep the memory reserved between calls.
    g_decodeBuffer.shrink_to_fit();
    qxMediaVideoDecoderExit(&s.decoderId);
  }
  Raise(MEDIA_EVENT_ENDED);
  // Read before the gate is left, because from then on a new start may put other handles into the
  // record.
  os::Handle done = t->doneEvent.load();
  if (os::Handle wake = t->wakeEvent.exchange(nullptr)) os::CloseHandle(wake);
  t->running->store(0);
  qxMediaGateLeave(&g_gate);
  // Signalled last, so whoever waits for it finds the session torn down and the gate open.
  if (done) os::SetEvent(done);
  return 0;
}

os::DWORD qxMediaVideoTxThreadProc(void*) {
  VideoSessionRecord& s = g_video;
  MediaThread* t = &g_tx;
  // Both sizes exceed the picture to be coded: 202,784 bytes against 152,064 for CIF, 50,720
  // against 38,016 for QCIF.
  std::vector<uint8_t> picture(s.videoCif ? 50688 * 4 + 32 : 50688 + 32, 0);
  std::vector<uint8_t> packet(2080, 0);
  std::vector<uint8_t> scratch;
  if (!t->stopRequested->load()) qxVideoCaptureStart();
  if (qxMediaVideoEncoderInit(s.encoderName, &s.encoderId, s.videoCif)) {
    CopyRow(s.encoderId, &s.encoderPt, &s.encoderClock, &s.encoderBytesPerSec, &s.encoderFrameMs);
    qxMediaVideoBitrateSet(s.encoderId, s.videoKbps, s.videoRateMode == 0 ? 1 : 0);
    qxMediaThreadRunning(t);
    // Starts at 1 so that the first round captures a picture before anything is coded.
    int nextPicture = 1;
    Priority(t, 4);
    while (!t->stopRequested->load()) {
      // A picture is captured once and then sent over several rounds. With 1,376 bytes a packet,
      // 3,000 coded bytes take three rounds (1,376, 1,376, 248), and nextPicture turns 1 on the
      // third.
      if (nextPicture) {
        qxVideoCaptureFrame(picture.data(), s.videoCif, scratch);
        Priority(t, 3);
      }
      int len = 0;
      // May wait inside for pacing; the wake event is handed down so that a stop ends that wait
      // too.
      if (qxMediaVideoEncodeFrame(s.encoderId, picture.data(), packet.data(), &len, &nextPicture,
                                  t->wakeEvent.load()) &&
          len > 0) {
        uint32_t counter = g_packetCounter.fetch_add(1);
        RtpSend(s.encoderPt, counter * 33, packet.data(), len, nextPicture);
        ++g_sent;
        if (nextPicture) ++g_picturesSent;
      }
      if (nextPicture) {
        Priority(t, 4);
        // Pauses between pictures on the wake event instead of sleeping, so a stop does not have
        // to wait out the pause.
        if (os::Handle wake = t->wakeEvent.load()) os::WaitForSingleObject(wake, static_cast<os::DWORD>(s.recvWaitMs));
      }
    }
    Priority(t, 3);
    qxMediaVideoEncoderExit(&s.encoderId);
  }
  // Outside the encoder's branch, so a capture started above is stopped even when no encoder could
  // be opened.
  qxVideoCaptureStop();
  qxMediaThreadExit(t, "videoTX");
  return 0;
}
