// sofia-sip's parser behind plain functions, in its own file: its headers declare names
// (sip_method_names) that our records use too.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <sofia-sip/msg.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>

// Parses one message with msg_make and frees it; 1 when it parsed without error.
int bench_sofia_parse(const char* text, size_t length) {
  msg_t* msg = msg_make(sip_default_mclass(), 0, text, static_cast<ssize_t>(length));
  if (msg == nullptr) return 0;
  sip_t const* sip = sip_object(msg);
  int ok = sip != nullptr && sip->sip_error == nullptr && sip->sip_call_id != nullptr;
  msg_destroy(msg);
  return ok;
}

// msg_make as above, then sdp_parse on the payload in the message's home, the way a sofia-sip
// user agent reads an offer; 1 when both parsed (a message without payload counts as parsed).
int bench_sofia_parse_sdp(const char* text, size_t length) {
  msg_t* msg = msg_make(sip_default_mclass(), 0, text, static_cast<ssize_t>(length));
  if (msg == nullptr) return 0;
  sip_t const* sip = sip_object(msg);
  int ok = sip != nullptr && sip->sip_error == nullptr && sip->sip_call_id != nullptr;
  if (ok && sip->sip_payload != nullptr && sip->sip_payload->pl_len > 0) {
    sdp_parser_t* parser = sdp_parse(msg_home(msg), sip->sip_payload->pl_data,
                                     static_cast<issize_t>(sip->sip_payload->pl_len), 0);
    ok = parser != nullptr && sdp_session(parser) != nullptr;
    if (parser != nullptr) sdp_parser_free(parser);
  }
  msg_destroy(msg);
  return ok;
}

namespace {

// The least a sofia-sip receiver needs to hand a parsed message to another thread: a queue of
// message pointers under a mutex, with a condition variable the taker waits on when it is empty.
struct MessageQueue {
  std::mutex lock;
  std::condition_variable wake;
  msg_t* items[16] = {};
  unsigned head = 0, tail = 0;
  bool waiting = false;
};

MessageQueue& queue() {
  static MessageQueue q;
  return q;
}

void hand_on(msg_t* msg) {
  MessageQueue& q = queue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.items[q.tail++ % 16] = msg;
  if (q.waiting) q.wake.notify_one();
}

msg_t* take() {
  MessageQueue& q = queue();
  std::unique_lock<std::mutex> guard(q.lock);
  while (q.head == q.tail) {
    q.waiting = true;
    q.wake.wait(guard);
    q.waiting = false;
  }
  return q.items[q.head++ % 16];
}

}  // namespace

// The receive path as a sofia-sip user agent with a thread of its own would run it: msg_make
// (the datagram copied into the message's buffer and parsed), the message pointer put into the
// queue, taken out on the taker's side, its Call-ID read, and the message destroyed there.
int bench_sofia_receive(const char* text, size_t length) {
  msg_t* made = msg_make(sip_default_mclass(), 0, text, static_cast<ssize_t>(length));
  if (made == nullptr) return 0;
  hand_on(made);
  msg_t* msg = take();
  sip_t const* sip = sip_object(msg);
  int ok = sip != nullptr && sip->sip_error == nullptr && sip->sip_call_id != nullptr;
  msg_destroy(msg);
  return ok;
}
