// In-process stand-ins for the libraries behind camera kind 13: the sensor library
// "HTCCamera.dll" in the variant of models 100 and 101 (Camera_Begin with four numbers),
// and the graphics chip's "ACE_DDI.DLL" and "ACEVIDCAP.DLL". Once capture starts, a thread
// of the fake fills the two registered surfaces in turn every 10 ms with a 160 x 120 packed
// Y V Y U frame and calls the frame callback with the one filled, until capture stops.
// A test that must know when frames come stalls the camera (or lets a counted number through)
// and waits for the thread's turns rather than for a time.
//
// The frame: for row r and pixel pair p, bytes Y = r, V = 150 (even rows) or 160 (odd
// rows), Y = p, U = 50.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <mutex>
#include <vector>

struct W3200CamFake {
  std::atomic<bool> stalled{false};        // no frames arrive
  std::atomic<int> framesLeft{-1};         // frames still to send when not stalled; -1: no end
  std::atomic<bool> failDevOpen{false};    // AhiDevOpen refuses
  std::atomic<bool> failSurfAlloc{false};  // the second AhiSurfAlloc refuses
  std::atomic<bool> foreignSurface{false}; // callbacks name a surface never registered
  std::atomic<uint32_t> frameBytes{38400}; // the fifth word of the surface information
  std::atomic<int> frames{0};              // callbacks made, counted once each has returned
  std::atomic<int> quietTurns{0};          // turns of the thread that sent no frame
  std::atomic<int> devOpens{0}, devCloses{0}, inits{0}, terms{0};
  std::atomic<int> surfacesLive{0};        // allocated and not freed
  std::atomic<int> captureStarts{0}, captureStops{0};
  std::atomic<int> cameraInits{0}, cameraDeinits{0}, previewImages{0}, ends{0};
  std::mutex m;
  std::vector<uint32_t> captureProperties;  // property numbers set on the capture, in order
  std::vector<uint32_t> record;             // the capture record (property 0x3003)
  std::vector<int> begin;                   // Camera_Begin's four numbers
  std::map<int, int> cameraProperties;      // Camera_SetProperty, last value per number
  std::string client;                       // the client name given to AhiDevOpen
  // The overlay's calls in order: surface allocation and release, surface information, the
  // display and drawing calls, each as "Name(arguments)"; surfaces are named s1, s2, ... in
  // the order allocated, the display surface "display".
  std::vector<std::string> calls;
  std::string failCall;  // the name of a display or drawing call that fails
};

W3200CamFake& W3200CamFakeState();
// Clears the state and registers the three libraries (the sensor library only when
// `withSensor`).
void W3200CamFakeRegister(bool withSensor = true);
void W3200CamFakeUnregister();
int W3200CamFakeCameraProperty(int id);  // -1 when never set
// The bytes of a live surface by name (empty when there is none).
std::vector<uint8_t> W3200CamFakeSurfaceBytes(const std::string& name);
