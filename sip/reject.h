// The 400 answer to a request that neither parses nor yields a salvage text that parses (a
// broken Via, From, To, Call-ID, CSeq or request line). It is built from the raw header lines
// as they came, so the sender still learns that its request was refused. Plain functions of
// the caller's thread; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>

// Sent-by port of the first Via: SIP_REJECT_PORT_ABSENT when the Via names none,
// SIP_REJECT_PORT_UNREADABLE when it cannot be read (the source port is then the address).
constexpr int32_t SIP_REJECT_PORT_ABSENT = 0;
constexpr int32_t SIP_REJECT_PORT_UNREADABLE = -1;

// Longest From, To, Call-ID, CSeq or first Via value copied into the answer (folded lines
// joined); a longer From, To, Call-ID or CSeq is left out, a longer first Via gives no answer.
// Every Via is copied whole, whatever its length and number, as far as the answer's room holds.
constexpr size_t SIP_REJECT_VALUE_MAX = 1024;

// Writes "SIP/2.0 400 Bad Request" with every Via line of the request (in order, each as
// received, folded lines joined), From, To (a tag added when it has none), Call-ID and CSeq as
// received, and "Content-Length: 0", into out (size bytes, terminated). Returns the length
// written, or 0 when no answer is due or it does not fit: the text is no request (a response,
// or a first line that does not end in " SIP/2.0"), the request is an ACK, it has no Via to
// answer through, or its first Via is empty or longer than SIP_REJECT_VALUE_MAX. *via_port gets
// the first Via's sent-by port as described above.
size_t sip_reject_unreadable(const char* text, size_t length, char* out, size_t size,
                             int32_t* via_port);
