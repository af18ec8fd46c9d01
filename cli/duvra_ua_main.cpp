// duvra-ua: runs the user agent from a console, for interop tests and for trying the stack by
// hand. Options are written into the configuration block as the stack starts, before the
// receiver binds and before anything is sent; commands come one per line on stdin; every
// notice the application would receive is printed as one line on stdout (console_notices.cpp).
// Replies of the driver itself start with "# "; a refused command says why on one line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/console.h"
#include "media/lib_binding.h"
#include "os/kernel/clock.h"
#include "os/wave/audio.h"
#include "sip/config.h"
#include "sip/strings.h"
#include "ua/command.h"
#include "ua/core.h"
#include "ua/links.h"
#include "ua/neighbours.h"

namespace {

struct Options {
  std::string local;
  int port = 5060;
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
  bool help = false;
  // Media engine (--media)
  bool media = false;
  std::string capture;   // WAV file, "alsa" or "tone:HZ"; silence when empty
  std::string playback;  // WAV file or "alsa"; discarded when empty
  std::string codec = "G.711 ALaw";
  int ptime = 20;
  int buffers = 4;
  int rtp_timeout = 30;
  int voice[5] = {0, 0, 0, 0, 0};  // agc, aec, nc, level detector, nc by the library
};

Options g_options;

constexpr const char* kUsage =
    "usage: duvra-ua --local ADDR [options]   (commands on stdin, one notice a line on stdout)\n"
    "\n"
    "options:\n"
    "  --local ADDR            IPv4 address to listen and send from (required)\n"
    "  --port N                SIP port to listen on (default 5060; 0: any free port)\n"
    "  --proxy ADDR[:PORT]     outbound proxy: every request goes there (default none)\n"
    "  --registrar ADDR[:PORT] registrar for --register; also the host of a bare user target\n"
    "  --user USER             user name: the From of calls and messages, and the account\n"
    "  --password PASSWORD     password of the account (without it, DUVRA_UA_PASSWORD is read,\n"
    "                          which keeps the password out of the process list)\n"
    "  --domain REALM          the realm the password answers (empty: any realm)\n"
    "  --register              register USER with the registrar at start\n"
    "  --expires SECONDS       registration lifetime (default 3600)\n"
    "  --dtmf-mode N           how dtmf sends digits: 0 not at all, 1 RFC 2833 events,\n"
    "                          2 in-band tones, 3 both, 4 SIP INFO (the default),\n"
    "                          5 SIP INFO and in-band tones\n"
    "                          (without --media no audio flows: modes 1-3 send nothing)\n"
    "  --session-timer SECONDS ask for a session timer of that interval (0 off, the default)\n"
    "  --media                 run calls' audio through the media engine (without it no audio\n"
    "                          flows; the media starts and stops are only listed)\n"
    "  --capture FILE|alsa|tone:HZ  with --media: what the microphone hears (a WAV file read in\n"
    "                          real time, the sound card, or a sine; default silence)\n"
    "  --playback FILE|alsa    with --media: where the call's sound goes (a WAV file written\n"
    "                          in real time, or the sound card; default nowhere)\n"
    "  --codec PCMA|PCMU|G722|GSM  the codec offered first (default PCMA)\n"
    "  --ptime MS              packet time (default 20)\n"
    "  --buffers N             playback buffers (default 4; capture takes N + 4)\n"
    "  --rtp-timeout SECONDS   hang up after this long without media (default 30; 0 off)\n"
    "  --voice agc,aec,nc,ld   voice processing: gain control, echo canceller, noise\n"
    "                          reduction, level detector (default none); libnc: noise\n"
    "                          reduction by the signal-processing library's reducer, as\n"
    "                          the phone has it on its default processor (nc: speexdsp's)\n"
    "  --help                  this text\n"
    "\n"
    "targets: sip:user@host, user@host, or user (the registrar's, else the proxy's host)\n"
    "\n"
    "commands:\n"
    "  call TARGET             place a call\n"
    "  answer                  answer the ringing call\n"
    "  answer TYPE BODY        answer; the 200 also carries BODY as a part of type TYPE\n"
    "  decline                 refuse the ringing call\n"
    "  hangup                  end every call\n"
    "  hold                    hold the call; the next hold resumes it\n"
    "  attended 0|1            how xfer transfers: 0 blind, 1 attended (the default)\n"
    "  xfer TARGET             blind: refer the call to TARGET. Attended: hold the call and\n"
    "                          call TARGET; a second xfer while the consultation call is up\n"
    "                          completes the transfer (the peers are joined, both calls end)\n"
    "  dtmf DIGIT              send one of 0-9 * # A-D by the --dtmf-mode\n"
    "  info TYPE BODY          send an INFO in the call with BODY as a part of type TYPE\n"
    "  msg TEXT                send a text MESSAGE in the call\n"
    "  msgto TARGET TEXT       send a text MESSAGE to TARGET, outside any call\n"
    "  busy 0|1                1: refuse new incoming calls busy (486)\n"
    "  media                   list the media starts and stops so far\n"
    "  calls                   print the number of calls in use\n"
    "  clock stop|run|MS       the stack's clock: stop it (it stands still from now on), move\n"
    "                          the stopped clock on by MS milliseconds (every timer due on the\n"
    "                          way runs at its time), or let it run in real time again\n"
    "  help                    this text\n"
    "  quit                    end every call, unregister and stop\n"
    "\n"
    "output: each notice is one line, 'HH:MM:SS.mmm NAME NUMBER FIELDS' (NUMBER is the\n"
    "window command the phone receives); lines of the driver itself start with '# '.\n";

void fail_usage(const std::string& why) {
  std::fprintf(stderr, "duvra-ua: %s\n(duvra-ua --help lists the options)\n", why.c_str());
}

// "ADDR" or "ADDR:PORT"; the port 1-65535.
bool split_host_port(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *host = text;
    return !text.empty();
  }
  *host = text.substr(0, colon);
  char* end = nullptr;
  long p = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (colon + 1 == text.size() || !end || *end != '\0' || p <= 0 || p > 65535 || host->empty())
    return false;
  *port = static_cast<int>(p);
  return true;
}

bool parse_int(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || !end || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// Fields of the configuration block hold this many characters (the longest field kept).
bool fits(const std::string& text, size_t field) { return text.size() < field; }

// The SDP list's display name of a codec given by display or encoding name.
bool codec_display_name(const std::string& name, std::string* out) {
  static const char* const kNames[][2] = {{"PCMA", "G.711 ALaw"}, {"PCMU", "G.711 uLaw"},
                                          {"G722", "G.722"}, {"GSM", "MS-GSM"}};
  for (const auto& n : kNames) {
    if (name == n[0] || name == n[1]) {
      *out = n[1];
      return true;
    }
  }
  return false;
}

// "agc,aec,nc,ld,libnc" in any order and number; libnc is noise reduction (nc) by the
// library's reducer.
bool parse_voice(const std::string& list, int voice[5]) {
  static const char* const kNames[5] = {"agc", "aec", "nc", "ld", "libnc"};
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool known = false;
    for (int i = 0; i < 5; ++i) {
      if (item == kNames[i]) {
        voice[i] = 1;
        if (i == 4) voice[2] = 1;
        known = true;
      }
    }
    if (!known) return false;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Wave devices for the media engine: files, a tone or the sound card.
bool select_audio(const Options& o) {
  const bool alsa_in = o.capture == "alsa", alsa_out = o.playback == "alsa";
  const char* backend = alsa_in && alsa_out ? "alsa" : "wav";
  if (!os::AudioUse(backend, o.capture.c_str(), o.playback.c_str())) return false;
  console_set_media_engine(true);
  return true;
}

// The call's codec, packet time, buffers, time-out and voice switches.
void media_settings(const Options& o) {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  // Codec values: packet times, a reserved word, buffers, jitter, time-out, the single-codec
  // and adopt-packet-time flags, then the voice switches (library noise reduction, capture
  // and playback device, AGC, echo canceller, noise reduction, level detector, echo delay).
  const int values[16] = {o.ptime, o.ptime, 0, o.buffers, 0, o.rtp_timeout,
                          cfg.single_codec, cfg.adopt_peer_ptime,
                          o.voice[4], -1, -1, o.voice[0], o.voice[1], o.voice[2], o.voice[3], 0};
  ua_core_set_audio_codec(o.codec.c_str(), values);
  // RTP goes from the same address as SIP.
  ua_core_set_media_address(o.local.c_str());
}

bool parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o->help = true;
      continue;
    }
    if (a == "--register") {
      o->do_register = true;
      continue;
    }
    if (a == "--media") {
      o->media = true;
      continue;
    }
    static const char* const kWithValue[] = {
        "--local", "--port", "--proxy", "--registrar", "--user", "--password", "--domain",
        "--expires", "--dtmf-mode", "--session-timer", "--capture", "--playback", "--codec",
        "--ptime", "--buffers", "--rtp-timeout", "--voice"};
    bool known = false;
    for (const char* k : kWithValue) known = known || a == k;
    if (!known) {
      fail_usage("unknown option " + a);
      return false;
    }
    if (i + 1 >= argc) {
      fail_usage(a + " needs a value");
      return false;
    }
    std::string v = argv[++i];
    bool ok = true;
    if (a == "--local") {
      o->local = v;
      ok = !v.empty() && fits(v, 20);
    } else if (a == "--port") {
      ok = parse_int(v.c_str(), 0, 65535, &o->port);
    } else if (a == "--proxy") {
      ok = split_host_port(v, &o->proxy, &o->proxy_port) && fits(o->proxy, 64);
    } else if (a == "--registrar") {
      ok = split_host_port(v, &o->registrar, &o->registrar_port) && fits(o->registrar, 64);
    } else if (a == "--user") {
      o->user = v;
      ok = !v.empty() && fits(v, 20);
    } else if (a == "--password") {
      o->password = v;
      ok = fits(v, 25);
    } else if (a == "--domain") {
      o->domain = v;
      ok = fits(v, 64);
    } else if (a == "--expires") {
      ok = parse_int(v.c_str(), 0, 65535, &o->expires);
    } else if (a == "--dtmf-mode") {
      ok = parse_int(v.c_str(), 0, 5, &o->dtmf_mode);
    } else if (a == "--session-timer") {
      ok = parse_int(v.c_str(), 0, 86400, &o->session_timer);
    } else if (a == "--capture") {
      o->capture = v;
    } else if (a == "--playback") {
      o->playback = v;
    } else if (a == "--codec") {
      ok = codec_display_name(v, &o->codec);
    } else if (a == "--ptime") {
      ok = parse_int(v.c_str(), 10, 200, &o->ptime);
    } else if (a == "--buffers") {
      ok = parse_int(v.c_str(), 1, 32, &o->buffers);
    } else if (a == "--rtp-timeout") {
      ok = parse_int(v.c_str(), 0, 3600, &o->rtp_timeout);
    } else if (a == "--voice") {
      ok = parse_voice(v, o->voice);
    }
    if (!ok) {
      fail_usage("bad value for " + a + ": '" + v + "'");
      return false;
    }
  }
  return true;
}

// Writes the options into the configuration block as the stack writes its defaults: the
// built-in servers name other hosts and are replaced (cleared unless given).
void start_settings(SipConfig* c) {
  const Options& o = g_options;
  c->local_port = static_cast<uint16_t>(o.port);
  sip_copy_field(c->proxy_address, o.proxy.c_str());
  c->proxy_port = static_cast<uint16_t>(o.proxy_port);
  sip_copy_field(c->registrar_address, o.registrar.c_str());
  c->registrar_port = static_cast<uint16_t>(o.registrar_port);
  if (!o.user.empty()) {
    SipLineRow& row = c->line_rows[0];
    sip_copy_field(c->user, o.user.c_str());
    sip_copy_field(row.sip_user, o.user.c_str());
    sip_copy_field(row.line_user, o.user.c_str());
    sip_copy_field(row.display_name, o.user.c_str());
  }
  if (o.session_timer > 0) {
    c->session_timer = 1;
    c->session_interval = o.session_timer;
  }
}

void refuse(const std::string& command, const std::string& why) {
  console_print("# refused " + command + ": " + why);
}

// A target as the user agent takes it (user@host): "sip:" is dropped; a bare user gets the
// registrar's host, else the proxy's. Empty with why set when it names no host.
std::string target_of(std::string text, std::string* why) {
  if (text.size() > 4 && (text.compare(0, 4, "sip:") == 0 || text.compare(0, 4, "SIP:") == 0))
    text.erase(0, 4);
  if (text.rfind("sips:", 0) == 0) {
    *why = "sips is not supported (UDP only)";
    return "";
  }
  if (text.find_first_of(" \t<>\"") != std::string::npos) {
    *why = "'" + text + "' is not a SIP address";
    return "";
  }
  size_t at = text.find('@');
  if (at == std::string::npos) {
    const std::string& host = !g_options.registrar.empty() ? g_options.registrar : g_options.proxy;
    if (text.empty() || host.empty()) {
      *why = "'" + text + "' names no host: give user@host, or start with --registrar or --proxy";
      return "";
    }
    return text + "@" + host;
  }
  if (at == 0 || at + 1 >= text.size()) {
    *why = "'" + text + "' needs a user and a host (user@host)";
    return "";
  }
  if (text.size() >= 200) {
    *why = "the target is longer than 199 characters";
    return "";
  }
  return text;
}

// "FIRST REST" split at the first blank; false when either is missing.
bool split_pair(const std::string& rest, std::string* first, std::string* second) {
  size_t space = rest.find(' ');
  if (space == 0 || space == std::string::npos || space + 1 >= rest.size()) return false;
  *first = rest.substr(0, space);
  *second = rest.substr(space + 1);
  return true;
}

SipBodyPart text_part(const char* type, const std::string& body) {
  SipBodyPart part{};
  part.content_type = type;
  part.body = const_cast<char*>(body.data());
  part.length = static_cast<int32_t>(body.size());
  return part;
}

int calls_in_use() {
  const LineRecord* line0 = ua_line(0);
  return line0 ? line0->active_calls.load() : 0;
}

// The clock behind the stack's timers and waits: stopped, it moves only by this command, so
// the time a timer takes is seen without waiting for it. A move goes in steps of 100 ms,
// and after each step the threads it woke (a timer fired, a wait ran out) run until they
// wait again (at most 1 s of real time each), so what is due at that time is done before the
// clock goes on. Replies "# clock READING" in milliseconds.
void run_clock(const std::string& rest) {
  int ms = 0;
  if (rest == "stop") {
    os::ClockSetManual(true);
  } else if (rest == "run") {
    os::ClockSetManual(false);
  } else if (parse_int(rest.c_str(), 1, 86400000, &ms)) {
    if (!os::ClockIsManual()) {
      refuse("clock", "the clock runs in real time: stop it first (clock stop)");
      return;
    }
    if (!os::ClockAdvanceSettled(static_cast<uint64_t>(ms), 100, 1000))
      console_print("# clock: a woken thread did not wait again within 1 s");
  } else {
    refuse("clock", "give stop, run or the milliseconds to move the stopped clock on (1-86400000)");
    return;
  }
  console_print("# clock " + std::to_string(os::ClockNow()) + (os::ClockIsManual() ? " stopped" : ""));
}

// Runs one command line; false for quit.
bool run_command(const std::string& line) {
  size_t space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  std::string first, second, why;
  if (verb.empty()) return true;
  if (verb == "quit") return false;
  if (verb == "help") {
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
  } else if (verb == "call") {
    std::string target = target_of(rest, &why);
    if (rest.empty()) refuse(verb, "no target (call TARGET)");
    else if (target.empty()) refuse(verb, why);
    else if (calls_in_use() >= UA_MAX_CALLS) refuse(verb, "every call slot is in use");
    else ua_core_call(target.c_str());
  } else if (verb == "answer" && rest.empty()) {
    ua_core_answer(1);
  } else if (verb == "answer") {
    if (!split_pair(rest, &first, &second)) {
      refuse(verb, "give a type and a body (answer TYPE BODY), or nothing");
    } else {
      UaCommand command{};
      command.code = UA_CMD_ANSWER;
      SipBodyPart part = text_part(first.c_str(), second);
      ua_command(&command, &part, 1);
    }
  } else if (verb == "decline") {
    ua_core_answer(0);
  } else if (verb == "hangup") {
    ua_core_hangup();
  } else if (verb == "hold") {
    if (calls_in_use() == 0) refuse(verb, "no call");
    else ua_core_hold();
  } else if (verb == "xfer") {
    std::string target = target_of(rest, &why);
    if (rest.empty()) refuse(verb, "no target (xfer TARGET)");
    else if (target.empty()) refuse(verb, why);
    else if (calls_in_use() == 0) refuse(verb, "no call to transfer");
    else ua_core_transfer(target.c_str());
  } else if (verb == "attended") {
    if (rest != "0" && rest != "1") refuse(verb, "give 0 (blind) or 1 (attended)");
    else ua_core_set_attended_transfer(rest == "1" ? 1 : 0);
  } else if (verb == "dtmf") {
    if (rest.size() != 1 || !std::strchr("0123456789*#ABCDabcd", rest[0]))
      refuse(verb, "give one digit: 0-9, *, #, A-D");
    else if (calls_in_use() == 0) refuse(verb, "no call");
    else ua_core_send_dtmf(rest[0], 100);
  } else if (verb == "info") {
    if (!split_pair(rest, &first, &second)) {
      refuse(verb, "give a type and a body (info TYPE BODY)");
    } else if (calls_in_use() == 0) {
      refuse(verb, "no call");
    } else {
      ua_core_send_info(first.c_str(), second.c_str());
    }
  } else if (verb == "msg" || verb == "msgin") {
    if (rest.empty()) {
      refuse(verb, "no text (msg TEXT)");
    } else if (calls_in_use() == 0) {
      refuse(verb, "no call; msgto TARGET TEXT sends outside a call");
    } else {
      SipBodyPart part = text_part("text/plain", rest);
      ua_core_send_message("", &part, 1);
    }
  } else if (verb == "msgto") {
    std::string target;
    if (split_pair(rest, &first, &second)) target = target_of(first, &why);
    if (second.empty()) {
      refuse(verb, "give a target and a text (msgto TARGET TEXT)");
    } else if (target.empty()) {
      refuse(verb, why);
    } else {
      SipBodyPart part = text_part("text/plain", second);
      ua_core_send_message(target.c_str(), &part, 1);
    }
  } else if (verb == "busy") {
    if (rest != "0" && rest != "1") refuse(verb, "give 1 (refuse new calls) or 0");
    else console_set_busy(rest == "1");
  } else if (verb == "media") {
    console_print_media();
  } else if (verb == "calls") {
    console_print("# calls " + std::to_string(calls_in_use()));
  } else if (verb == "clock") {
    run_clock(rest);
  } else {
    refuse(verb, "unknown command (help lists them)");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options& o = g_options;
  if (!parse_options(argc, argv, &o)) return 2;
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (o.local.empty()) {
    fail_usage("no local address given (--local ADDR)");
    return 2;
  }
  if (o.do_register && (o.registrar.empty() || o.user.empty())) {
    fail_usage("--register needs --registrar and --user");
    return 2;
  }
  if (o.password.empty()) {
    const char* from_env = std::getenv("DUVRA_UA_PASSWORD");
    if (from_env != nullptr) o.password = from_env;
  }
  if (o.media && !select_audio(o)) {
    std::fprintf(stderr, "duvra-ua: cannot select the audio devices\n");
    return 2;
  }
  // Tones, echo canceller and noise reducer come from the signal-processing libraries; the
  // call's codecs do not need them.
  if (o.media && !qxLibLoadAll())
    std::fprintf(stderr, "duvra-ua: signal-processing libraries not loaded; in-band digits are not sent\n");
  ua_links_install();
  const char* missing = ua_links_missing();
  if (missing[0]) std::fprintf(stderr, "duvra-ua: modules not linked: %s\n", missing);
  sip_config_set_start_hook(start_settings);
  if (!ua_core_start(qxPhoneMediaEvent, 0, o.local.c_str(), 0) || !ua_core_stack_up()) {
    std::fprintf(stderr, "duvra-ua: the user agent could not start on %s:%d\n", o.local.c_str(),
                 o.port);
    return 1;
  }
  ua_set_local_address(o.local.c_str());
  ua_core_set_dtmf_mode(o.dtmf_mode);
  media_settings(o);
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
    if (!run_command(line)) break;
  }
  // The stop waits for the unregistration and the threads' ends in real time.
  os::ClockSetManual(false);
  ua_core_stop();
  console_print("# stopped");
  return 0;
}
