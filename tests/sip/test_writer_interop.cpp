// Real peers accept what the writers print: a call (INVITE with an offer, ACK, BYE) against
// sipp's built-in UAS on loopback, and a capture of printed requests and responses that tshark
// decodes without a malformed-packet mark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sip/test_writer_fixtures.h"
#include "tests/support/need.h"
#include "tests/support/temp_dir.h"

// Each test prints records into a kRoom buffer, hands the bytes to an outside program run as a
// child process, and then judges what that program made of them. With sipp the verdict comes from
// its UDP replies, its exit code and its statistics file; with tshark it is one text row per
// frame. The helpers carry this: spawn sends a child's output to a log, wait_exit or stop_child
// reaps it, and Party is our end of the UDP exchange. Both tests change settings that the writers
// read globally, so the fixture resets them on both sides of each test.
extern char** environ;

using namespace writer_fixtures;

namespace {

// The whole buffer is offered because the request printer refuses a room below its minimum,
// however short the message is.
constexpr int kRoom = SIP_MSG_BUFFER_SIZE;
using Clock = std::chrono::steady_clock;

// The tests take an empty result to mean that the tool is not there.
std::string find_tool(const char* name) { return duvra_test::FindInPath(name); }

// Starts argv[0] with stdout and stderr into log_path and stdin from /dev/null.
pid_t spawn(const std::vector<std::string>& args, const std::string& log_path) {
  // The pointers lead into the strings of args, so args has to outlive the posix_spawn call. The
  // const_cast only meets the signature; posix_spawn does not change the texts.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The list has no count: the null pointer is what ends it.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order they were added, so descriptor 2 becomes a copy of the log that
  // was just opened as 1. Both streams then share one file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // There is no PATH search here, so argv[0] must be a path. A failure is told by the return
  // value, not by errno, and reaches the caller as -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends a child that is still running: SIGTERM first (which timeout(1) passes on to the program
// it runs), SIGKILL when it has not gone within two seconds.
void stop_child(pid_t pid) {
  // The test for pid <= 0 comes first because kill() with 0 or -1 would signal a whole group of
  // processes. waitpid gives 0 only while the child is still running; any other result means it
  // has just been reaped or is no longer ours, so no signal is due.
  if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) != 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGKILL cannot be caught or ignored, so the blocking waitpid below it comes to an end and
  // leaves no zombie.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Waits up to timeout for pid; stops it when it is still running then. The exit code, or -1.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  auto deadline = Clock::now() + timeout;
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal has no exit code and gives -1, so a caller that expects 0 fails on
    // it. When timeout(1) runs out of time it exits with 124, which fails the same way.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A negative result means there is no such child to wait for, so there is nothing to stop
    // either.
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop_child(pid);
  return -1;
}

// Ends a child that a failed assertion left running, when the test leaves its scope.
struct ChildGuard {
  // Set to -1 once the child has been reaped; the destructor then does nothing, even if the system
  // has given the number to another process.
  pid_t pid;
  ~ChildGuard() { stop_child(pid); }
};

// A file that cannot be opened reads as empty text, so this can be used in a failure message
// without a check of its own.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A UDP socket of one party on a loopback address, port 5060.
struct Party {
  // Owned by this object; -1 means not opened, and the destructor then closes nothing.
  int fd = -1;
  sockaddr_in peer{};
  // On false, errno still tells why socket or bind failed. A descriptor that was created but not
  // bound stays in fd for the destructor to close.
  bool open(const char* local, const char* remote) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    int one = 1;
    // The option has to be set before bind to have an effect on it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5060);
    inet_pton(AF_INET, local, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    peer.sin_family = AF_INET;
    peer.sin_port = htons(5060);
    inet_pton(AF_INET, remote, &peer.sin_addr);
    return true;
  }
  ~Party() {
    if (fd >= 0) close(fd);
  }
  bool send(const char* text, int n) {
    // A datagram is sent whole or not at all, so a count other than n is a failure.
    return sendto(fd, text, n, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == n;
  }
  // One datagram, or "" when none arrives within wait.
  std::string receive(std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and a poll error (negative) both come back as "", which status_of turns into
    // 0.
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return "";
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut.
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, n) : "";
  }
};

int status_of(const std::string& response) {
  if (response.rfind("SIP/2.0 ", 0) != 0) return 0;
  // The prefix is 8 characters long, so for "SIP/2.0 200 OK" atoi starts at "200" and stops at the
  // blank. Requests and empty texts have already returned 0 above.
  return atoi(response.c_str() + 8);
}

// The tag parameter of the To header of a received message.
std::string to_tag(const std::string& text) {
  std::string to = header_value(text, "To");
  // A peer may use the compact header name, so "t" is tried when there is no "To".
  if (to == "<none>") to = header_value(text, "t");
  size_t p = to.find(";tag=");
  if (p == std::string::npos) return "";
  p += 5;
  size_t e = to.find_first_of(";>, \r", p);
  return to.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// Codec names, DTMF flags, rport and the session timer outlive a test unless they are reset, and
// would change what the next one prints.
class WriterInterop : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

// The three requests share one Call-ID, which makes them one call. The To tag that sipp puts in
// its 200 has to be copied into the ACK and the BYE, so the 200 must be in hand before either is
// filled.
TEST_F(WriterInterop, SippUasCompletesACall) {
  const std::string sipp = find_tool("sipp");
  DUVRA_NEED(!sipp.empty(), "sipp");
  duvra_test::TempDir tmp("duvra-writer");
  ASSERT_FALSE(HasFailure()) << "no temporary folder";
  const std::string dir = tmp.path();
  const std::string log = dir + "/sipp.log";
  const std::string stats = dir + "/stats.csv";

  Party us;
  ASSERT_TRUE(us.open("127.0.0.2", "127.0.0.3")) << strerror(errno);

  // With -m 1 sipp leaves by itself after one call, which lets the test wait for its exit code.
  // Its own limit of 25 seconds runs out before the 30 of timeout(1).
  pid_t pid = spawn({"/usr/bin/timeout", "30", sipp, "-sn", "uas", "-i", "127.0.0.3", "-p", "5060", "-m", "1",
                     "-nostdin", "-timeout", "25s", "-trace_stat", "-stf", stats},
                    log);
  ASSERT_GT(pid, 0);
  ChildGuard guard{pid};

  // The writers read these settings while printing, so they are set ahead of the first print.
  sip_sdp_set_audio_codec_name("G.711 uLaw");
  sip_sdp_set_dtmf_flags(1);
  SipMessage invite;
  SipSdp offer;
  fill_request(invite, SIP_METHOD_INVITE, 1, "writer-interop-1@127.0.0.2");
  fill_local_sdp(offer);
  // The record holds a pointer, so offer must live until the request is printed. The content kind
  // on the next line names the body's type in the headers.
  invite.sdp = &offer;
  invite.content.kind = SIP_CONTENT_SDP;
  std::vector<char> text(kRoom);
  int n = sip_msg_print_request(text.data(), &invite, kRoom, 0);
  ASSERT_GT(n, 0);

  // sipp needs a moment to bind: the INVITE goes again every 250 ms until it is answered.
  std::string ok;
  // With one send per 250 ms at most, 15 seconds allow for about 60 attempts.
  auto deadline = Clock::now() + std::chrono::seconds(15);
  bool answered = false;
  while (ok.empty() && Clock::now() < deadline) {
    if (!answered) {
      ASSERT_TRUE(us.send(text.data(), n));
    }
    std::string r = us.receive(std::chrono::milliseconds(250));
    // Any response, even a provisional one, proves that the INVITE arrived and ends the resending.
    // The loop still goes on until the 200 is there or the time is up.
    if (status_of(r) >= 100) answered = true;
    if (status_of(r) == 200) ok = r;
  }
  ASSERT_FALSE(ok.empty()) << "no 200 from sipp; log:\n" << read_file(log);
  const std::string tag = to_tag(ok);
  ASSERT_FALSE(tag.empty()) << ok;

  SipMessage ack;
  fill_request(ack, SIP_METHOD_ACK, 1, "writer-interop-1@127.0.0.2");
  // An ACK for a 200 is a transaction of its own and needs a new branch, while its CSeq number
  // stays that of the INVITE. The branch and tag are set after fill_request because that clears
  // the record.
  sip_copy_field(ack.general.via[0].branch, "z9hG4bK-ack1");
  sip_copy_field(ack.general.to.tag, tag.c_str());
  n = sip_msg_print_request(text.data(), &ack, kRoom, 0);
  ASSERT_GT(n, 0);
  ASSERT_TRUE(us.send(text.data(), n));

  SipMessage bye;
  // A new request inside the call takes the next CSeq number, 2.
  fill_request(bye, SIP_METHOD_BYE, 2, "writer-interop-1@127.0.0.2");
  sip_copy_field(bye.general.via[0].branch, "z9hG4bK-bye1");
  sip_copy_field(bye.general.to.tag, tag.c_str());
  n = sip_msg_print_request(text.data(), &bye, kRoom, 0);
  ASSERT_GT(n, 0);
  std::string bye_ok;
  deadline = Clock::now() + std::chrono::seconds(10);
  while (bye_ok.empty() && Clock::now() < deadline) {
    ASSERT_TRUE(us.send(text.data(), n));
    // Four reads of 250 ms give each BYE about a second before it is sent again.
    for (int i = 0; i < 4 && bye_ok.empty(); ++i) {
      std::string r = us.receive(std::chrono::milliseconds(250));
      // A repeated 200 for the INVITE may still be waiting in the socket, so the method at the end
      // of the CSeq line has to match as well.
      if (status_of(r) == 200 && r.find(" BYE\r\n") != std::string::npos) bye_ok = r;
    }
  }
  EXPECT_FALSE(bye_ok.empty()) << "no 200 to BYE; log:\n" << read_file(log);

  int code = wait_exit(pid, std::chrono::seconds(20));
  // wait_exit has reaped or stopped the child on every path, so the guard must let go of the
  // number.
  guard.pid = -1;
  EXPECT_EQ(code, 0) << "sipp counted a failed call; log:\n" << read_file(log);
  // sipp's statistics: one successful call, none failed.
  std::string csv = read_file(stats);
  std::vector<std::string> rows;
  std::stringstream lines(csv);
  for (std::string l; std::getline(lines, l);) rows.push_back(l);
  // One row of headings and at least one of values.
  ASSERT_GE(rows.size(), 2u) << csv;
  auto column = [](const std::string& row, int index) {
    std::stringstream cells(row);
    std::string cell;
    // The loop condition does the work: for index 2 it reads three cells and leaves the third in
    // cell.
    for (int i = 0; i <= index && std::getline(cells, cell, ';'); ++i) {
    }
    return cell;
  };
  std::stringstream header(rows[0]);
  int success = -1, failed = -1, i = 0;
  // The columns are found by heading, so the test does not depend on their position.
  for (std::string h; std::getline(header, h, ';'); ++i) {
    if (h == "SuccessfulCall(C)") success = i;
    if (h == "FailedCall(C)") failed = i;
  }
  ASSERT_GE(success, 0) << rows[0];
  ASSERT_GE(failed, 0) << rows[0];
  // The (C) columns are cumulative, so the last row holds the totals of the run.
  EXPECT_EQ(column(rows.back(), success), "1");
  EXPECT_EQ(column(rows.back(), failed), "0");
}

// Hex dump of one datagram in text2pcap's input form.
std::string hex_dump(const std::string& bytes) {
  std::string out;
  char line[40];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      snprintf(line, sizeof line, "%s%06zx", i == 0 ? "" : "\n", i);
      out += line;
    }
    // Without the cast a byte above 0x7f could be sign-extended and print as eight digits.
    snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(bytes[i]));
    out += line;
  }
  return out + "\n";
}

// The messages are kept in the order of the list expected further down, and the control frame goes
// last; the checks at the end pair row, message and expected value by index.
TEST_F(WriterInterop, TsharkDecodesPrintedMessages) {
  const std::string text2pcap = find_tool("text2pcap");
  const std::string tshark = find_tool("tshark");
  DUVRA_NEED(!text2pcap.empty(), "text2pcap");
  DUVRA_NEED(!tshark.empty(), "tshark");
  duvra_test::TempDir tmp("duvra-writer");
  ASSERT_FALSE(HasFailure()) << "no temporary folder";
  const std::string dir = tmp.path();

  sip_sdp_set_audio_codec_name("G.711 uLaw");
  sip_sdp_set_dtmf_flags(1);
  ua_set_video_codec_values(1, 128, 1);
  sip_sdp_set_video_codec_name("none");
  sip_config_set_rport(1);
  ua_set_session_timer(1800);

  std::vector<std::string> messages;
  std::vector<char> text(kRoom);
  // Copies the text out before the next print overwrites the shared buffer. A failed ASSERT in
  // here returns from the lambda alone, not from the test.
  auto keep = [&](int n) {
    ASSERT_GT(n, 0);
    messages.emplace_back(text.data(), n);
  };

  SipMessage invite;
  SipSdp offer;
  fill_request(invite, SIP_METHOD_INVITE, 1);
  fill_local_sdp(offer);
  invite.sdp = &offer;
  invite.content.kind = SIP_CONTENT_SDP;
  // Together with the session timer set above, this makes the printer add a Session-Expires header
  // for tshark to decode.
  sip_copy_field(invite.general.supported, "timer");
  keep(sip_msg_print_request(text.data(), &invite, kRoom, 0));

  // Set after the INVITE was printed: a first INVITE has no To tag, while the responses, printed
  // from the same record, need one.
  sip_copy_field(invite.general.to.tag, "ttag9");
  SipContact contact;
  sip_contact_init(&contact);
  fill_uri(contact.uri, "1004", "127.0.0.3");
  invite.content.allow[0] = SIP_METHOD_INVITE;
  invite.content.allow[1] = SIP_METHOD_ACK;
  invite.content.allow[2] = SIP_METHOD_BYE;
  keep(sip_msg_print_response(text.data(), &invite, nullptr, 100, kRoom, nullptr, 0));
  keep(sip_msg_print_response(text.data(), &invite, nullptr, 180, kRoom, nullptr, 0));
  SipSdp answer;
  fill_local_sdp(answer, "127.0.0.3");
  // The choice of codec reaches the printer through the global negotiation state, not through an
  // argument.
  sip_sdp_negotiation()->chosen_entry = 0;
  keep(sip_msg_print_response(text.data(), &invite, &contact, 200, kRoom, &answer, 0));

  SipMessage ack;
  fill_request(ack, SIP_METHOD_ACK, 1);
  sip_copy_field(ack.general.to.tag, "ttag9");
  keep(sip_msg_print_request(text.data(), &ack, kRoom, 0));

  SipMessage notify;
  fill_request(notify, SIP_METHOD_NOTIFY, 3);
  char frag[] = "SIP/2.0 200 OK";
  notify.body_text = frag;
  notify.content.kind = SIP_CONTENT_SIPFRAG;
  sip_copy_field(notify.request.event, "refer");
  keep(sip_msg_print_request(text.data(), &notify, kRoom, 0));

  SipMessage reg;
  fill_request(reg, SIP_METHOD_REGISTER, 5);
  reg.general.expires.kind = SIP_EXPIRY_SECONDS;
  reg.general.expires.seconds = 3600;
  // The printer goes by the count, so filling the entry alone would not produce a header.
  reg.request.authorization.count = 1;
  SipAuthorization& a = reg.request.authorization.entries[0];
  sip_copy_field(a.user, "1003");
  sip_copy_field(a.realm, "duvra.test");
  sip_copy_field(a.nonce, "4f0a3b");
  sip_copy_field(a.uri, "sip:127.0.0.3");
  sip_copy_field(a.response, "0123456789abcdef0123456789abcdef");
  sip_copy_field(a.cnonce, "c0ffee");
  // The value 0 prints qop=auth, which brings the nonce count and the cnonce into the line.
  a.qop = 0;
  a.nonce_count = 1;
  keep(sip_msg_print_request(text.data(), &reg, kRoom, 0));

  SipMessage bye;
  fill_request(bye, SIP_METHOD_BYE, 2);
  sip_copy_field(bye.general.to.tag, "ttag9");
  keep(sip_msg_print_request(text.data(), &bye, kRoom, 0));
  bye.content.allow[0] = SIP_METHOD_INVITE;
  keep(sip_msg_print_error_response(text.data(), &bye, 481, kRoom, nullptr, 0));

  // A control frame with a broken description, to show that the decoder marks what is broken.
  const std::string control =
      "INVITE sip:1004@127.0.0.3 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2;branch=z9hG4bK-c\r\n"
      "CSeq: 9 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: 12\r\n\r\nv=0\r\no=\r\nt=\r\n";

  std::string dump;
  for (const std::string& m : messages) dump += hex_dump(m);
  dump += hex_dump(control);
  {
    // The inner scope closes the file, so everything is on disk before text2pcap reads it.
    std::ofstream f(dir + "/messages.txt", std::ios::binary);
    f << dump;
  }
  const std::string pcap = dir + "/messages.pcap";
  // Every frame gets the same addresses, responses included. Port 5060 is what lets tshark
  // recognise the payload as SIP.
  pid_t pid = spawn({text2pcap, "-q", "-4", "127.0.0.2,127.0.0.3", "-u", "5060,5060", dir + "/messages.txt", pcap},
                    dir + "/text2pcap.log");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit(pid, std::chrono::seconds(20)), 0) << read_file(dir + "/text2pcap.log");

  // One line per frame: the frame number, the SIP start line fields, and any malformed mark.
  const std::string fields = dir + "/fields.txt";
  // The order of the -e options fixes the cells read below: 1 is the method, 2 the status, 4 the
  // malformed mark and 5 the severity.
  pid = spawn({"/usr/bin/timeout", "60", tshark, "-n", "-r", pcap, "-T", "fields", "-E", "separator=|", "-e",
               "frame.number", "-e", "sip.Method", "-e", "sip.Status-Code", "-e", "sdp.version", "-e",
               "_ws.malformed", "-e", "_ws.expert.severity"},
              fields);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit(pid, std::chrono::seconds(70)), 0) << read_file(fields);

  std::vector<std::string> rows;
  std::stringstream lines(read_file(fields));
  for (std::string l; std::getline(lines, l);) {
    // The log also takes stderr, so lines that do not begin with a frame number are dropped.
    if (!l.empty() && isdigit(static_cast<unsigned char>(l[0]))) rows.push_back(l);
  }
  ASSERT_EQ(rows.size(), messages.size() + 1) << read_file(fields);
  // The broken frame has to be marked; otherwise the empty marks checked below would prove
  // nothing. It is then removed so that the rows line up with messages.
  EXPECT_NE(rows.back().find("_ws.malformed"), std::string::npos) << rows.back();
  rows.pop_back();
  const char* expected[] = {"INVITE", "100", "180", "200", "ACK", "NOTIFY", "REGISTER", "BYE", "481"};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    std::vector<std::string> cells;
    std::stringstream cs(rows[i]);
    for (std::string c; std::getline(cs, c, '|');) cells.push_back(c);
    // getline gives no cell behind a final separator: "5|ACK||||" yields five. Padding to six
    // keeps the indexes below in range.
    cells.resize(6);
    // A request fills the method cell and a response the status cell, so one list can serve both.
    EXPECT_TRUE(cells[1] == expected[i] || cells[2] == expected[i]) << "frame " << i + 1;
    EXPECT_EQ(cells[4], "") << "malformed mark on frame " << i + 1 << ":\n" << messages[i];
    // Expert severity 8388608 is an error; notes and chats (sequence analysis) are fine.
    EXPECT_EQ(cells[5].find("8388608"), std::string::npos) << messages[i];
  }
  // Both descriptions decoded as SDP.
  EXPECT_EQ(rows[0].find("|0|") != std::string::npos, true) << rows[0];
  // Row 3 is the 200 with the answer; the 0 is the description's version in a cell of its own.
  EXPECT_EQ(rows[3].find("|0|") != std::string::npos, true) << rows[3];
}

}  // namespace
