// The media-fetch tests' HTTP server (tests/interop/http/media_server.py) on 127.0.0.1:
// started by the test, stopped when the object ends. Routes: see the script.
#pragma once

#include <string>

#include "tests/support/interop.h"

class MediaHttpServer {
 public:
  // Starts the server; false when python3 is missing or it did not report its port in 10 s.
  bool Start();
  ~MediaHttpServer();
  // "http://127.0.0.1:<port>"
  const std::string& base() const { return base_; }
  int port() const { return port_; }

 private:
  InteropProcess process_;
  std::string base_;
  int port_ = 0;
};
