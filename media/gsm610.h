// GSM 06.10 full-rate speech codec (RPE-LTP, bit-exact fixed point) with the
// 65-byte frame-pair packing: parameters least significant bit first, the second
// frame of a pair starting at bit 260. A single frame is the first 33 bytes of
// that layout (the upper half of byte 32 zero).
#pragma once

#include <cstdint>

constexpr int kGsmFrameSamples = 160;
constexpr int kGsmFrameBytes = 33;
constexpr int kGsmPairBytes = 65;

struct GsmEncoderState {
    int16_t dp0[280];       // reconstructed short-term residual: 120 past + 160 new
    int16_t z1;             // offset compensation
    int32_t L_z2;
    int16_t mp;             // pre-emphasis memory
    int16_t u[8];           // short-term analysis filter memory
    int16_t LARpp[2][8];    // decoded log-area ratios of the last two frames
    int16_t j;
};

struct GsmDecoderState {
    int16_t dp0[160];       // reconstructed residual: 120 past + 40 of the sub-frame
    int16_t nrp;            // last valid lag
    int16_t v[9];           // short-term synthesis filter memory
    int16_t msr;            // de-emphasis memory
    int16_t LARpp[2][8];
    int16_t j;
};

// The 76 parameters of one frame, in transmission order.
struct GsmFrameParams {
    int16_t LARc[8];
    int16_t Nc[4];
    int16_t bc[4];
    int16_t Mc[4];
    int16_t xmaxc[4];
    int16_t xMc[4][13];
};

void qxGsmInit();
// 160 samples into a 33-byte frame, or with pair non-zero 320 samples into 65 bytes.
void qxGsmEncode(const int16_t* pcm, uint8_t* out, int pair);
// A 33-byte frame into 160 samples, or with pair non-zero 65 bytes into 320; returns
// the number of samples written (160 or 320), 0 for a null buffer.
int qxGsmDecode(int16_t* pcm, const uint8_t* in, int pair);

// The codec core and the packing, on explicit states (the entry points above use
// one static state per direction).
void gsmEncoderReset(GsmEncoderState* s);
void gsmDecoderReset(GsmDecoderState* s);
void gsmEncodeFrame(GsmEncoderState* s, const int16_t* pcm, GsmFrameParams* p);
void gsmDecodeFrame(GsmDecoderState* s, const GsmFrameParams* p, int16_t* pcm);
// Packs or unpacks one frame at bit offset 0 or 260 of buf (33 or 65 bytes).
void gsmPack(const GsmFrameParams* p, uint8_t* buf, int bitOffset);
void gsmUnpack(const uint8_t* buf, int bitOffset, GsmFrameParams* p);
