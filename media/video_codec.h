// The video codec operations by row id of the video codec table ("H261" 1, "H263" 2,
// "H264" 3, "MP4V-ES" 4). Only H.263 has an implementation; the other names are known and
// refused. One encoder (on "videoTX") and one decoder (on "videoRX") at a time.
#pragma once

#include <cstdint>

#include "media/codec_table.h"
#include "os/kernel/core.h"

// Looks `name` up and opens the encoder: 1 at once when one is open; 1 when H.263 (id 2)
// opened, with *id set. Ids 1, 3 and 4, an unknown name, or an H.263 encoder the library
// refuses give 0 with nothing marked open and *id unchanged.
// 1 for the codec id that has an implementation (H.263, id 2), 0 for every other.
int qxMediaVideoCodecSupported(int id);
int qxMediaVideoEncoderInit(const char* name, int* id, int cif);
void qxMediaVideoEncoderExit(int* id);
// The next packet (see qxH263Packetize); 0 for any id but 2 or while not open.
int qxMediaVideoEncodeFrame(int id, const uint8_t* picture, uint8_t* packet, int* len, int* marker,
                            os::Handle wake = nullptr);
int qxMediaVideoBitrateSet(int id, int kbps, int rateControl);

int qxMediaVideoDecoderInit(const char* name, int* id);
void qxMediaVideoDecoderExit(int* id);
int qxMediaVideoPutPacket(int id, uint8_t* payload, int len);
int qxMediaVideoDecodeFrame(int id, uint8_t* buffer, int* width);
