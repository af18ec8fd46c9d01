// SDP offer and answer: the call's local description before an offer, the answer's
// description made from a received offer, and the reading of a received offer or answer into
// the call's remote media summary (codec, packet time, video, telephone-event payload).
// The SDP writer prints what is decided here; media control starts media from the summaries.
// User-agent thread only.
#pragma once

#include "sip/records.h"
#include "ua/records.h"

// Fills call->local_sdp as the local offer (one codec: the configured one).
void ua_sdp_build_local(CallRecord* call);
// After a received offer was copied into sdp: puts the local origin, connection address
// (unless the offer is held, "0.0.0.0"), audio port, user and session name in place.
void ua_sdp_answer_local(SipSdp* sdp);
// 0 when media may be sent as the description says: every port 0-65535 (0: that stream is
// not used), every connection address "IN IP4" with a numeric dotted address (an IPv6
// address or a host name is refused), an address for each stream in use. 1 otherwise.
int ua_sdp_check(const SipSdp* sdp);
// Reads a received offer into the call (copied into call->local_sdp); 0 when an audio codec
// was chosen, 1 when none matched or the offer is unusable (ua_sdp_check; then nothing of
// the call has changed).
int ua_sdp_parse_offer(CallRecord* call, const SipSdp* received);
// 1 when the configured audio codec is offered in media index of received, else 0.
int ua_sdp_match_configured(CallRecord* call, const SipSdp* received, int media_index);
// Reads a received answer in place; 0 when the audio codec was taken, 1 otherwise (no audio
// media, no payload type, or no row matched: media must not start from such an answer).
int ua_sdp_parse_answer(CallRecord* call, const SipSdp* received);
// Sets the negotiation state's telephone-event payload type to 101 or 96 when media
// media_index of received offers one.
void ua_sdp_telephone_event(const SipSdp* received, int media_index);

// Symmetric-codec switch: 0 (the default) answers with the configured codec whenever the peer
// offers it; 1 takes the peer's first supported codec in the peer's order.
void ua_sdp_set_symmetric_codec(int on);
int ua_sdp_symmetric_codec();
