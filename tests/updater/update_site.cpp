/*
 * Runs a local HTTP or HTTPS update site for the updater tests and builds the files it offers.
 * Start launches a Python server on a folder and learns its port, the Put methods write
 * descriptions and cabinet packages into that folder, and Requests reads back from the server's
 * log what was fetched. Start has to come first, since it sets the folder and log path the other
 * methods use. The destructor stops the server.
 */
#include "tests/updater/update_site.h"

#include <libgcab.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are created and old contents replaced. The stream is a temporary, so the
// data is flushed and the file closed before the function returns.
void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

namespace {

// Gives the command's exit code, or -1 when the shell did not exit normally, so callers need only
// compare with 0.
int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string UpdateSite::Sha256Hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

bool UpdateSite::Start(const std::string& folder, bool tls) {
  folder_ = folder + "/site";
  fs::create_directories(folder_);
  log_ = folder + "/server.log";
  const std::string python = interop_find_program("python3");
  if (python.empty()) return false;
  std::vector<std::string> args{std::string(DUVRA_SOURCE_DIR) + "/tests/interop/http/update_server.py", folder_};
  if (tls) {
    if (interop_find_program("openssl").empty()) return false;
    ca_file_ = folder + "/cert.pem";
    const std::string key = folder + "/key.pem";
    // The certificate is self-signed, so the same file serves as the server's certificate and as
    // the client's CA file. It names the IP address because base_ addresses the site by 127.0.0.1.
    if (Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + ca_file_ + "' 2>/dev/null") != 0)
      return false;
    args.push_back(ca_file_);
    args.push_back(key);
  }
  if (!interop_start(&process_, python, args, log_)) return false;
  std::string line;
  if (!interop_wait_line(&process_, "PORT ", 30000, &line)) return false;
  // Skips the five characters of "PORT ": "PORT 8080" gives 8080. Text that is no number gives 0,
  // which the return below turns into failure.
  const int port = std::atoi(line.c_str() + 5);
  base_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  return port > 0;
}

UpdateSite::~UpdateSite() {
  if (process_.pid > 0) interop_stop(&process_, 2000);
}

// The log is read anew on each call; a line "GET /duvra.ini" yields "/duvra.ini", and lines with
// another start are passed over.
std::vector<std::string> UpdateSite::Requests() const {
  std::vector<std::string> seen;
  std::istringstream in(ReadFile(log_));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("GET ", 0) == 0) seen.push_back(line.substr(4));
  return seen;
}

std::string UpdateSite::Put(const std::string& name, const std::string& data) {
  WriteFile(folder_ + "/" + name, data);
  return Sha256Hex(data);
}

bool UpdateSite::PutPackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                            std::string* data) {
  const std::string src = folder_ + "/../package-src";
  fs::remove_all(src);
  std::string list;
  for (const auto& [path, contents] : files) {
    WriteFile(src + "/" + path, contents);
    list += " '" + path + "'";
  }
  const std::string cab = folder_ + "/" + name;
  fs::remove(cab);
  // Changing into the source folder keeps the names stored in the cabinet relative to it, such as
  // "Program Files/Duvra/duvra.txt".
  if (Run("cd '" + src + "' && gcab -c -z '" + cab + "'" + list + " >/dev/null") != 0) return false;
  *data = ReadFile(cab);
  return !data->empty();
}

// Builds the cabinet in memory from the names as given, without creating files of those names, so
// a name like "..\escape.txt" can be packed.
bool UpdateSite::PutRawPackage(const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& files, std::string* data) {
  const std::string path = folder_ + "/" + name;
  GCabCabinet* cabinet = gcab_cabinet_new();
  GCabFolder* folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
  bool ok = true;
  for (const auto& [file_name, contents] : files) {
    GBytes* bytes = g_bytes_new(contents.data(), contents.size());
    GCabFile* file = gcab_file_new_with_bytes(file_name.c_str(), bytes);
    ok = ok && gcab_folder_add_file(folder, file, FALSE, nullptr, nullptr);
    g_object_unref(file);
    g_bytes_unref(bytes);
  }
  ok = ok && gcab_cabinet_add_folder(cabinet, folder, nullptr);
  GFile* out = g_file_new_for_path(path.c_str());
  // After an earlier failure the stream stays null, which also keeps ok false in the next
  // statement.
  GFileOutputStream* stream = ok ? g_file_replace(out, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, nullptr) : nullptr;
  ok = stream != nullptr &&
       gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(stream), nullptr, nullptr, nullptr, nullptr);
  if (stream) {
    // Closed before the file is read back, so that the data returned is what was written.
    g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, nullptr);
    g_object_unref(stream);
  }
  g_object_unref(out);
  g_object_unref(folder);
  g_object_unref(cabinet);
  *data = ReadFile(path);
  return ok && !data->empty();
}
