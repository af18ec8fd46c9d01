// Packet-loss concealment for 8 kHz speech by waveform substitution: a lost frame
// is filled by repeating the last pitch period of the history, fading out by 0.0025
// per sample (silence after 400 samples); the first good frame after a loss is
// cross-faded in over a quarter period.
#pragma once

#include <cstdint>

constexpr int kPlcHistory = 280;
constexpr int kPlcMinPitch = 40;
constexpr int kPlcMaxPitch = 120;

struct PlcState {
    float pitchBuffer[kPlcMaxPitch];
    int16_t history[kPlcHistory]; // ring of the most recent output
    int eraseCount;               // samples concealed since the last good frame
    int pitchPos;
    int pitch;                    // samples, 40..120
    int historyPos;               // write position of the ring
};

void qxPLCinit(PlcState* p);
// Takes a received frame (cross-fading it in after a loss); returns n.
int qxPLCput(PlcState* p, int16_t* frame, int n);
// Overwrites the frame with concealment; returns n.
int qxPLCadjust(PlcState* p, int16_t* frame, int n);
void qxPLCexit(PlcState* p);
