// "CAM1:" over a V4L2 camera (libv4l2) or the synthetic moving picture.
//
// libv4l2 (with libv4lconvert and libjpeg behind it) is bound by name when a V4L2 camera is
// first opened, not linked: a phone that never shows its camera does not carry them. Without
// it a V4L2 camera does not open.
#include "os/camera/camera.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/kernel/device.h"
#include "os/kernel/system_library.h"
#include "os/user/window.h"

namespace os {

struct CameraDevice {
  bool synthetic = false;
  int fd = -1;               // V4L2
  uint32_t width = 0, height = 0;
  bool opened = false;       // request 1 answered
  bool started = false;
  bool lent = false;         // a fetched frame not yet handed back
  std::vector<uint8_t> frame;  // the frame handed out, 176 x 144 planar 4:2:2
  std::vector<uint8_t> raw;    // one V4L2 picture, planar 4:2:0
  int brightness = 0, contrast = 0;
};

namespace {

constexpr DWORD kFetchBoundMs = 1000;

struct CameraState {
  std::mutex m;
  bool attached = true;  // the synthetic camera is inserted
  bool stalled = false;
  uint32_t nextIndex = 0;
  uint32_t fetches = 0;
};

CameraState& C() {
  static CameraState* s = new CameraState;
  return *s;
}

enum class Source { None, Synthetic, V4l2 };

// The camera the profile asks for; `path` gets the V4L2 device.
Source Wanted(std::string* path) {
  std::string camera = GetDeviceProfile().camera;
  if (camera == "synthetic") return Source::Synthetic;
  if (camera == "none") return Source::None;
  if (!camera.empty() && camera[0] == '/') {
    *path = camera;
    return Source::V4l2;
  }
  for (int i = 0; i < 10; ++i) {
    std::string p = "/dev/video" + std::to_string(i);
    if (::access(p.c_str(), R_OK | W_OK) == 0) {
      *path = p;
      return Source::V4l2;
    }
  }
  return Source::None;
}

// The libv4l2 functions used here, bound by name at the first V4L2 camera.
struct V4l2Api {
  decltype(&v4l2_open) open;
  decltype(&v4l2_close) close;
  decltype(&v4l2_ioctl) ioctl;
  decltype(&v4l2_read) read;
};

// The bound library; null when it is missing or lacks one of the functions. Once bound it
// stays loaded, since an open device's conversion state lives in its globals.
const V4l2Api* V4l2() {
  static const V4l2Api* api = []() -> const V4l2Api* {
    static V4l2Api a{};
    SystemLibrary lib;
    lib.Open({"libv4l2.so.0"});
    lib.Bind(a.open, "v4l2_open");
    lib.Bind(a.close, "v4l2_close");
    lib.Bind(a.ioctl, "v4l2_ioctl");
    lib.Bind(a.read, "v4l2_read");
    if (!lib.Finish()) return nullptr;
    return &a;
  }();
  return api;
}

int Xioctl(int fd, unsigned long request, void* arg) {
  for (int tries = 0; tries < 100; ++tries) {
    int r = V4l2()->ioctl(fd, request, arg);
    if (r != -1 || errno != EINTR) return r;
  }
  return -1;
}

// Opens the V4L2 device for planar 4:2:0 pictures as close to QCIF as it offers.
bool OpenV4l2(CameraDevice* d, const std::string& path) {
  if (V4l2() == nullptr) return false;
  int fd = V4l2()->open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return false;
  v4l2_capability cap{};
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = kCameraFrameWidth;
  fmt.fmt.pix.height = kCameraFrameHeight;
  fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0 || !(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE) ||
      Xioctl(fd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420 ||
      fmt.fmt.pix.width < 2 || fmt.fmt.pix.height < 2 || fmt.fmt.pix.width > 4096 ||
      fmt.fmt.pix.height > 4096) {
    V4l2()->close(fd);
    return false;
  }
  d->fd = fd;
  d->width = fmt.fmt.pix.width & ~1u;
  d->height = fmt.fmt.pix.height & ~1u;
  d->raw.assign(static_cast<size_t>(fmt.fmt.pix.width) * fmt.fmt.pix.height * 3 / 2, 0);
  return true;
}

// Reads one V4L2 picture (bounded wait) and scales it into the 176 x 144 4:2:2 frame.
bool FetchV4l2(CameraDevice* d) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(d->fd, &set);
  timeval tv{kFetchBoundMs / 1000, (kFetchBoundMs % 1000) * 1000};
  if (::select(d->fd + 1, &set, nullptr, nullptr, &tv) <= 0) return false;
  ssize_t got = V4l2()->read(d->fd, d->raw.data(), d->raw.size());
  if (got < static_cast<ssize_t>(d->raw.size())) return false;
  const uint32_t sw = d->width, sh = d->height;
  const uint8_t* sy = d->raw.data();
  const uint8_t* su = sy + static_cast<size_t>(sw) * sh;
  const uint8_t* sv = su + static_cast<size_t>(sw / 2) * (sh / 2);
  uint8_t* y = d->frame.data();
  uint8_t* u = y + kCameraFrameWidth * kCameraFrameHeight;
  uint8_t* v = u + (kCameraFrameWidth / 2) * kCameraFrameHeight;
  for (int r = 0; r < kCameraFrameHeight; ++r) {
    uint32_t srow = static_cast<uint32_t>(r) * sh / kCameraFrameHeight;
    for (int c = 0; c < kCameraFrameWidth; ++c) {
      uint32_t scol = static_cast<uint32_t>(c) * sw / kCameraFrameWidth;
      y[r * kCameraFrameWidth + c] = sy[srow * sw + scol];
      if ((c & 1) == 0) {
        size_t at = static_cast<size_t>(srow / 2) * (sw / 2) + scol / 2;
        u[r * (kCameraFrameWidth / 2) + c / 2] = su[at];
        v[r * (kCameraFrameWidth / 2) + c / 2] = sv[at];
      }
    }
  }
  return true;
}

bool FetchSynthetic(CameraDevice* d) {
  bool stalled, attached;
  uint32_t index = 0;
  {
    std::lock_guard<std::mutex> lock(C().m);
    stalled = C().stalled;
    attached = C().attached;
    if (attached && !stalled) index = C().nextIndex++;
  }
  if (!attached) return false;
  if (stalled) {
    Sleep(kFetchBoundMs);  // the camera never answers within the bound
    return false;
  }
  CameraSyntheticFrame(index, d->frame.data());
  return true;
}

bool IsCam1(const char16_t* name) {
  static const char16_t kName[] = u"CAM1:";
  if (!name) return false;
  for (int i = 0; i < 6; ++i) {
    char16_t a = name[i], b = kName[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (a != b) return false;
  }
  return true;
}

DEV_BROADCAST_PORT g_portRecord[2];  // arrival, removal: kept for the windows that read them

bool PostNotice(HWND window, LPARAM lParam) {
  const auto* rec = reinterpret_cast<const DEV_BROADCAST_PORT*>(lParam);
  WPARAM event = rec == &g_portRecord[0] ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  PostMessage(window, WM_DEVICECHANGE, event, lParam);
  return true;
}

}  // namespace

CameraDevice* CameraOpen(const char16_t* name) {
  if (!IsCam1(name)) return nullptr;
  std::string path;
  Source source = Wanted(&path);
  if (source == Source::None) return nullptr;
  auto* d = new CameraDevice;
  d->frame.assign(kCameraFrameBytes, 0);
  if (source == Source::Synthetic) {
    std::lock_guard<std::mutex> lock(C().m);
    if (!C().attached) {
      delete d;
      return nullptr;
    }
    d->synthetic = true;
  } else {
    CameraWatchStart();  // follow the camera's coming and going from now on
    if (!OpenV4l2(d, path)) {
      delete d;
      return nullptr;
    }
  }
  return d;
}

bool CameraControl(CameraDevice* d, DWORD code, void* in, size_t in_size, uint32_t* status) {
  if (!d || !status) return false;
  *status = 1;
  bool attached;
  {
    std::lock_guard<std::mutex> lock(C().m);
    attached = !d->synthetic || C().attached;
  }
  auto level = [&](int* out) {
    if (!in || in_size < 8) return false;
    int32_t words[2];
    std::memcpy(words, in, sizeof words);
    *out = std::clamp(words[1], -2, 2);
    return true;
  };
  switch (code) {
    case 1:
    case 0x1003:
      if (attached) {
        d->opened = true;
        *status = 0;
      }
      return true;
    case 0x20:
      if (!in || in_size < 4) return false;
      *status = attached ? 0 : 1;
      return true;
    case 2:
    case 0x1004:
      d->opened = false;
      d->started = false;
      *status = 0;
      return true;
    case 0x43:
      if (!level(&d->contrast)) return false;
      *status = 0;
      return true;
    case 0x1062:
      if (!level(&d->brightness)) return false;
      *status = 0;
      return true;
    case 0x30:
    case 0x1066:
    case 0x36:
    case 0x1061:
    case 0x1060:
    case 0x40:
      *status = attached && d->opened ? 0 : 1;
      return true;
    case 0x55:
    case 0x57:
    case 0x58:
    case 0x59: {
      if (!in || in_size < sizeof(CameraFrameRecord)) return false;
      auto* record = static_cast<CameraFrameRecord*>(in);
      if (code == 0x55) {
        d->started = attached && d->opened;
        *status = d->started ? 0 : 1;
      } else if (code == 0x57) {
        d->started = false;
        d->lent = false;
        *status = 0;
      } else if (code == 0x59) {
        d->lent = false;
        *status = 0;
      } else {
        if (!attached || !d->started) return true;
        bool ok = d->synthetic ? FetchSynthetic(d) : FetchV4l2(d);
        if (!ok) return true;
        {
          std::lock_guard<std::mutex> lock(C().m);
          ++C().fetches;
        }
        record->address = d->frame.data();
        record->length = d->frame.size();
        d->lent = true;
        *status = 0;
      }
      return true;
    }
    default:
      return true;
  }
}

void CameraClose(CameraDevice* d) {
  if (!d) return;
  if (d->fd >= 0) V4l2()->close(d->fd);
  delete d;
}

bool CameraPresent() {
  std::string path;
  Source source = Wanted(&path);
  if (source == Source::Synthetic) {
    std::lock_guard<std::mutex> lock(C().m);
    return C().attached;
  }
  return source == Source::V4l2 && ::access(path.c_str(), F_OK) == 0;
}

void CameraSyntheticFrame(uint32_t index, uint8_t* out) {
  constexpr int W = kCameraFrameWidth, H = kCameraFrameHeight;
  uint8_t* y = out;
  uint8_t* u = y + W * H;
  uint8_t* v = u + (W / 2) * H;
  const int n = static_cast<int>(index % 100000);
  const int squareX = (n * 3) % (W - 24), squareY = 16 + (n * 2) % (H - 16 - 24);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      int value;
      if (r < 16) {
        int bit = c / 16;  // 11 blocks across
        value = (index >> (10 - bit)) & 1 ? 235 : 16;
      } else if (c >= squareX && c < squareX + 24 && r >= squareY && r < squareY + 24) {
        value = 220;
      } else {
        int t = (c * 2 + r + 3 * n) % 320;
        value = 40 + (t < 160 ? t : 319 - t);
      }
      y[r * W + c] = static_cast<uint8_t>(value);
    }
    for (int c = 0; c < W / 2; ++c) {
      u[r * (W / 2) + c] = static_cast<uint8_t>(r < 16 ? 128 : 128 + (c - 44) * 40 / 44);
      v[r * (W / 2) + c] = static_cast<uint8_t>(r < 16 ? 128 : 128 + (r - 72) * 40 / 72);
    }
  }
}

uint32_t CameraSyntheticIndex(const uint8_t* luma) {
  uint32_t index = 0;
  for (int bit = 0; bit < 11; ++bit) {
    int sum = 0;
    for (int r = 4; r < 12; ++r)
      for (int c = bit * 16 + 4; c < bit * 16 + 12; ++c) sum += luma[r * kCameraFrameWidth + c];
    index = (index << 1) | (sum / 64 > 128 ? 1u : 0u);
  }
  return index;
}

namespace {

// Posts the arrival or removal of "CAM1:" to every top-level window.
void Announce(bool attached) {
  DEV_BROADCAST_PORT& rec = g_portRecord[attached ? 0 : 1];
  rec.dbcp_size = sizeof rec;
  rec.dbcp_devicetype = DBT_DEVTYP_PORT;
  std::memcpy(rec.dbcp_name, u"CAM1:", sizeof(u"CAM1:"));
  EnumWindows(PostNotice, reinterpret_cast<LPARAM>(&rec));
}

// Whether the V4L2 camera the profile names (or finds) is there.
bool V4l2Present() {
  std::string path;
  return Wanted(&path) == Source::V4l2 && ::access(path.c_str(), F_OK) == 0;
}

struct Watch {
  std::mutex m;
  std::thread thread;
  std::atomic<bool> stop{false};
};

Watch& W() {
  static Watch* w = new Watch;
  return *w;
}

}  // namespace

void CameraSetAttached(bool attached) {
  {
    std::lock_guard<std::mutex> lock(C().m);
    if (C().attached == attached) return;
    C().attached = attached;
  }
  Announce(attached);
}

void CameraWatchStart() {
  Watch& w = W();
  std::lock_guard<std::mutex> lock(w.m);
  if (w.thread.joinable()) return;
  w.stop = false;
  // The state at the start is taken here, so a change right after this call is seen.
  w.thread = std::thread([&w, was = V4l2Present()]() mutable {
    while (!w.stop.load()) {
      for (int i = 0; i < 5 && !w.stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      bool now = V4l2Present();
      if (now != was && !w.stop.load()) Announce(now);
      was = now;
    }
  });
}

void CameraWatchStop() {
  Watch& w = W();
  std::lock_guard<std::mutex> lock(w.m);
  w.stop = true;
  if (w.thread.joinable()) w.thread.join();
}

void CameraSetStalled(bool stalled) {
  std::lock_guard<std::mutex> lock(C().m);
  C().stalled = stalled;
}

uint32_t CameraFetchCount() {
  std::lock_guard<std::mutex> lock(C().m);
  return C().fetches;
}

}  // namespace os
