// tftpd-hpa as the provisioning server of a test: serves the files of a private folder on
// an address of the test's own namespace (loopback or a veth end), started without a shell
// and stopped with a bound. Header only.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/interop.h"

struct TftpdPeer {
  InteropProcess process;
  std::string folder;
  ~TftpdPeer() {
    if (process.pid > 0) interop_stop(&process);
  }
};

// Writes a file the server hands out (readable by anyone, as tftpd-hpa wants it).
inline void tftpd_serve(const TftpdPeer& peer, const std::string& name, const std::string& content) {
  const std::string path = peer.folder + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  chmod(path.c_str(), 0644);
}

inline void tftpd_unserve(const TftpdPeer& peer, const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(peer.folder + "/" + name, ec);
}

// Starts in.tftpd on address:69 serving folder; true once it answers a read request (with
// an error for a file that is not there). false when tftpd-hpa is missing or never answers.
inline bool tftpd_start(TftpdPeer* peer, const std::string& address, const std::string& folder) {
  const std::string program = interop_find_program("in.tftpd");
  if (program.empty()) return false;
  peer->folder = folder;
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  if (!interop_start(&peer->process, program, {"-L", "-a", address + ":69", "-u", "root", "-s", folder})) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(69);
  inet_pton(AF_INET, address.c_str(), &server.sin_addr);
  const char rrq[] = "\0\1ready-probe\0octet";
  bool ready = false;
  for (int i = 0; i < 50 && !ready; ++i) {
    sendto(fd, rrq, sizeof rrq, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char reply[600];
      ready = recv(fd, reply, sizeof reply, 0) >= 4 && reply[1] == 5;
    }
  }
  close(fd);
  return ready;
}
