// Network information in network namespaces made by the test: the adapter table of veth
// pairs with chosen MACs and addresses, links going down and up, the host's addresses,
// ARP, ICMP echo, strict address texts and the wireless table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "os/net/net.h"
#include "tests/support/veth_net.h"
#include "tests/support/need.h"

using namespace os;

namespace {

uint32_t Ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseIpv4(text, &a)) << text;
  return a;
}

const AdapterInfo* Find(const std::vector<AdapterInfo>& list, const std::string& name) {
  for (const AdapterInfo& a : list)
    if (a.name == name) return &a;
  return nullptr;
}

class NetAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
  }
};

TEST_F(NetAdapters, VethPairsAppearAsEthernetAdaptersInOrder) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", "10.0.0.2/24"},
                            {"peer0", "02:00:00:00:00:03", "10.0.0.3/24"}));
  ASSERT_TRUE(veth_pair_add({"bare0", "02:00:00:00:00:04", ""}, {"bare1", "02:00:00:00:00:05", ""}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  ASSERT_TRUE(veth_wait_running("bare0", true));
  std::vector<AdapterInfo> list;
  ASSERT_TRUE(GetAdapters(&list));
  ASSERT_GE(list.size(), 5u);
  EXPECT_EQ(list[0].name, "lo");
  EXPECT_EQ(list[0].type, MIB_IF_TYPE_LOOPBACK);
  EXPECT_EQ(list[1].name, "eth0");  // the first end made comes first
  const AdapterInfo* eth0 = Find(list, "eth0");
  ASSERT_NE(eth0, nullptr);
  EXPECT_EQ(eth0->type, MIB_IF_TYPE_ETHERNET);
  ASSERT_EQ(eth0->mac_length, 6u);
  const uint8_t mac[6] = {2, 0, 0, 0, 0, 2};
  EXPECT_EQ(0, memcmp(eth0->mac, mac, 6));
  EXPECT_EQ(Ipv4Text(eth0->address), "10.0.0.2");
  EXPECT_EQ(Ipv4Text(eth0->mask), "255.255.255.0");
  const AdapterInfo* bare = Find(list, "bare0");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->address, 0u);  // no address: 0.0.0.0
  EXPECT_TRUE(bare->running);

  // The host's own addresses: adapters in order, loopback last.
  std::vector<uint32_t> host = HostAddresses();
  ASSERT_EQ(host.size(), 3u);
  EXPECT_EQ(Ipv4Text(host[0]), "10.0.0.2");
  EXPECT_EQ(Ipv4Text(host[1]), "10.0.0.3");
  EXPECT_EQ(Ipv4Text(host[2]), "127.0.0.1");

  // Link lost: the adapter keeps its place and MAC but holds no address; back again.
  ASSERT_TRUE(veth_link_set("eth0", false));
  ASSERT_TRUE(veth_wait_running("eth0", false));
  // The peer's end loses its carrier a moment later: wait for that too before its address
  // is looked for.
  ASSERT_TRUE(veth_wait_running("peer0", false));
  ASSERT_TRUE(GetAdapters(&list));
  eth0 = Find(list, "eth0");
  ASSERT_NE(eth0, nullptr);
  EXPECT_FALSE(eth0->running);
  EXPECT_EQ(eth0->address, 0u);
  EXPECT_EQ(eth0->mac_length, 6u);
  host = HostAddresses();
  EXPECT_EQ(host, std::vector<uint32_t>{Ip("127.0.0.1")});  // the peer lost its carrier too
  ASSERT_TRUE(veth_link_set("eth0", true));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  ASSERT_TRUE(GetAdapters(&list));
  EXPECT_EQ(Ipv4Text(Find(list, "eth0")->address), "10.0.0.2");
}

TEST_F(NetAdapters, ArpAnswersForOwnAndNeighbourAddressesOnly) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", "10.0.9.2/24"},
                            {"peer0", "02:00:00:00:00:03", "10.0.9.3/24"}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  uint8_t mac[6];
  uint32_t len = 6;
  ASSERT_TRUE(SendArp(Ip("10.0.9.3"), mac, &len));
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(mac[5], 3);

  // A neighbour on a host of its own, reached over the hub bridge.
  std::string why;
  VethHost far;
  ASSERT_TRUE(veth_host_add(&far, {"eth0", "02:00:00:00:00:42", "10.0.0.42/24"}, &why)) << why;
  len = 6;
  ASSERT_TRUE(SendArp(Ip("10.0.0.42"), mac, &len, 3000));
  const uint8_t want[6] = {2, 0, 0, 0, 0, 0x42};
  EXPECT_EQ(0, memcmp(mac, want, 6));

  // Nobody there, the loopback address, a buffer too small: no hardware address and the
  // output untouched.
  for (const char* nobody : {"10.0.0.77", "127.0.0.1"}) {
    uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
    len = 6;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendArp(Ip(nobody), untouched, &len, 300)) << nobody;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(untouched[0], 9);
  }
  len = 4;
  EXPECT_FALSE(SendArp(Ip("10.0.9.3"), mac, &len));
  veth_host_remove(&far);
}

TEST_F(NetAdapters, EchoRepliesOfPeersAndSilenceOfNobody) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", "10.0.9.2/24"},
                            {"peer0", "02:00:00:00:00:03", "10.0.9.3/24"}));
  std::string why;
  VethHost far;
  ASSERT_TRUE(veth_host_add(&far, {"eth0", "02:00:00:00:00:42", "10.0.0.42/24"}, &why)) << why;
  uint32_t rtt = 12345;
  EXPECT_TRUE(IcmpEcho(Ip("10.0.9.3"), 128, 2000, &rtt));
  EXPECT_LT(rtt, 2000u);
  EXPECT_TRUE(IcmpEcho(Ip("10.0.0.42"), 128, 3000, &rtt));
  EXPECT_TRUE(IcmpEcho(Ip("127.0.0.1"), 1, 2000, &rtt));
  // The far host's link down: no reply within the time-out, and the wait is bounded.
  ASSERT_TRUE(veth_host_link_set(far, false));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(IcmpEcho(Ip("10.0.0.42"), 128, 300, &rtt));
  EXPECT_FALSE(IcmpEcho(Ip("10.0.0.99"), 128, 300, &rtt));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(IcmpEcho(Ip("10.0.9.3"), 0, 300, &rtt));  // no such time to live
  veth_host_remove(&far);
}

TEST(NetText, DottedAddressesAreStrict) {
  struct Case {
    const char* text;
    bool ok;
    const char* back;
  };
  const Case cases[] = {
      {"192.168.1.10", true, "192.168.1.10"}, {"0.0.0.0", true, "0.0.0.0"},
      {"255.255.255.255", true, "255.255.255.255"}, {"010.0.0.1", true, "10.0.0.1"},
      {"256.1.1.1", false, ""}, {"1.2.3", false, ""}, {"1.2.3.4.5", false, ""},
      {"1.2.3.4 ", false, ""}, {" 1.2.3.4", false, ""}, {"1..2.3", false, ""},
      {"1.2.3.", false, ""}, {"1234.1.1.1", false, ""}, {"0x1.2.3.4", false, ""},
      {"", false, ""}, {"a.b.c.d", false, ""}, {"1.2.3.-4", false, ""},
  };
  for (const Case& c : cases) {
    uint32_t a = 0xDEADBEEF;
    EXPECT_EQ(ParseIpv4(c.text, &a), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(Ipv4Text(a), c.back);
    }
  }
}

bool KnownNames(const std::string& name, std::vector<uint32_t>* out) {
  if (name != "peer.test") return false;
  out->push_back(inet_addr("10.0.0.3"));
  return true;
}

TEST(NetNames, TheLookupHookAnswersInPlaceOfTheResolver) {
  std::vector<uint32_t> found;
  SetNameLookupHook(KnownNames);
  EXPECT_TRUE(ResolveName("peer.test", &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Ipv4Text(found[0]), "10.0.0.3");
  EXPECT_FALSE(ResolveName("other.test", &found));
  SetNameLookupHook(nullptr);
  EXPECT_FALSE(ResolveName(std::string(300, 'a'), &found));
}

TEST(NetWlan, TheWirelessTableGivesBindingsAndLevels) {
  char path[] = "/tmp/duvra-wireless-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream f(path);
    f << "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      << " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
      << "wlan0: 0000   54.  -56.  -256        0      0      0      0      0        0\n"
      << " wlan1: 0000   0   211   0        0      0      0      0      0        0\n"
      << "wlan2: 0000\n";
  }
  setenv("DUVRA_NET_WIRELESS", path, 1);
  EXPECT_TRUE(WlanOpen());
  WlanBinding b;
  EXPECT_EQ(WlanQueryBinding(0, &b), 0u);
  EXPECT_EQ(b.device, u"wlan0");
  EXPECT_EQ(WlanQueryBinding(1, &b), 0u);
  EXPECT_EQ(b.device, u"wlan1");
  EXPECT_EQ(WlanQueryBinding(3, &b), 259u);
  int32_t dbm = 0;
  EXPECT_TRUE(WlanQueryRssi(u"wlan0", &dbm));
  EXPECT_EQ(dbm, -56);
  EXPECT_TRUE(WlanQueryRssi(u"wlan1", &dbm));
  EXPECT_EQ(dbm, -45);  // an unsigned byte: 211 - 256
  EXPECT_FALSE(WlanQueryRssi(u"wlan2", &dbm));
  EXPECT_FALSE(WlanQueryRssi(u"wlan9", &dbm));
  {
    std::ofstream f(path);  // titles only: no wireless adapter, no driver
    f << "Inter-| sta-|   Quality\n face | tus | link level noise\n";
  }
  EXPECT_FALSE(WlanOpen());
  unlink(path);
  EXPECT_FALSE(WlanOpen());
  EXPECT_NE(WlanQueryBinding(0, &b), 0u);
  unsetenv("DUVRA_NET_WIRELESS");
}

}  // namespace
