#include "tests/support/http_server.h"

#include <cstdlib>

bool MediaHttpServer::Start() {
  std::string python = interop_find_program("python3");
  if (python.empty()) return false;
  std::string script = std::string(DUVRA_SOURCE_DIR) + "/tests/interop/http/media_server.py";
  if (!interop_start(&process_, python, {script, "127.0.0.1"})) return false;
  std::string line;
  if (!interop_wait_line(&process_, "PORT ", 30000, &line)) return false;
  port_ = std::atoi(line.c_str() + 5);
  base_ = "http://127.0.0.1:" + std::to_string(port_);
  return port_ > 0;
}

MediaHttpServer::~MediaHttpServer() {
  if (process_.pid > 0) interop_stop(&process_, 2000);
}
