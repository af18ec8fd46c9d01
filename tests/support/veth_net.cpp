// Veth networks in the test's own network namespaces, made with iproute2 and nsenter.
#include "tests/support/veth_net.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// A link name of one letter and the holder's id cut to eight digits (names are at most 15
// characters). Built by appending: a letter put before a temporary string makes GCC's
// optimiser see an overlapping copy that cannot happen (a false -Wrestrict at -O2).
std::string LinkName(char letter, pid_t pid) {
  std::string name(1, letter);
  name += std::to_string(pid % 100000000);
  return name;
}

std::atomic<bool> g_entered{false};

using Clock = std::chrono::steady_clock;

std::string FindTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {FindTool("ip")};
  if (argv[0].empty()) return false;
  argv.insert(argv.end(), args.begin(), args.end());
  return veth_run(argv) == 0;
}

bool Running(const std::string& name) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool running = false;
  for (struct ifaddrs* p = list; p; p = p->ifa_next)
    if (p->ifa_name && name == p->ifa_name && (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING))
      running = true;
  freeifaddrs(list);
  return running;
}

bool Exists(const std::string& name) { return if_nametoindex(name.c_str()) != 0; }

bool HubReady(std::string* why) {
  if (Exists(VETH_HUB_BRIDGE)) return true;
  // A bridge without an address of its own takes the lowest MAC of its ports, so a host
  // joined later could change it under the neighbours' ARP entries, and what they send to
  // the hub's peers (kamailio on the bridge) would be lost until those entries age out.
  if (!Ip({"link", "add", VETH_HUB_BRIDGE, "address", "02:00:00:00:ff:01", "type", "bridge"}) ||
      !Ip({"addr", "add", std::string(VETH_HUB_ADDRESS) + "/24", "dev", VETH_HUB_BRIDGE}) ||
      !Ip({"link", "set", VETH_HUB_BRIDGE, "up"})) {
    if (why) *why = "cannot make the hub bridge";
    return false;
  }
  return true;
}

}  // namespace

int veth_run(const std::vector<std::string>& argv, int timeout_ms) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tools' own output would only clutter the test log: stdout to stderr.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int step = 0; step < 100000; ++step) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

bool veth_net_enter(std::string* why) {
  if (FindTool("ip").empty()) {
    if (why) *why = "iproute2 (ip) is not installed";
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    if (why) *why = std::string("cannot make a network namespace: ") + std::strerror(errno);
    return false;
  }
  if (!Ip({"link", "set", "lo", "up"})) {
    if (why) *why = "cannot bring loopback up";
    return false;
  }
  g_entered = true;
  return true;
}

bool veth_net_entered() { return g_entered; }

bool veth_pair_add(const VethEnd& a, const VethEnd& b) {
  if (!g_entered) return false;
  // The peer named last gets the lower index, so `a` is made as the peer: it comes
  // first in the adapter table.
  std::vector<std::string> args = {"link", "add", b.name};
  if (!b.mac.empty()) args.insert(args.end(), {"address", b.mac});
  args.insert(args.end(), {"type", "veth", "peer", "name", a.name});
  if (!a.mac.empty()) args.insert(args.end(), {"address", a.mac});
  if (!Ip(args)) return false;
  for (const VethEnd* end : {&a, &b}) {
    if (!end->cidr.empty() && !Ip({"addr", "add", end->cidr, "dev", end->name})) return false;
    if (!Ip({"link", "set", end->name, "up"})) return false;
  }
  return true;
}

bool veth_link_set(const std::string& name, bool up) {
  return g_entered && Ip({"link", "set", name, up ? "up" : "down"});
}

bool veth_link_del(const std::string& name) { return g_entered && Ip({"link", "del", name}); }

bool veth_addr_add(const std::string& name, const std::string& cidr) {
  return g_entered && Ip({"addr", "add", cidr, "dev", name});
}

bool veth_addr_del(const std::string& name, const std::string& cidr) {
  return g_entered && Ip({"addr", "del", cidr, "dev", name});
}

bool veth_wait_running(const std::string& name, bool running, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int step = 0; step < 100000; ++step) {
    if (Running(name) == running) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool veth_host_add(VethHost* host, const VethEnd& adapter, std::string* why) {
  if (!g_entered) {
    if (why) *why = "veth_net_enter first";
    return false;
  }
  if (!HubReady(why)) return false;
  // The holder: a child that makes its own namespace, says so and waits to be ended
  // (also when the test process dies).
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char ok = '0';
  bool made = poll(&p, 1, 5000) == 1 && read(ready[0], &ok, 1) == 1 && ok == '1';
  close(ready[0]);
  host->holder = pid;
  host->ns_path = "/proc/" + std::to_string(pid) + "/ns/net";
  host->adapter = adapter;
  host->hub_end = LinkName('h', pid);
  if (!made) {
    if (why) *why = "cannot make the host's namespace";
    veth_host_remove(host);
    return false;
  }
  // The adapter is made under a name of its own and renamed inside the host, so its name
  // may equal one the test's namespace already uses.
  std::string moving = LinkName('m', pid);
  std::vector<std::string> args = {"link", "add", host->hub_end, "type", "veth", "peer", "name", moving};
  if (!adapter.mac.empty()) args.insert(args.end(), {"address", adapter.mac});
  bool fine = Ip(args) && Ip({"link", "set", moving, "netns", std::to_string(pid)}) &&
              veth_host_ip(*host, {"link", "set", moving, "name", adapter.name}) &&
              Ip({"link", "set", host->hub_end, "master", VETH_HUB_BRIDGE}) &&
              Ip({"link", "set", host->hub_end, "up"}) && veth_host_ip(*host, {"link", "set", "lo", "up"}) &&
              (adapter.cidr.empty() || veth_host_ip(*host, {"addr", "add", adapter.cidr, "dev", adapter.name})) &&
              veth_host_ip(*host, {"link", "set", adapter.name, "up"});
  if (!fine) {
    if (why) *why = "cannot make the host's adapter";
    veth_host_remove(host);
    return false;
  }
  return true;
}

bool veth_host_ip(const VethHost& host, const std::vector<std::string>& args) {
  if (host.holder <= 0) return false;
  std::vector<std::string> argv = veth_host_argv(host, FindTool("ip"), args);
  return veth_run(argv) == 0;
}

bool veth_host_link_set(const VethHost& host, bool up) {
  return veth_host_ip(host, {"link", "set", host.adapter.name, up ? "up" : "down"});
}

std::vector<std::string> veth_host_argv(const VethHost& host, const std::string& program,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv = {FindTool("nsenter"), "--net=" + host.ns_path, "--", program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void veth_host_remove(VethHost* host) {
  if (!host->hub_end.empty() && Exists(host->hub_end)) Ip({"link", "del", host->hub_end});
  if (host->holder > 0) {
    kill(host->holder, SIGKILL);
    waitpid(host->holder, nullptr, 0);
  }
  host->holder = -1;
  host->ns_path.clear();
  host->hub_end.clear();
}
