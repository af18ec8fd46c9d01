// H.263 in RTP with the RFC 2190 payload header: the encoder side codes a picture through
// the H.263 library and hands it out packet by packet (mode A header, at most 1,376 bytes
// of bit stream each, the marker on the last); the decoder side strips received payload
// headers, gathers the bit stream in the library's input buffer and decodes pictures.
//
// Threads: the encoder state belongs to "videoTX", the decoder state to "videoRX".
// Bounds: a payload shorter than its header is refused; a decoded picture larger than CIF
// (352 x 288) is refused; nothing is written outside the coded-picture buffer, the
// payload handed in or the caller's picture buffer (which must hold a CIF picture,
// 152,064 bytes).
#pragma once

#include <cstdint>

#include "os/kernel/core.h"

inline constexpr int kH263MaxChunk = 1376;          // bit-stream bytes behind one header
inline constexpr int kH263HeaderModeA = 4;
inline constexpr int kH263PacketBytes = 2080;       // the sender's packet buffer
inline constexpr int kH263CifPicture = 352 * 288 * 3 / 2;

// Encoder. Open: format 3 (CIF) when cif, else 2 (QCIF); quantisers 4 (intra) and 8;
// bit rate 131,072 bit/s; 1 open, 0 the library refused.
int qxH263EncOpen(int cif);
void qxH263EncClose();
// The next packet of the current picture, coding a new one from `picture` when the last
// was sent whole. *len: header + bytes; *marker: 1 on the picture's last packet. 1 when a
// packet is in `packet` (kH263PacketBytes), 0 otherwise (no encoder, failed or empty code).
// A new picture waits first so that its bytes spread over the bit rate (less 33 ms); with
// `wake` (the sending thread's wake event) a stop ends that wait early.
int qxH263Packetize(const uint8_t* picture, uint8_t* packet, int* len, int* marker,
                    os::Handle wake = nullptr);
// Coding type and source format of a coded picture: returns intra (1 when the picture
// header says intra); *format 0 when no picture start code begins the bytes.
int qxH263PictureHeaderParse(const uint8_t* coded, int len, int* intra, int* format);
// kbps 0: no pacing (the encoder is not re-made), 1. Else clamped to 8 ... 1,024, the
// encoder re-made with the new rate; 0 when that fails.
int qxH263BitrateSet(int kbps, int rateControl);

// Decoder.
int qxH263DecOpen();
void qxH263DecClose();
// Strips the payload header and appends the bit stream; 1 appended, 0 dropped (decoder
// closed, payload shorter than its header, waiting for the first intra picture, or the
// input buffer full).
int qxH263Depacketize(uint8_t* payload, int len);
// Decodes what is buffered; the first picture (128, 176 or 352 wide) is copied into
// `buffer` and its width set. 1 when a picture was decoded.
int qxH263DecodeFrame(uint8_t* buffer, int* width);

// Encoder figures, for tests and the benchmark.
struct H263EncoderInfo {
  int open;
  int format;
  int quant1, quant2;
  int rateControl;
  int bitRate;          // bit/s; 0 no pacing
  int lastPacedMs;      // the last pacing wait asked for
  int lastCodedLength;
  int lastIntra;
};
H263EncoderInfo qxH263EncoderInfoGet();
