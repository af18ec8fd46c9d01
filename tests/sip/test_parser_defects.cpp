// Requests that parse but do not name their transaction once and only once: a repeated From,
// To, Call-ID, CSeq or Content-Length, or a missing Via, From, To, Call-ID or CSeq, is noted in
// the record's defect bits (the receiver refuses such a request). Well-formed messages, the
// valid torture messages among them, carry none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sip/parser_test_util.h"
#include "tests/support/need.h"

namespace {

using namespace parser_test;
namespace fs = std::filesystem;

// The base request's lines without the one that starts with `drop` (empty: all of them).
std::string without(const std::string& drop, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> lines = {"OPTIONS sip:bob@127.0.0.2 SIP/2.0",
                                    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776",
                                    "From: <sip:alice@127.0.0.1>;tag=a1", "To: <sip:bob@127.0.0.2>",
                                    "Call-ID: c1@127.0.0.1", "CSeq: 1 OPTIONS"};
  std::vector<std::string> kept;
  for (const auto& l : lines)
    if (drop.empty() || l.rfind(drop, 0) != 0) kept.push_back(l);
  kept.insert(kept.end(), extra.begin(), extra.end());
  return msg(kept);
}

TEST(ParserDefects, RepeatedAndMissingHeadersOfARequest) {
  struct Case {
    const char* what;
    std::string text;
    int32_t defects;
  };
  const Case cases[] = {
      {"complete", without(""), 0},
      {"a second Via", without("", {"Via: SIP/2.0/UDP 127.0.0.9;branch=z9hG4bK2"}), 0},
      {"a second From", without("", {"f: <sip:eve@127.0.0.9>;tag=e"}), SIP_DEFECT_REPEATED},
      {"a second To", without("", {"To: <sip:eve@127.0.0.9>"}), SIP_DEFECT_REPEATED},
      {"a second Call-ID", without("", {"i: other@127.0.0.9"}), SIP_DEFECT_REPEATED},
      {"a second CSeq", without("", {"CSeq: 2 OPTIONS"}), SIP_DEFECT_REPEATED},
      {"two lengths", without("", {"Content-Length: 0", "l: 0"}), SIP_DEFECT_REPEATED},
      {"no Via", without("Via:"), SIP_DEFECT_MISSING},
      {"no From", without("From:"), SIP_DEFECT_MISSING},
      {"no To", without("To:"), SIP_DEFECT_MISSING},
      {"no Call-ID", without("Call-ID:"), SIP_DEFECT_MISSING},
      {"no CSeq", without("CSeq:"), SIP_DEFECT_MISSING},
      {"no Call-ID and a second From", without("Call-ID:", {"From: <sip:x@h>"}),
       SIP_DEFECT_MISSING | SIP_DEFECT_REPEATED},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    ASSERT_EQ(p.result, 1) << c.what << ": " << sip_parse_error();
    EXPECT_EQ(p.msg->defects, c.defects) << c.what;
  }
  // A response is matched by its Via and CSeq alone; what it lacks is no defect of it.
  Parsed r = parse(msg({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1", "CSeq: 1 OPTIONS"}));
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.msg->defects, 0);
  // The bits are cleared by the next parse.
  Parsed again = parse(without("Via:"));
  std::string text = without("");
  ASSERT_EQ(sip_parse_message(text.data(), text.size(), again.msg.get(), nullptr), 1);
  EXPECT_EQ(again.msg->defects, 0);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ParserDefects, TortureMessages) {
  const fs::path dir = fs::path(DUVRA_TESTDATA_DIR) / "rfc4475";
  DUVRA_NEED(fs::exists(dir / "insuf.dat"), "test data " << (dir / "insuf.dat"));
  // Missing or doubled headers of the application-layer cases.
  EXPECT_EQ(parse(read_file(dir / "insuf.dat")).msg->defects, SIP_DEFECT_MISSING);
  EXPECT_EQ(parse(read_file(dir / "multi01.dat")).msg->defects, SIP_DEFECT_REPEATED);
  EXPECT_EQ(parse(read_file(dir / "mcl01.dat")).msg->defects, SIP_DEFECT_REPEATED);
  // Every valid form, and the invalid ones whose fault lies elsewhere.
  for (const char* name :
       {"wsinv.dat", "intmeth.dat", "esc01.dat", "escnull.dat", "esc02.dat", "lwsdisp.dat", "longreq.dat",
        "dblreq.dat", "semiuri.dat", "transports.dat", "mpart01.dat", "unreason.dat", "noreason.dat",
        "inv2543.dat", "unkscm.dat", "novelsc.dat", "unksm2.dat", "bext01.dat", "mismatch01.dat",
        "cparam01.dat", "cparam02.dat", "regescrt.dat", "sdp01.dat", "zeromf.dat", "regaut01.dat",
        "invut.dat", "badbranch.dat", "badvers.dat", "trws.dat", "lwsstart.dat"}) {
    Parsed p = parse(read_file(dir / name));
    ASSERT_EQ(p.result, 1) << name << ": " << sip_parse_error();
    EXPECT_EQ(p.msg->defects, 0) << name;
  }
}

}  // namespace
