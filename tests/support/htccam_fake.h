// An in-process stand-in for the HTC camera library (HTCCamera.dll / HTCCamera1.dll): after
// Camera_Begin it calls the frame callback from a thread of its own every 10 ms with a
// packed U Y V Y picture of the size asked for, until Camera_End; it records the
// properties set.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

struct HtcCamFake {
  std::atomic<bool> stalled{false};  // no pictures arrive
  std::atomic<int> width{0}, height{0}, frames{0}, initArg{0};
  std::mutex m;
  std::map<int, int> properties;
};

HtcCamFake& HtcCamFakeState();
// The picture's bytes: U = 100 and V = 200 everywhere, the first Y of each pair the row
// (low 8 bits), the second Y the pair's column (low 8 bits).
void HtcCamFakeRegister(const char* name);
void HtcCamFakeUnregister(const char* name);
int HtcCamFakeProperty(int id);  // -1 when never set
