// A new user's first start: exactly what make run builds (its run-build step), in a fresh
// build folder, and the phone started from there on a host of its own with a fresh device
// root and its account given by that build's duvra-reg. Communication must start: the phone
// loads everything it needs at run time from the one build (no "Cannot load DIL DLL!"), and
// its user agent answers an OPTIONS from the hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/interop.h"
#include "tests/support/phone_peer.h"
#include "tests/support/temp_root.h"
#include "tests/support/veth_net.h"

namespace {

constexpr const char* kAddressTest = "10.0.9.2";

std::string Tail(const std::string& path, size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

TEST(MakeRun, FreshBuildStartsCommunication) {
  for (const char* tool : {"make", "cmake", "ninja", "timeout"})
    ASSERT_FALSE(interop_find_program(tool).empty()) << tool << " is missing (scripts/install-deps.sh installs it)";
  std::string why;
  ASSERT_TRUE(veth_net_entered() || veth_net_enter(&why)) << why;
  TempRoot temp;

  // The build folder lies under this build's folder, so a compiler cache configured for the
  // tree serves it; it is made afresh on every run.
  const std::string fresh = std::string(DUVRA_BINARY_DIR) + "/make-run-fresh";
  std::error_code error;
  std::filesystem::remove_all(fresh, error);
  ASSERT_FALSE(error) << fresh << ": " << error.message();
  const std::string build_log = temp.root() + "/../make-run.log";
  InteropProcess make;
  ASSERT_TRUE(interop_start(&make, interop_find_program("timeout"),
                            {"2400", interop_find_program("make"), "-C", DUVRA_SOURCE_DIR, "run-build",
                             "RUN_BUILD=" + fresh},
                            build_log));
  ASSERT_TRUE(interop_wait_exit(&make, 2450 * 1000)) << Tail(build_log, 4000);
  ASSERT_EQ(make.exit_status, 0) << Tail(build_log, 4000);

  ASSERT_TRUE(veth_pair_add({"eth0", "02:00:00:0a:09:02", std::string(kAddressTest) + "/24"}, {"peer0", "", ""}));
  PhonePeer phone;
  phone.bin = fresh + "/bin";
  phone.post_bin = std::string(DUVRA_BINARY_DIR) + "/bin";  // only to close it at the end
  phone.folder = temp.root() + "/../phone";
  phone.user = "1004";
  phone.adapter = {"eth0", "02:00:00:0a:09:03", "10.0.9.3/24"};
  ASSERT_TRUE(phone_peer_host_add(&phone, &why)) << why;
  ASSERT_EQ(veth_run({interop_find_program("ip"), "link", "set", "peer0", "master", VETH_HUB_BRIDGE}), 0);
  ASSERT_TRUE(veth_wait_running("eth0", true));
  const bool started = phone_peer_start(&phone, "", "", kAddressTest, &why);
  const std::string log = phone_peer_log(phone);
  EXPECT_TRUE(started) << why;
  EXPECT_EQ(log.find("Cannot load DIL DLL!"), std::string::npos) << log;
  EXPECT_EQ(log.find("error: initializing communication!"), std::string::npos) << log;
  EXPECT_TRUE(phone_peer_stop(&phone)) << "the phone did not end on WM_CLOSE:\n" << phone_peer_log(phone);
  veth_link_del("eth0");
  if (!HasFailure()) std::filesystem::remove_all(fresh, error);
}

}  // namespace
