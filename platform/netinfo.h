// Network and WLAN information: which IPv4 address the phone uses, whether it has a usable
// network, the WLAN signal, the handheld's MAC address and a ping.
//
// Plain synchronous calls on the caller's thread (stage worker, network monitor, user
// interface). Addresses are dotted texts of wide characters; address outputs hold
// QX_NET_ADDRESS_CHARS characters, MAC outputs QX_NET_MAC_CHARS. The shared state, the
// "ppp_peer" cache and the WLAN adapter list, is guarded by a lock, so a refresh of the
// list on one thread never meets a signal read on another.
#pragma once

#include <cstdint>

#include "os/net/net.h"

inline constexpr int QX_NET_ADDRESS_CHARS = 32;
inline constexpr int QX_NET_MAC_CHARS = 17;  // up to 8 hardware bytes as hex digits

inline constexpr uint32_t QX_S_OK = 0;
inline constexpr uint32_t QX_E_POINTER = 0x80004003u;
inline constexpr uint32_t QX_WLAN_E_FAIL = 0x80004005u;

// One protocol binding of the WLAN driver.
struct WlanAdapter {
  char16_t device[64];
  char16_t description[128];
};
inline constexpr int QX_WLAN_MAX_ADAPTERS = 4;

// 1 with the local address in out, or 0 with "127.0.0.1" when no usable address exists.
int qxNetLocalAddress(char16_t* out);
// 1 when a usable address exists: with adapter_table_only set judged by the adapter table
// alone (no WLAN check), otherwise by qxNetLocalAddress.
int qxNetHasAddress(int adapter_table_only);
// Without match: the first usable address of an Ethernet-type adapter into `address`.
// With match: whether `address` is the usable address of an Ethernet-type adapter. `mac`
// (optional) receives the MAC text of the last adapter looked at. With check_wlan, no match
// and WLAN information open, a WLAN signal of 0 % makes the result 0.
int qxNetAdapterAddress(char16_t* address, char16_t* mac, int match, int check_wlan);
// 1 with an address of the handheld's own host name in out (empty when there is none):
// the first usable one, or with take_last the last of the list.
int qxNetHostAddress(char16_t* out, int take_last);
// 1 unless the address is empty, 0.0.0.0, a loopback address (127.x.x.x), link-local
// (169.254...) or the address of "ppp_peer".
int qxNetAddressUsable(const char16_t* address);
// 1 when the address is that of "ppp_peer" (looked up at most once every 5000 ms).
int qxNetIsPppPeer(const char16_t* address);
// 1 with twelve upper-case hex digits of the MAC of the host's own address; 0 with out
// empty when there is no usable own address or its hardware address is unknown.
int qxNetMacGet(char16_t* out);
// One echo to host (dotted address or name) with the given time to live and time-out:
// 1 when a reply came (round trip in *rtt_ms), 0 when none came, -1 when the host cannot be
// resolved or no name buffer was given. The resolved name (reverse name of a dotted
// address, or the dotted address of a name) goes to name, cut to name_chars.
int qxNetPing(const char16_t* host, int ttl, uint32_t timeout_ms, char16_t* name, int name_chars,
              uint32_t* rtt_ms);

// WLAN information: opened once at start-up, closed at shutdown.
int qxWlanOpen();
int qxWlanClose();
bool qxWlanPresent();
// 1 with the signal in percent (0-100); 0 on failure (*percent 0 when the query failed);
// QX_E_POINTER without an output on the driver path.
uint32_t qxWlanSignalGet(int* percent);
// Re-enumerates the driver's bindings into list (at most 4) and count: QX_S_OK when the
// enumeration ended normally, QX_WLAN_E_FAIL otherwise.
uint32_t qxWlanBindings(WlanAdapter* list, uint32_t* count);
// The percent of an RSSI in dBm: -100 and below 0, -35 and above 100, between
// (r + 100) * 100 / 65.
int qxWlanRssiPercent(int32_t rssi_dbm);

// The selected adapter's SSID as wide text into ssid (chars with the terminator, cut to
// fit): 1 when the driver answered, 0 otherwise (ssid then empty). Driver path only.
int qxWlanSsidGet(char16_t* ssid, int chars);
// The selected adapter's configuration (beacon period, channel frequency): 1 when the
// driver answered, 0 otherwise (config then cleared). Driver path only.
int qxWlanConfigQuery(os::NDIS_802_11_CONFIGURATION* config);
// Hands the driver the adapter device to use: 1 when the driver took it, else 0.
int qxWlanDeviceSelect(const char16_t* device);

// A snapshot of the adapter table: loaded (replacing any earlier one), counted and read,
// freed. Only Ethernet-type adapters are counted and given.
int qxNetAdaptersLoad();
void qxNetAdaptersFree();
// The number of Ethernet-type adapters of the snapshot (0 without one).
int qxNetAdaptersCount();
// The n-th (from 0) Ethernet-type adapter's description and address text, each cut to
// its capacity in characters: 1 when it exists, else 0 with both empty.
int qxNetAdapterInfo(int n, char16_t* description, int description_chars, char16_t* address,
                     int address_chars);
