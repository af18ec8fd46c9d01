// Network information over getifaddrs, the resolver, the kernel's neighbour table, raw or
// ping ICMP sockets, the kernel's wireless table and the wireless extensions of an interface.
#include "os/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/wireless.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace os {
namespace {

// Guards both lookup hooks below. ResolveName and ReverseLookup hold it while a hook runs, so hook
// calls run one at a time, and a hook that calls either function or a setter of these two hooks
// would deadlock.
std::mutex g_hook_lock;
NameLookupHook g_hook = nullptr;
AddressLookupHook g_address_hook = nullptr;

// Wired Ethernet and raw 802.11 hardware types give the same result, so a wireless interface is
// listed as an Ethernet adapter. A type without a case becomes MIB_IF_TYPE_OTHER.
uint32_t TypeOf(unsigned hatype) {
  switch (hatype) {
    case ARPHRD_ETHER:
    case ARPHRD_IEEE80211: return MIB_IF_TYPE_ETHERNET;
    case ARPHRD_LOOPBACK: return MIB_IF_TYPE_LOOPBACK;
    case ARPHRD_PPP: return MIB_IF_TYPE_PPP;
    default: return MIB_IF_TYPE_OTHER;
  }
}

const char* DescriptionOf(uint32_t type) {
  switch (type) {
    case MIB_IF_TYPE_ETHERNET: return "Ethernet adapter";
    case MIB_IF_TYPE_LOOPBACK: return "Loopback adapter";
    case MIB_IF_TYPE_PPP: return "PPP adapter";
    default: return "Network adapter";
  }
}

// Both flags are needed: IFF_UP says the interface was enabled, IFF_RUNNING that it is
// operational. An enabled port with its cable out normally has only the first.
bool Running(unsigned flags) { return (flags & IFF_UP) && (flags & IFF_RUNNING); }

using Clock = std::chrono::steady_clock;

// Milliseconds left, clamped at 0 so that a passed deadline never gives poll a negative timeout,
// which would wait forever. The cast truncates, so less than 1 ms left also reads as 0.
long RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<long>(left);
}

// The Internet checksum: the data is summed as big-endian 16-bit words, carries are folded back
// into the low half, and the sum is inverted. The checksum field must be zero beforehand. For the
// bytes 08 00 00 00 12 34 00 01 the sum is 0x0800 + 0x1234 + 0x0001 = 0x1A35, and the result is
// 0xE5CA.
uint16_t Checksum(const uint8_t* data, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (n & 1) sum += static_cast<uint32_t>(data[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The neighbour table entry of an address: true with a complete hardware address.
bool NeighbourEntry(uint32_t address, uint8_t mac[6]) {
  std::ifstream arp("/proc/net/arp");
  std::string line;
  std::getline(arp, line);  // column titles
  while (std::getline(arp, line)) {
    char ip[64], hw[64], device[64];
    unsigned type, flags;
    // The field widths keep each text within its 64-byte buffer. The fifth column, the mask, is
    // skipped with %*s and not counted, so a full row yields 5 conversions.
    if (std::sscanf(line.c_str(), "%63s 0x%x 0x%x %63s %*s %63s", ip, &type, &flags, hw, device) != 5)
      continue;
    uint32_t a;
    // ATF_COM marks an entry whose hardware address is known. While the kernel is still asking,
    // the row exists without that flag, and taking it would return a meaningless address.
    if (!ParseIpv4(ip, &a) || a != address || !(flags & ATF_COM)) continue;
    unsigned b[6];
    if (std::sscanf(hw, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) continue;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return true;
  }
  return false;
}

// The environment variable replaces the kernel's table with another file; set but empty counts as
// not set. It is read again on each call, so a change takes effect at the next query.
std::string WirelessTablePath() {
  const char* path = std::getenv("DUVRA_NET_WIRELESS");
  return path && *path ? path : "/proc/net/wireless";
}

// has_level tells a row without a usable level apart from a real level of 0 dBm.
struct WirelessRow {
  std::string device;
  bool has_level = false;
  int32_t level = 0;
};

// Reads the wireless table: two title lines, then "name: status link level noise ...".
bool ReadWireless(std::vector<WirelessRow>* rows) {
  std::ifstream in(WirelessTablePath());
  if (!in) return false;
  std::string line;
  int n = 0;
  while (std::getline(in, line) && rows->size() < 64) {
    if (++n <= 2) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    WirelessRow row;
    size_t start = line.find_first_not_of(' ');
    if (start >= colon) continue;
    // Names are padded with spaces on the left, so the name runs from the first non-space to the
    // colon. It is cut to IFNAMSIZ - 1 characters, the longest name the kernel accepts.
    row.device = line.substr(start, std::min<size_t>(colon - start, IFNAMSIZ - 1));
    std::istringstream fields(line.substr(colon + 1));
    std::string status, link, level;
    if (fields >> status >> link >> level) {
      // Levels are dBm, written with a trailing "." when the driver updated them.
      char* end = nullptr;
      // strtol stops at the trailing dot, so "-56." gives -56. An unsigned report of 200 is above
      // 63 and becomes 200 - 256 = -56 as well. Text without digits or a value outside -256 to 256
      // leaves has_level false.
      long v = std::strtol(level.c_str(), &end, 10);
      if (end != level.c_str() && v >= -256 && v <= 256) {
        // Drivers that report an unsigned byte give 256 + dBm.
        if (v > 63) v -= 256;
        row.level = static_cast<int32_t>(v);
        row.has_level = true;
      }
    }
    rows->push_back(row);
  }
  return true;
}

}  // namespace

// getifaddrs gives a separate entry for each address of an interface, plus a packet-level one with
// the hardware address. The entries are merged by name into one AdapterInfo each, then sorted by
// interface index, since the map orders them by name. On failure the output is left empty.
bool GetAdapters(std::vector<AdapterInfo>* out) {
  out->clear();
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::map<std::string, AdapterInfo> by_name;
  for (struct ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_name) continue;
    AdapterInfo& a = by_name[p->ifa_name];
    if (a.name.empty()) {
      a.name = p->ifa_name;
      // Set here as well as from the packet entry below, so an interface that has no packet entry
      // still gets its index.
      a.index = if_nametoindex(p->ifa_name);
    }
    a.running = Running(p->ifa_flags);
    // An interface can be listed without an address; it has been recorded by name and state by
    // now, and there is nothing more to read from it.
    if (!p->ifa_addr) continue;
    if (p->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
      a.type = TypeOf(ll->sll_hatype);
      a.index = static_cast<uint32_t>(ll->sll_ifindex);
      // The length reported by the kernel is limited to the room in a.mac before the copy.
      a.mac_length = std::min<uint32_t>(ll->sll_halen, sizeof a.mac);
      std::memcpy(a.mac, ll->sll_addr, a.mac_length);
    } else if (p->ifa_addr->sa_family == AF_INET && a.address == 0 && Running(p->ifa_flags)) {
      a.address = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
      if (p->ifa_netmask) a.mask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr;
    }
  }
  freeifaddrs(list);
  for (auto& [name, a] : by_name) {
    if (a.type == MIB_IF_TYPE_OTHER && (a.name == "lo")) a.type = MIB_IF_TYPE_LOOPBACK;
    a.description = DescriptionOf(a.type);
    out->push_back(a);
  }
  std::sort(out->begin(), out->end(),
            [](const AdapterInfo& x, const AdapterInfo& y) { return x.index < y.index; });
  return true;
}

std::vector<uint32_t> HostAddresses() {
  std::vector<uint32_t> result, loopback;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  std::vector<std::pair<uint32_t, uint32_t>> ordered;  // (interface index, address)
  for (struct ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !Running(p->ifa_flags)) continue;
    uint32_t address = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
    if (p->ifa_flags & IFF_LOOPBACK) loopback.push_back(address);
    else ordered.emplace_back(if_nametoindex(p->ifa_name), address);
  }
  freeifaddrs(list);
  // The sort is stable so that several addresses of one interface keep the order in which the
  // system listed them.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [index, address] : ordered) result.push_back(address);
  result.insert(result.end(), loopback.begin(), loopback.end());
  return result;
}

// Gives up to 32 distinct IPv4 addresses in network byte order, in the resolver's order. True
// always comes with at least one address.
bool ResolveName(const std::string& name, std::vector<uint32_t>* addresses) {
  addresses->clear();
  if (name.empty() || name.size() > 255) return false;
  {
    std::lock_guard<std::mutex> hold(g_hook_lock);
    // An installed hook replaces the resolver entirely: when it fails or finds nothing, the system
    // is not asked.
    if (g_hook) return g_hook(name, addresses) && !addresses->empty();
  }
  struct addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from returning each address once for every type it
  // supports.
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return false;
  for (struct addrinfo* p = res; p && addresses->size() < 32; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    uint32_t a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    if (std::find(addresses->begin(), addresses->end(), a) == addresses->end()) addresses->push_back(a);
  }
  freeaddrinfo(res);
  return !addresses->empty();
}

// The hook, when set, has the final word as in ResolveName. Otherwise NI_NAMEREQD makes an address
// without a name fail instead of returning its digits as text, and *name is then left unchanged.
bool ReverseLookup(uint32_t address, std::string* name) {
  {
    std::lock_guard<std::mutex> hold(g_hook_lock);
    if (g_address_hook) return g_address_hook(address, name) && !name->empty();
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return false;
  *name = host;
  return true;
}

bool ParseIpv4(const std::string& text, uint32_t* address) {
  uint32_t parts[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    size_t start = at;
    uint32_t v = 0;
    // Stopping after three digits keeps v at 999 or less, so the sum cannot overflow however long
    // the text is.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      v = v * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
    }
    if (at == start || v > 255) return false;
    if (at < text.size() && text[at] >= '0' && text[at] <= '9') return false;  // a fourth digit
    parts[i] = v;
  }
  if (at != text.size()) return false;
  uint32_t host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
  *address = htonl(host);
  return true;
}

std::string Ipv4Text(uint32_t address) {
  char text[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// *length holds the room in mac on entry and the bytes written on return; it is 0 after a failure
// past the null check. Three sources are tried in order: the host's own adapters, the neighbour
// table as it stands, and the table again after traffic has made the kernel resolve the address.
// May block for about timeout_ms.
bool SendArp(uint32_t address, uint8_t* mac, uint32_t* length, uint32_t timeout_ms) {
  if (!mac || !length) return false;
  uint32_t room = *length;
  *length = 0;
  if (room < 6) return false;
  // The host's own addresses: the hardware address of the adapter that holds it.
  std::vector<AdapterInfo> adapters;
  if (GetAdapters(&adapters)) {
    for (const AdapterInfo& a : adapters) {
      if (a.address != address) continue;
      // An own address ends the search here even without a usable hardware address, since the host
      // does not resolve itself over the network.
      if (a.mac_length == 0 || a.type == MIB_IF_TYPE_LOOPBACK) return false;
      uint32_t n = std::min(a.mac_length, room);
      std::memcpy(mac, a.mac, n);
      *length = n;
      return true;
    }
  }
  uint8_t found[6];
  if (NeighbourEntry(address, found)) {
    std::memcpy(mac, found, 6);
    *length = 6;
    return true;
  }
  // Make the kernel ask the network: one datagram to the discard port, then watch the
  // neighbour table until the deadline.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = address;
  // The result is ignored on purpose: only the neighbour table decides whether the address was
  // resolved.
  sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The table is read before the deadline is checked, so even a timeout of 0 gets one look after
  // the datagram. Sleeps last at most 10 ms, and the step limit ends the loop after 10000 reads
  // whatever the timeout.
  for (int step = 0; step < 10000; ++step) {
    if (NeighbourEntry(address, found)) {
      std::memcpy(mac, found, 6);
      *length = 6;
      return true;
    }
    long left = RemainingMs(deadline);
    if (left == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10L)));
  }
  return false;
}

// Sends one echo request and waits for the matching reply. A router's "time exceeded" message does
// not count, so a ttl too small to reach the host gives false. rtt_ms may be null and is written
// only on success, in whole milliseconds, so a reply within the first millisecond reports 0.
bool IcmpEcho(uint32_t address, int ttl, uint32_t timeout_ms, uint32_t* rtt_ms) {
  if (ttl < 1 || ttl > 255) return false;
  // Shared by the threads of the process, so that concurrent calls carry different sequence
  // numbers; it wraps from 65535 to 0.
  static std::atomic<uint16_t> sequence{1};
  // A ping socket when the system grants one, else a raw socket.
  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) return false;
  setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  uint16_t id = static_cast<uint16_t>(getpid() ^ 0x5A5A);
  uint16_t seq = sequence.fetch_add(1);
  // An ICMP header without payload: type, code, a checksum that must be zero while it is computed,
  // then identifier and sequence with the high byte first.
  uint8_t request[8] = {ICMP_ECHO, 0, 0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                        static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
  uint16_t sum = Checksum(request, sizeof request);
  request[2] = static_cast<uint8_t>(sum >> 8);
  request[3] = static_cast<uint8_t>(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  auto start = Clock::now();
  if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(sizeof request)) {
    close(fd);
    return false;
  }
  // A ping socket chooses its own identifier: learn it from the socket's bound port.
  if (!raw) {
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) id = ntohs(bound.sin_port);
  }
  auto deadline = start + std::chrono::milliseconds(timeout_ms);
  bool replied = false;
  // The loop skips packets that belong to others, and the guard bounds how many. Once the deadline
  // has passed, poll gets a timeout of 0 and only takes what is already queued. A single wait
  // lasts at most 60 s, and one that runs out ends the loop.
  for (int guard = 0; guard < 10000 && !replied; ++guard) {
    long left = RemainingMs(deadline);
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min(left, 60000L)));
    if (ready <= 0) break;
    uint8_t reply[1500];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) continue;
    const uint8_t* icmp = reply;
    size_t size = static_cast<size_t>(n);
    // Raw IPv4 sockets deliver the IP header too, ping sockets do not. The low four bits of the
    // first byte give its length in 32-bit words: 0x45 means 5 * 4 = 20 bytes, the smallest valid
    // header.
    if (raw) {
      if (size < 20) continue;
      size_t header = static_cast<size_t>(reply[0] & 0x0F) * 4;
      if (header < 20 || size < header) continue;
      icmp += header;
      size -= header;
    }
    if (size < 8 || from.sin_addr.s_addr != address) continue;
    // Identifier and sequence are read only after the size check has shown that a full 8-byte ICMP
    // header is present. The identifier is compared just for raw sockets, which see the replies of
    // other processes too; the kernel already sorts replies for ping sockets.
    uint16_t got_id = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    uint16_t got_seq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    // A raw socket also sees the request itself when the address is local.
    if (icmp[0] != ICMP_ECHOREPLY || got_seq != seq || (raw && got_id != id)) continue;
    replied = true;
  }
  close(fd);
  if (replied && rtt_ms)
    *rtt_ms = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return replied;
}

bool WlanOpen() {
  std::vector<WirelessRow> rows;
  return ReadWireless(&rows) && !rows.empty();
}

// index is the row's position in the table, read afresh on each call. With two rows, 0 and 1
// succeed and 2 gives 259, so a caller can count up until then. A null binding only checks that
// the row exists.
uint32_t WlanQueryBinding(uint32_t index, WlanBinding* binding) {
  std::vector<WirelessRow> rows;
  if (!ReadWireless(&rows)) return 21;  // the device is not ready
  if (index >= rows.size()) return 259;
  if (binding) {
    binding->device.assign(rows[index].device.begin(), rows[index].device.end());
    binding->description = u"Wireless adapter " + binding->device;
  }
  return 0;
}

// Fails when the table cannot be read, the device has no row, or its row has no usable level;
// *rssi_dbm is then unchanged.
bool WlanQueryRssi(const std::u16string& device, int32_t* rssi_dbm) {
  std::vector<WirelessRow> rows;
  if (!rssi_dbm || !ReadWireless(&rows)) return false;
  for (const WirelessRow& r : rows) {
    if (std::u16string(r.device.begin(), r.device.end()) != device) continue;
    if (!r.has_level) return false;
    *rssi_dbm = r.level;
    return true;
  }
  return false;
}

// Null brings the system lookup back. Because lookups hold the lock while the hook runs, this
// waits for a call in progress, and the old hook is no longer running once it returns.
void SetAddressLookupHook(AddressLookupHook hook) {
  std::lock_guard<std::mutex> hold(g_hook_lock);
  g_address_hook = hook;
}

void SetNameLookupHook(NameLookupHook hook) {
  std::lock_guard<std::mutex> hold(g_hook_lock);
  g_hook = hook;
}

namespace {

// Separate from g_hook_lock, so a slow OID hook does not hold up name lookups.
std::mutex g_oid_lock;
WlanOidHook g_oid_hook = nullptr;

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;

// Sets *error only when it returns false: a name that is empty or too long for an interface, a
// table that cannot be opened, or a device without a row each have their own code.
bool InTable(const std::u16string& device, uint32_t* error) {
  if (device.empty() || device.size() >= IFNAMSIZ) {
    *error = kErrorInvalidParameter;
    return false;
  }
  std::vector<WirelessRow> rows;
  if (!ReadWireless(&rows)) {
    *error = kErrorNotReady;
    return false;
  }
  for (const WirelessRow& r : rows) {
    if (std::u16string(r.device.begin(), r.device.end()) == device) return true;
  }
  *error = kErrorFileNotFound;
  return false;
}

// The frequency of a channel number as drivers give it when they report no frequency.
uint32_t ChannelKhz(int channel) {
  // Channel 14 lies off the 5 MHz grid, on which it would come out as 2477 MHz. The formulas give
  // 2407 + 5 * 6 = 2437 MHz for channel 6 and 5000 + 5 * 36 = 5180 MHz for channel 36. Other
  // numbers give 0.
  if (channel == 14) return 2484000;
  if (channel >= 1 && channel <= 13) return static_cast<uint32_t>(2407 + 5 * channel) * 1000;
  if (channel >= 32 && channel <= 196) return static_cast<uint32_t>(5000 + 5 * channel) * 1000;
  return 0;
}

// The SSID and the configuration from the interface's wireless extensions.
uint32_t KernelOid(const std::string& name, uint32_t oid, void* data, uint32_t* written) {
  // Nothing is sent on this socket; the wireless ioctls just need a descriptor to go through.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kErrorNotSupported;
  struct iwreq req {};
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  uint32_t rc = kErrorNotSupported;
  if (oid == OID_802_11_SSID) {
    char essid[IW_ESSID_MAX_SIZE + 1] = {};
    req.u.essid.pointer = essid;
    req.u.essid.length = IW_ESSID_MAX_SIZE;
    if (::ioctl(fd, SIOCGIWESSID, &req) == 0) {
      NDIS_802_11_SSID ssid{};
      // The length comes from the driver, so it is limited to the size of the field before the
      // copy.
      ssid.SsidLength = std::min<uint32_t>(req.u.essid.length, sizeof ssid.Ssid);
      std::memcpy(ssid.Ssid, essid, ssid.SsidLength);
      std::memcpy(data, &ssid, sizeof ssid);
      *written = sizeof ssid;
      rc = 0;
    }
  } else if (::ioctl(fd, SIOCGIWFREQ, &req) == 0) {
    NDIS_802_11_CONFIGURATION config{};
    config.Length = sizeof config;
    const int32_t m = req.u.freq.m;
    const int e = req.u.freq.e;
    // Drivers use the same field for a channel or a frequency; a bare number below 1000 is a
    // channel. m = 6, e = 0 gives 2437000 kHz through ChannelKhz, and m = 2437, e = 6 gives the
    // same through the multiplication. A value that fits neither form leaves DSConfig at 0 and the
    // query still succeeds.
    if (e == 0 && m >= 0 && m < 1000) {
      config.DSConfig = ChannelKhz(m);
    } else if (m > 0 && e >= 0 && e <= 9) {
      // m × 10^e Hz, to kHz without overflow.
      uint64_t hz = static_cast<uint64_t>(m);
      // With m below 2^31 and e at most 9 the product stays under 2.2 * 10^18, which fits 64 bits;
      // the result is capped only once it is in kHz.
      for (int i = 0; i < e; ++i) hz *= 10;
      config.DSConfig = static_cast<uint32_t>(std::min<uint64_t>(hz / 1000, UINT32_MAX));
    }
    std::memcpy(data, &config, sizeof config);
    *written = sizeof config;
    rc = 0;
  }
  ::close(fd);
  return rc;
}

}  // namespace

// Only checks that the device is listed now. Nothing is opened or kept, so there is no handle to
// close and later queries check again.
uint32_t WlanOpenDevice(const std::u16string& device) {
  uint32_t error = 0;
  return InTable(device, &error) ? 0 : error;
}

// Checks run in a fixed order: pointers, oid, device, then size, so a small buffer is reported
// only for a device that exists. *written is 0 after these errors; the size needed is not returned
// through it.
uint32_t WlanQueryOid(const std::u16string& device, uint32_t oid, void* data, uint32_t size,
                      uint32_t* written) {
  if (written) *written = 0;
  if (!data || !written) return kErrorInvalidParameter;
  uint32_t needed = 0;
  switch (oid) {
    case OID_802_11_SSID: needed = sizeof(NDIS_802_11_SSID); break;
    case OID_802_11_RSSI: needed = sizeof(int32_t); break;
    case OID_802_11_CONFIGURATION: needed = sizeof(NDIS_802_11_CONFIGURATION); break;
    default: return kErrorNotSupported;
  }
  uint32_t error = 0;
  if (!InTable(device, &error)) return error;
  if (size < needed) return kErrorInsufficientBuffer;
  // The signal level comes from the wireless table and never reaches the hook, which serves only
  // the SSID and the configuration.
  if (oid == OID_802_11_RSSI) {
    int32_t rssi = 0;
    if (!WlanQueryRssi(device, &rssi)) return kErrorNotSupported;
    std::memcpy(data, &rssi, sizeof rssi);
    *written = sizeof rssi;
    return 0;
  }
  {
    std::lock_guard<std::mutex> hold(g_oid_lock);
    if (g_oid_hook) {
      uint32_t rc = g_oid_hook(device, oid, data, size, written);
      // Keeps *written within the buffer even if the hook reports more, so a caller can use it as
      // the count of bytes to read.
      if (*written > size) *written = size;
      return rc;
    }
  }
  // The name matched a table row, so it is plain ASCII.
  return KernelOid(std::string(device.begin(), device.end()), oid, data, written);
}

// Null sends later SSID and configuration queries to the kernel again. The call waits for a
// running hook to finish, so a hook must not call it.
void SetWlanOidHook(WlanOidHook hook) {
  std::lock_guard<std::mutex> hold(g_oid_lock);
  g_oid_hook = hook;
}

}  // namespace os
