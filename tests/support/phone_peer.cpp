#include "tests/support/phone_peer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "os/user/window.h"
#include "tests/interop/kamailio/kamailio_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

bool fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

int run_tool(const PhonePeer& p, const std::string& tool, const std::vector<std::string>& args) {
  const std::string& folder = tool == "duvra-post" && !p.post_bin.empty() ? p.post_bin : p.bin;
  std::vector<std::string> argv = {"/usr/bin/env", "DUVRA_ROOT=" + p.root, "DUVRA_RUNTIME=" + p.run, folder + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return veth_run(argv, 30000);
}

}  // namespace

std::string phone_peer_address(const PhonePeer& p) { return p.adapter.cidr.substr(0, p.adapter.cidr.find('/')); }

bool phone_peer_host_add(PhonePeer* p, std::string* why) {
  if (!veth_host_add(&p->host, p->adapter, why)) return false;
  return true;
}

bool sip_options_answered(const std::string& from, const std::string& address) {
  duvra_test::UdpProbe probe;
  if (!probe.open(from.c_str())) return false;
  const std::string branch = "z9hG4bK-" + std::to_string(Clock::now().time_since_epoch().count());
  const std::string request = "OPTIONS sip:" + address + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ":" +
                              std::to_string(probe.local_port()) + ";branch=" + branch +
                              "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + from + ">;tag=p1\r\nTo: <sip:" + address +
                              ">\r\nCall-ID: " + branch + "@probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  if (!probe.send_to(request, address.c_str(), 5060)) return false;
  return duvra_test::sip_status_of(probe.receive(500)) >= 200;
}

bool phone_peer_start(PhonePeer* p, const std::string& registrar, const std::string& password,
                      const std::string& probe_from, std::string* why) {
  if (p->host.holder <= 0) return fail(why, "the phone has no host");
  p->root = p->folder + "/root";
  p->run = p->folder + "/run";
  p->played = p->folder + "/played.wav";
  p->log = p->folder + "/duvra.log";
  for (const std::string& dir : {p->root, p->run}) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
    if (error) return fail(why, dir + ": " + error.message());
  }
  const bool registered = !registrar.empty();
  const std::string server = registered ? registrar : "10.0.9.1";
  const std::pair<std::string, std::string> settings[] = {
      {"szUserName", p->user},    {"szUserAlias1", p->user},  {"SIPreg1", server},
      {"SIPproxy1", server},      {"dwSIPproxyRegNum", "1"},  {"dwSIPproxyAddrNum", "1"},
      {"bSIPoutproxyEna", "0"},   {"szSIPportReg", "5060"},   {"szSIPportProxy", "5060"},
      {"szSIPttl", "600"},        {"dwRTPtimeout", "5"},      {"bSIPregEna", registered ? "1" : "0"},
      {"bSIPdirectDial", registered ? "0" : "1"},
  };
  for (const auto& [name, value] : settings)
    if (run_tool(*p, "duvra-reg", {"set", name, value}) != 0) return fail(why, "duvra-reg set " + name);
  for (const auto& [name, value] : p->settings)
    if (run_tool(*p, "duvra-reg", {"set", name, value}) != 0) return fail(why, "duvra-reg set " + name);
  if (registered) {
    // The password goes in on standard input, as its user types it.
    InteropProcess reg;
    if (!interop_start(&reg, "/usr/bin/env",
                       {"DUVRA_ROOT=" + p->root, "DUVRA_RUNTIME=" + p->run, p->bin + "/duvra-reg", "password"}))
      return fail(why, "duvra-reg password did not start");
    interop_send_line(&reg, password);
    interop_wait_exit(&reg, 20000);
    if (interop_stop(&reg) != 0) return fail(why, "duvra-reg password failed");
  }
  const std::vector<std::string> args = {"DUVRA_ROOT=" + p->root,
                                         "DUVRA_RUNTIME=" + p->run,
                                         "DUVRA_HEADLESS=1",
                                         "DUVRA_AUDIO=wav",
                                         "DUVRA_AUDIO_CAPTURE=tone:" + std::to_string(p->tone_hz),
                                         "DUVRA_AUDIO_PLAYBACK=" + p->played,
                                         p->bin + "/duvra"};
  const std::vector<std::string> argv = veth_host_argv(p->host, "/usr/bin/env", args);
  if (!interop_start(&p->process, argv[0], {argv.begin() + 1, argv.end()}, p->log))
    return fail(why, "the phone did not start");
  const std::string address = phone_peer_address(*p);
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    if (sip_options_answered(probe_from, address)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail(why, "the phone's agent at " + address + " never answered:\n" + phone_peer_log(*p));
}

bool phone_peer_post(const PhonePeer& p, unsigned message, long wParam, long lParam) {
  return run_tool(p, "duvra-post", {std::to_string(message), std::to_string(wParam), std::to_string(lParam)}) == 0;
}

bool phone_peer_second_start(const PhonePeer& p, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env", "DUVRA_RUNTIME=" + p.run, "DUVRA_ROOT=" + p.root,
                                   "DUVRA_HEADLESS=1", p.bin + "/duvra"};
  argv.insert(argv.end(), args.begin(), args.end());
  return veth_run(argv, 30000) == 0;
}

std::string phone_peer_log(const PhonePeer& p) {
  std::ifstream in(p.log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

bool phone_peer_stop(PhonePeer* p) {
  bool ended = true;
  if (p->process.pid > 0) {
    phone_peer_post(*p, os::WM_CLOSE, 0, 0);
    ended = interop_wait_exit(&p->process, 20000);
    interop_stop(&p->process);
  }
  if (p->host.holder > 0) veth_host_remove(&p->host);
  return ended;
}
