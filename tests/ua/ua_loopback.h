// The user agent on a loopback address as the sender tests set it up: one line (user
// "1003") behind a proxy that is also its registrar, line 0 idle, the pending store empty,
// the timers running (the pending store keeps a request only while its answer timer runs),
// and the SIP socket bound on the phone's address, port 5060, as the send socket. Close
// undoes it all.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "sip/config.h"
#include "sip/timer.h"
#include "sip/transport.h"
#include "ua/core.h"
#include "ua/receiver.h"

namespace duvra_test {

struct UaLoopback {
  int sock = -1;

  // Fails the test (fatally) when the timers or the socket cannot be had.
  void Open(const char* local, const char* proxy) {
    sip_config_defaults(sip_config_live());
    sip_config_set_local_address(local);
    sip_config_apply_line(proxy, 5060, "Desk", "1003");
    sip_config_set_registrar(proxy, 5060);
    sip_config_set_local_port(5060);
    sip_config_set_firewall(0);
    LineRecord* line = ua_line(0);
    std::snprintf(line->user, sizeof line->user, "1003");
    line->account_row = 0;
    line->busy.store(UA_LINE_IDLE);
    ua_pending_init();
    ASSERT_EQ(sip_timer_init(), 0);
    sip_timer_enable();
    sock = sip_open_udp_socket();
    ASSERT_GE(sock, 0);
    ASSERT_GE(sip_bind_socket(sock, local, 5060), 0);
    sip_set_send_socket(sock);
  }

  void Close() {
    sip_set_send_socket(-1);
    if (sock >= 0) sip_close_socket(sock);
    sock = -1;
    ua_pending_init();
    sip_timer_shutdown();
  }
};

}  // namespace duvra_test
