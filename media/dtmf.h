// Touch tones in the audio session: RFC 2833 telephone events sent in place of audio
// packets and received from the peer, and dual tones written into the sent audio.
//
// The two requests live in the words the user agent shares with the engine (MediaSession
// of ua/neighbours.h): the in-band tone (tone_code, tone_duration, tone_state) and the
// telephone event (rfc2833_digit, rfc2833_duration). The user agent writes a request only
// while the previous one has finished; "audioTX" reads and advances it.
#pragma once

#include <cstdint>

#include "ua/neighbours.h"

// Event code of a digit: "0"-"9" 0-9, "*" 10, "#" 11, "A"-"D" (either case) 12-15, "!" 16
// (flash); -1 for any other character.
int qxMediaRfc2833Code(char digit);

// The sender's progress through one event, in RTP timestamp units.
struct Rfc2833Sender {
  int remaining = 0;  // duration still to cover; 0 before the first packet
};

// Writes the 4-byte payload of the event's next packet: code, end bit and volume 15, the
// duration covered so far (the full duration on the last). step is the timestamp length of
// one packet. 1 with *ended set on the last packet; 0 for a digit without an event code.
int qxMediaRfc2833Build(Rfc2833Sender* s, unsigned step, uint8_t* payload, unsigned* length,
                        int* ended, char digit, uint16_t duration);

// 1 with the event code stored when the payload (at least 4 bytes) carries the end bit;
// 0 otherwise.
int qxMediaRfc2833Parse(const uint8_t* payload, int length, uint8_t* eventCode);

// In-band tone of one packet of n samples at clock Hz: with a keypad code set, writes the
// code's dual tone over the samples (which hold the captured audio) and counts the tone's
// samples down; a tone lasts a whole number of packets. Nothing without a code. 1 when the
// samples now hold the tone; 0 when they were left alone (no code, or no DSP library).
int qxMediaInbandToneGet(int16_t* samples, unsigned n, MediaSession* request, int clock);
