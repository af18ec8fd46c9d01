// The HP camera library's further functions (kinds 12 and 17, media/camera_hpcam.cpp): one
// wrapper each over the driver's bound library and open camera. No path of the phone calls
// them. Each does nothing and returns 0 while no camera is open, while the function is not
// bound, or while the open camera does not support the function's capability group; else a
// setter or action returns 1 when the library answered 0, and a getter returns the value read
// (0 when the library failed). Called on the thread that drives the capture front end.
#pragma once

#include <cstdint>

// Zoom (capability 0x1).
uint32_t qxHpCamGetZoom();
// LED (0x2).
uint32_t qxHpCamGetLEDSupport();
int qxHpCamSetLED(int value);
// JPEG capture (0x4).
int qxHpCamCaptureSetJPGQuality(int quality);
uint32_t qxHpCamCaptureGetJPGQuality();
uint32_t qxHpCamCaptureGetJPGFileSize();
// Notification (0x8): the window or event the library notifies.
int qxHpCamSetNotification(uintptr_t target);
// White balance (0x10).
uint32_t qxHpCamGetWhiteBalanceSupport();
uint32_t qxHpCamGetWhiteBalance();
// Colour (0x20).
uint32_t qxHpCamGetColorSupport();
uint32_t qxHpCamGetColor();
int qxHpCamSetColor(int value);
// ISO (0x40).
uint32_t qxHpCamGetISOSupport();
uint32_t qxHpCamGetISO();
int qxHpCamSetISO(int value);
// Metering (0x80).
uint32_t qxHpCamGetMeteringSupport();
uint32_t qxHpCamGetMetering();
// Exposure value (0x100).
uint32_t qxHpCamGetExposureValue();
// Shutter button (0x200), swivel (0x400).
uint32_t qxHpCamGetShutterButtonState();
uint32_t qxHpCamGetSwivelState();
// Exposure information (0x800): the library's record into `record`; 1 when filled.
int qxHpCamGetExposureInfo(uint32_t* record);
// Minimum shutter speed (0x1000).
uint32_t qxHpCamGetMinimumShutterSpeed();
int qxHpCamSetMinimumShutterSpeed(int value);
// Flash (0x2000), flicker filter (0x4000), saturation (0x8000), sharpness (0x10000),
// contrast (0x20000).
uint32_t qxHpCamGetFlashSupport();
uint32_t qxHpCamGetFlash();
int qxHpCamSetFlash(int value);
uint32_t qxHpCamGetFlickerFilterSupport();
uint32_t qxHpCamGetFlickerFilter();
int qxHpCamSetFlickerFilter(int value);
uint32_t qxHpCamGetSaturationSupport();
uint32_t qxHpCamGetSaturation();
int qxHpCamSetSaturation(int value);
uint32_t qxHpCamGetSharpnessSupport();
uint32_t qxHpCamGetSharpness();
int qxHpCamSetSharpness(int value);
uint32_t qxHpCamGetContrastSupport();
uint32_t qxHpCamGetContrast();
int qxHpCamSetContrast(int value);

// Picture getters (no capability group): the caller's buffers must hold what the library
// writes for the current mode. 1 when the library answered 0.
int qxHpCamPreviewGetBGR24(uint8_t* buffer);
int qxHpCamPreviewGetBGR24JPGMem(uint8_t* buffer, uint32_t* size);
// hpCamPreviewGetBGR16JPGMem, or hpCamPreviewGetBGRJPGMem when the library lacks it.
int qxHpCamPreviewGetBGR16JPGMem(uint8_t* buffer, uint32_t* size);
int qxHpCamPreviewGetBGR24YUV422(uint8_t* rgb, uint8_t* yuv);
int qxHpCamPreviewGetBGR16YUV422(uint8_t* rgb, uint8_t* yuv);
int qxHpCamPreviewGetBGR24YUV420(uint8_t* rgb, uint8_t* yuv);
int qxHpCamPreviewGetJPGFile(const char16_t* path);
int qxHpCamCaptureGetBGR24(uint8_t* buffer);
int qxHpCamCaptureGetJPGMem(uint8_t* buffer, uint32_t* size);
int qxHpCamCaptureGetJPGFile(const char16_t* path);
int qxHpCamCaptureGetYUV422(uint8_t* buffer);
int qxHpCamCaptureGetBayer(uint8_t* buffer);
// The preview window's size.
int qxHpCamSetWindowSize(int width, int height);
