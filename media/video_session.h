// The video session: the second RTP session of a call. "videoRX" runs the RTP session,
// receives H.263 payloads (RFC 2190), decodes each picture on its marker and shows it;
// "videoTX" captures from the camera, codes, packetises, paces and sends.
//
// Threads: the user agent's thread starts and stops the session (one lock serialises
// them); "videoRX" owns the decoder, the decode buffer and the display while it
// receives; "videoTX" owns the encoder and the packet counter. Events 20 and 21 (value 1)
// go out through the callback of the last audio start, on "videoRX".
// A stop ends "videoTX" first (its pacing wait included), then "videoRX".
#pragma once

#include <atomic>
#include <cstdint>

#include "media/media_thread.h"
#include "ua/neighbours.h"

struct rtp;

struct VideoSessionRecord {
  MediaSession shared;  // running, stopping, local address, owner, placement, option
  MediaThread mediaThread;
  char remoteAddress[32];
  uint16_t rxPort;
  uint16_t txPort;
  char decoderName[32];
  char encoderName[32];
  int decoderId, encoderId;
  int8_t decoderPt, encoderPt;
  int decoderClock, encoderClock;
  int decoderBytesPerSec, encoderBytesPerSec;
  int decoderFrameMs, encoderFrameMs;
  std::atomic<int> recvWaitMs;  // ms the receive loop waits for datagrams between updates
  int videoReceive, videoSend;
  int videoRateMode, videoKbps, videoCif;
  int rtpUserData;
  std::atomic<rtp*> rtpSession;
};

VideoSessionRecord* qxMediaVideoRecord();

// Start: 1 when the session thread was started (a failed set-up then ends with event 21); a
// start that finds the earlier session still ending waits up to 3 s for it. 0 when neither
// receive nor send is set, a session runs already (it is left as it is), the earlier one did
// not end in time, or no thread could be made. Stop: 1 when a session was stopped, 0 when
// none ran.
int qxMediaVideoSessionStart(const char* remoteAddress, uint16_t rxPort, uint16_t txPort,
                             const char* codecName, int receive, int send, int rateMode, int kbps,
                             int cif);
int qxMediaVideoSessionStop();

os::DWORD qxMediaVideoRxThreadProc(void*);
os::DWORD qxMediaVideoTxThreadProc(void*);

// Observer of each picture shown (the decoded planar 4:2:0 picture and its width), on
// "videoRX"; nothing in the program sets it.
using VideoPictureTap = void (*)(const uint8_t* picture, int width);
void qxMediaVideoPictureTapSet(VideoPictureTap tap);

struct VideoSessionStats {
  unsigned packetsSent, picturesSent, packetsReceived, payloadsTaken, picturesDecoded;
};
VideoSessionStats qxMediaVideoStats();
