#include "tests/support/baresip_peer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kBaresip = "/usr/bin/baresip";
constexpr const char* kModules = "/usr/lib/baresip/modules";

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

void remove_folder(const std::string& folder) {
  if (folder.empty()) return;
  for (const char* leaf : {"config", "accounts", "contacts", "log", "current_contact", "uuid"}) {
    std::string path = folder + "/" + leaf;
    unlink(path.c_str());
  }
  rmdir(folder.c_str());
}

}  // namespace

bool baresip_available() { return access(kBaresip, X_OK) == 0; }

std::string baresip_log(const BaresipPeer& peer) {
  std::ifstream in(peer.log_path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool baresip_wait_log(const BaresipPeer& peer, const std::string& text, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (baresip_log(peer).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool baresip_start(const BaresipOptions& options, BaresipPeer* peer) {
  *peer = BaresipPeer{};
  char pattern[] = "/tmp/duvra-baresip-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  peer->folder = pattern;
  peer->log_path = peer->folder + "/log";
  peer->address = options.address;
  peer->user = options.user;

  // No sound card: the sine source (48 kHz stereo only, resampled to the codec's rate) or the
  // source given, and no player unless the extra configuration names one.
  std::string config =
      "poll_method\t\tepoll\n"
      "sip_listen\t\t" + options.address + ":5060\n"
      "net_interface\t\t" + options.address + "\n"
      "module_path\t\t" + kModules + "\n"
      "module\t\t\tg711.so\n"
      "module\t\t\tausine.so\n"
      "module_app\t\taccount.so\n"
      "module_app\t\tmenu.so\n"
      "audio_source\t\t" + options.audio_source + "\n"
      "ausrc_srate\t\t" + std::to_string(options.source_rate) + "\n"
      "ausrc_channels\t\t" + std::to_string(options.source_channels) + "\n"
      "rtp_ports\t\t10000-10040\n"
      "sip_trans_def\t\tudp\n";
  config += options.extra_config;
  if (options.console_port > 0) {
    config += "module\t\t\tcons.so\n";
    config += "cons_listen\t\t" + options.address + ":" + std::to_string(options.console_port) + "\n";
    peer->console_port = options.console_port;
  }
  std::string account = "<sip:" + options.user + "@" + options.address + ">;regint=0" +
                        (options.auto_answer ? ";answermode=auto" : ";answermode=manual") +
                        ";audio_codecs=" + options.codecs + "\n";
  if (!write_file(peer->folder + "/config", config) ||
      !write_file(peer->folder + "/accounts", account) ||
      !write_file(peer->folder + "/contacts", "")) {
    baresip_stop(peer);
    return false;
  }

  std::vector<std::string> args = options.launcher;
  args.insert(args.end(), {kBaresip, "-f", peer->folder});
  for (const auto& command : options.commands) {
    args.push_back("-e");
    args.push_back(command);
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, peer->log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    baresip_stop(peer);
    return false;
  }
  peer->pid = pid;
  if (!baresip_wait_log(*peer, "baresip is ready.", options.ready_ms)) {
    // Keep the log for the caller's message; the folder goes with the stop.
    std::fprintf(stderr, "baresip did not start:\n%s\n", baresip_log(*peer).c_str());
    baresip_stop(peer);
    return false;
  }
  return true;
}

void baresip_stop(BaresipPeer* peer) {
  if (peer->pid > 0) {
    kill(peer->pid, SIGTERM);
    bool reaped = false;
    for (int i = 0; i < 150 && !reaped; ++i) {  // 3 s
      int status = 0;
      pid_t done = waitpid(peer->pid, &status, WNOHANG);
      if (done == peer->pid || (done < 0 && errno == ECHILD)) reaped = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped) {
      kill(peer->pid, SIGKILL);
      int status = 0;
      waitpid(peer->pid, &status, 0);
    }
    peer->pid = -1;
  }
  remove_folder(peer->folder);
  peer->folder.clear();
}

bool baresip_console(const BaresipPeer& peer, const std::string& command) {
  if (peer.pid <= 0 || peer.console_port <= 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(peer.console_port));
  bool ok = inet_pton(AF_INET, peer.address.c_str(), &to.sin_addr) == 1;
  // The console reads the datagram as typed keys; the newline ends the command.
  std::string keys = command + "\n";
  ok = ok && sendto(fd, keys.data(), keys.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                 static_cast<ssize_t>(keys.size());
  close(fd);
  return ok;
}
