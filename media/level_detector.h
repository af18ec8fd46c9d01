// Level detector for half-duplex speakerphone use: decides per captured packet
// whether the near end talks (with hold times and an adaptive threshold), attenuates
// the microphone strongly in silence and the loudspeaker while the near end talks.
#pragma once

#include <atomic>
#include <cstdint>

struct LevelDetectorState {
    int mode = 0;            // 0 off, 2 adaptive
    int callMs = 0;          // ms of audio per call
    int holdToSpeech = 0;    // calls
    int holdToSilence = 0;   // calls
    int window = 0;          // calls per threshold adaptation
    int switchCount = 0;
    int speech = 0;          // 0 silence, 1 speech
    int aboveCount = 0;
    int belowCount = 0;
    unsigned minAbove = ~0u; // smallest level above the threshold in the window
    unsigned maxBelow = 0;   // largest level at or below it
    int threshold = 10;
    std::atomic<int> nearSpeech{0}; // written on the capture side, read on playback
    int64_t lastSpeechTick = 0;     // ms
    int samplesPerCall = 0;
    int extra = 0;                  // fourth init value, kept only
};

int qxVADinit(LevelDetectorState* v, int rate, int samplesPerCall, int extra);
// level: mean absolute sample value of a call's block. Returns 1 silence, 0 speech.
int qxVADupdate(LevelDetectorState* v, unsigned level);
// On each captured packet of samplesPerCall samples.
void qxVADattenuateTx(LevelDetectorState* v, int16_t* samples);
// On each played packet of samplesPerCall samples.
void qxVADattenuateRx(LevelDetectorState* v, int16_t* samples);
void qxVADexit(LevelDetectorState* v);
