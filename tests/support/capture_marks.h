// Marks in a live packet capture. A test runs tshark with "-w FILE -P -l -T fields -e
// udp.dstport", its output going to a file, and sends marks: datagrams to 127.0.0.1 on a port
// where nobody listens, which the capture filter takes in. tshark prints a packet only after
// reading it back from its file, so once it has printed a mark the capture runs, and the file
// holds every packet captured before that mark.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace duvra_test {

// Sends one mark to 127.0.0.1:port.
inline void send_capture_mark(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, "mark", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
}

// The marks to `port` that tshark has printed to the file `shown` (one port a line).
inline size_t capture_marks_shown(const std::string& shown, int port) {
  std::ifstream in(shown);
  const std::string want = std::to_string(port);
  std::string line;
  size_t n = 0;
  for (int i = 0; i < 1000000 && std::getline(in, line); ++i)
    if (line == want) ++n;
  return n;
}

}  // namespace duvra_test
