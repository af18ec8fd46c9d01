// sofia-sip's parser behind one plain function, in its own file: its headers declare names
// (sip_method_names) that our records use too.
#include <sys/types.h>

#include <cstddef>

#include <sofia-sip/msg.h>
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
