// Network information of this machine as the handheld's IP helper and name services gave
// it: the adapter table, the host's own addresses, name look-ups, ARP, one ICMP echo, and
// the wireless adapters' signal through a stand-in of the NDIS user-mode I/O driver.
//
// Addresses are IPv4 in network byte order (as in in_addr). An adapter reports an address
// only while its link is up and running, as the handheld's adapters lost their address
// when the medium went away. Every call is synchronous on the caller's thread, bounded by
// the time it is given, and keeps no state except the test hooks, which are guarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os {

// Adapter types of the adapter table.
inline constexpr uint32_t MIB_IF_TYPE_OTHER = 1;
inline constexpr uint32_t MIB_IF_TYPE_ETHERNET = 6;  // wired and wireless Ethernet cards
inline constexpr uint32_t MIB_IF_TYPE_PPP = 23;
inline constexpr uint32_t MIB_IF_TYPE_LOOPBACK = 24;

struct AdapterInfo {
  std::string name;         // the interface name ("eth0", "veth-a")
  std::string description;  // what kind of interface it is
  uint32_t index = 0;       // interface index
  uint32_t type = MIB_IF_TYPE_OTHER;
  uint8_t mac[8] = {};
  uint32_t mac_length = 0;  // 0 for interfaces without a hardware address
  bool running = false;     // link up and running
  uint32_t address = 0;     // first IPv4 address while running, else 0 (0.0.0.0)
  uint32_t mask = 0;
};

// The adapter table in interface-index order; false when it cannot be read.
bool GetAdapters(std::vector<AdapterInfo>* out);

// The host's own IPv4 addresses, as a look-up of its own name answered on the handheld:
// the addresses of the running adapters in adapter order, loopback adapters last. Empty
// when there are none or the table cannot be read.
std::vector<uint32_t> HostAddresses();

// Forward look-up of a name (IPv4 only): true with the addresses in resolver order.
bool ResolveName(const std::string& name, std::vector<uint32_t>* addresses);
// Reverse look-up of an address: true with the name.
bool ReverseLookup(uint32_t address, std::string* name);

// Strict dotted-decimal IPv4: four decimal parts 0-255, nothing else. "256.1.1.1",
// "1.2.3" and "1.2.3.4 " are refused.
bool ParseIpv4(const std::string& text, uint32_t* address);
// Dotted text of an address (at most 15 characters).
std::string Ipv4Text(uint32_t address);

// ARP: the hardware address of an IPv4 address on the local network. The host's own
// addresses answer with their adapter's address; others from the neighbour table, asking
// the network when the entry is missing (waiting at most timeout_ms). false, with *length
// set to 0 and mac untouched, when no hardware address is known.
bool SendArp(uint32_t address, uint8_t* mac, uint32_t* length, uint32_t timeout_ms = 1000);

// One ICMP echo request without payload, with the given time to live (1-255), waiting at
// most timeout_ms for its reply from that address. true with the round trip in *rtt_ms
// when the reply came; false otherwise (no reply in time, an error answer, no socket).
bool IcmpEcho(uint32_t address, int ttl, uint32_t timeout_ms, uint32_t* rtt_ms);

// The wireless adapters and their signal, in place of the driver "UIO1:": read from the
// kernel's wireless table (/proc/net/wireless, or the file named by DUVRA_NET_WIRELESS for
// tests). WlanOpen is false when there is no table to read or it lists no adapter: a
// machine without a wireless adapter has no such driver.
struct WlanBinding {
  std::u16string device;       // the interface name
  std::u16string description;  // a description of the adapter
};
bool WlanOpen();
// The index-th binding: 0 with the binding filled, ERROR_NO_MORE_ITEMS (259) past the end,
// another error when the table cannot be read.
uint32_t WlanQueryBinding(uint32_t index, WlanBinding* binding);
// The received signal strength of a device in dBm; false when the device is not in the
// table or reports no level.
bool WlanQueryRssi(const std::u16string& device, int32_t* rssi_dbm);

// Object identifiers of the wireless adapters' driver queries.
inline constexpr uint32_t OID_802_11_SSID = 0x0D010102;
inline constexpr uint32_t OID_802_11_RSSI = 0x0D010206;
inline constexpr uint32_t OID_802_11_CONFIGURATION = 0x0D010211;
// The driver's control code that hands it the adapter to use.
inline constexpr uint32_t IOCTL_NDISUIO_OPEN_DEVICE = 0x120818;

// Answers of the queries, in the driver's layout.
struct NDIS_802_11_SSID {
  uint32_t SsidLength;  // bytes of Ssid in use (0-32)
  uint8_t Ssid[32];
};
struct NDIS_802_11_CONFIGURATION_FH {
  uint32_t Length;
  uint32_t HopPattern;
  uint32_t HopSet;
  uint32_t DwellTime;  // in kusec
};
struct NDIS_802_11_CONFIGURATION {
  uint32_t Length;        // sizeof the record
  uint32_t BeaconPeriod;  // in kusec (1024 us); 0 when not known
  uint32_t ATIMWindow;    // in kusec; 0 outside ad-hoc networks
  uint32_t DSConfig;      // channel frequency in kHz
  NDIS_802_11_CONFIGURATION_FH FHConfig;
};

// Hands the driver the adapter to use, as its open-device control did: 0 when the device
// is a wireless adapter of the table, ERROR_FILE_NOT_FOUND (2) when it is not, another
// error when the table cannot be read or the name is empty or too long.
uint32_t WlanOpenDevice(const std::u16string& device);
// Queries an object of a wireless adapter into data (size bytes): 0 with *written set, or
// an error: ERROR_INSUFFICIENT_BUFFER (122) when data is too small, ERROR_NOT_SUPPORTED (50)
// for an object or device that cannot answer. OID_802_11_RSSI comes from the wireless
// table (a 32-bit dBm value); the SSID and the configuration (channel frequency) from the
// kernel's wireless extensions of that interface.
uint32_t WlanQueryOid(const std::u16string& device, uint32_t oid, void* data, uint32_t size,
                      uint32_t* written);

// Test hook: answers the SSID and configuration queries in place of the kernel (nullptr
// restores it), with the same results as WlanQueryOid.
using WlanOidHook = uint32_t (*)(const std::u16string& device, uint32_t oid, void* data,
                                 uint32_t size, uint32_t* written);
void SetWlanOidHook(WlanOidHook hook);

// Test hook: answers forward look-ups in place of the resolver (nullptr restores it). The
// hook returns true with the addresses of a name it knows.
using NameLookupHook = bool (*)(const std::string& name, std::vector<uint32_t>* addresses);
void SetNameLookupHook(NameLookupHook hook);
// Test hook: answers reverse look-ups (an IPv4 address in network order) in place of the
// resolver (nullptr restores it); true with the name of an address it knows.
using AddressLookupHook = bool (*)(uint32_t address, std::string* name);
void SetAddressLookupHook(AddressLookupHook hook);

}  // namespace os
