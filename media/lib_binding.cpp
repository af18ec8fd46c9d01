// Binding of the signal-processing libraries: load by name in the processor's build, bind
// export by export, and one call-through per export.
#include "media/lib_binding.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "libs/di/qx_lib_di.h"
#include "libs/g1/qx_lib_g1.h"
#include "libs/h1/qx_lib_h1.h"
#include "os/kernel/library.h"
#include "os/kernel/process.h"
#include "platform/device_model.h"

namespace {

// Variants an export is bound on, as bits of the variant number.
constexpr unsigned kAll = (1u << QX_LIB_VARIANT_SA) | (1u << QX_LIB_VARIANT_XS) |
                          (1u << QX_LIB_VARIANT_WX);
// An export outside its mask is never looked up: its pointer stays null on the other builds and
// its call-through returns 0 there.
constexpr unsigned kWx = 1u << QX_LIB_VARIANT_WX;
constexpr unsigned kXsWx = (1u << QX_LIB_VARIANT_XS) | (1u << QX_LIB_VARIANT_WX);

// Each entry gives the export's name, the builds it is bound on and whether the load fails without
// it. The list is expanded three times, into pointer members, clearing and binding, so a new
// export needs one line here plus its declaration in the library's header.
#define QX_LIB_DI_EXPORTS(X)                              \
    X(fnQxLibDI, kAll, true)                              \
    X(qxConvertRGB24toI420, kAll, true)                   \
    X(qxGenerateDTMF, kAll, true)                         \
    X(qxDecodeDTMF, kAll, false)                          \
    X(qxConvert422toI420, kWx, false)                     \
    X(qxConvertPlanar420toRGB555, kWx, false)             \
    X(qxJPEGencodeRGB24frameToJPEGfile, kXsWx, false)     \
    X(qxJPEGdecodeJPEGfileToRGB24frame, kXsWx, false)     \
    X(qxAECinit, kWx, false)                              \
    X(qxAECexit, kWx, false)                              \
    X(qxAECoperate, kWx, false)                           \
    X(qxAECsaveRefBuf, kWx, false)                        \
    X(qxNCinit, kWx, false)                               \
    X(qxNCexit, kWx, false)                               \
    X(qxNCoperate, kWx, false)

// All entries here are required on all three builds, so a single missing export makes qxLibG1Load
// fail.
#define QX_LIB_G1_EXPORTS(X)                  \
    X(fnQxLibG1, kAll, true)                  \
    X(qxLibiG723init, kAll, true)             \
    X(qxLibiG723encode, kAll, true)           \
    X(qxLibiG723decode, kAll, true)           \
    X(qxLibGSMAMRinit, kAll, true)            \
    X(qxLibGSMAMRencEncode, kAll, true)       \
    X(qxLibGSMAMRdecDecode, kAll, true)       \
    X(qxLibG729Ainit, kAll, true)             \
    X(qxLibG729Aexit, kAll, true)             \
    X(qxLibG729AencEncode, kAll, true)        \
    X(qxLibG729AdecDecode, kAll, true)

#define QX_LIB_H1_EXPORTS(X)              \
    X(fnQxLibH1, kAll, true)              \
    X(qxH263decInit, kAll, true)          \
    X(qxH263PutData2buf, kAll, true)      \
    X(qxH263decode, kAll, true)           \
    X(qxH263decExit, kAll, true)          \
    X(qxH263EncInit, kAll, true)          \
    X(qxH263EncSetCaps, kAll, true)       \
    X(qxH263EncEncode, kAll, true)        \
    X(qxH263EncExit, kAll, true)

// The pointer type is taken from the header's declaration, so the two cannot drift apart. The ::
// is needed because the member has the same name as the function.
#define QX_LIB_POINTER(name, variants, required) decltype(&::name) name = nullptr;

// Handles, export pointers and scratch of the three libraries. A set handle alone does not mean
// that the whole set is in; only loaded says that.
struct LibBinding {
    // 0 while no build is chosen; otherwise the bit number tested against the masks in the export
    // lists.
    int variant = 0;
    // Set only when qxLibLoadAll has succeeded completely; a DI library loaded on its own leaves
    // it 0.
    int loaded = 0;
    // Scratch for the tone generator, owned here and released by the unload functions that take
    // g_toneLock.
    int16_t* workBuffer = nullptr;
    void* hDI = nullptr;
    void* hG1 = nullptr;
    void* hH1 = nullptr;
    QX_LIB_DI_EXPORTS(QX_LIB_POINTER)
    QX_LIB_G1_EXPORTS(QX_LIB_POINTER)
    QX_LIB_H1_EXPORTS(QX_LIB_POINTER)
};

LibBinding g_lib;

// Allocation and release both pass this size, so the two have to stay the same.
constexpr size_t kWorkBytes = sizeof(int16_t) * QX_LIB_WORK_SAMPLES;

// The tone generator and the work buffer are shared by the line-tone player and a call's
// in-band digits, which run on different threads; they take turns here. Loading and
// unloading take the same lock, so the buffer never goes away under a generation.
std::mutex g_toneLock;

// ---- platform services: load by name and the processor's capabilities ----

void* libOpen(const char* dllName) {
    return os::LoadLibrary(dllName);
}

void* libSymbol(void* module, const char* name) {
    return os::GetProcAddress(static_cast<os::HMODULE>(module), name);
}

void libClose(void* module) {
    os::FreeLibrary(static_cast<os::HMODULE>(module));
}

// ---- loading ----

const char* variantSuffix(int variant) {
    switch (variant) {
        case QX_LIB_VARIANT_WX: return "wx";
        case QX_LIB_VARIANT_XS: return "xs";
        default: return "sa";
    }
}

// The build for this processor, as the whole load chooses it.
int chooseVariant() {
    // The order is the preference: the wx build wins whenever qxDevHasWmmx reports true, xs needs
    // both the system and the processor test, and sa is the fallback.
    if (qxDevHasWmmx()) return QX_LIB_VARIANT_WX;
    if (qxOsIsPocketPC420() && qxCpuIsXScale()) return QX_LIB_VARIANT_XS;
    return QX_LIB_VARIANT_SA;
}

// Opens base + suffix + ".dll"; null when it does not load. A library loaded on its own,
// before any whole load, gets the processor's build too, so its exports are bound.
void* openVariant(const char* base) {
    if (g_lib.variant == 0) g_lib.variant = chooseVariant();
    char name[64];
    // For example "qxLibDI" with the wx build gives "qxLibDIwx.dll".
    std::snprintf(name, sizeof(name), "%s%s.dll", base, variantSuffix(g_lib.variant));
    return libOpen(name);
}

// Looks up one export and reports whether the load may still count as complete. An export not
// meant for the current build succeeds without touching the slot, which is why the slots are
// cleared before binding.
template <typename F>
bool bindOne(void* module, const char* name, unsigned variants, bool required, F& slot) {
    if ((variants & (1u << g_lib.variant)) == 0) return true;
    slot = reinterpret_cast<F>(libSymbol(module, name));
    return slot != nullptr || !required;
}

#define QX_LIB_CLEAR(name, variants, required) g_lib.name = nullptr;
// Relies on locals named module and complete in the function that expands it. #name makes the
// identifier itself the looked-up symbol, so it must be spelled exactly as the library exports it.
#define QX_LIB_BIND(name, variants, required) \
    if (!bindOne(module, #name, variants, required, g_lib.name)) complete = false;

}  // namespace

// Clears the slots, opens the library, binds its list and then runs its entry function. When a
// required export is missing it returns 0 with the handle still set, and the caller has to unload.
// It takes no lock itself: qxLibLoadAll and qxLibDILoadWx call it while holding g_toneLock, which
// is not recursive. Call it with hDI null, since the handle is overwritten.
int qxLibDILoad() {
    QX_LIB_DI_EXPORTS(QX_LIB_CLEAR)
    g_lib.hDI = openVariant("qxLibDI");
    if (g_lib.hDI == nullptr) return 0;
    void* module = g_lib.hDI;
    bool complete = true;
    QX_LIB_DI_EXPORTS(QX_LIB_BIND)
    if (!complete) return 0;
    // Runs only after binding succeeded, so this required pointer cannot be null here.
    g_lib.fnQxLibDI();
    return 1;
}

int qxLibG1Load() {
    QX_LIB_G1_EXPORTS(QX_LIB_CLEAR)
    g_lib.hG1 = openVariant("qxLibG1");
    if (g_lib.hG1 == nullptr) return 0;
    void* module = g_lib.hG1;
    bool complete = true;
    QX_LIB_G1_EXPORTS(QX_LIB_BIND)
    if (!complete) return 0;
    // The entry function of this library takes an array; its contents are not read after the call.
    int info[4] = {0, 0, 0, 0};
    g_lib.fnQxLibG1(info);
    return 1;
}

int qxLibH1Load() {
    QX_LIB_H1_EXPORTS(QX_LIB_CLEAR)
    g_lib.hH1 = openVariant("qxLibH1");
    if (g_lib.hH1 == nullptr) return 0;
    void* module = g_lib.hH1;
    bool complete = true;
    QX_LIB_H1_EXPORTS(QX_LIB_BIND)
    if (!complete) return 0;
    g_lib.fnQxLibH1();
    return 1;
}

// Does nothing harmful when the library was never opened, so failed loads use it for their
// rollback. Clearing the pointers makes later call-throughs return 0 instead of jumping into an
// unloaded module.
void qxLibDIUnload() {
    if (g_lib.hDI != nullptr) libClose(g_lib.hDI);
    g_lib.hDI = nullptr;
    QX_LIB_DI_EXPORTS(QX_LIB_CLEAR)
}

void qxLibG1Unload() {
    if (g_lib.hG1 != nullptr) libClose(g_lib.hG1);
    g_lib.hG1 = nullptr;
    QX_LIB_G1_EXPORTS(QX_LIB_CLEAR)
}

void qxLibH1Unload() {
    if (g_lib.hH1 != nullptr) libClose(g_lib.hH1);
    g_lib.hH1 = nullptr;
    QX_LIB_H1_EXPORTS(QX_LIB_CLEAR)
}

uint32_t qxCpuIdGet() {
    return 0x69050000u;
}

// Returns the low byte of the id when the top byte is 'i' (0x69) and the low nibble of the next
// byte is 5. The result doubles as the truth value, so a matching id with a zero low byte counts
// as no: 0x69050000 gives 0.
int qxCpuIsXScale() {
    uint32_t id = qxCpuIdGet();
    if ((id >> 24) == 'i' && ((id >> 16) & 0x0F) == 5) return static_cast<int>(id & 0xFF);
    return 0;
}

// Applies the same test to a given word, then ignores the lowest nibble and needs at least 0x4110
// in the low half. 0x69054117 passes and yields 0x4110; 0x69054107 is reduced to 0x4100 and yields
// 0.
uint32_t qxCpuRevisionOf(uint32_t word) {
    const bool xscale = (word >> 24) == 'i' && ((word >> 16) & 0x0F) == 5 && (word & 0xFF) != 0;
    return xscale && (word & 0xFFF0u) > 0x410Fu ? word & 0x4110u : 0;
}

uint32_t qxCpuRevisionGet() {
    return qxCpuIsXScale() ? qxCpuRevisionOf(qxCpuIdGet()) : 0;
}

// Loads only the DI library, in the wx build whatever the processor, together with the tone
// scratch. It returns 0 without changing anything when the whole set is loaded, and 1 when a DI
// library is already open.
int qxLibDILoadWx() {
    std::lock_guard<std::mutex> hold(g_toneLock);
    if (g_lib.loaded) return 0;
    if (g_lib.hDI != nullptr) return 1;
    // Has to be set before the load, because openVariant picks the processor's build only while
    // this is 0.
    g_lib.variant = QX_LIB_VARIANT_WX;
    bool ok = qxLibDILoad() != 0;
    // The buffer can still exist from before, since qxLibDIUnloadWx keeps it while G1 or H1 is
    // open.
    if (ok && g_lib.workBuffer == nullptr) {
        g_lib.workBuffer = static_cast<int16_t*>(os::AllocZeroedPages(kWorkBytes));
        ok = g_lib.workBuffer != nullptr;
    }
    if (!ok) {
        qxLibDIUnload();
        os::FreeZeroedPages(g_lib.workBuffer, kWorkBytes);
        g_lib.workBuffer = nullptr;
        // Back to 0, so that the next load chooses its build afresh.
        g_lib.variant = 0;
        return 0;
    }
    return 1;
}

int qxLibDIUnloadWx() {
    std::lock_guard<std::mutex> hold(g_toneLock);
    if (g_lib.loaded) return 1;  // the whole set is the caller's of qxLibLoadAll
    qxLibDIUnload();
    // While another library is open the build number must stay, as it describes that library too;
    // the scratch is kept along with it.
    if (g_lib.hG1 == nullptr && g_lib.hH1 == nullptr) {
        os::FreeZeroedPages(g_lib.workBuffer, kWorkBytes);
        g_lib.workBuffer = nullptr;
        g_lib.variant = 0;
    }
    return 1;
}

int qxLibEntry1() { return 0; }
int qxLibEntry2() { return 0; }
int qxLibEntry3() { return 0; }
int qxLibEntry4() { return 0; }
int qxLibEntry5() { return 0; }
int qxLibEntry6() { return 0; }

// Loads all three libraries and the scratch, or fails as a whole. Loads are not counted: a second
// call just returns 1, and a single qxLibUnloadAll undoes them all.
int qxLibLoadAll() {
    std::lock_guard<std::mutex> hold(g_toneLock);
    if (g_lib.loaded) return 1;
    g_lib.variant = chooseVariant();
    // Stops at the first library that fails; the rollback below still calls all three unloads,
    // which skip the ones never opened.
    bool ok = qxLibDILoad() && qxLibG1Load() && qxLibH1Load();
    if (ok) {
        // The tone generator cannot run without its scratch: a load that cannot have it fails.
        // It comes zeroed from pages of its own, which become resident only once a tone is
        // made (94 KB the heap would otherwise clear and keep for the life of the phone).
        g_lib.workBuffer = static_cast<int16_t*>(os::AllocZeroedPages(kWorkBytes));
        ok = g_lib.workBuffer != nullptr;
    }
    if (!ok) {
        qxLibDIUnload();
        qxLibG1Unload();
        qxLibH1Unload();
        return 0;
    }
    g_lib.loaded = 1;
    return 1;
}

int qxLibUnloadAll() {
    std::lock_guard<std::mutex> hold(g_toneLock);
    // Checks the handles as well as loaded, so libraries that were loaded singly are released here
    // too.
    if (!g_lib.loaded && g_lib.hDI == nullptr && g_lib.hG1 == nullptr && g_lib.hH1 == nullptr) {
        return 1;
    }
    qxLibDIUnload();
    qxLibG1Unload();
    qxLibH1Unload();
    os::FreeZeroedPages(g_lib.workBuffer, kWorkBytes);
    g_lib.workBuffer = nullptr;
    g_lib.variant = 0;
    g_lib.loaded = 0;
    return 1;
}

int qxLibVariant() {
    return g_lib.variant;
}

int qxLibLoaded() {
    return g_lib.loaded;
}

// ---- call-throughs ----

#define QX_CALL(handle, name, ...)                                        \
    do {                                                                  \
        if (g_lib.handle == nullptr || g_lib.name == nullptr) return 0;   \
        return g_lib.name(__VA_ARGS__);                                   \
    } while (0)

// QX_CALL returns from the enclosing function, so nothing after it would run. A 0 can mean that
// the library or export is not bound, or be the export's own result; the caller cannot tell the
// two apart.
int qxCallLibiG723init() { QX_CALL(hG1, qxLibiG723init); }
int qxCallLibiG723encode(const int16_t* pcm, uint8_t* out, int rateSel, int vadOff, int unused) {
    QX_CALL(hG1, qxLibiG723encode, pcm, out, rateSel, vadOff, unused);
}
int qxCallLibiG723decode(const uint8_t* frame, int16_t* pcm, int rate) {
    QX_CALL(hG1, qxLibiG723decode, frame, pcm, rate);
}
int qxCallLibGSMAMRinit(int dtx, int vadOption) { QX_CALL(hG1, qxLibGSMAMRinit, dtx, vadOption); }
int qxCallLibGSMAMRencEncode(const int16_t* pcm, uint8_t* out, int mode, int* dtxInFrameTypeOut,
                             int vadOption) {
    if (g_lib.hG1 == nullptr || g_lib.qxLibGSMAMRencEncode == nullptr) return 0;
    // The export gets the address of a local, so it has a valid place to read and write even when
    // the caller passes null. The caller's value goes in, and whatever the export leaves there is
    // copied back.
    int word = dtxInFrameTypeOut != nullptr ? *dtxInFrameTypeOut : 0;
    int result = g_lib.qxLibGSMAMRencEncode(pcm, out, mode, &word, vadOption);
    if (dtxInFrameTypeOut != nullptr) *dtxInFrameTypeOut = word;
    return result;
}
int qxCallLibGSMAMRdecDecode(const uint8_t* bits, int16_t* pcm, int* mode, int frameType) {
    QX_CALL(hG1, qxLibGSMAMRdecDecode, bits, pcm, mode, frameType);
}
int qxCallLibG729Ainit() { QX_CALL(hG1, qxLibG729Ainit); }
int qxCallLibG729Aexit() { QX_CALL(hG1, qxLibG729Aexit); }
int qxCallLibG729AencEncode(const int16_t* pcm, uint8_t* out) {
    QX_CALL(hG1, qxLibG729AencEncode, pcm, out);
}
int qxCallLibG729AdecDecode(const uint8_t* frame, int16_t* pcm) {
    QX_CALL(hG1, qxLibG729AdecDecode, frame, pcm);
}

// Once qxLibH1Load has succeeded every pointer of this group is bound, so a 0 then comes from the
// library itself.
int qxCallH263decInit() { QX_CALL(hH1, qxH263decInit); }
int qxCallH263PutData2buf(const uint8_t* data, int len) { QX_CALL(hH1, qxH263PutData2buf, data, len); }
int qxCallH263decode(int* width, uint8_t* yuvOut, int capacity, int* flag) {
    QX_CALL(hH1, qxH263decode, width, yuvOut, capacity, flag);
}
int qxCallH263decExit() { QX_CALL(hH1, qxH263decExit); }
int qxCallH263EncInit(int format, int unused, int quant1, int quant2, int rateControl,
                      int bitRate) {
    QX_CALL(hH1, qxH263EncInit, format, unused, quant1, quant2, rateControl, bitRate);
}
int qxCallH263EncSetCaps(int unused1, int unused2, int quant1, int quant2, int rateControl,
                         int bitRate) {
    QX_CALL(hH1, qxH263EncSetCaps, unused1, unused2, quant1, quant2, rateControl, bitRate);
}
int qxCallH263EncEncode(const uint8_t* yuv420, uint8_t* out, int* len, int* flag) {
    QX_CALL(hH1, qxH263EncEncode, yuv420, out, len, flag);
}
int qxCallH263EncExit() { QX_CALL(hH1, qxH263EncExit); }

int qxCallConvertRGB24toI420(const uint8_t* pixels24, uint8_t* dst, int width, int height) {
    QX_CALL(hDI, qxConvertRGB24toI420, pixels24, dst, width, height);
}
// Translates the caller's angle into the library's rotation code, which does not follow the size
// of the angle: 90 gives 1, 270 gives 2 and 180 gives 3. The values 1 and 2 select codes 4 and 5,
// and anything else means 0.
int qxCallConvert422toI420(const uint8_t* src422, uint8_t* dst, int width, int height, int angle) {
    if (g_lib.hDI == nullptr || g_lib.qxConvert422toI420 == nullptr) return 0;
    int rotation = 0;
    switch (angle) {
        case 90: rotation = 1; break;
        case 270: rotation = 2; break;
        case 180: rotation = 3; break;
        case 1: rotation = 4; break;
        case 2: rotation = 5; break;
        default: rotation = 0; break;
    }
    // The export's result is dropped, so 1 tells only that the conversion was called.
    g_lib.qxConvert422toI420(src422, dst, width, height, rotation);
    return 1;
}
int qxCallConvertPlanar420toRGB555(const uint8_t* yuv420, uint16_t* dst, int width, int height) {
    QX_CALL(hDI, qxConvertPlanar420toRGB555, yuv420, dst, width, height);
}

// Holds the lock for the whole tone, all pieces included, so another thread's tone or an unload
// waits until it is finished.
int qxCallGenerateDTMF(int16_t* out, int code, int samples) {
    std::lock_guard<std::mutex> hold(g_toneLock);
    if (g_lib.hDI == nullptr || g_lib.qxGenerateDTMF == nullptr || g_lib.workBuffer == nullptr) {
        return 0;
    }
    // Passed on unchanged so that the library decides the result; the loop below would not run for
    // a count under 1 and would report 0.
    if (out == nullptr || samples < 1) return g_lib.qxGenerateDTMF(out, g_lib.workBuffer, code, samples);
    // The generator needs scratch for every sample it makes: longer tones go in pieces of
    // the work buffer's size (the tone continues its phase from piece to piece).
    int result = 0;
    // Stops at the first non-zero result and returns it; samples written by earlier pieces stay in
    // out. A tone of twice QX_LIB_WORK_SAMPLES plus 100 takes three pieces, the last of 100
    // samples.
    for (int done = 0; done < samples && result == 0;) {
        int n = samples - done < QX_LIB_WORK_SAMPLES ? samples - done : QX_LIB_WORK_SAMPLES;
        result = g_lib.qxGenerateDTMF(out + done, g_lib.workBuffer, code, n);
        done += n;
    }
    return result;
}
int qxCallDecodeDTMF(int value) { QX_CALL(hDI, qxDecodeDTMF, value); }

// The echo and noise exports are bound on the wx build only and are optional even there, so
// callers must expect 0 from all of them.
int qxCallAECinit(int blockSamples, int rate, int delaySamples, int bufferCount) {
    QX_CALL(hDI, qxAECinit, blockSamples, rate, delaySamples, bufferCount);
}
int qxCallAECexit() { QX_CALL(hDI, qxAECexit); }
int qxCallAECoperate(int16_t* mic, int count) { QX_CALL(hDI, qxAECoperate, mic, count); }
int qxCallAECsaveRefBuf(const int16_t* farEnd, int count) {
    QX_CALL(hDI, qxAECsaveRefBuf, farEnd, count);
}
int qxCallNCinit(int rate) { QX_CALL(hDI, qxNCinit, rate); }
int qxCallNCexit() { QX_CALL(hDI, qxNCexit); }
int qxCallNCoperate(int16_t* pcm, int count) { QX_CALL(hDI, qxNCoperate, pcm, count); }

int qxCallJPEGencodeRGB24frameToJPEGfile(const char* path, const uint8_t* pixels24, int width,
                                         int height) {
    // The export's mask leaves the pointer null on this build as well, so both checks give the
    // same 0.
    if (g_lib.variant == QX_LIB_VARIANT_SA) return 0;
    QX_CALL(hDI, qxJPEGencodeRGB24frameToJPEGfile, path, pixels24, width, height);
}
// When the export is not bound, 0 is returned and nothing is written through pixels24, width or
// height.
int qxCallJPEGdecodeJPEGfileToRGB24frame(const char* path, uint8_t* pixels24, int* width,
                                         int* height) {
    if (g_lib.variant == QX_LIB_VARIANT_SA) return 0;
    QX_CALL(hDI, qxJPEGdecodeJPEGfileToRGB24frame, path, pixels24, width, height);
}
