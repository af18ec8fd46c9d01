// Entry points below the socket layer of an RTP session, for the session's own receive
// path and for tests and fuzzing that feed datagrams without sockets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtp/rtp.h"

enum rtp_channel { RTP_CHANNEL_DATA = 0, RTP_CHANNEL_CONTROL = 1 };

// A session with no sockets: sends fail, everything else works.
struct rtp *rtp_init_unbound(rtp_callback callback, void *userdata);

// Handles one received datagram as if it had arrived on `channel` at monotonic time
// `arrival_ns` (nanoseconds).
void rtp_handle_datagram(struct rtp *session, rtp_channel channel, const uint8_t *data,
                         size_t len, uint64_t arrival_ns);

// Builds the compound report rtp_send_ctrl would send now (with a BYE when `bye`); returns its
// length, 0 when it cannot be built. Counts as a report sent for the statistics it resets.
size_t rtp_build_report(struct rtp *session, uint32_t rtp_ts, rtcp_app_callback app_callback,
                        bool bye, uint8_t *buf, size_t cap);

// Monotonic time of the next scheduled report, and of the last one sent, in seconds.
double rtp_next_report_time(struct rtp *session);
double rtp_monotonic_seconds();
