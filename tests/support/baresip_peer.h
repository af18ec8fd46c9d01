// A baresip process as a second phone for interop tests: its configuration is written into
// a private folder, it listens on one loopback address, takes no sound card (a sine source,
// no player), offers G.711 only and answers every call at once when asked to.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

struct BaresipPeer {
  pid_t pid = -1;
  std::string folder;    // configuration folder made for this run (removed by the stop)
  std::string log_path;  // baresip's standard output and error
  std::string address;   // loopback address it listens on, port 5060
  std::string user;      // account user ("bob" in sip:bob@address)
  int console_port = 0;  // UDP port of its command console on address, 0 none
};

struct BaresipOptions {
  std::string address = "127.0.0.4";
  std::string user = "bob";
  bool auto_answer = true;
  std::string codecs = "PCMU,PCMA";      // account's audio codec list
  std::vector<std::string> commands;     // run after start-up (-e), e.g. "/dial sip:..."
  int ready_ms = 5000;                   // bound of the wait for "baresip is ready."
  int console_port = 0;                  // > 0: a UDP command console on address:port
  std::string audio_source = "ausine,440";  // the sound it sends
  int source_rate = 48000;               // rate and channels of that source (ausine: 48 kHz stereo;
  int source_channels = 2;               // aufile: those of its file), resampled to the codec's
  std::string extra_config;              // further configuration lines (modules, their settings)
  // Program and arguments that baresip is run under, e.g. nsenter into a host's network
  // namespace (veth_host_argv); the launcher must exec baresip in its own process.
  std::vector<std::string> launcher;
};

// Starts baresip and waits until it reports ready. Returns true when it runs; on false the
// peer is stopped and peer->log_path (when set) tells why.
bool baresip_start(const BaresipOptions& options, BaresipPeer* peer);
// Ends the process (SIGTERM, then SIGKILL after 3 s), reaps it and removes the folder.
void baresip_stop(BaresipPeer* peer);
// Whole log text so far.
std::string baresip_log(const BaresipPeer& peer);
// Waits up to timeout_ms for text to appear in the log; true when it did.
bool baresip_wait_log(const BaresipPeer& peer, const std::string& text, int timeout_ms);
// Sends one menu command (for example "/transfer sip:...") to the peer's UDP console; false
// when it has no console or the datagram could not be sent.
bool baresip_console(const BaresipPeer& peer, const std::string& command);
// True when the baresip program is installed.
bool baresip_available();
