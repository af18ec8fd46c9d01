// duvra-ua: runs the user agent from a console, for interop tests and for trying the stack by
// hand. Options configure the stack before anything is sent; commands come one per line on
// stdin; every notice the application would receive is printed as one line on stdout,
// starting with its window-command number (console_notices.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/console.h"
#include "sip/config.h"
#include "sip/strings.h"
#include "ua/command.h"
#include "ua/core.h"
#include "ua/links.h"
#include "ua/neighbours.h"

namespace {

struct Options {
  std::string local;
  std::string proxy;
  int proxy_port = 5060;
  std::string registrar;
  int registrar_port = 5060;
  std::string user;
  std::string password;
  std::string domain;
  int expires = 3600;
  bool do_register = false;
  int dtmf_mode = 4;
  int session_timer = 0;  // seconds; 0 off
};

void usage() {
  std::fprintf(stderr,
               "usage: duvra-ua --local ADDR [--proxy ADDR[:PORT]] [--registrar ADDR[:PORT]]\n"
               "                [--user USER] [--password PASSWORD] [--domain DOMAIN]\n"
               "                (without --password, the password is read from DUVRA_UA_PASSWORD,\n"
               "                 which keeps it out of the process list)\n"
               "                [--expires SECONDS] [--register] [--dtmf-mode N]\n"
               "                [--session-timer SECONDS]\n"
               "commands on stdin: call TARGET | answer [TYPE BODY] | decline | hangup | hold |\n"
               "  xfer TARGET | attended 0|1 | dtmf DIGIT | info TYPE BODY | msg TEXT |\n"
               "  msgto TARGET TEXT | msgin TEXT | busy 0|1 | media | calls | quit\n"
               "  (answer TYPE BODY: the 200 also carries BODY as a TYPE part; msgin TEXT: the\n"
               "   MESSAGE goes in the dialog of the first call)\n");
}

bool split_host_port(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *host = text;
    return !text.empty();
  }
  *host = text.substr(0, colon);
  char* end = nullptr;
  long p = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (!end || *end != '\0' || p <= 0 || p > 65535 || host->empty()) return false;
  *port = static_cast<int>(p);
  return true;
}

bool parse_int(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--register") {
      o->do_register = true;
    } else if (a == "--local" && value(&v)) {
      o->local = v;
    } else if (a == "--proxy" && value(&v)) {
      if (!split_host_port(v, &o->proxy, &o->proxy_port)) return false;
    } else if (a == "--registrar" && value(&v)) {
      if (!split_host_port(v, &o->registrar, &o->registrar_port)) return false;
    } else if (a == "--user" && value(&v)) {
      o->user = v;
    } else if (a == "--password" && value(&v)) {
      o->password = v;
    } else if (a == "--domain" && value(&v)) {
      o->domain = v;
    } else if (a == "--expires" && value(&v)) {
      if (!parse_int(v, 0, 86400 * 7, &o->expires)) return false;
    } else if (a == "--dtmf-mode" && value(&v)) {
      if (!parse_int(v, 0, 5, &o->dtmf_mode)) return false;
    } else if (a == "--session-timer" && value(&v)) {
      if (!parse_int(v, 0, 86400, &o->session_timer)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A command with one body part of the given type: "msgto TARGET TEXT" (command 16 with the
// target: a stand-alone MESSAGE), "msgin TEXT" (command 16 without a target: the MESSAGE goes
// in the dialog of the first call) and "answer TYPE BODY" (command 2: the 200 carries the
// part after its description).
void command_with_part(int code, const std::string& target, const std::string& type,
                       std::string body) {
  UaCommand command{};
  command.code = code;
  sip_copy_field(command.u.text, target.c_str());
  SipBodyPart part{};
  part.content_type = type.c_str();
  part.body = body.data();
  part.length = static_cast<int32_t>(body.size());
  ua_command(&command, &part, 1);
}

// "TYPE BODY" (or "TARGET TEXT") split at the first blank; false when either is missing.
bool split_pair(const std::string& rest, std::string* first, std::string* second) {
  size_t space = rest.find(' ');
  if (space == 0 || space == std::string::npos || space + 1 >= rest.size()) return false;
  *first = rest.substr(0, space);
  *second = rest.substr(space + 1);
  return true;
}

// Applies the options to the configuration block; nothing is sent before this is done.
void apply_options(const Options& o) {
  ua_set_local_address(o.local.c_str());
  // Built-in server defaults name other hosts: clear them unless given.
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  std::string user = o.user.empty() ? std::string(cfg.user) : o.user;
  std::string display = o.user.empty() ? std::string(cfg.line_rows[0].display_name) : o.user;
  sip_config_apply_line(o.proxy.c_str(), o.proxy_port, display.c_str(), user.c_str());
  sip_config_set_registrar(o.registrar.c_str(), o.registrar_port);
  ua_core_set_dtmf_mode(o.dtmf_mode);
  if (o.session_timer > 0) ua_set_session_timer(o.session_timer);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, &o)) {
    usage();
    return 2;
  }
  if (o.local.empty()) {
    std::fprintf(stderr, "duvra-ua: no local address given (--local ADDR)\n");
    usage();
    return 2;
  }
  ua_links_install();
  const char* missing = ua_links_missing();
  if (missing[0]) std::fprintf(stderr, "duvra-ua: modules not linked: %s\n", missing);
  if (!ua_core_start(qxPhoneMediaEvent, 0, o.local.c_str(), 0)) {
    std::fprintf(stderr, "duvra-ua: the user agent could not start on %s\n", o.local.c_str());
    return 1;
  }
  apply_options(o);
  if (o.password.empty()) {
    const char* from_env = std::getenv("DUVRA_UA_PASSWORD");
    if (from_env != nullptr) o.password = from_env;
  }
  if (!o.user.empty()) ua_core_set_account(o.user.c_str(), o.password.c_str(), o.domain.c_str());
  if (o.do_register)
    ua_core_configure_line(o.proxy.c_str(), o.proxy_port, o.registrar.c_str(), o.registrar_port,
                           o.expires, o.user.c_str(), o.user.c_str());
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  console_print("# ready " + o.local + ":" + std::to_string(cfg.local_port));

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "quit") break;
    std::string first, second;
    if (verb == "call" && !rest.empty()) ua_core_call(rest.c_str());
    else if (verb == "answer" && rest.empty()) ua_core_answer(1);
    else if (verb == "answer" && split_pair(rest, &first, &second))
      command_with_part(2, "", first, second);
    else if (verb == "decline") ua_core_answer(0);
    else if (verb == "hangup") ua_core_hangup();
    else if (verb == "media") console_print_media();
    else if (verb == "calls") {
      const LineRecord* line0 = ua_line(0);
      console_print("# calls " + std::to_string(line0 ? line0->active_calls.load() : -1));
    }
    else if (verb == "hold") ua_core_hold();
    else if (verb == "xfer" && !rest.empty()) ua_core_transfer(rest.c_str());
    else if (verb == "attended" && (rest == "0" || rest == "1"))
      ua_core_set_attended_transfer(rest == "1" ? 1 : 0);
    else if (verb == "dtmf" && rest.size() == 1) ua_core_send_dtmf(rest[0], 100);
    else if (verb == "info" && !rest.empty()) {
      size_t sep = rest.find(' ');
      std::string type = rest.substr(0, sep);
      std::string body = sep == std::string::npos ? "" : rest.substr(sep + 1);
      ua_core_send_info(type.c_str(), body.c_str());
    } else if (verb == "msg" && !rest.empty()) ua_core_send_message(rest.c_str());
    else if (verb == "msgto" && split_pair(rest, &first, &second))
      command_with_part(16, first, "text/plain", second);
    else if (verb == "msgin" && !rest.empty()) command_with_part(16, "", "text/plain", rest);
    else if (verb == "busy" && (rest == "0" || rest == "1")) console_set_busy(rest == "1");
    else if (!verb.empty()) std::fprintf(stderr, "duvra-ua: unknown command: %s\n", line.c_str());
  }
  ua_core_stop();
  console_print("# stopped");
  return 0;
}
