#include "ua/receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "os/kernel/core.h"
#include "sip/config.h"
#include "sip/parser.h"
#include "sip/reject.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "ua/core.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Receiver state

struct Receiver {
  int kind = 0;
  SipRing* ring = nullptr;
  std::atomic<int> socket{-1};
  os::Handle thread = nullptr;
  os::Handle end_event = nullptr;
  std::atomic<int> stop{0};
  std::atomic<int> running{0};
};

Receiver g_receiver;

// Buffers of the receive thread (its alone); the item is used when there is no ring.
char g_buffer[UA_RECEIVE_BUFFER];
char g_salvage[SIP_SALVAGE_SIZE];
UaQueueItem g_item;
char g_reject[UA_RECEIVE_BUFFER];

// A request that could not be read even from its salvaged headers is still refused (400),
// through its first Via as far as that can be read, so the sender is not left waiting.
void reject_unreadable(const char* text, size_t length, const char* source, uint16_t source_port) {
  if (!source || !*source) return;
  int32_t via_port = SIP_REJECT_PORT_UNREADABLE;
  size_t n = sip_reject_unreadable(text, length, g_reject, sizeof g_reject, &via_port);
  if (n == 0) return;
  uint16_t port = via_port == SIP_REJECT_PORT_ABSENT ? 5060
                  : via_port > 0                     ? static_cast<uint16_t>(via_port)
                                                     : source_port;
  if (port == 0) return;
  sip_send_datagram(source, port, g_reject, n);
}

// Finds pattern in [text, text + length); the offset or -1.
long find_in(const char* text, size_t length, const char* pattern, size_t from = 0) {
  size_t n = std::strlen(pattern);
  for (size_t i = from; i + n <= length; ++i)
    if (std::memcmp(text + i, pattern, n) == 0) return static_cast<long>(i);
  return -1;
}

size_t line_end(const char* text, size_t length, size_t from) {
  size_t i = from;
  while (i < length && text[i] != '\r' && text[i] != '\n') ++i;
  return i;
}

os::DWORD receiver_thread(void*) {
  // The running and stop words are set by the starter before the thread exists: a stop that
  // comes before the thread's first line must still end it.
  // Bounded by the stop word: each receive returns when a datagram arrives or the socket is
  // woken by the stop.
  for (;;) {
    int sock = g_receiver.socket.load();
    if (sock < 0) break;
    char source[64] = {0};
    uint16_t source_port = 0;
    int n = sip_recv_datagram(sock, g_buffer, sizeof g_buffer - 1, source, &source_port);
    if (g_receiver.stop.load()) break;
    if (n <= 0) continue;
    g_buffer[n] = '\0';
    SipConfig* live = sip_config_live();
    sip_config_lock();
    int im_mode = live->im_mode;
    sip_config_unlock();
    int built = ua_receiver_deliver(g_buffer, static_cast<size_t>(n), source, source_port, im_mode,
                                    g_receiver.ring);
    if (built == 2) reject_unreadable(g_buffer, static_cast<size_t>(n), source, source_port);
  }
  g_receiver.running = 0;
  if (g_receiver.end_event) os::SetEvent(g_receiver.end_event);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Receiver

int ua_receiver_start(int kind, uint16_t port, SipRing* ring) {
  g_receiver.kind = kind;
  g_receiver.ring = ring;
  sip_net_startup();
  int sock = sip_open_socket(kind);
  if (sock < 0 || kind != SIP_TRANSPORT_UDP) {
    sip_config_set_local_port(65535);
    return 1;
  }
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  // Bind to the configured local address when one is set, so that parties on different
  // loopback addresses can each use port 5060.
  const char* address = cfg.local_address;
  int bound = sip_bind_socket(sock, address, port);
  uint16_t bound_port = port;
  if (bound < 0) bound = sip_bind_socket(sock, address, 0);
  if (bound < 0) {
    sip_close_socket(sock);
    sip_config_set_local_port(65535);
    return 1;
  }
  // Read back the port the socket holds (the system's choice after a bind to port 0).
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &local_length) == 0)
    bound_port = ntohs(local.sin_port);
  sip_config_set_local_port(bound_port);
  g_receiver.socket = sock;
  sip_set_send_socket(sock);
  g_receiver.stop = 0;
  g_receiver.end_event = os::CreateEvent(false, false);
  g_receiver.running = 1;
  g_receiver.thread = os::CreateThread(receiver_thread, nullptr, nullptr, "sipReceive");
  if (!g_receiver.thread) g_receiver.running = 0;
  return 0;
}

int ua_receiver_running() { return g_receiver.running.load(); }

void ua_receiver_stop() {
  int sock = g_receiver.socket.load();
  if (sock < 0) return;
  if (g_receiver.end_event) os::ResetEvent(g_receiver.end_event);
  g_receiver.stop = 1;
  bool ended = true;
  if (g_receiver.thread) {
    // Wake the blocking receive; wait a bounded time for the thread to end.
    sip_wake_socket(sock);
    // Its end for the system too (thread-local destructors, the C library's per-thread
    // buffers), so nothing of the thread outlives the stop.
    ended = os::WaitForThreadEnd(g_receiver.thread, UA_RECEIVER_STOP_WAIT_MS);
    if (ended) {
      os::CloseHandle(g_receiver.thread);
      g_receiver.thread = nullptr;
    }
  }
  sip_set_send_socket(-1);
  // A thread that did not end keeps the socket (closing it under a running receive would
  // let a new socket take its number); it is woken again on the next stop.
  if (ended) {
    g_receiver.socket = -1;
    sip_close_socket(sock);
  }
  if (g_receiver.end_event && ended) {
    os::CloseHandle(g_receiver.end_event);
    g_receiver.end_event = nullptr;
  }
}

size_t ua_receiver_repair_im(char* text, size_t length, size_t size) {
  if (!text || length < 7 || std::strncmp(text, "MESSAGE", 7) != 0) return length;
  long l = find_in(text, length, "l:");
  if (l < 0) return length;
  long c = find_in(text, length, "c:", static_cast<size_t>(l));
  if (c < 0) return length;
  size_t l_end = line_end(text, length, static_cast<size_t>(l));
  size_t c_end = line_end(text, length, static_cast<size_t>(c));
  if (static_cast<size_t>(c) < l_end) return length;  // "c:" inside the "l:" line
  // New text: before "l:", the "c:" line, CR LF, the "l:" line, the rest from the end of the
  // "c:" line. What lay between the two lines is dropped.
  static char out[UA_RECEIVE_BUFFER];
  size_t pos = 0;
  auto put = [&](const char* p, size_t n) {
    if (pos + n > sizeof out) n = sizeof out - pos;
    std::memcpy(out + pos, p, n);
    pos += n;
  };
  put(text, static_cast<size_t>(l));
  put(text + c, c_end - static_cast<size_t>(c));
  put("\r\n", 2);
  put(text + l, l_end - static_cast<size_t>(l));
  put(text + c_end, length - c_end);
  if (pos >= size) pos = size - 1;
  std::memcpy(text, out, pos);
  text[pos] = '\0';
  return pos;
}

int ua_receiver_deliver(const char* text, size_t length, const char* source, uint16_t source_port,
                        int im_mode, SipRing* ring) {
  // Parsed straight into the ring's spare item, which the commit then puts in without a copy.
  UaQueueItem* item = ring != nullptr ? sip_ring_fill(ring) : &g_item;
  int built = ua_receiver_build_item(text, length, source, source_port, im_mode, item);
  if (built == 0 && ring != nullptr) sip_ring_commit(ring);
  return built;
}

int ua_receiver_build_item(const char* text, size_t length, const char* source,
                           uint16_t source_port, int im_mode, UaQueueItem* item) {
  if (!text || !item) return 1;
  static char work[UA_RECEIVE_BUFFER];
  if (length >= sizeof work) length = sizeof work - 1;
  // The datagram is parsed where it lies; only an instant message that may need its lines
  // put in order is copied into the work buffer first.
  if (im_mode && length >= 7 && std::memcmp(text, "MESSAGE", 7) == 0) {
    std::memcpy(work, text, length);
    work[length] = '\0';
    length = ua_receiver_repair_im(work, length, sizeof work);
    text = work;
  }
  // The message is parsed straight into the item: no copy of the large record per datagram.
  SipParsedMessage* parsed = &item->u.message;
  g_salvage[0] = '\0';
  int read = sip_parse_message(text, length, parsed, g_salvage);
  // A request that does not name its transaction once and only once is refused as a whole.
  if (read == 1 && parsed->kind == SIP_PARSED_REQUEST && parsed->defects != 0) return 2;
  if (read != 1) {
    size_t salvage_length = strnlen(g_salvage, sizeof g_salvage);
    if (salvage_length == 0) return 2;
    if (sip_parse_message(g_salvage, salvage_length, parsed, nullptr) != 1) return 2;
    // Its 400 must carry every Via: one the record cannot keep is answered from the datagram.
    if (parsed->defects & SIP_DEFECT_VIAS) return 2;
    parsed->status = SIP_PARSE_FAILED;
  }
  sip_copy_field(parsed->source, source ? source : "");
  parsed->source_port = source_port;
  std::memset(item, 0, offsetof(UaQueueItem, u));
  item->kind = UA_ITEM_MESSAGE;
  return 0;
}

