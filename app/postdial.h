// Post-dial digits: the part of a dialled number from its first pause ("p" waits 3 s, "x"
// waits 6 s) is split off before the call is placed and sent as touch tones once the call
// is connected, one character per tick of QX_TIMER_POSTDIAL. User-interface thread only.
#pragma once

#include <cstdint>

constexpr uint32_t QX_POSTDIAL_PAUSE_P_MS = 3000;
constexpr uint32_t QX_POSTDIAL_PAUSE_X_MS = 6000;
constexpr uint32_t QX_POSTDIAL_DIGIT_MS = 600;
constexpr uint32_t QX_POSTDIAL_SKIP_MS = 50;
constexpr int QX_POSTDIAL_TONE_MS = 400;

// Before the call: moves the dial box's part from its first "p" (or, without one, its first
// "x") into the post-dial text and marks it pending.
void qxPostDialSplit();
// At connect: arms QX_TIMER_POSTDIAL with the first pause when digits are pending.
void qxPostDialStart();
// QX_TIMER_POSTDIAL: sends the next character or waits the next pause.
void qxPostDialTick();
