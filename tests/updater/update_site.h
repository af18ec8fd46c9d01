// An update site for the updater tests: a folder served by tests/interop/http/update_server.py
// on 127.0.0.1 (HTTP, or HTTPS with a certificate made for the test), packages built with
// the gcab tool, version descriptions and the updater's settings file.
#pragma once

#include <string>
#include <vector>

#include "tests/support/interop.h"

class UpdateSite {
 public:
  // `folder`: a fresh folder of this test. Starts the server; false when python3 or
  // (with tls) openssl is missing or the server did not report its port in 10 s.
  bool Start(const std::string& folder, bool tls);
  ~UpdateSite();

  // "http(s)://127.0.0.1:<port>"
  const std::string& base() const { return base_; }
  // The certificate file the client is to trust (tls only).
  const std::string& ca_file() const { return ca_file_; }
  // Request paths the server has seen so far ("/duvra.ini", "/slow/duvra.cab").
  std::vector<std::string> Requests() const;

  // Writes a site file; returns its contents' SHA-256 in hex.
  std::string Put(const std::string& name, const std::string& data);
  // Builds a CAB package named `name` on the site with the gcab tool from (name in the
  // package, contents) entries; its bytes in *data. False when gcab failed.
  bool PutPackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                  std::string* data);

  // The same made with libgcab directly, keeping names the tool would not write.
  bool PutRawPackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                     std::string* data);

  static std::string Sha256Hex(const std::string& data);

 private:
  InteropProcess process_;
  std::string folder_, base_, ca_file_, log_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
