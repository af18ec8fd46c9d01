// Helpers of the parser tests: parse a text into a heap record, build messages from lines.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sip/parser.h"

namespace parser_test {

struct Parsed {
  int result = 0;
  std::unique_ptr<SipParsedMessage> msg = std::make_unique<SipParsedMessage>();
  std::string salvage;
  const SipGeneralHeaders& general() const {
    return msg->kind == SIP_PARSED_RESPONSE ? msg->msg.response.general : msg->msg.request.general;
  }
  const SipContentType& content() const {
    return msg->kind == SIP_PARSED_RESPONSE ? msg->msg.response.content : msg->msg.request.content;
  }
  const SipMessage& req() const { return msg->msg.request; }
  const SipResponse& resp() const { return msg->msg.response; }
};

// Parses exactly the bytes of `text` (the copy has no terminator behind it, so a read past
// the datagram is seen by AddressSanitizer).
inline Parsed parse(const std::string& text, bool with_salvage = true) {
  Parsed p;
  std::unique_ptr<char[]> copy(new char[text.size() == 0 ? 1 : text.size()]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  std::unique_ptr<char[]> salvage;
  if (with_salvage) {
    salvage.reset(new char[SIP_SALVAGE_SIZE]);
    salvage[0] = '\x7f';
  }
  p.result = sip_parse_message(copy.get(), text.size(), p.msg.get(), salvage.get());
  if (with_salvage && p.result == 0) p.salvage = salvage.get();
  return p;
}

// Joins lines with CR LF and ends the headers with an empty line, then the body.
inline std::string msg(const std::vector<std::string>& lines, const std::string& body = "") {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  s += "\r\n";
  s += body;
  return s;
}

// A request with the headers every test needs, plus `extra` header lines.
inline std::string request(const std::vector<std::string>& extra, const std::string& body = "",
                           const std::string& start = "INVITE sip:bob@127.0.0.2 SIP/2.0") {
  std::vector<std::string> lines = {start,
                                    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776",
                                    "From: <sip:alice@127.0.0.1>;tag=a1",
                                    "To: <sip:bob@127.0.0.2>",
                                    "Call-ID: c1@127.0.0.1",
                                    "CSeq: 1 INVITE"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return msg(lines, body);
}

inline std::string response(const std::vector<std::string>& extra, const std::string& body = "",
                            const std::string& start = "SIP/2.0 200 OK") {
  return request(extra, body, start);
}

}  // namespace parser_test
