// The sensor library and the graphics chip's libraries of camera kind 13 (see
// w3200cam_fake.h).
#include "tests/support/w3200cam_fake.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "media/ahi_client.h"
#include "os/kernel/library.h"

namespace {

// State shared by three parties: the test, the fake library calls and the capture thread. The
// atomic members are read and set without a lock; the vectors, the map and the strings are touched
// only while holding its mutex m.
W3200CamFake g_fake;

// An opaque surface handle is really a pointer to one of these, so the calls below cast it
// straight back. The bytes hold packed rows of two bytes a pixel with no padding between rows.
struct Surface {
  std::vector<uint8_t> bytes;
  std::string name;
};
// Static, so it has no owner to free it: ASurfFree refuses this handle, and it never enters
// g_live.
Surface g_display{{}, "display"};
std::vector<Surface*> g_live;  // allocated and not freed (under g_fake.m)

// The mutex guards the surface list and the callback. The thread is started by VStart and joined
// by VStop, with run as its signal to end.
struct Capture {
  std::mutex m;
  // Borrowed pointers in the order registered; ASurfAlloc and ASurfFree own the memory.
  std::vector<Surface*> surfaces;
  AhiFrameCallback callback = nullptr;
  std::thread thread;
  std::atomic<bool> run{false};
};

int g_device = 0;    // the device handle's target
int g_context = 0;   // the context handle's target
Capture g_capture;
// Counts allocations only while failSurfAlloc is set, to choose which one is refused.
int g_surfaceAllocs = 0;
int g_surfaceNames = 0;

// The text belongs to the surface, so it must be used before the surface is deleted.
const char* NameOf(AhiHandle surface) {
  return surface ? static_cast<Surface*>(surface)->name.c_str() : "null";
}
// Records one call; false when the test made it fail.
bool Log(const char* name, const std::string& args) {
  // Takes g_fake.m, which is not recursive, so no caller may already hold it. The call is recorded
  // before the failure is decided, so a call made to fail still appears in the list.
  std::lock_guard<std::mutex> lock(g_fake.m);
  g_fake.calls.push_back(std::string(name) + "(" + args + ")");
  return g_fake.failCall != name;
}
// Joins numbers with commas: {0, 160} gives "0,160". The wide element type takes both int and
// uint32_t arguments without a narrowing error.
std::string Words(std::initializer_list<long long> values) {
  std::string out;
  for (long long v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}
std::string Rect(const AhiRect* r) { return r ? Words({r->left, r->top, r->right, r->bottom}) : "null"; }
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// Writes 120 rows of 320 bytes, 38400 in all, whatever size the surface was allocated with, so p
// must have room for that much.
void FillFrame(uint8_t* p) {
  for (int r = 0; r < 120; ++r)
    for (int pair = 0; pair < 80; ++pair) {
      // Each pair takes four bytes. Row 1, pair 2 starts at (160 + 4) * 2 = 328 and gets 1, 160,
      // 2, 50.
      uint8_t* b = p + (r * 160 + pair * 2) * 2;
      b[0] = static_cast<uint8_t>(r);
      b[1] = (r & 1) ? 160 : 150;
      b[2] = static_cast<uint8_t>(pair);
      b[3] = 50;
    }
}

// ---- HTCCamera.dll ----
int CamInit(int*) { return ++g_fake.cameraInits, 1; }
// The sensor call answers 1, while the graphics and capture calls further down answer 0 when they
// accept.
int CamBegin(int a, int b, int c, int d) {
  std::lock_guard<std::mutex> lock(g_fake.m);
  g_fake.begin = {a, b, c, d};
  return 1;
}
int CamPreviewImage() { return ++g_fake.previewImages, 1; }
int CamEnd() { return ++g_fake.ends, 1; }
int CamDeinit() { return ++g_fake.cameraDeinits, 1; }
// Leaves the output untouched, so the caller's variable keeps the value it had.
int CamGetProperty(int, int*) { return 1; }
int CamSetProperty(int id, int value) {
  std::lock_guard<std::mutex> lock(g_fake.m);
  g_fake.cameraProperties[id] = value;
  return 1;
}
int CamStill() { return 0; }

// ---- ACE_DDI.DLL ----
int AInit(uint32_t) { return ++g_fake.inits, 0; }
int ATerm() { return ++g_fake.terms, 0; }
int ADevEnum(AhiHandle* device, uint32_t* info, uint32_t index) {
  // There is one device, at index 0; a caller that counts upwards gets 1 at index 1, which ends
  // its search.
  if (index != 0 || !device) return 1;
  *device = &g_device;
  if (info) info[0] = 0x3200;
  return 0;
}
int ADevOpen(AhiHandle* context, AhiHandle device, const char* client, uint32_t) {
  // A refused open changes nothing: the client name and the open count keep their earlier values.
  if (g_fake.failDevOpen.load() || device != &g_device || !context) return 2;
  std::lock_guard<std::mutex> lock(g_fake.m);
  g_fake.client = client ? client : "";
  *context = &g_context;
  ++g_fake.devOpens;
  return 0;
}
int ADevClose(AhiHandle context) { return context == &g_context ? (++g_fake.devCloses, 0) : 1; }
int ASurfAlloc(AhiHandle context, AhiHandle* surface, const AhiSize* size, uint32_t format, uint32_t flags) {
  // Only this one format and flag pair is accepted, so a caller asking for another kind of surface
  // fails in the test.
  if (context != &g_context || !surface || !size || format != 6 || flags != 8) return 1;
  // The count moves only while the switch is on. The first allocation then passes, the second
  // returns 3, the third passes and the fourth is refused. A refused one is not logged and uses up
  // no name.
  if (g_fake.failSurfAlloc.load() && (++g_surfaceAllocs % 2) == 0) return 3;
  auto* s = new Surface;
  s->bytes.assign(static_cast<size_t>(size->width) * size->height * 2, 0);
  s->name = "s" + std::to_string(++g_surfaceNames);
  // The result is ignored, so failCall cannot make an allocation fail; failSurfAlloc does that.
  // The call stays outside the block below because Log locks the same mutex.
  Log("AhiSurfAlloc", std::to_string(size->width) + "x" + std::to_string(size->height) + "=" + s->name);
  {
    std::lock_guard<std::mutex> lock(g_fake.m);
    g_live.push_back(s);
  }
  *surface = s;
  ++g_fake.surfacesLive;
  return 0;
}
int ASurfFree(AhiHandle context, AhiHandle surface) {
  if (context != &g_context || !surface || surface == &g_display) return 1;
  // Logged first, because the name is gone once the surface is deleted.
  Log("AhiSurfFree", NameOf(surface));
  {
    std::lock_guard<std::mutex> lock(g_fake.m);
    // Leaves the list before the delete, so W3200CamFakeSurfaceBytes cannot find a freed surface.
    // The capture's own list is not changed here: the caller unregisters the surface or stops
    // capture first.
    std::erase(g_live, static_cast<Surface*>(surface));
  }
  delete static_cast<Surface*>(surface);
  --g_fake.surfacesLive;
  return 0;
}
int ASurfInfo(AhiHandle context, AhiHandle surface, uint32_t* info) {
  if (context != &g_context || !surface || !info) return 1;
  Log("AhiSurfInfo", NameOf(surface));
  // Only the fifth word is written, so the caller's array needs at least five words.
  info[4] = g_fake.frameBytes.load();
  return 0;
}
// Hands out the surface's own memory, not a copy. Nothing is really locked, and the capture thread
// may write to the same bytes.
int ASurfLock(AhiHandle context, AhiHandle surface, void** address, uint32_t) {
  if (context != &g_context || !surface || !address) return 1;
  *address = static_cast<Surface*>(surface)->bytes.data();
  return 0;
}
int ASurfUnlock(AhiHandle, AhiHandle, uint32_t) { return 0; }
int ADispSurfGet(AhiHandle context, AhiHandle* surface, uint32_t flags) {
  if (context != &g_context || !surface) return 1;
  // When the test makes this call fail, the caller's handle is left as it was.
  if (!Log("AhiDispSurfGet", std::to_string(flags))) return 4;
  *surface = &g_display;
  return 0;
}
// A null surface is accepted here and recorded as "null".
int ADispOverlaySurf(AhiHandle context, AhiHandle surface, const AhiOverlayPlacement* p, uint32_t flags) {
  if (context != &g_context || !p) return 1;
  std::string words;
  for (uint32_t w : p->words) words += (words.empty() ? "" : ",") + Hex(w);
  return Log("AhiDispOverlaySurf", std::string(NameOf(surface)) + ";" + words + ";" + std::to_string(flags)) ? 0 : 4;
}
int ADispOverlayState(AhiHandle context, uint32_t on, uint32_t flags) {
  if (context != &g_context) return 1;
  return Log("AhiDispOverlayState", Words({on, flags})) ? 0 : 4;
}
int APropertySet(AhiHandle context, uint32_t property, const void* value, uint32_t size) {
  if (context != &g_context || !value || size != 4) return 1;
  uint32_t v;
  // Copied rather than read through a cast, since the caller's pointer need not be aligned for a
  // uint32_t.
  std::memcpy(&v, value, 4);
  return Log("AhiPropertySet", Hex(property) + "," + std::to_string(v)) ? 0 : 4;
}
int ASrcSet(AhiHandle context, AhiHandle surface, uint32_t flags) {
  if (context != &g_context) return 1;
  return Log("AhiDrawSurfSrcSet", std::string(NameOf(surface)) + "," + Hex(flags)) ? 0 : 4;
}
int ADstSet(AhiHandle context, AhiHandle surface, uint32_t flags) {
  if (context != &g_context) return 1;
  return Log("AhiDrawSurfDstSet", std::string(NameOf(surface)) + "," + Hex(flags)) ? 0 : 4;
}
// No pixels move in the drawing calls; a test checks the recorded text, in which the destination
// comes before "<" and the source after it. Result 1 means bad arguments, which are not recorded,
// and 4 a failure the test asked for.
int ABitBlt(AhiHandle context, const AhiRect* dst, const AhiPoint* src, uint32_t rop, uint32_t flags) {
  if (context != &g_context || !dst || !src) return 1;
  return Log("AhiDrawBitBlt", Rect(dst) + "<" + Words({src->x, src->y}) + "," + Hex(rop) + "," + std::to_string(flags))
             ? 0
             : 4;
}
int ARotateBlt(AhiHandle context, const AhiRect* dst, const AhiPoint* src, uint32_t rop, uint32_t rotation,
               uint32_t flags) {
  if (context != &g_context || !dst || !src) return 1;
  return Log("AhiDrawRotateBlt", Rect(dst) + "<" + Words({src->x, src->y}) + "," + Hex(rop) + "," +
                                     std::to_string(rotation) + "," + std::to_string(flags))
             ? 0
             : 4;
}
int AStretchBlt(AhiHandle context, const AhiRect* dst, const AhiRect* src, uint32_t flags) {
  if (context != &g_context || !dst || !src) return 1;
  return Log("AhiDrawStretchBlt", Rect(dst) + "<" + Rect(src) + "," + std::to_string(flags)) ? 0 : 4;
}

// ---- ACEVIDCAP.DLL ----
int VOpen(AhiHandle context, AhiHandle* capture, uint32_t) {
  if (context != &g_context || !capture) return 1;
  *capture = &g_capture;
  return 0;
}
int VClose(AhiHandle capture) { return capture == &g_capture ? 0 : 1; }
int VPropertySet(AhiHandle capture, uint32_t property, const void* value, uint32_t size) {
  if (capture != &g_capture || !value) return 1;
  {
    std::lock_guard<std::mutex> lock(g_fake.m);
    // Each property number is noted, even one that is not acted on below or comes with another
    // size. The two mutexes are taken one after the other, never together.
    g_fake.captureProperties.push_back(property);
    if (property == 0x3003 && size == 56) {
      // 14 words of four bytes make the 56 bytes copied.
      g_fake.record.assign(14, 0);
      std::memcpy(g_fake.record.data(), value, 56);
    }
  }
  std::lock_guard<std::mutex> lock(g_capture.m);
  if (property == 0x3006 && size == sizeof(void*)) {
    // The value points to a variable holding the handle, hence the extra dereference. Registering
    // a surface twice gives two entries, and 0x3007 removes both.
    g_capture.surfaces.push_back(*static_cast<Surface* const*>(value));
  } else if (property == 0x3007 && size == sizeof(void*)) {
    Surface* s = *static_cast<Surface* const*>(value);
    std::erase(g_capture.surfaces, s);
  } else if (property == 0x3005 && size == sizeof(AhiFrameCallback)) {
    g_capture.callback = *static_cast<const AhiFrameCallback*>(value);
  }
  return 0;
}
// One frame off the count of frames still to send; false when none is left.
bool TakeFrameLeft() {
  // A negative count means no end and is never lowered. From 2, two calls return true and the
  // third false. The compare-and-exchange keeps a count the test stores at the same moment from
  // being overwritten; on failure it reloads left for the next try.
  int left = g_fake.framesLeft.load();
  for (int i = 0; i < 1000 && left != 0; ++i) {
    if (left < 0) return true;
    if (g_fake.framesLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

int VStop(AhiHandle capture);
int VStart(AhiHandle capture) {
  if (capture != &g_capture || g_capture.run.load()) return 1;
  {
    std::lock_guard<std::mutex> lock(g_capture.m);
    // Capture needs exactly two surfaces and a callback beforehand, because the thread picks
    // between entries 0 and 1.
    if (g_capture.surfaces.size() != 2 || !g_capture.callback) return 1;
  }
  ++g_fake.captureStarts;
  // Set before the thread exists, or its loop could see false at once and end.
  g_capture.run = true;
  g_capture.thread = std::thread([] {
    static int stranger = 0;
    for (int i = 0; i < 100000 && g_capture.run.load(); ++i) {
      // The stall is read first: a test lets frames through by setting the count and then
      // clearing the stall.
      if (!g_fake.stalled.load() && TakeFrameLeft()) {
        Surface* s;
        AhiFrameCallback cb;
        {
          std::lock_guard<std::mutex> lock(g_capture.m);
          // The turn number picks the surface, and quiet turns count too: frames sent on turns 0
          // and 2 both use the first surface. The lock ends before the callback, which may
          // therefore set capture properties without a deadlock.
          s = g_capture.surfaces[i % 2];
          cb = g_capture.callback;
        }
        FillFrame(s->bytes.data());
        uintptr_t info[4] = {0, reinterpret_cast<uintptr_t>(s), 0, 0};
        // The frame is still filled in the real surface; only the handle reported is one that
        // matches no surface.
        if (g_fake.foreignSurface.load()) info[1] = reinterpret_cast<uintptr_t>(&stranger);
        cb(&g_context, info);
        ++g_fake.frames;
      } else {
        ++g_fake.quietTurns;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  return 0;
}
int VStop(AhiHandle capture) {
  if (capture != &g_capture) return 1;
  // The exchange lets only one call count the stop; stopping again still returns 0.
  const bool was = g_capture.run.exchange(false);
  // Waits for a callback in progress, so none runs after this returns. For the same reason it must
  // not be called from the callback: the thread would be joining itself.
  if (g_capture.thread.joinable()) g_capture.thread.join();
  if (was) ++g_fake.captureStops;
  return 0;
}

}  // namespace

W3200CamFake& W3200CamFakeState() { return g_fake; }

void W3200CamFakeRegister(bool withSensor) {
  W3200CamFake& f = g_fake;
  f.stalled = f.failDevOpen = f.failSurfAlloc = f.foreignSurface = false;
  f.frameBytes = 38400;
  f.framesLeft = -1;
  f.frames = f.quietTurns = f.devOpens = f.devCloses = f.inits = f.terms = f.surfacesLive = 0;
  f.captureStarts = f.captureStops = f.cameraInits = f.cameraDeinits = f.previewImages = f.ends = 0;
  {
    std::lock_guard<std::mutex> lock(f.m);
    f.captureProperties.clear();
    f.record.clear();
    f.begin.clear();
    f.cameraProperties.clear();
    f.client.clear();
    f.calls.clear();
    f.failCall.clear();
  }
  // Numbering starts again, so the first surface after each registration is "s1".
  g_surfaceAllocs = 0;
  g_surfaceNames = 0;
  if (withSensor) {
    // The casts drop the function types, so nothing checks that a signature here matches the one
    // the caller uses for that name.
    const os::FakeExport sensor[] = {
        {"Camera_Init", reinterpret_cast<void*>(&CamInit)},
        {"Camera_Begin", reinterpret_cast<void*>(&CamBegin)},
        {"Camera_GetPreviewImage", reinterpret_cast<void*>(&CamPreviewImage)},
        {"Camera_End", reinterpret_cast<void*>(&CamEnd)},
        {"Camera_Deinit", reinterpret_cast<void*>(&CamDeinit)},
        {"Camera_GetProperty", reinterpret_cast<void*>(&CamGetProperty)},
        {"Camera_SetProperty", reinterpret_cast<void*>(&CamSetProperty)},
        {"Camera_GetStillImage", reinterpret_cast<void*>(&CamStill)},
    };
    os::RegisterFakeLibrary("HTCCamera.dll", sensor, sizeof sensor / sizeof sensor[0]);
  }
  const os::FakeExport ddi[] = {
      {"AhiInit", reinterpret_cast<void*>(&AInit)},
      {"AhiTerm", reinterpret_cast<void*>(&ATerm)},
      {"AhiDevEnum", reinterpret_cast<void*>(&ADevEnum)},
      {"AhiDevOpen", reinterpret_cast<void*>(&ADevOpen)},
      {"AhiDevClose", reinterpret_cast<void*>(&ADevClose)},
      {"AhiSurfAlloc", reinterpret_cast<void*>(&ASurfAlloc)},
      {"AhiSurfFree", reinterpret_cast<void*>(&ASurfFree)},
      {"AhiSurfInfo", reinterpret_cast<void*>(&ASurfInfo)},
      {"AhiSurfLock", reinterpret_cast<void*>(&ASurfLock)},
      {"AhiSurfUnlock", reinterpret_cast<void*>(&ASurfUnlock)},
      {"AhiDispSurfGet", reinterpret_cast<void*>(&ADispSurfGet)},
      {"AhiDispOverlaySurf", reinterpret_cast<void*>(&ADispOverlaySurf)},
      {"AhiDispOverlayState", reinterpret_cast<void*>(&ADispOverlayState)},
      {"AhiPropertySet", reinterpret_cast<void*>(&APropertySet)},
      {"AhiDrawSurfSrcSet", reinterpret_cast<void*>(&ASrcSet)},
      {"AhiDrawSurfDstSet", reinterpret_cast<void*>(&ADstSet)},
      {"AhiDrawBitBlt", reinterpret_cast<void*>(&ABitBlt)},
      {"AhiDrawRotateBlt", reinterpret_cast<void*>(&ARotateBlt)},
      {"AhiDrawStretchBlt", reinterpret_cast<void*>(&AStretchBlt)},
  };
  os::RegisterFakeLibrary("ACE_DDI.DLL", ddi, sizeof ddi / sizeof ddi[0]);
  const os::FakeExport vidcap[] = {
      {"AhiVidCapOpen", reinterpret_cast<void*>(&VOpen)},
      {"AhiVidCapClose", reinterpret_cast<void*>(&VClose)},
      {"AhiVidCapPropertySet", reinterpret_cast<void*>(&VPropertySet)},
      {"AhiVidCapStart", reinterpret_cast<void*>(&VStart)},
      {"AhiVidCapStop", reinterpret_cast<void*>(&VStop)},
  };
  os::RegisterFakeLibrary("ACEVIDCAP.DLL", vidcap, sizeof vidcap / sizeof vidcap[0]);
}

void W3200CamFakeUnregister() {
  // Capture ends before the libraries go. This does no harm when it never started or has already
  // stopped.
  VStop(&g_capture);
  os::UnregisterFakeLibrary("HTCCamera.dll");
  os::UnregisterFakeLibrary("ACE_DDI.DLL");
  os::UnregisterFakeLibrary("ACEVIDCAP.DLL");
}

// A property set to -1 reads the same as one never set.
int W3200CamFakeCameraProperty(int id) {
  std::lock_guard<std::mutex> lock(g_fake.m);
  auto it = g_fake.cameraProperties.find(id);
  return it == g_fake.cameraProperties.end() ? -1 : it->second;
}

std::vector<uint8_t> W3200CamFakeSurfaceBytes(const std::string& name) {
  // The copy is made under the lock, so the surface cannot be freed meanwhile. Frames are filled
  // without this lock, so stall or stop capture to compare a settled picture. The display surface
  // is not in this list and gives an empty result.
  std::lock_guard<std::mutex> lock(g_fake.m);
  for (Surface* s : g_live)
    if (s->name == name) return s->bytes;
  return {};
}
