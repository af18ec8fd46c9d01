// The chip's client interface over its two libraries, bound by name (see ahi_client.h).
#include "media/ahi_client.h"

#include <mutex>

#include "os/kernel/library.h"

namespace {

struct AhiLibraries {
  os::HMODULE ddi = nullptr;
  os::HMODULE capture = nullptr;
};

AhiLibraries g_ahi;
std::mutex g_ahi_lock;

// The function `name` of the device library (or of the capture library), null when either
// the library or the function is missing.
template <typename F>
F Bound(bool capture, const char* name) {
  std::lock_guard<std::mutex> lock(g_ahi_lock);
  os::HMODULE m = capture ? g_ahi.capture : g_ahi.ddi;
  return m ? reinterpret_cast<F>(os::GetProcAddress(m, name)) : nullptr;
}

template <typename F, typename... A>
int Call(bool capture, const char* name, A... args) {
  F f = Bound<F>(capture, name);
  return f ? f(args...) : kAhiNotPresent;
}

}  // namespace

int AhiInit(uint32_t flags) {
  {
    std::lock_guard<std::mutex> lock(g_ahi_lock);
    if (!g_ahi.ddi) g_ahi.ddi = os::LoadLibrary("ACE_DDI.DLL");
    if (!g_ahi.capture) g_ahi.capture = os::LoadLibrary("ACEVIDCAP.DLL");
  }
  return Call<int (*)(uint32_t)>(false, "AhiInit", flags);
}

int AhiDevEnum(AhiHandle* device, uint32_t* info, uint32_t index) {
  return Call<int (*)(AhiHandle*, uint32_t*, uint32_t)>(false, "AhiDevEnum", device, info, index);
}

int AhiDevOpen(AhiHandle* context, AhiHandle device, const char* client, uint32_t flags) {
  return Call<int (*)(AhiHandle*, AhiHandle, const char*, uint32_t)>(false, "AhiDevOpen", context, device, client,
                                                                     flags);
}

int AhiVidCapOpen(AhiHandle context, AhiHandle* capture, uint32_t flags) {
  return Call<int (*)(AhiHandle, AhiHandle*, uint32_t)>(true, "AhiVidCapOpen", context, capture, flags);
}

int AhiSurfAlloc(AhiHandle context, AhiHandle* surface, const AhiSize* size, uint32_t format, uint32_t flags) {
  return Call<int (*)(AhiHandle, AhiHandle*, const AhiSize*, uint32_t, uint32_t)>(false, "AhiSurfAlloc", context,
                                                                                  surface, size, format, flags);
}

int AhiVidCapPropertySet(AhiHandle capture, uint32_t property, const void* value, uint32_t size) {
  return Call<int (*)(AhiHandle, uint32_t, const void*, uint32_t)>(true, "AhiVidCapPropertySet", capture, property,
                                                                   value, size);
}

int AhiSurfInfo(AhiHandle context, AhiHandle surface, uint32_t* info) {
  return Call<int (*)(AhiHandle, AhiHandle, uint32_t*)>(false, "AhiSurfInfo", context, surface, info);
}

int AhiVidCapStart(AhiHandle capture) { return Call<int (*)(AhiHandle)>(true, "AhiVidCapStart", capture); }
int AhiVidCapStop(AhiHandle capture) { return Call<int (*)(AhiHandle)>(true, "AhiVidCapStop", capture); }

int AhiSurfLock(AhiHandle context, AhiHandle surface, void** address, uint32_t flags) {
  return Call<int (*)(AhiHandle, AhiHandle, void**, uint32_t)>(false, "AhiSurfLock", context, surface, address,
                                                               flags);
}

int AhiSurfUnlock(AhiHandle context, AhiHandle surface, uint32_t flags) {
  return Call<int (*)(AhiHandle, AhiHandle, uint32_t)>(false, "AhiSurfUnlock", context, surface, flags);
}

int AhiSurfFree(AhiHandle context, AhiHandle surface) {
  return Call<int (*)(AhiHandle, AhiHandle)>(false, "AhiSurfFree", context, surface);
}

int AhiVidCapClose(AhiHandle capture) { return Call<int (*)(AhiHandle)>(true, "AhiVidCapClose", capture); }
int AhiDevClose(AhiHandle context) { return Call<int (*)(AhiHandle)>(false, "AhiDevClose", context); }

int AhiTerm() {
  const int result = Call<int (*)()>(false, "AhiTerm");
  std::lock_guard<std::mutex> lock(g_ahi_lock);
  if (g_ahi.capture) os::FreeLibrary(g_ahi.capture);
  if (g_ahi.ddi) os::FreeLibrary(g_ahi.ddi);
  g_ahi = AhiLibraries{};
  return result;
}

int AhiDispSurfGet(AhiHandle context, AhiHandle* surface, uint32_t flags) {
  return Call<int (*)(AhiHandle, AhiHandle*, uint32_t)>(false, "AhiDispSurfGet", context, surface, flags);
}

int AhiDispOverlaySurf(AhiHandle context, AhiHandle surface, const AhiOverlayPlacement* placement, uint32_t flags) {
  return Call<int (*)(AhiHandle, AhiHandle, const AhiOverlayPlacement*, uint32_t)>(false, "AhiDispOverlaySurf",
                                                                                   context, surface, placement, flags);
}

int AhiDispOverlayState(AhiHandle context, uint32_t on, uint32_t flags) {
  return Call<int (*)(AhiHandle, uint32_t, uint32_t)>(false, "AhiDispOverlayState", context, on, flags);
}

int AhiPropertySet(AhiHandle context, uint32_t property, const void* value, uint32_t size) {
  return Call<int (*)(AhiHandle, uint32_t, const void*, uint32_t)>(false, "AhiPropertySet", context, property, value,
                                                                   size);
}

int AhiDrawSurfSrcSet(AhiHandle context, AhiHandle surface, uint32_t flags) {
  return Call<int (*)(AhiHandle, AhiHandle, uint32_t)>(false, "AhiDrawSurfSrcSet", context, surface, flags);
}

int AhiDrawSurfDstSet(AhiHandle context, AhiHandle surface, uint32_t flags) {
  return Call<int (*)(AhiHandle, AhiHandle, uint32_t)>(false, "AhiDrawSurfDstSet", context, surface, flags);
}

int AhiDrawBitBlt(AhiHandle context, const AhiRect* dst, const AhiPoint* src, uint32_t rop, uint32_t flags) {
  return Call<int (*)(AhiHandle, const AhiRect*, const AhiPoint*, uint32_t, uint32_t)>(false, "AhiDrawBitBlt", context,
                                                                                       dst, src, rop, flags);
}

int AhiDrawRotateBlt(AhiHandle context, const AhiRect* dst, const AhiPoint* src, uint32_t rop, uint32_t rotation,
                     uint32_t flags) {
  return Call<int (*)(AhiHandle, const AhiRect*, const AhiPoint*, uint32_t, uint32_t, uint32_t)>(
      false, "AhiDrawRotateBlt", context, dst, src, rop, rotation, flags);
}

int AhiDrawStretchBlt(AhiHandle context, const AhiRect* dst, const AhiRect* src, uint32_t flags) {
  return Call<int (*)(AhiHandle, const AhiRect*, const AhiRect*, uint32_t)>(false, "AhiDrawStretchBlt", context, dst,
                                                                            src, flags);
}
