// Small private networks for tests that need real Ethernet-type adapters: the phone takes
// its address only from one, so a phone under test gets a veth adapter with a chosen MAC
// and address on 10.0.0.0/24 instead of a special case in the product.
//
// Everything happens in network namespaces the test makes itself:
//  - veth_net_enter() moves the calling thread (and every thread and child it starts
//    afterwards) into a new network namespace with loopback up. Call it first, before the
//    test starts threads or peers. Nothing below works until it has succeeded, so no link
//    is ever made in a namespace the test did not make.
//  - veth_pair_add() makes a veth pair with both ends in that namespace: the test process
//    itself sees two Ethernet-type adapters (the first end first in the adapter table).
//  - veth_host_add() makes a host of its own: a further namespace holding one adapter,
//    joined to the test's namespace through the bridge "duvrabr0", which holds the hub
//    address 10.0.0.1/24. Programs run there through veth_host_argv(); peers (kamailio,
//    sipp, baresip) listen in the test's namespace on 10.0.0.1 or on addresses added to
//    the bridge with veth_addr_add("duvrabr0", "10.0.0.10/24").
//    The hub routes 10.0.0.0/24 to the bridge: a test that also makes in-namespace pairs
//    gives them another network (10.0.9.0/24).
//  - veth_link_set() / veth_host_link_set() take an adapter down and up for loss-and-return
//    tests; veth_wait_running() waits until the change is seen.
//
// Example, a phone program on its own host:
//   DUVRA_NEED(veth_net_enter(&why), why);   // tests/support/need.h: fails under CI
//   VethHost phone;
//   ASSERT_TRUE(veth_host_add(&phone, {"eth0", "02:00:00:00:00:02", "10.0.0.2/24"}, &why));
//   auto argv = veth_host_argv(phone, duvra_path, {"-x"});
//   interop_start(&p, argv[0], {argv.begin() + 1, argv.end()});
//   ... veth_host_link_set(phone, false); ... veth_host_link_set(phone, true);
//   veth_host_remove(&phone);
//
// Every command is bounded in time (5 s); a host's namespace ends with the test process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

inline constexpr const char* VETH_HUB_BRIDGE = "duvrabr0";
inline constexpr const char* VETH_HUB_ADDRESS = "10.0.0.1";

// One adapter: interface name (at most 15 characters), MAC ("02:00:00:00:00:02") and
// address with prefix ("10.0.0.2/24"; empty: no address).
struct VethEnd {
  std::string name;
  std::string mac;
  std::string cidr;
};

// A namespace of its own with one adapter.
struct VethHost {
  pid_t holder = -1;       // the process that keeps the namespace
  std::string ns_path;     // "/proc/<holder>/ns/net"
  VethEnd adapter;         // the adapter inside
  std::string hub_end;     // the other end, on the bridge in the test's namespace
};

// Moves the calling thread into a new network namespace with loopback up. false with the
// reason (no permission, no "ip") when that cannot be done (see DUVRA_NEED).
bool veth_net_enter(std::string* why = nullptr);
// True once veth_net_enter has succeeded in this process.
bool veth_net_entered();

// A veth pair with both ends in the test's namespace, both up.
bool veth_pair_add(const VethEnd& a, const VethEnd& b);
bool veth_link_set(const std::string& name, bool up);
bool veth_link_del(const std::string& name);
bool veth_addr_add(const std::string& name, const std::string& cidr);
bool veth_addr_del(const std::string& name, const std::string& cidr);
// Waits until the adapter's link is (or is no longer) up and running, as getifaddrs sees
// it in the calling thread's namespace.
bool veth_wait_running(const std::string& name, bool running, int timeout_ms = 5000);

// A host of its own joined to the hub bridge (made on first use).
bool veth_host_add(VethHost* host, const VethEnd& adapter, std::string* why = nullptr);
bool veth_host_link_set(const VethHost& host, bool up);
// Runs "ip" with args inside the host's namespace; true when it succeeded.
bool veth_host_ip(const VethHost& host, const std::vector<std::string>& args);
// The argument list (program first) that runs program with args in the host's namespace.
std::vector<std::string> veth_host_argv(const VethHost& host, const std::string& program,
                                        const std::vector<std::string>& args);
void veth_host_remove(VethHost* host);

// Runs a program with args (no shell), waiting at most timeout_ms; its exit status, or -1
// when it could not be started or was stopped at the deadline. Output goes to stderr.
int veth_run(const std::vector<std::string>& argv, int timeout_ms = 5000);
