// RTP and RTCP sessions (RFC 3550) over IPv4 UDP: RTP on the receive port, RTCP on the
// port after it. One session is driven by one thread through rtp_recv, rtp_send_ctrl and
// rtp_update, which deliver received data packets and reports to the session callback
// inside that thread; rtp_send_data and rtp_take_data may be called from another thread at
// the same time.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

struct rtp;

// What a callback is told about. RX_RTP hands over an rtp_packet, RX_SR an rtcp_sr,
// RX_RR an rtcp_rr (one event per report block), RX_SDES an rtcp_sdes_item, RX_BYE an
// rtcp_bye, RX_APP an rtcp_app; the other events carry no data.
enum rtp_event_type {
  RX_RTP,
  RX_SR,
  RX_RR,
  RX_SDES,
  RX_BYE,
  SOURCE_CREATED,
  SOURCE_DELETED,
  RX_RR_EMPTY,     // an SR or RR without report blocks
  RX_RTCP_START,   // a valid compound RTCP packet begins
  RX_RTCP_FINISH,  // ... and has been handled whole
  RX_APP,
};

struct rtp_event {
  uint32_t ssrc;  // the source the event is about (for RX_RR: the reporter)
  rtp_event_type type;
  void *data;
  const struct timeval *ts;  // arrival time (wall clock)
};

typedef void (*rtp_callback)(struct rtp *session, rtp_event *e);

// A received data packet. Unless RTP_OPT_REUSE_PACKET_BUFS is on, the callback owns it and
// releases it with rtp_packet_free; with the option on it lives only during the callback
// (rtp_packet_free then does nothing).
struct rtp_packet {
  uint8_t version;
  uint8_t padding;
  uint8_t extension;
  uint8_t cc;
  uint8_t marker;
  uint8_t pt;
  uint16_t seq;
  uint32_t ts;
  uint32_t ssrc;
  uint32_t csrc[15];
  uint8_t *data;  // payload, without header, extension and padding
  int data_len;
  uint16_t extn_type;  // header extension: profile word, length in 32-bit words, data
  uint16_t extn_len;
  uint8_t *extn;
  int library_owned;
};

struct rtcp_sr {
  uint32_t ssrc;
  uint32_t ntp_sec;
  uint32_t ntp_frac;
  uint32_t rtp_ts;
  uint32_t sender_pcount;
  uint32_t sender_bcount;
};

// One report block: what the reporter saw of source `ssrc`.
struct rtcp_rr {
  uint32_t ssrc;
  uint8_t fract_lost;   // fraction lost since the previous report, in 1/256
  int32_t total_lost;   // cumulative number lost (signed 24 bits)
  uint32_t last_seq;    // extended highest sequence number received
  uint32_t jitter;      // interarrival jitter in RTP timestamp units
  uint32_t lsr;         // middle 32 bits of the last SR's NTP time
  uint32_t dlsr;        // delay since that SR, 1/65536 s
};

enum rtcp_sdes_type {
  RTCP_SDES_END = 0,
  RTCP_SDES_CNAME = 1,
  RTCP_SDES_NAME = 2,
  RTCP_SDES_EMAIL = 3,
  RTCP_SDES_PHONE = 4,
  RTCP_SDES_LOC = 5,
  RTCP_SDES_TOOL = 6,
  RTCP_SDES_NOTE = 7,
  RTCP_SDES_PRIV = 8,
};

// Valid during the callback only; data holds `length` bytes and a terminating 0.
struct rtcp_sdes_item {
  uint8_t type;
  uint8_t length;
  char data[256];
};

// Valid during the callback only.
struct rtcp_bye {
  uint8_t reason_length;
  char reason[256];
};

// An application-defined packet. A received one belongs to the callback, which releases it
// with rtcp_app_free; one handed to rtp_send_ctrl by the app callback stays the caller's.
struct rtcp_app {
  uint8_t subtype;  // 5 bits
  uint32_t ssrc;
  char name[4];
  uint8_t *data;  // a multiple of 4 bytes
  int data_len;
};

// Called by rtp_send_ctrl once per report; returns a packet to append or nullptr.
typedef const rtcp_app *(*rtcp_app_callback)(struct rtp *session, uint32_t rtp_ts, int max_size);

enum rtp_option {
  RTP_OPT_PROMISC,            // deliver data packets of sources still on probation
  RTP_OPT_WEAK_VALIDATION,    // a new source is valid after one packet instead of two in sequence
  RTP_OPT_FILTER_MY_PACKETS,  // drop received packets that carry our own SSRC
  RTP_OPT_REUSE_PACKET_BUFS,  // hand data packets in a buffer the session reuses
  RTP_OPT_PEER_ONLY,          // drop datagrams whose source address and port are not the peer's
  RTP_OPT_TAKE_DATA,          // data packets are read by rtp_take_data; rtp_recv waits for reports
};

// Counters of what the session did with received datagrams.
struct rtp_stats {
  uint64_t rtp_received;        // datagrams on the RTP port
  uint64_t rtp_invalid;         // short, truncated or lying RTP packets, dropped
  uint64_t rtp_delivered;       // RX_RTP events raised
  uint64_t rtp_not_validated;   // dropped: source on probation or out of sequence
  uint64_t rtcp_received;       // datagrams on the RTCP port
  uint64_t rtcp_invalid;        // compound packets that failed validation, dropped whole
  uint64_t own_dropped;         // packets carrying our own SSRC, dropped
  uint64_t source_table_full;   // new sources met a full table (one not heard now made room, else dropped)
  uint64_t foreign_dropped;     // datagrams from another address or port than the peer's that reached
                                // the session (PEER_ONLY; sockets connected to the peer never take them)
  uint64_t rtp_sent;
  uint64_t rtcp_sent;
  uint64_t wakes;               // rtp_wake calls taken by rtp_recv
};

// Receiver statistics kept for one remote source.
struct rtp_source_stats {
  int valid;              // passed probation
  uint32_t received;      // packets counted since validation
  uint32_t expected;      // extended highest sequence - base + 1
  int32_t lost;           // expected - received, clamped to 24 bits
  uint32_t extended_max;  // extended highest sequence number
  uint32_t jitter;        // interarrival jitter, RTP timestamp units
  int has_cname;
  char cname[256];
};

// Opens a session: RTP on rx_port and RTCP on rx_port + 1 of the local address `iface`
// (a dotted quad; nullptr or "" for any), sending to `addr` (a dotted quad) at tx_port and
// tx_port + 1 from those sockets.
// rtcp_bw is the RTCP bandwidth in bytes per second. nullptr on failure.
struct rtp *rtp_init_if(const char *addr, const char *iface, uint16_t rx_port, uint16_t tx_port,
                        int ttl, double rtcp_bw, rtp_callback callback, void *userdata);
void rtp_done(struct rtp *session);

void *rtp_get_userdata(struct rtp *session);
uint32_t rtp_my_ssrc(struct rtp *session);

// Sets an SDES item (CNAME ... PRIV) of our own source; 1 on success, 0 otherwise.
int rtp_set_sdes(struct rtp *session, uint32_t ssrc, rtcp_sdes_type type, const char *value,
                 int length);
int rtp_set_option(struct rtp *session, rtp_option option, int value);
int rtp_get_option(struct rtp *session, rtp_option option, int *value);

// Clock rate of a payload type, used to measure arrival times for the jitter. Static payload
// types carry their standard rates; others count 8000 Hz until set. 1 on success.
int rtp_set_payload_clock(struct rtp *session, uint8_t pt, uint32_t hz);

// Sends one data packet; the number of bytes sent, or -1.
int rtp_send_data(struct rtp *session, uint32_t rtp_ts, int8_t pt, int marker, int cc,
                  const uint32_t *csrc, const uint8_t *data, int data_len, const uint8_t *extn,
                  uint16_t extn_len, uint16_t extn_type);

// Sends a compound report (SR or RR, SDES, APP) when the report interval has passed.
void rtp_send_ctrl(struct rtp *session, uint32_t rtp_ts, rtcp_app_callback app_callback);

// Waits up to `timeout` (nullptr: do not wait) for datagrams and handles those that came,
// calling the callback for each. The wait ends early once rtp_wake has been called, also
// when the call came before the wait began; wakes not yet taken end one wait together. `curr_rtp_ts` is kept for the callers' sake: arrival times
// are measured from the system clock and the payload type's clock rate. The number of
// datagrams handled, 0 when none came, -1 on a socket error.
int rtp_recv(struct rtp *session, struct timeval *timeout, uint32_t curr_rtp_ts);

// Reads and handles the data packets waiting on the RTP socket, without waiting, calling the
// callback for each on the calling thread. Unlike the other receive calls it may run on
// another thread than the session's (the receive state is locked while it runs): a player
// takes the packets just before it plays them, so they cost no wake-up of their own, and
// their arrival times are still the kernel's. The number handled, -1 without a socket.
int rtp_take_data(struct rtp *session);

// Ends the session thread's current or next rtp_recv wait at once. Callable from any thread
// while the session exists; the caller keeps the session from being ended meanwhile.
void rtp_wake(struct rtp *session);

// Times out silent sources and sources that said BYE.
void rtp_update(struct rtp *session);

// Sends RR/SR, SDES and BYE for our own source at once (only if we ever sent something).
void rtp_send_bye(struct rtp *session);

void rtp_packet_free(rtp_packet *packet);
void rtcp_app_free(rtcp_app *app);

// The counters may be read from any thread; the source statistics on the session's thread.
void rtp_get_stats(struct rtp *session, rtp_stats *out);
int rtp_get_source_stats(struct rtp *session, uint32_t ssrc, rtp_source_stats *out);
// Ports actually bound (RTP); 0 when the session is not bound.
uint16_t rtp_rx_port(struct rtp *session);
