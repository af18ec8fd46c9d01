// A far phone for tests of calls between phones: the phone program (bin/duvra) on a host of
// its own on the veth hub (tests/support/veth_net.h), with its own device root and runtime
// folder, a tone as its microphone and a WAV recording as its speaker. The test sets it up
// with duvra-reg as its user would, presses its keys by posting the window commands its
// keypad posts (duvra-post), and hands it requests by second starts (-i, -h).
//
// Example (the test's namespace entered, the hub bridge made, kamailio on 10.0.9.1):
//   PhonePeer b;
//   b.bin = DUVRA_BINARY_DIR "/bin"; b.folder = temp + "/b"; b.user = "1004";
//   b.adapter = {"eth0", "02:00:00:0a:09:03", "10.0.9.3/24"};
//   ASSERT_TRUE(phone_peer_host_add(&b, &why)) << why;
//   ASSERT_TRUE(phone_peer_start(&b, "10.0.9.1", password, "10.0.9.2", &why)) << why;
//   phone_peer_post(b, WM_COMMAND, QXCMD_DIAL, QX_CALL_VOIP);   // its TALK key
//   ... phone_peer_stop(&b);
//
// Every wait is bounded; the phone process and its host end with phone_peer_stop at the
// latest (the host's namespace also ends with the test process).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/interop.h"
#include "tests/support/veth_net.h"

struct PhonePeer {
  // Given by the test.
  std::string bin;     // the folder of duvra, duvra-reg and duvra-post
  std::string post_bin;  // the folder of duvra-post when it is not bin (a build of the phone alone)
  std::string folder;  // its device root, runtime folder, recording and log go in here
  std::string user;    // user name and alias ("1004")
  VethEnd adapter;     // its adapter: {"eth0", MAC, "10.0.9.3/24"}
  int tone_hz = 600;   // what its microphone hears
  std::vector<std::pair<std::string, std::string>> settings;  // more settings, written after the others
  // Made by the calls below.
  std::string root, run, played, log;
  VethHost host;
  InteropProcess process;
};

// The phone's address without its prefix ("10.0.9.3").
std::string phone_peer_address(const PhonePeer& p);
// Its host on the hub bridge, with the adapter up.
bool phone_peer_host_add(PhonePeer* p, std::string* why);
// Settings (registered at `registrar` with `password`, or direct dialling without one when
// registrar is empty), then the phone started; true once its user agent answers an OPTIONS
// sent from `probe_from` (an address of the test's namespace that reaches the hub).
bool phone_peer_start(PhonePeer* p, const std::string& registrar, const std::string& password,
                      const std::string& probe_from, std::string* why);
// A window message posted to the phone's main window, as its keypad posts it.
bool phone_peer_post(const PhonePeer& p, unsigned message, long wParam, long lParam);
// A second start of the phone with the arguments; the running phone acts on them.
bool phone_peer_second_start(const PhonePeer& p, const std::vector<std::string>& args);
// The tail of what the phone wrote to its standard error.
std::string phone_peer_log(const PhonePeer& p);
// Closes the phone (WM_CLOSE, as its Exit does) and removes its host. false when it had to
// be stopped because it did not end by itself within 20 s.
bool phone_peer_stop(PhonePeer* p);

// True when a SIP agent at `address`:5060 answers an OPTIONS sent from `from`.
bool sip_options_answered(const std::string& from, const std::string& address);
