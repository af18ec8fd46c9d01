// TFTP client against tftpd-hpa and against a scripted server for what a real server does
// not do (duplicates, silence, short datagrams, errors, foreign senders), each test in a
// network namespace of its own with the server on 10.0.9.1 port 69. A slow server
// (tests/interop/tftp/slow_server.py) keeps a transfer going just inside the time-out.
#include "platform/tftp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "os/net/net.h"
#include "os/kernel/paths.h"
#include "tests/support/interop.h"
#include "tests/support/temp_root.h"
#include "tests/support/veth_net.h"
#include "tests/support/need.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const char* const kServer = "10.0.9.1";
const char* const kOther = "10.0.9.2";

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

Bytes Packet(uint16_t opcode, uint16_t number, const Bytes& payload = {}) {
  Bytes p = {static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode),
             static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

int Bound(const char* address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(address);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Recv(int fd, Bytes* out, sockaddr_in* from, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
  out->resize(1500);
  socklen_t len = sizeof *from;
  ssize_t n = recvfrom(fd, out->data(), out->size(), 0, reinterpret_cast<sockaddr*>(from), &len);
  if (n < 0) return false;
  out->resize(static_cast<size_t>(n));
  return true;
}

void SendTo(int fd, const Bytes& b, const sockaddr_in& to) {
  sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

uint16_t Opcode(const Bytes& b) { return b.size() >= 2 ? static_cast<uint16_t>(b[0] << 8 | b[1]) : 0; }
uint16_t Number(const Bytes& b) { return b.size() >= 4 ? static_cast<uint16_t>(b[2] << 8 | b[3]) : 0; }

// The scripted server: the well-known port, the transfer port, a second port of the same
// address and a socket of another address. The script runs on its own thread.
struct Scripted {
  int known = Bound(kServer, 69);
  int transfer = Bound(kServer, 0);
  int foreign_port = Bound(kServer, 0);
  int other_host = Bound(kOther, 0);
  std::atomic<int> requests{0};
  std::atomic<int> acks{0};
  std::thread thread;
  ~Scripted() {
    if (thread.joinable()) thread.join();
    for (int fd : {known, transfer, foreign_port, other_host})
      if (fd >= 0) close(fd);
  }
  bool ready() const { return known >= 0 && transfer >= 0 && foreign_port >= 0 && other_host >= 0; }
  // Waits for a request on port 69; the client's address in *client.
  bool Request(sockaddr_in* client, int timeout_ms) {
    Bytes b;
    if (!Recv(known, &b, client, timeout_ms)) return false;
    ++requests;
    return true;
  }
  // Waits for an ACK on the transfer port; its block number, or -1.
  int Ack(int timeout_ms) {
    Bytes b;
    sockaddr_in from{};
    if (!Recv(transfer, &b, &from, timeout_ms) || Opcode(b) != 4) return -1;
    ++acks;
    return Number(b);
  }
  void Run(std::function<void(Scripted&)> script) {
    thread = std::thread([this, script] { script(*this); });
  }
};

class Tftp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    DUVRA_NEED(veth_net_enter(&why), "a network namespace of its own (root may make one): " << why);
    ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:00:09:01", std::string(kServer) + "/24"},
                              {"eth1", "02:00:00:00:09:02", std::string(kOther) + "/24"}));
    ASSERT_TRUE(veth_wait_running("eth0", true));
    ASSERT_TRUE(os::MakeDirs(os::MapPath(std::string_view("\\Temp"))));
    served_ = root_.root() + "/served";
    std::filesystem::create_directories(served_);
    std::filesystem::permissions(served_, std::filesystem::perms::all);
  }
  void TearDown() override {
    if (tftpd_.pid > 0) interop_stop(&tftpd_);
  }

  // tftpd-hpa serving served_ on 10.0.9.1:69, allowed to create files.
  void StartTftpd() {
    std::string program = interop_find_program("in.tftpd");
    DUVRA_NEED(!program.empty(), "in.tftpd (tftpd-hpa)");
    ASSERT_TRUE(interop_start(&tftpd_, program,
                              {"-L", "-a", std::string(kServer) + ":69", "-u", "root", "-c", "-s", served_}));
    // Ready once it answers a request (with an error for a file that is not there).
    int probe = Bound(kOther, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(69);
    server.sin_addr.s_addr = inet_addr(kServer);
    Bytes rrq = {0, 1};
    for (char c : std::string("ready-probe")) rrq.push_back(static_cast<uint8_t>(c));
    rrq.push_back(0);
    for (char c : std::string("octet")) rrq.push_back(static_cast<uint8_t>(c));
    rrq.push_back(0);
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
      SendTo(probe, rrq, server);
      Bytes reply;
      sockaddr_in from{};
      ready = Recv(probe, &reply, &from, 100) && Opcode(reply) == 5;
    }
    close(probe);
    ASSERT_TRUE(ready) << "in.tftpd does not answer";
  }
  void Serve(const std::string& name, const Bytes& content) {
    std::ofstream f(served_ + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    f.close();
    chmod((served_ + "/" + name).c_str(), 0644);
  }
  Bytes Local(const char* handheld) {
    std::ifstream f(os::MapPath(std::string_view(handheld)), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  void WriteLocal(const char* handheld, const Bytes& content) {
    std::ofstream f(os::MapPath(std::string_view(handheld)), std::ios::binary);
    f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }

  TempRoot root_;
  std::string served_;
  InteropProcess tftpd_;
};

TEST_F(Tftp, FilesFromTftpdHpa) {
  StartTftpd();
  struct Case {
    const char* name;
    size_t size;
  };
  // A small file, exactly two blocks (an empty third block ends it), an empty file, and
  // a file of 200 blocks.
  const Case cases[] = {{"SIPDefault.cnf", 100}, {"exact.cnf", 1024}, {"empty.cnf", 0},
                        {"large.bin", 200 * 512 + 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes content = Pattern(c.size, static_cast<uint8_t>(c.size));
    Serve(c.name, content);
    std::string local = std::string("\\Temp\\") + c.name;
    EXPECT_EQ(qxTftpGet(kServer, c.name, local.c_str(), 7, 3, 1), 1);
    EXPECT_EQ(Local(local.c_str()), content);
    // A received file (a provisioning file holds the account's password) is the user's alone.
    struct stat st{};
    ASSERT_EQ(stat(os::MapPath(std::string_view(local)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
  // A missing file: the server's ERROR fails the transfer at once; an empty local file
  // is left for the caller.
  auto start = Clock::now();
  EXPECT_EQ(qxTftpGet(kServer, "SEP0200000A0B0C.cnf", "\\Temp\\missing.cnf", 7, 3, 1), 0);
  EXPECT_LT(Seconds(start), 3.0);
  EXPECT_TRUE(Local("\\Temp\\missing.cnf").empty());
}

TEST_F(Tftp, PutToTftpdHpa) {
  StartTftpd();
  for (size_t size : {size_t{700}, size_t{512}, size_t{0}}) {
    SCOPED_TRACE(size);
    Bytes content = Pattern(size, 3);
    WriteLocal("\\Temp\\upload.cnf", content);
    std::string remote = "upload" + std::to_string(size) + ".cnf";
    EXPECT_EQ(qxTftpPut(kServer, remote.c_str(), "\\Temp\\upload.cnf", 7, 3, 1), 1);
    std::ifstream f(served_ + "/" + remote, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(f), {}), content);
  }
  // Names that would write anywhere but the server's folder are refused before sending.
  for (const char* bad : {"../escape.cnf", "sub/file.cnf", "sub\\file.cnf", "..", ""})
    EXPECT_EQ(qxTftpPut(kServer, bad, "\\Temp\\upload.cnf", 1, 1, 1), 0) << bad;
  EXPECT_FALSE(std::filesystem::exists(root_.root() + "/escape.cnf"));
}

TEST_F(Tftp, SilentServerIsAskedTheGivenNumberOfTimes) {
  Scripted s;
  ASSERT_TRUE(s.ready());
  s.Run([](Scripted& f) {
    sockaddr_in client{};
    while (f.Request(&client, 6000)) {
    }
  });
  auto start = Clock::now();
  EXPECT_EQ(qxTftpGet(kServer, "SIPDefault.cnf", "\\Temp\\a.cnf", 1, 3, 1), 0);
  double took = Seconds(start);
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 6.0);
  s.thread.join();
  EXPECT_EQ(s.requests.load(), 3);
}

TEST_F(Tftp, ForeignSendersNeverLengthenTheWait) {
  Scripted s;
  ASSERT_TRUE(s.ready());
  std::atomic<bool> done{false};
  s.Run([&done](Scripted& f) {
    sockaddr_in client{};
    if (!f.Request(&client, 5000)) return;
    // The server stays silent; another host and another port of the server talk all the
    // time, with packets that would be the expected block.
    for (int i = 0; i < 100 && !done; ++i) {
      SendTo(f.other_host, Packet(3, 1, Bytes(10, 'x')), client);
      SendTo(f.foreign_port, Bytes{0, 3}, client);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto start = Clock::now();
  EXPECT_EQ(qxTftpGet(kServer, "SIPDefault.cnf", "\\Temp\\a.cnf", 1, 2, 1), 0);
  double took = Seconds(start);
  done = true;
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3.5);
}

TEST_F(Tftp, ScriptedExchanges) {
  const Bytes full = Pattern(512, 1);
  struct Case {
    const char* name;
    std::function<void(Scripted&)> script;
    int result;
    Bytes file;
    int acks;  // ACKs the server saw on its transfer port
  };
  const Case cases[] = {
      {"an ERROR answers the request",
       [](Scripted& f) {
         sockaddr_in c{};
         if (f.Request(&c, 5000)) SendTo(f.transfer, Packet(5, 1, {'n', 'o', 0}), c);
       },
       0, {}, 0},
      {"three duplicates of block 1 in a row",
       [full](Scripted& f) {
         sockaddr_in c{};
         if (!f.Request(&c, 5000)) return;
         SendTo(f.transfer, Packet(3, 1, full), c);
         for (int i = 0; i < 10 && f.Ack(2000) == 1; ++i) SendTo(f.transfer, Packet(3, 1, full), c);
       },
       0, full, 3},
      {"one duplicate, then the transfer goes on",
       [full](Scripted& f) {
         sockaddr_in c{};
         if (!f.Request(&c, 5000)) return;
         SendTo(f.transfer, Packet(3, 1, full), c);
         if (f.Ack(2000) != 1) return;
         SendTo(f.transfer, Packet(3, 1, full), c);
         if (f.Ack(2000) != 1) return;
         SendTo(f.transfer, Packet(3, 2, {'e', 'n', 'd'}), c);
         f.Ack(2000);
       },
       1, [&] { Bytes b = full; b.insert(b.end(), {'e', 'n', 'd'}); return b; }(), 3},
      {"datagrams shorter than 4 bytes are ignored",
       [](Scripted& f) {
         sockaddr_in c{};
         if (!f.Request(&c, 5000)) return;
         SendTo(f.transfer, Bytes{0, 3}, c);
         SendTo(f.transfer, Bytes{0, 3, 0}, c);
         SendTo(f.transfer, Bytes{}, c);
         SendTo(f.transfer, Packet(3, 1, {'o', 'k'}), c);
         f.Ack(2000);
       },
       1, Bytes{'o', 'k'}, 1},
      {"blocks from another port or host are ignored",
       [full](Scripted& f) {
         sockaddr_in c{};
         if (!f.Request(&c, 5000)) return;
         SendTo(f.transfer, Packet(3, 1, full), c);
         if (f.Ack(2000) != 1) return;
         SendTo(f.foreign_port, Packet(3, 2, {'b', 'a', 'd'}), c);
         SendTo(f.other_host, Packet(3, 2, {'b', 'a', 'd'}), c);
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         SendTo(f.transfer, Packet(3, 2, {'o', 'k'}), c);
         f.Ack(2000);
       },
       1, [&] { Bytes b = full; b.insert(b.end(), {'o', 'k'}); return b; }(), 2},
      {"a block beyond the expected one",
       [](Scripted& f) {
         sockaddr_in c{};
         if (!f.Request(&c, 5000)) return;
         // Block 2 first: it fixes the server's port, and the request is sent again there.
         SendTo(f.transfer, Packet(3, 2, {'x'}), c);
         Bytes again;
         sockaddr_in from{};
         if (!Recv(f.transfer, &again, &from, 2000) || Opcode(again) != 1) return;
         SendTo(f.transfer, Packet(3, 1, {'y'}), c);
         f.Ack(2000);
       },
       1, Bytes{'y'}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    ASSERT_TRUE(s.ready());
    s.Run(c.script);
    auto start = Clock::now();
    EXPECT_EQ(qxTftpGet(kServer, "SIPDefault.cnf", "\\Temp\\s.cnf", 5, 3, 1), c.result);
    EXPECT_LT(Seconds(start), 4.0);  // each case ends on what arrives, not on a time-out
    s.thread.join();
    EXPECT_EQ(Local("\\Temp\\s.cnf"), c.file);
    EXPECT_EQ(s.acks.load(), c.acks);
  }
}

// The slow server on 10.0.9.1:69, serving one request at the given pace.
struct SlowServer {
  InteropProcess process;
  ~SlowServer() {
    if (process.pid > 0) interop_stop(&process, 2000);
  }
  bool Start(const char* pace_s, int blocks) {
    std::string python = interop_find_program("python3");
    if (python.empty()) return false;
    std::string script = std::string(DUVRA_SOURCE_DIR) + "/tests/interop/tftp/slow_server.py";
    return interop_start(&process, python, {script, kServer, pace_s, std::to_string(blocks)}) &&
           interop_wait_line(&process, "READY", 30000);
  }
};

TEST_F(Tftp, AWholeTransferEndsAtItsBoundHoweverSteadilyTheServerSends) {
  // A packet every 0.1 s against a time-out of 2 s: no single wait runs out, and either
  // transfer would take 20 s or more. The bound of 6 s ends it, in both directions.
  DUVRA_NEED_PROGRAM("python3");
  WriteLocal("\\Temp\\big.cnf", Pattern(200 * 512 + 10, 3));
  struct Case {
    const char* name;
    std::function<int()> transfer;
    const char* progress;  // a line of the server's that shows the transfer was under way
  };
  const Case cases[] = {
      {"get", [] { return qxTftpGet(kServer, "SIPDefault.cnf", "\\Temp\\slow.cnf", 2, 2, 1, 6); },
       "SENT DATA 3"},
      {"put", [] { return qxTftpPut(kServer, "up.cnf", "\\Temp\\big.cnf", 2, 2, 1, 6); },
       "SENT ACK 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowServer server;
    ASSERT_TRUE(server.Start("0.1", 300));
    auto start = Clock::now();
    EXPECT_EQ(c.transfer(), 0);
    double took = Seconds(start);
    EXPECT_GE(took, 5.9);
    EXPECT_LT(took, 18.0);
    std::vector<std::string> seen;
    EXPECT_TRUE(interop_wait_line(&server.process, c.progress, 30000, nullptr, &seen))
        << "the server's lines: " << seen.size();
  }
}

std::atomic<int> g_lookups{0};
bool Names(const std::string& name, std::vector<uint32_t>* out) {
  ++g_lookups;
  if (name != "tftp.test") return false;
  out->push_back(inet_addr(kServer));
  return true;
}

TEST_F(Tftp, ServerAddressesAndLocalNames) {
  os::SetNameLookupHook(Names);
  Scripted s;
  ASSERT_TRUE(s.ready());
  s.Run([](Scripted& f) {
    sockaddr_in c{};
    while (f.Request(&c, 3000)) SendTo(f.transfer, Packet(3, 1, {'z'}), c);
  });
  // Texts of digits and dots that are no address are refused, never looked up or sent to.
  for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "", "10.0.9.1."}) {
    EXPECT_EQ(qxTftpGet(bad, "a.cnf", "\\Temp\\a.cnf", 1, 1, 1), 0) << bad;
  }
  EXPECT_EQ(g_lookups.load(), 0);
  EXPECT_EQ(qxTftpGet("nowhere.test", "a.cnf", "\\Temp\\a.cnf", 1, 1, 1), 0);
  EXPECT_EQ(g_lookups.load(), 1);
  EXPECT_EQ(s.requests.load(), 0);
  // A name that resolves, and the dotted address as it stands.
  EXPECT_EQ(qxTftpGet("tftp.test", "a.cnf", "\\Temp\\a.cnf", 2, 1, 1), 1);
  EXPECT_EQ(qxTftpGet(kServer, "a.cnf", "\\Temp\\b.cnf", 2, 1, 1), 1);
  EXPECT_EQ(g_lookups.load(), 2);
  EXPECT_EQ(s.requests.load(), 2);
  // Local paths that leave the device root, or name no file, are refused.
  for (const char* bad : {"\\Temp\\..\\..\\x.cnf", "\\Temp\\", "", "C:\\x.cnf"})
    EXPECT_EQ(qxTftpGet(kServer, "a.cnf", bad, 1, 1, 1), 0) << bad;
  EXPECT_EQ(s.requests.load(), 2);
  os::SetNameLookupHook(nullptr);
}

}  // namespace
