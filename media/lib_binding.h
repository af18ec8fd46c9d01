// Binding of the three signal-processing libraries (speech codecs qxLibG1, H.263 qxLibH1,
// DSP qxLibDI), loaded at run time by name in the build for the handheld's processor
// ("qxLibG1wx.dll", "qxLibG1xs.dll", "qxLibG1sa.dll", ...) and bound export by export.
//
// All three load and bind their required exports, or none stays loaded. The rest of the
// phone program calls the libraries only through the qxCall* functions below, each of which
// does nothing and returns 0 while its library is not loaded or its export not bound.
//
// Threads: qxLibLoadAll runs on the start-up worker and qxLibUnloadAll at a time when no
// media thread runs; the call-throughs run on the media threads, the wave-out callback and
// the line-tone thread while the libraries are loaded. Each library keeps one static state
// per codec and direction, so a codec is driven by one thread at a time; the tone generator
// (shared by the line-tone player and a call's in-band digits) is serialised here.
//
// The binding owns the tone generator's work buffer of 48,032 samples.
#pragma once

#include <cstdint>

// Library builds: 1 "sa" (StrongARM), 2 "xs" (XScale), 3 "wx" (Wireless MMX).
inline constexpr int QX_LIB_VARIANT_SA = 1;
inline constexpr int QX_LIB_VARIANT_XS = 2;
inline constexpr int QX_LIB_VARIANT_WX = 3;
inline constexpr int QX_LIB_WORK_SAMPLES = 48032;

// 1 when the three libraries are loaded and bound (also when they already were), 0 when
// one is missing or lacks a required export (then none stays loaded).
int qxLibLoadAll();
// Unloads the three and frees the work buffer; 1.
int qxLibUnloadAll();
// The build in use (0 while nothing is loaded or tried), and whether the load succeeded.
int qxLibVariant();
int qxLibLoaded();

// One library for the current variant: 1 loaded and bound, 0 not.
int qxLibDILoad();
int qxLibG1Load();
int qxLibH1Load();
void qxLibDIUnload();
void qxLibG1Unload();
void qxLibH1Unload();

// The processor test behind the "xs" build: the identification word (fixed 0x69050000)
// and its low byte for an Intel architecture-5 core, else 0; so the "xs" build is never
// chosen and a handheld without Wireless MMX gets "sa".
uint32_t qxCpuIdGet();
int qxCpuIsXScale();
// The revision bits of an XScale core: the identification word ANDed with 0x4110 when the
// processor test passes and the word's bits 4 to 15 exceed 0x410F, else 0 (so always 0 with
// the fixed word). qxCpuRevisionOf answers the same for a given word.
uint32_t qxCpuRevisionGet();
uint32_t qxCpuRevisionOf(uint32_t word);

// The DSP library alone in its Wireless MMX build ("qxLibDIwx.dll"), with the work buffer:
// 1 when loaded and bound, else 0 with nothing left loaded. 0 while the three libraries are
// loaded (qxLibLoadAll), which it leaves alone. The unload frees what it loaded; 1.
int qxLibDILoadWx();
int qxLibDIUnloadWx();

// Six entry points of the module's interface that do nothing and return 0.
int qxLibEntry1();
int qxLibEntry2();
int qxLibEntry3();
int qxLibEntry4();
int qxLibEntry5();
int qxLibEntry6();

// Speech codecs (qxLibG1).
int qxCallLibiG723init();
int qxCallLibiG723encode(const int16_t* pcm, uint8_t* out, int rateSel, int vadOff, int unused);
int qxCallLibiG723decode(const uint8_t* frame, int16_t* pcm, int rate);
int qxCallLibGSMAMRinit(int dtx, int vadOption);
int qxCallLibGSMAMRencEncode(const int16_t* pcm, uint8_t* out, int mode, int* dtxInFrameTypeOut,
                             int vadOption);
int qxCallLibGSMAMRdecDecode(const uint8_t* bits, int16_t* pcm, int* mode, int frameType);
int qxCallLibG729Ainit();
int qxCallLibG729Aexit();
int qxCallLibG729AencEncode(const int16_t* pcm, uint8_t* out);
int qxCallLibG729AdecDecode(const uint8_t* frame, int16_t* pcm);

// H.263 (qxLibH1). qxCallH263decode's third argument is the capacity of yuvOut in bytes.
int qxCallH263decInit();
int qxCallH263PutData2buf(const uint8_t* data, int len);
int qxCallH263decode(int* width, uint8_t* yuvOut, int capacity, int* flag);
int qxCallH263decExit();
int qxCallH263EncInit(int format, int unused, int quant1, int quant2, int rateControl,
                      int bitRate);
int qxCallH263EncSetCaps(int unused1, int unused2, int quant1, int quant2, int rateControl,
                         int bitRate);
int qxCallH263EncEncode(const uint8_t* yuv420, uint8_t* out, int* len, int* flag);
int qxCallH263EncExit();

// DSP (qxLibDI).
int qxCallConvertRGB24toI420(const uint8_t* pixels24, uint8_t* dst, int width, int height);
// Angle in degrees as the capture path gives it: 90, 270, 180, or 1 (mirror left to right),
// 2 (mirror top to bottom); anything else converts without turning. 1 converted, 0 unbound.
int qxCallConvert422toI420(const uint8_t* src422, uint8_t* dst, int width, int height, int angle);
int qxCallConvertPlanar420toRGB555(const uint8_t* yuv420, uint16_t* dst, int width, int height);
// `samples` samples of tone `code` into out, with the binding's work buffer as the
// generator's scratch (longer tones are made in pieces of the buffer's size).
// The generator's result (0 done), or 0 with out untouched when unbound.
int qxCallGenerateDTMF(int16_t* out, int code, int samples);
int qxCallDecodeDTMF(int value);
int qxCallAECinit(int blockSamples, int rate, int delaySamples, int bufferCount);
int qxCallAECexit();
int qxCallAECoperate(int16_t* mic, int count);
int qxCallAECsaveRefBuf(const int16_t* farEnd, int count);
int qxCallNCinit(int rate);
int qxCallNCexit();
int qxCallNCoperate(int16_t* pcm, int count);
// Also 0 without calling on the "sa" build.
int qxCallJPEGencodeRGB24frameToJPEGfile(const char* path, const uint8_t* pixels24, int width,
                                         int height);
int qxCallJPEGdecodeJPEGfileToRGB24frame(const char* path, uint8_t* pixels24, int* width,
                                         int* height);
