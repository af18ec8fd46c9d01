// A second process for the video session tests: runs one video session that sends the
// synthetic camera ("CAM1:" on a model with that camera) as H.263 until its standard input
// closes or the time given runs out, then prints its counters.
//
//   video_peer LOCAL_ADDRESS LOCAL_PORT REMOTE_ADDRESS REMOTE_PORT SECONDS [KBPS [cif]]
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/lib_binding.h"
#include "media/video_session.h"
#include "os/kernel/clock.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: video_peer LOCAL_ADDRESS LOCAL_PORT REMOTE_ADDRESS REMOTE_PORT SECONDS [KBPS]\n");
    return 2;
  }
  setenv("DUVRA_DEVICE_OEM", "ASUS MyPal A730", 1);
  setenv("DUVRA_DEVICE_CAMERA", "synthetic", 1);
  if (!qxLibLoadAll()) {
    std::fprintf(stderr, "video_peer: the signal-processing libraries did not load\n");
    return 1;
  }
  VideoSessionRecord* record = qxMediaVideoRecord();
  std::snprintf(record->shared.local_address, sizeof record->shared.local_address, "%s", argv[1]);
  const int seconds = std::atoi(argv[5]);
  const int kbps = argc > 6 ? std::atoi(argv[6]) : 0;
  const int cif = argc > 7 && std::strcmp(argv[7], "cif") == 0 ? 1 : 0;
  if (!qxMediaVideoSessionStart(argv[3], static_cast<uint16_t>(std::atoi(argv[2])),
                                static_cast<uint16_t>(std::atoi(argv[4])), "H263", 0, 1, 1, kbps, cif)) {
    return 1;
  }
  std::printf("started %d\n", record->shared.running.load());
  std::fflush(stdout);
  // Runs until stdin closes (the test ends) or the time is up.
  const uint64_t end = os::ClockNow() + static_cast<uint64_t>(seconds) * 1000;
  while (os::ClockNow() < end) {
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 200) > 0) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  VideoSessionStats st = qxMediaVideoStats();
  qxMediaVideoSessionStop();
  std::printf("sent %u packets %u pictures\n", st.packetsSent, st.picturesSent);
  qxLibUnloadAll();
  return 0;
}
