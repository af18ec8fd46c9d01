// Network and WLAN information over the os network layer, the device model and the
// Spectrum24 extension.
#include "platform/netinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "os/kernel/core.h"
#include "os/net/net.h"
#include "os/kernel/text.h"
#include "platform/device_model.h"
#include "platform/vendor.h"
#include "platform/widgets.h"

namespace {

// Age in milliseconds after which the cached "ppp_peer" address is looked up again.
constexpr uint32_t kPppRecheckMs = 5000;
// The code that ends an enumeration normally; another non-zero code turns the result into
// QX_WLAN_E_FAIL.
constexpr uint32_t kNoMoreItems = 259;

// "ppp_peer" cache.
struct PppCache {
  std::mutex lock;
  char16_t address[32] = {};
  uint32_t tick = 0;
  // Separates "never asked" from "asked without an answer": a failed lookup also sets it and
  // leaves the address empty.
  bool looked_up = false;
};
// Created on first use and never deleted, so it outlives every static object that might still call
// in during shutdown. Wlan() and Snapshot() work the same way.
PppCache& Ppp() {
  static PppCache* cache = new PppCache();
  return *cache;
}

// WLAN information state.
struct WlanState {
  std::mutex lock;
  DeviceModel model = 0;
  bool ppc52 = false;
  // While this is set the Spectrum24 extension supplies the signal, and the driver queries are
  // refused even if the driver is open too.
  bool s24 = false;
  bool driver = false;  // the driver stand-in is open
  WlanAdapter adapters[QX_WLAN_MAX_ADAPTERS] = {};
  // Number of valid entries in adapters. EnumerateLocked keeps selected below it, or at 0 when the
  // list is empty.
  uint32_t count = 0;
  uint32_t selected = 0;
};
WlanState& Wlan() {
  static WlanState* state = new WlanState();
  return *state;
}

void Put(char16_t* out, int capacity, std::u16string_view text) {
  if (out && capacity > 0) os::WStrCopy(out, static_cast<size_t>(capacity), text);
}

std::u16string AddressText(uint32_t address) { return os::Widen(os::Ipv4Text(address)); }

// Enumerates the driver's bindings into the state's list; called with the lock held.
uint32_t EnumerateLocked(WlanState& w) {
  uint32_t filled = 0;
  uint32_t result = QX_S_OK;
  for (uint32_t index = 0; index < 64; ++index) {
    os::WlanBinding binding;
    uint32_t rc = os::WlanQueryBinding(index, &binding);
    if (rc != 0) {
      if (rc != kNoMoreItems) result = QX_WLAN_E_FAIL;
      break;
    }
    if (filled < QX_WLAN_MAX_ADAPTERS) {
      WlanAdapter& a = w.adapters[filled];
      os::WStrCopy(a.device, std::size(a.device), binding.device);
      os::WStrCopy(a.description, std::size(a.description), binding.description);
      ++filled;
    } else {
      break;  // the list holds four; further bindings are not read
    }
  }
  w.count = filled;
  // These models use the first binding, the others the last one read: three bindings give index 2,
  // or index 0 on model 106.
  bool first_only = w.model == 106 || w.model == 107 || (w.model == 151 && w.ppc52);
  w.selected = (first_only || filled == 0) ? 0 : filled - 1;
  return result;
}

// Reads the signal; called with the lock held.
uint32_t SignalLocked(WlanState& w, int* percent) {
  if (w.s24) {
    int signal = 0;
    qxS24SignalGet(&signal);
    if (percent) *percent = signal;
    return 1;
  }
  if (!w.driver) return 0;
  if (!percent) return QX_E_POINTER;
  EnumerateLocked(w);
  int32_t rssi = 0;
  // The enumeration's own result is ignored; an adapter already listed is still asked when a later
  // binding failed.
  if (w.count == 0 || !os::WlanQueryRssi(std::u16string(w.adapters[w.selected].device), &rssi)) {
    *percent = 0;
    return 0;
  }
  *percent = qxWlanRssiPercent(rssi);
  return 1;
}

}  // namespace

int qxWlanRssiPercent(int32_t r) {
  // Both limits are tested before the arithmetic, so r + 100 stays within 1 to 64 and cannot
  // overflow. The division truncates: -67 gives 33 * 100 / 65 = 50.
  if (r <= -100) return 0;
  if (r >= -35) return 100;
  return (r + 100) * 100 / 65;
}

int qxNetIsPppPeer(const char16_t* address) {
  if (!address || !*address) return 0;
  PppCache& c = Ppp();
  // Held during the name lookup as well, so concurrent callers wait for one answer instead of each
  // resolving the name.
  std::lock_guard<std::mutex> hold(c.lock);
  uint32_t now = os::GetTickCount();
  // The unsigned difference survives the tick counter's wrap: tick 0xFFFFFFF0 and now 0x10 give 32
  // ms. Failed lookups count too, so a missing peer is not asked for on every call.
  if (!c.looked_up || now - c.tick >= kPppRecheckMs) {
    c.looked_up = true;
    c.tick = now;
    c.address[0] = 0;
    std::vector<uint32_t> found;
    if (os::ResolveName("ppp_peer", &found))
      os::WStrCopy(c.address, std::size(c.address), AddressText(found[0]));
  }
  return c.address[0] && os::WStrCmp(c.address, address) == 0;
}

int qxNetAddressUsable(const char16_t* address) {
  if (!address || !*address) return 0;
  std::u16string_view a(address);
  if (a == u"0.0.0.0") return 0;
  // The whole loopback network: a host entry such as 127.0.1.1 is no address for peers.
  if (a.substr(0, 4) == u"127.") return 0;
  if (a.substr(0, 7) == u"169.254") return 0;
  // Comes last because it may resolve a name; the plain text tests above settle the other cases
  // without that cost.
  if (qxNetIsPppPeer(address)) return 0;
  return 1;
}

// Walks the adapter table once and stops at the first hit. The address buffer is input with match
// and output without it. A refusal by the WLAN check returns 0 but leaves the address filled in,
// and qxNetLocalAddress relies on that to recognise the refused address.
int qxNetAdapterAddress(char16_t* address, char16_t* mac, int match, int check_wlan) {
  if (!address) return 0;
  std::vector<os::AdapterInfo> adapters;
  if (!os::GetAdapters(&adapters)) return 0;
  bool found = false;
  for (const os::AdapterInfo& a : adapters) {
    if (mac) {
      // Eight bytes make 16 digits plus the terminator, exactly QX_NET_MAC_CHARS. Each WFormat
      // gets room for two digits and a terminator, which the next byte overwrites.
      char16_t text[QX_NET_MAC_CHARS] = {};
      for (uint32_t i = 0; i < a.mac_length && i < 8; ++i)
        os::WFormat(text + 2 * i, 3, u"%.2X", a.mac[i]);
      os::WStrCopy(mac, QX_NET_MAC_CHARS, text);
    }
    std::u16string text = AddressText(a.address);
    // The MAC is written before this test, so it may belong to an adapter that is skipped here.
    if (a.type != os::MIB_IF_TYPE_ETHERNET || !qxNetAddressUsable(text.c_str())) continue;
    if (!match) {
      os::WStrCopy(address, QX_NET_ADDRESS_CHARS, text);
      found = true;
      break;
    }
    if (text == address) {
      found = true;
      break;
    }
  }
  if (check_wlan && !match && qxWlanPresent()) {
    // Starts at 0, so a signal that cannot be read counts as no signal.
    int percent = 0;
    qxWlanSignalGet(&percent);
    if (percent == 0) return 0;
  }
  return found ? 1 : 0;
}

// Copies each address over the previous one and stops early only at a usable one. When none is
// usable, out holds the last of the list and the result is still 1, so callers must test the
// address themselves.
int qxNetHostAddress(char16_t* out, int take_last) {
  if (!out) return 0;
  out[0] = 0;
  for (uint32_t a : os::HostAddresses()) {
    std::u16string text = AddressText(a);
    os::WStrCopy(out, QX_NET_ADDRESS_CHARS, text);
    if (!take_last && qxNetAddressUsable(out)) break;
  }
  return 1;
}

int qxNetLocalAddress(char16_t* out) {
  if (!out) return 0;
  char16_t adapter[QX_NET_ADDRESS_CHARS] = {};
  int from_adapter = qxNetAdapterAddress(adapter, nullptr, 0, 1);
  if (from_adapter && qxNetAddressUsable(adapter)) {
    os::WStrCopy(out, QX_NET_ADDRESS_CHARS, adapter);
    return 1;
  }
  char16_t host[QX_NET_ADDRESS_CHARS] = {};
  if (!qxNetHostAddress(host, 0)) {
    os::WStrCopy(out, QX_NET_ADDRESS_CHARS, u"127.0.0.1");
    return 0;
  }
  // The adapter address step 1 found is not taken again here (also when the WLAN check
  // refused it: then it is the WLAN card's own address).
  auto differs = [&](const char16_t* a) { return !adapter[0] || os::WStrCmp(a, adapter) != 0; };
  if (qxNetAddressUsable(host)) {
    if (differs(host)) {
      os::WStrCopy(out, QX_NET_ADDRESS_CHARS, host);
      return 1;
    }
    // The first usable host address was the adapter's own, so the end of the list gets one chance;
    // entries between are not tried.
    char16_t last[QX_NET_ADDRESS_CHARS] = {};
    qxNetHostAddress(last, 1);
    if (qxNetAddressUsable(last) && differs(last)) {
      os::WStrCopy(out, QX_NET_ADDRESS_CHARS, last);
      return 1;
    }
  }
  os::WStrCopy(out, QX_NET_ADDRESS_CHARS, u"127.0.0.1");
  return 0;
}

int qxNetHasAddress(int adapter_table_only) {
  char16_t address[QX_NET_ADDRESS_CHARS] = {};
  if (adapter_table_only) return qxNetAdapterAddress(address, nullptr, 0, 0);
  return qxNetLocalAddress(address);
}

int qxNetMacGet(char16_t* out) {
  if (!out) return 0;
  out[0] = 0;
  char16_t host[QX_NET_ADDRESS_CHARS] = {};
  qxNetHostAddress(host, 0);
  std::u16string_view h(host);
  // Looser than qxNetAddressUsable: a link-local or "ppp_peer" address still goes on to the ARP
  // request.
  if (h.empty() || h == u"0.0.0.0" || h.substr(0, 4) == u"127.") return 0;
  uint32_t address = 0;
  if (!os::ParseIpv4(os::Narrow(h), &address)) return 0;
  uint8_t bytes[6];
  uint32_t length = sizeof bytes;
  // A failed request gives no MAC rather than a made-up one.
  if (!os::SendArp(address, bytes, &length) || length != 6) return 0;
  char16_t text[13];
  for (int i = 0; i < 6; ++i) os::WFormat(text + 2 * i, 3, u"%02X", bytes[i]);
  os::WStrCopy(out, QX_NET_MAC_CHARS, text);
  return 1;
}

int qxNetPing(const char16_t* host, int ttl, uint32_t timeout_ms, char16_t* name, int name_chars,
              uint32_t* rtt_ms) {
  if (!name || name_chars <= 0 || !host) return -1;
  // The busy cursor while the name is looked up and the echo awaited, restored on return.
  qxCursorWait(1);
  // The destructor ends the busy cursor on every return below, including a failed lookup. The
  // argument check stands before qxCursorWait(1), so each start has its matching end.
  struct Restore {
    ~Restore() { qxCursorWait(0); }
  } restore;
  // Emptied first, so a failed lookup in either direction leaves an empty name. On a return of -1
  // *rtt_ms is not written.
  name[0] = 0;
  std::string text = os::Narrow(host);
  uint32_t address = 0;
  if (os::ParseIpv4(text, &address)) {
    // The reverse name is only shown: the address asked for is the one pinged, wherever
    // that name would resolve to.
    std::string reverse;
    if (os::ReverseLookup(address, &reverse)) Put(name, name_chars, os::Widen(reverse));
  } else {
    std::vector<uint32_t> found;
    if (!os::ResolveName(text, &found)) return -1;
    address = found[0];
    Put(name, name_chars, AddressText(address));
  }
  uint32_t rtt = 0;
  bool replied = os::IcmpEcho(address, ttl, timeout_ms, &rtt);
  if (rtt_ms) *rtt_ms = replied ? rtt : 0;
  return replied ? 1 : 0;
}

// Picks one of two sources: the extension on the listed models, else the driver. If the extension
// does not open, only models 55 and 190 go on to the driver. With the driver the result is 1 even
// when no adapter was found.
int qxWlanOpen() {
  WlanState& w = Wlan();
  std::lock_guard<std::mutex> hold(w.lock);
  w.model = qxDevModelGet();
  w.ppc52 = qxOsIsPocketPC52() != 0;
  w.s24 = false;
  if (qxDevModelIsSymbolPPC() || w.model == 54 || w.model == 56 || w.model == 190) {
    w.s24 = true;
    if (qxS24Open()) return 1;
    w.s24 = false;
    if (w.model != 55 && w.model != 190) return 0;
  }
  // A repeated call keeps the open driver and only rebuilds the list.
  if (!w.driver) {
    if (!os::WlanOpen()) return 0;
    w.driver = true;
  }
  std::memset(w.adapters, 0, sizeof w.adapters);
  EnumerateLocked(w);
  return 1;
}

int qxWlanClose() {
  WlanState& w = Wlan();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.driver) {
    std::memset(w.adapters, 0, sizeof w.adapters);
    w.count = 0;
    w.selected = 0;
    w.driver = false;
  }
  if (w.s24) {
    qxS24Close();
    w.s24 = false;
  }
  return 1;
}

bool qxWlanPresent() {
  WlanState& w = Wlan();
  std::lock_guard<std::mutex> hold(w.lock);
  return w.s24 || w.driver;
}

uint32_t qxWlanSignalGet(int* percent) {
  WlanState& w = Wlan();
  std::lock_guard<std::mutex> hold(w.lock);
  return SignalLocked(w, percent);
}

// Copies all four slots, so list must have room for QX_WLAN_MAX_ADAPTERS entries whatever the
// count turns out to be.
uint32_t qxWlanBindings(WlanAdapter* list, uint32_t* count) {
  WlanState& w = Wlan();
  std::lock_guard<std::mutex> hold(w.lock);
  uint32_t rc = EnumerateLocked(w);
  if (list) std::memcpy(list, w.adapters, sizeof w.adapters);
  if (count) *count = w.count;
  return rc;
}

namespace {

// The snapshot of the adapter table.
struct AdapterSnapshot {
  std::mutex lock;
  bool loaded = false;
  std::vector<os::AdapterInfo> adapters;
};
AdapterSnapshot& Snapshot() {
  static AdapterSnapshot* snapshot = new AdapterSnapshot();
  return *snapshot;
}

// Queries an object of the selected adapter; called with the lock held.
bool QueryLocked(WlanState& w, uint32_t oid, void* data, uint32_t size) {
  if (w.s24 || !w.driver || w.count == 0) return false;
  uint32_t written = 0;
  uint32_t rc = os::WlanQueryOid(std::u16string(w.adapters[w.selected].device), oid, data, size,
                                 &written);
  return rc == 0 && written == size;
}

}  // namespace

int qxWlanSsidGet(char16_t* ssid, int chars) {
  if (!ssid || chars <= 0) return 0;
  ssid[0] = 0;
  WlanState& w = Wlan();
  std::lock_guard<std::mutex> hold(w.lock);
  os::NDIS_802_11_SSID answer{};
  if (!QueryLocked(w, os::OID_802_11_SSID, &answer, sizeof answer)) return 0;
  // The length comes from the driver, so it is limited to the array before the bytes are read.
  const uint32_t length = std::min<uint32_t>(answer.SsidLength, sizeof answer.Ssid);
  std::string bytes(reinterpret_cast<const char*>(answer.Ssid), length);
  os::WStrCopy(ssid, static_cast<size_t>(chars), os::Widen(bytes));
  return 1;
}

int qxWlanConfigQuery(os::NDIS_802_11_CONFIGURATION* config) {
  if (!config) return 0;
  *config = {};
  WlanState& w = Wlan();
  std::lock_guard<std::mutex> hold(w.lock);
  // The driver writes into a local, so a failed or short answer never reaches the caller's cleared
  // structure.
  os::NDIS_802_11_CONFIGURATION answer{};
  if (!QueryLocked(w, os::OID_802_11_CONFIGURATION, &answer, sizeof answer)) return 0;
  *config = answer;
  return 1;
}

int qxWlanDeviceSelect(const char16_t* device) {
  if (!device || !*device) return 0;
  WlanState& w = Wlan();
  std::lock_guard<std::mutex> hold(w.lock);
  if (!w.driver) return 0;
  return os::WlanOpenDevice(device) == 0 ? 1 : 0;
}

// Reads the system table before taking the lock, so readers wait only for the exchange. A failed
// read also discards the earlier snapshot, and count and info then answer 0.
int qxNetAdaptersLoad() {
  AdapterSnapshot& s = Snapshot();
  std::vector<os::AdapterInfo> table;
  const bool ok = os::GetAdapters(&table);
  std::lock_guard<std::mutex> hold(s.lock);
  s.adapters.clear();
  s.loaded = false;
  if (!ok) return 0;
  for (const os::AdapterInfo& a : table) {
    if (a.type == os::MIB_IF_TYPE_ETHERNET) s.adapters.push_back(a);
  }
  s.loaded = true;
  return 1;
}

void qxNetAdaptersFree() {
  AdapterSnapshot& s = Snapshot();
  std::lock_guard<std::mutex> hold(s.lock);
  s.adapters.clear();
  s.loaded = false;
}

int qxNetAdaptersCount() {
  AdapterSnapshot& s = Snapshot();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.loaded ? static_cast<int>(s.adapters.size()) : 0;
}

int qxNetAdapterInfo(int n, char16_t* description, int description_chars, char16_t* address,
                     int address_chars) {
  Put(description, description_chars, u"");
  Put(address, address_chars, u"");
  AdapterSnapshot& s = Snapshot();
  std::lock_guard<std::mutex> hold(s.lock);
  // Checked under the same lock as the read: another thread may have reloaded or freed the
  // snapshot since the caller asked for the count.
  if (!s.loaded || n < 0 || static_cast<size_t>(n) >= s.adapters.size()) return 0;
  const os::AdapterInfo& a = s.adapters[static_cast<size_t>(n)];
  Put(description, description_chars, os::Widen(a.description));
  Put(address, address_chars, AddressText(a.address));
  return 1;
}
