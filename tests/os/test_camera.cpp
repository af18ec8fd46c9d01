// The "CAM1:" device: names, the request sequence and frame records of the synthetic
// camera, and the arrival and removal notices of a camera's device file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "os/camera/camera.h"
#include "os/user/window.h"
#include "tests/support/temp_root.h"

using namespace os;

namespace {

// Exercises a camera device through its name and numeric control codes, then the notices a window
// gets as a camera's file comes and goes. Host stores each WM_DEVICECHANGE in g_notices, and
// PumpUntil dispatches the test thread's messages until enough have gathered there. Both tests
// choose the camera through DUVRA_DEVICE_CAMERA before they open or watch anything.
std::vector<std::pair<WPARAM, std::u16string>> g_notices;

LRESULT Host(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    const auto* port = reinterpret_cast<const DEV_BROADCAST_PORT*>(lParam);
    // A null or non-port notice is kept as "?", so it still counts but fails the name checks.
    g_notices.emplace_back(wParam, port && port->dbcp_devicetype == DBT_DEVTYP_PORT ? port->dbcp_name : u"?");
    return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

// Drains the queue before each count, then sleeps 20 ms; a limit of 10000 gives at most 500
// rounds.
bool PumpUntil(size_t notices, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    if (g_notices.size() >= notices) return true;
    usleep(20 * 1000);
  }
  return g_notices.size() >= notices;
}

// Expects the control call itself to succeed; the camera's refusal shows only in the returned
// status, such as the 1 before anything is started.
uint32_t Request(CameraDevice* d, DWORD code, void* in = nullptr, size_t size = 0) {
  // Neither 0 nor 1, so a status left unwritten matches no expected value.
  uint32_t status = 99;
  EXPECT_TRUE(CameraControl(d, code, in, size, &status)) << code;
  return status;
}

TEST(Cam1Device, SyntheticCameraAnswersTheRequestSequence) {
  TempRoot root;
  root.SetEnv("DUVRA_DEVICE_CAMERA", "synthetic");
  EXPECT_EQ(CameraOpen(u"COM1:"), nullptr);
  EXPECT_EQ(CameraOpen(u"CAM1"), nullptr);
  CameraDevice* d = CameraOpen(u"cam1:");
  ASSERT_NE(d, nullptr);
  CameraFrameRecord record;
  EXPECT_EQ(Request(d, 0x58, &record, sizeof record), 1u);  // nothing started yet
  EXPECT_EQ(Request(d, 1), 0u);
  int32_t word = 0x20;
  EXPECT_EQ(Request(d, 0x20, &word, sizeof word), 0u);
  EXPECT_EQ(Request(d, 0x1003), 0u);
  EXPECT_EQ(Request(d, 0x55, &record, sizeof record), 0u);
  uint32_t status = 0;
  EXPECT_FALSE(CameraControl(d, 0x58, &record, 4, &status));  // a record too small
  // Read after the refused calls, so the check below covers just the 0x58 and 0x59 pair, which
  // together add one.
  uint32_t first = CameraFetchCount();
  ASSERT_EQ(Request(d, 0x58, &record, sizeof record), 0u);
  ASSERT_NE(record.address, nullptr);
  EXPECT_EQ(record.length, kCameraFrameBytes);
  std::vector<uint8_t> expected(kCameraFrameBytes);
  // The index comes from the delivered address, so the comparison holds whichever frame was handed
  // out.
  CameraSyntheticFrame(CameraSyntheticIndex(record.address), expected.data());
  EXPECT_EQ(std::memcmp(record.address, expected.data(), kCameraFrameBytes), 0);
  EXPECT_EQ(Request(d, 0x59, &record, sizeof record), 0u);
  EXPECT_EQ(CameraFetchCount(), first + 1);
  // Taken away: fetches fail; given back: they work again.
  CameraSetAttached(false);
  EXPECT_FALSE(CameraPresent());
  EXPECT_NE(Request(d, 0x58, &record, sizeof record), 0u);
  EXPECT_EQ(CameraOpen(u"CAM1:"), nullptr);
  CameraSetAttached(true);
  // The same handle recovers without repeating the start sequence.
  EXPECT_EQ(Request(d, 0x58, &record, sizeof record), 0u);
  EXPECT_EQ(Request(d, 0x57, &record, sizeof record), 0u);
  EXPECT_EQ(Request(d, 0x1004), 0u);
  EXPECT_EQ(Request(d, 2), 0u);
  CameraClose(d);
  root.SetEnv("DUVRA_DEVICE_CAMERA", "none");
  EXPECT_EQ(CameraOpen(u"CAM1:"), nullptr);
  EXPECT_FALSE(CameraPresent());
}

TEST(Cam1Device, ArrivalAndRemovalOfACameraFileAreAnnounced) {
  TempRoot root;
  std::string path = root.root() + "/video0";
  root.SetEnv("DUVRA_DEVICE_CAMERA", path.c_str());
  RegisterWindowClass(u"CameraNotices", Host);
  HWND window = CreateWindow(u"CameraNotices", u"");
  ASSERT_NE(window, nullptr);
  // The list is global; clearing it makes index 0 this test's first notice.
  g_notices.clear();
  // Started while the path is still absent, so creating the file is an arrival.
  CameraWatchStart();
  std::ofstream(path) << "";
  // Must stop the test on failure, as the next lines index the list.
  ASSERT_TRUE(PumpUntil(1, 10000));
  EXPECT_EQ(g_notices[0].first, DBT_DEVICEARRIVAL);
  EXPECT_EQ(g_notices[0].second, u"CAM1:");
  EXPECT_TRUE(CameraPresent());
  EXPECT_EQ(CameraOpen(u"CAM1:"), nullptr);  // not a camera that answers
  unlink(path.c_str());
  ASSERT_TRUE(PumpUntil(2, 10000));
  EXPECT_EQ(g_notices[1].first, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(g_notices[1].second, u"CAM1:");
  CameraWatchStop();
  DestroyWindow(window);
}

}  // namespace
