// Network and WLAN information on adapters the test makes in its own namespaces: the
// address rules, the local address and its fall-backs, link loss, the MAC, the "ppp_peer"
// cache, the WLAN signal, bindings, SSID and configuration, the adapter snapshot, ping.
#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "os/kernel/core.h"
#include "os/kernel/text.h"
#include "os/net/net.h"
#include "os/user/cursor.h"
#include "tests/support/temp_root.h"
#include "tests/support/veth_net.h"
#include "tests/support/need.h"

namespace {

std::u16string Local(int* result) {
  char16_t out[QX_NET_ADDRESS_CHARS] = u"junk";
  *result = qxNetLocalAddress(out);
  return out;
}

std::atomic<int> g_ppp_lookups{0};
const char* g_ppp_address = nullptr;

bool PppNames(const std::string& name, std::vector<uint32_t>* out) {
  if (name == "ppp_peer") {
    ++g_ppp_lookups;
    if (!g_ppp_address) return false;
    out->push_back(inet_addr(g_ppp_address));
    return true;
  }
  if (name == "proxy.test") {
    out->push_back(inet_addr("10.0.0.42"));
    return true;
  }
  // The reverse name of 10.0.0.42 resolves to another host, where nobody answers.
  if (name == "elsewhere.test") {
    out->push_back(inet_addr("10.0.0.99"));
    return true;
  }
  return false;
}

// The pointer while a ping looks its name up.
os::HCURSOR g_cursor_in_lookup = nullptr;

bool ReverseNames(uint32_t address, std::string* name) {
  g_cursor_in_lookup = os::GetCursor();
  if (address != inet_addr("10.0.0.42")) return false;
  *name = "elsewhere.test";
  return true;
}

class NetInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    g_ppp_lookups = 0;
    g_ppp_address = nullptr;
    os::SetNameLookupHook(PppNames);
  }
  void TearDown() override {
    qxWlanClose();
    os::SetNameLookupHook(nullptr);
    os::SetAddressLookupHook(nullptr);
  }
  void WriteWireless(const std::string& rows) {
    wireless_ = root_.root() + "/wireless";
    std::ofstream f(wireless_);
    f << "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      << " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
      << rows;
    root_.SetEnv("DUVRA_NET_WIRELESS", wireless_.c_str());
  }
  // Moves the tick count on (each test runs in a process of its own).
  void Advance(uint32_t ms) {
    offset_ += ms;
    os::SetTickCountOffset(offset_);
  }
  TempRoot root_;
  std::string wireless_;
  uint32_t offset_ = 0;
};

TEST_F(NetInfo, AddressRules) {
  g_ppp_address = "10.64.64.64";
  struct Case {
    const char16_t* address;
    int usable;
  };
  const Case cases[] = {
      {u"10.0.0.5", 1},     {u"192.168.1.10", 1}, {u"0.0.0.0", 0},     {u"127.0.0.1", 0},
      {u"127.0.1.1", 0},    {u"169.254.3.3", 0},  {u"169.25.3.3", 1},  {u"", 0},
      {u"10.64.64.64", 0},  {u"10.64.64.6", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qxNetAddressUsable(c.address), c.usable) << std::string(c.address, c.address + std::char_traits<char16_t>::length(c.address));
  EXPECT_EQ(qxNetAddressUsable(nullptr), 0);
}

TEST_F(NetInfo, PppPeerIsLookedUpAtMostOnceEveryFiveSeconds) {
  g_ppp_address = "10.0.0.9";
  EXPECT_EQ(qxNetIsPppPeer(u"10.0.0.9"), 1);
  EXPECT_EQ(qxNetIsPppPeer(u"10.0.0.8"), 0);
  EXPECT_EQ(g_ppp_lookups.load(), 1);
  Advance(4000);
  EXPECT_EQ(qxNetIsPppPeer(u"10.0.0.9"), 1);
  EXPECT_EQ(g_ppp_lookups.load(), 1);
  g_ppp_address = nullptr;  // the link went away
  Advance(6000);
  EXPECT_EQ(qxNetIsPppPeer(u"10.0.0.9"), 0);
  EXPECT_EQ(g_ppp_lookups.load(), 2);

  // The address of "ppp_peer" is never the local address, even on an Ethernet adapter.
  g_ppp_address = "10.0.9.2";
  Advance(6000);
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", "10.0.9.2/24"}, {"peer0", "", ""}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  int result = -1;
  EXPECT_EQ(Local(&result), u"127.0.0.1");
  EXPECT_EQ(result, 0);
}

TEST_F(NetInfo, OnlyLoopback) {
  int result = -1;
  EXPECT_EQ(Local(&result), u"127.0.0.1");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(qxNetHasAddress(0), 0);
  EXPECT_EQ(qxNetHasAddress(1), 0);
  char16_t mac[QX_NET_MAC_CHARS] = u"junk";
  EXPECT_EQ(qxNetMacGet(mac), 0);
  EXPECT_EQ(std::u16string(mac), u"");
  char16_t host[QX_NET_ADDRESS_CHARS];
  EXPECT_EQ(qxNetHostAddress(host, 0), 1);
  EXPECT_EQ(std::u16string(host), u"127.0.0.1");
}

TEST_F(NetInfo, EthernetAdapterAddressMacAndLinkLoss) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:0b:0c", "10.0.9.2/24"},
                            {"peer0", "02:00:00:00:00:03", "10.0.9.3/24"}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  int result = -1;
  EXPECT_EQ(Local(&result), u"10.0.9.2");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(qxNetHasAddress(0), 1);
  EXPECT_EQ(qxNetHasAddress(1), 1);
  char16_t mac[QX_NET_MAC_CHARS] = {};
  EXPECT_EQ(qxNetMacGet(mac), 1);
  EXPECT_EQ(std::u16string(mac), u"0200000A0B0C");
  char16_t address[QX_NET_ADDRESS_CHARS] = u"10.0.9.2";
  EXPECT_EQ(qxNetAdapterAddress(address, mac, 1, 0), 1);
  char16_t other[QX_NET_ADDRESS_CHARS] = u"10.0.9.9";
  EXPECT_EQ(qxNetAdapterAddress(other, mac, 1, 0), 0);

  // The link goes: the phone has no address until it returns.
  ASSERT_TRUE(veth_link_set("eth0", false));
  ASSERT_TRUE(veth_wait_running("eth0", false));
  // The peer's end (10.0.9.3) loses its carrier a moment later: wait for that too, or its
  // address is still a running adapter's.
  ASSERT_TRUE(veth_wait_running("peer0", false));
  EXPECT_EQ(Local(&result), u"127.0.0.1");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(qxNetHasAddress(1), 0);
  ASSERT_TRUE(veth_link_set("eth0", true));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  EXPECT_EQ(Local(&result), u"10.0.9.2");
  EXPECT_EQ(result, 1);
}

TEST_F(NetInfo, LinkLocalAdapterFallsBackToTheHostNameAddresses) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", "169.254.3.3/16"}, {"peer0", "", ""}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  int result = -1;
  EXPECT_EQ(Local(&result), u"127.0.0.1");  // nothing else yet
  EXPECT_EQ(result, 0);
  // A usable address of the host that is on no Ethernet-type adapter.
  ASSERT_TRUE(veth_addr_add("lo", "10.0.0.5/32"));
  EXPECT_EQ(Local(&result), u"10.0.0.5");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(qxNetHasAddress(1), 0);  // the adapter table alone has none
  EXPECT_EQ(qxNetHasAddress(0), 1);
}

TEST_F(NetInfo, AdapterWithoutAddress) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", ""}, {"peer0", "", ""}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  int result = -1;
  EXPECT_EQ(Local(&result), u"127.0.0.1");
  EXPECT_EQ(result, 0);
}

TEST_F(NetInfo, RssiToPercent) {
  const std::pair<int32_t, int> cases[] = {{-120, 0}, {-100, 0}, {-99, 1}, {-67, 50},
                                           {-36, 98}, {-35, 100}, {-10, 100}};
  for (const auto& [rssi, percent] : cases) EXPECT_EQ(qxWlanRssiPercent(rssi), percent) << rssi;
}

TEST_F(NetInfo, WlanSignalAndBindings) {
  EXPECT_EQ(qxWlanOpen(), 0);  // no wireless table, no driver
  EXPECT_FALSE(qxWlanPresent());
  int percent = 7;
  EXPECT_EQ(qxWlanSignalGet(&percent), 0u);

  // Six adapters in the table: four entries, the last one selected.
  WriteWireless("w0: 0000 0 -90. 0\nw1: 0000 0 -80. 0\nw2: 0000 0 -70. 0\nw3: 0000 0 -67. 0\n"
                "w4: 0000 0 -40. 0\nw5: 0000 0 -30. 0\n");
  ASSERT_EQ(qxWlanOpen(), 1);
  EXPECT_TRUE(qxWlanPresent());
  WlanAdapter list[QX_WLAN_MAX_ADAPTERS];
  uint32_t count = 0;
  EXPECT_EQ(qxWlanBindings(list, &count), QX_S_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::u16string(list[3].device), u"w3");
  EXPECT_EQ(qxWlanSignalGet(&percent), 1u);
  EXPECT_EQ(percent, 50);
  EXPECT_EQ(qxWlanSignalGet(nullptr), QX_E_POINTER);
  // The list is read again at every query.
  WriteWireless("w0: 0000 0 -90. 0\nw1: 0000 0 -36. 0\n");
  EXPECT_EQ(qxWlanSignalGet(&percent), 1u);
  EXPECT_EQ(percent, 98);
  WriteWireless("w0: 0000 0 -90. 0\nw1: 0000\n");  // no level reported
  percent = 7;
  EXPECT_EQ(qxWlanSignalGet(&percent), 0u);
  EXPECT_EQ(percent, 0);
  EXPECT_EQ(qxWlanClose(), 1);
  EXPECT_FALSE(qxWlanPresent());

  // Models that always read binding 0.
  root_.SetEnv("DUVRA_DEVICE_OEM", "HERM100");
  WriteWireless("w0: 0000 0 -99. 0\nw1: 0000 0 -36. 0\n");
  ASSERT_EQ(qxWlanOpen(), 1);
  EXPECT_EQ(qxWlanSignalGet(&percent), 1u);
  EXPECT_EQ(percent, 1);
}

TEST_F(NetInfo, WlanWithoutSignalIsNotTrustedForTheAddress) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", "10.0.9.2/24"}, {"peer0", "", ""}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  WriteWireless("eth0: 0000 0 -100. 0\n");
  ASSERT_EQ(qxWlanOpen(), 1);
  int result = -1;
  // The card's own address is the only one: nothing usable.
  EXPECT_EQ(Local(&result), u"127.0.0.1");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(qxNetHasAddress(1), 1);  // the adapter table alone does not ask the WLAN
  // Another address of the host is taken instead.
  ASSERT_TRUE(veth_addr_add("lo", "10.0.0.5/32"));
  EXPECT_EQ(Local(&result), u"10.0.0.5");
  EXPECT_EQ(result, 1);
  // With signal the card's address is trusted again.
  WriteWireless("eth0: 0000 0 -50. 0\n");
  EXPECT_EQ(Local(&result), u"10.0.9.2");
}

TEST_F(NetInfo, Ping) {
  std::string why;
  VethHost proxy;
  ASSERT_TRUE(veth_host_add(&proxy, {"eth0", "02:00:00:00:00:42", "10.0.0.42/24"}, &why)) << why;
  char16_t name[64] = u"junk";
  uint32_t rtt = 99999;
  // A dotted address without a reverse name: pinged as it stands, the name left empty.
  EXPECT_EQ(qxNetPing(u"10.0.0.42", 128, 2000, name, 64, &rtt), 1);
  EXPECT_EQ(std::u16string(name), u"");
  EXPECT_LT(rtt, 2000u);
  // A dotted address whose reverse name resolves to another host: the address asked for
  // is pinged, and the reverse name is the resolved name.
  os::SetAddressLookupHook(ReverseNames);
  EXPECT_EQ(qxNetPing(u"10.0.0.42", 128, 2000, name, 64, &rtt), 1);
  EXPECT_EQ(std::u16string(name), u"elsewhere.test");
  EXPECT_EQ(g_cursor_in_lookup, os::LoadCursor(nullptr, os::IDC_WAIT)) << "the busy cursor while it pings";
  EXPECT_EQ(os::GetCursor(), os::LoadCursor(nullptr, os::IDC_ARROW)) << "restored when it returns";
  os::SetAddressLookupHook(nullptr);
  // A name: its address becomes the resolved name.
  EXPECT_EQ(qxNetPing(u"proxy.test", 128, 2000, name, 64, &rtt), 1);
  EXPECT_EQ(std::u16string(name), u"10.0.0.42");
  // The resolved name is cut to the caller's buffer.
  char16_t small[5] = u"junk";
  EXPECT_EQ(qxNetPing(u"proxy.test", 128, 2000, small, 5, &rtt), 1);
  EXPECT_EQ(std::u16string(small), u"10.0");
  // Unknown name, no buffer: -1 and no echo.
  EXPECT_EQ(qxNetPing(u"nobody.test", 128, 2000, name, 64, &rtt), -1);
  EXPECT_EQ(qxNetPing(u"10.0.0.42", 128, 2000, nullptr, 0, &rtt), -1);
  // A host that does not answer.
  ASSERT_TRUE(veth_host_link_set(proxy, false));
  EXPECT_EQ(qxNetPing(u"10.0.0.42", 128, 300, name, 64, &rtt), 0);
  veth_host_remove(&proxy);
}

}  // namespace

namespace {

// The driver's SSID and configuration answers, given in place of the kernel's wireless
// extensions (veth adapters have none). Records the devices asked.
std::vector<std::u16string> g_oid_devices;
uint32_t g_ssid_length = 0;
const char* g_ssid = "";

uint32_t WirelessAnswers(const std::u16string& device, uint32_t oid, void* data, uint32_t size,
                         uint32_t* written) {
  g_oid_devices.push_back(device);
  if (oid == os::OID_802_11_SSID && size >= sizeof(os::NDIS_802_11_SSID)) {
    os::NDIS_802_11_SSID ssid{};
    ssid.SsidLength = g_ssid_length;
    std::memcpy(ssid.Ssid, g_ssid, std::min<size_t>(std::strlen(g_ssid), sizeof ssid.Ssid));
    std::memcpy(data, &ssid, sizeof ssid);
    *written = sizeof ssid;
    return 0;
  }
  if (oid == os::OID_802_11_CONFIGURATION && size >= sizeof(os::NDIS_802_11_CONFIGURATION)) {
    os::NDIS_802_11_CONFIGURATION config{};
    config.Length = sizeof config;
    config.BeaconPeriod = 100;
    config.DSConfig = 2437000;
    std::memcpy(data, &config, sizeof config);
    *written = sizeof config;
    return 0;
  }
  return 50;
}

}  // namespace

TEST_F(NetInfo, WlanSsidConfigurationAndDeviceSelection) {
  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", "10.0.9.2/24"}, {"peer0", "", ""}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  char16_t ssid[40] = u"junk";
  os::NDIS_802_11_CONFIGURATION config{};
  // No WLAN information open: nothing is asked.
  EXPECT_EQ(qxWlanSsidGet(ssid, 40), 0);
  EXPECT_EQ(std::u16string(ssid), u"");
  EXPECT_EQ(qxWlanDeviceSelect(u"eth0"), 0);

  WriteWireless("w9: 0000 0 -50. 0\neth0: 0000 0 -50. 0\n");
  ASSERT_EQ(qxWlanOpen(), 1);
  // The kernel is asked for the selected (last) adapter: a veth adapter has no wireless
  // extensions, so there is no answer.
  std::u16string_view junk = u"junk";
  std::copy(junk.begin(), junk.end(), ssid);
  config.DSConfig = 7;
  EXPECT_EQ(qxWlanSsidGet(ssid, 40), 0);
  EXPECT_EQ(std::u16string(ssid), u"");
  EXPECT_EQ(qxWlanConfigQuery(&config), 0);
  EXPECT_EQ(config.DSConfig, 0u);

  // The device selection takes the wireless adapters of the table only.
  const std::pair<const char16_t*, int> selections[] = {
      {u"eth0", 1}, {u"w9", 1}, {u"peer0", 0}, {u"", 0}, {u"a-name-longer-than-ifnamsiz", 0}};
  for (const auto& [device, taken] : selections)
    EXPECT_EQ(qxWlanDeviceSelect(device), taken) << os::Narrow(device);
  EXPECT_EQ(qxWlanDeviceSelect(nullptr), 0);

  // With a driver that answers.
  g_oid_devices.clear();
  os::SetWlanOidHook(WirelessAnswers);
  struct Case {
    const char* bytes;
    uint32_t length;
    int chars;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"Caf\xc3\xa9-net", 9, 40, u"Caf\u00e9-net"},  // UTF-8 to wide text
      {"Caf\xc3\xa9-net", 9, 5, u"Caf\u00e9"},       // cut to the caller's buffer
      {"abcdef", 3, 40, u"abc"},                     // only the length given counts
      {"", 0, 40, u""},                              // a hidden network
      // A length beyond the record: the 32 bytes of the record, no more.
      {"0123456789012345678901234567890123456789", 200, 40, u"01234567890123456789012345678901"},
  };
  for (const Case& c : cases) {
    g_ssid = c.bytes;
    g_ssid_length = c.length;
    std::copy(junk.begin(), junk.end(), ssid);
    EXPECT_EQ(qxWlanSsidGet(ssid, c.chars), 1) << c.bytes;
    EXPECT_EQ(std::u16string(ssid), c.expected) << c.bytes;
  }
  EXPECT_EQ(qxWlanSsidGet(ssid, 0), 0);
  EXPECT_EQ(qxWlanConfigQuery(&config), 1);
  EXPECT_EQ(config.DSConfig, 2437000u);
  EXPECT_EQ(config.BeaconPeriod, 100u);
  EXPECT_EQ(qxWlanConfigQuery(nullptr), 0);
  for (const std::u16string& d : g_oid_devices) EXPECT_EQ(d, u"eth0");
  EXPECT_EQ(g_oid_devices.size(), std::size(cases) + 1);
  // The selected adapter leaves the table: no answer is asked for.
  WriteWireless("w9: 0000 0 -50. 0\n");
  uint32_t count = 0;
  qxWlanBindings(nullptr, &count);
  g_oid_devices.clear();
  EXPECT_EQ(qxWlanSsidGet(ssid, 40), 1);
  ASSERT_EQ(g_oid_devices.size(), 1u);
  EXPECT_EQ(g_oid_devices[0], u"w9");
  WriteWireless("eth0: 0000 0 -50. 0\n");
  g_oid_devices.clear();
  EXPECT_EQ(qxWlanSsidGet(ssid, 40), 0);  // the selection "w9" is no adapter of the table now
  EXPECT_TRUE(g_oid_devices.empty());
  os::SetWlanOidHook(nullptr);

  qxWlanClose();
  EXPECT_EQ(qxWlanConfigQuery(&config), 0);
  EXPECT_EQ(qxWlanDeviceSelect(u"eth0"), 0);
}

TEST_F(NetInfo, RssiObjectOfTheDriver) {
  WriteWireless("w0: 0000 0 -67. 0\nw1: 0000\n");
  int32_t rssi = 0;
  uint32_t written = 9;
  const struct {
    const char16_t* device;
    uint32_t oid;
    uint32_t size;
    uint32_t rc;
  } cases[] = {
      {u"w0", os::OID_802_11_RSSI, 4, 0},     {u"w0", os::OID_802_11_RSSI, 2, 122},
      {u"w1", os::OID_802_11_RSSI, 4, 50},    {u"w7", os::OID_802_11_RSSI, 4, 2},
      {u"w0", 0x0D010999, 4, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::WlanQueryOid(c.device, c.oid, &rssi, c.size, &written), c.rc) << os::Narrow(c.device);
    EXPECT_EQ(written, c.rc == 0 ? 4u : 0u);
  }
  EXPECT_EQ(os::WlanQueryOid(u"w0", os::OID_802_11_RSSI, &rssi, 4, &written), 0u);
  EXPECT_EQ(rssi, -67);
}

TEST_F(NetInfo, AdapterSnapshotGivesTheEthernetTypeAdapters) {
  char16_t description[64] = u"junk";
  char16_t address[QX_NET_ADDRESS_CHARS] = u"junk";
  EXPECT_EQ(qxNetAdaptersCount(), 0);  // nothing loaded
  EXPECT_EQ(qxNetAdapterInfo(0, description, 64, address, QX_NET_ADDRESS_CHARS), 0);
  EXPECT_EQ(std::u16string(description), u"");
  EXPECT_EQ(std::u16string(address), u"");

  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:00:02", "10.0.9.2/24"},
                            {"peer0", "02:00:00:00:00:03", "10.0.9.3/24"}));
  ASSERT_TRUE(veth_wait_running("eth0", true));
  ASSERT_TRUE(veth_wait_running("peer0", true));
  ASSERT_EQ(qxNetAdaptersLoad(), 1);
  EXPECT_EQ(qxNetAdaptersCount(), 2);  // loopback is no Ethernet-type adapter
  const struct {
    int n;
    int chars;
    int found;
    const char16_t* description;
    const char16_t* address;
  } cases[] = {
      {0, 64, 1, u"Ethernet adapter", u"10.0.9.2"},
      {1, 64, 1, u"Ethernet adapter", u"10.0.9.3"},
      {1, 5, 1, u"Ethe", u"10.0"},
      {2, 64, 0, u"", u""},
      {-1, 64, 0, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::u16string_view junk = u"junk";
    std::copy(junk.begin(), junk.end(), description);
    EXPECT_EQ(qxNetAdapterInfo(c.n, description, c.chars, address, std::min(c.chars, QX_NET_ADDRESS_CHARS)),
              c.found);
    EXPECT_EQ(std::u16string(description), c.description);
    EXPECT_EQ(std::u16string(address), c.address);
  }
  // The snapshot stays as it was read until it is loaded again.
  ASSERT_TRUE(veth_pair_add({"eth1", "02:00:00:00:00:04", "10.0.8.2/24"}, {"peer1", "", ""}));
  ASSERT_TRUE(veth_wait_running("eth1", true));
  EXPECT_EQ(qxNetAdaptersCount(), 2);
  ASSERT_EQ(qxNetAdaptersLoad(), 1);
  EXPECT_EQ(qxNetAdaptersCount(), 4);
  EXPECT_EQ(qxNetAdapterInfo(2, description, 64, address, QX_NET_ADDRESS_CHARS), 1);
  EXPECT_EQ(std::u16string(address), u"10.0.8.2");
  qxNetAdaptersFree();
  EXPECT_EQ(qxNetAdaptersCount(), 0);
  EXPECT_EQ(qxNetAdapterInfo(0, description, 64, address, QX_NET_ADDRESS_CHARS), 0);
  qxNetAdaptersFree();  // twice is harmless
}
