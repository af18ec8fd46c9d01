#!/usr/bin/env bash
# Refreshes the SIP message corpus in tests/data/sip/ from real peers on loopback.
#
#   sipp      built-in scenarios uac/uas and branchc/branchs, logged with -trace_msg
#   baresip   a call between two instances, a hold and resume, a MESSAGE
#   kamailio  a registrar that challenges a baresip REGISTER (401) and accepts it (200)
#
# Every peer listens on its own 127.0.0.x address, is started and stopped here and is
# bounded by timeout. baresip and kamailio traffic is taken with tshark on lo.
# One file per message: <source>-<nn>-<first words of the start line>.sip
set -euo pipefail
# Run in a private network namespace holding only lo, so nothing can leave loopback.
if [ -z "${DUVRA_CAPTURE_NS:-}" ]; then
  exec env DUVRA_CAPTURE_NS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/tests/data/sip}
work=$(mktemp -d /tmp/duvra-capture.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

# Writes one file per message from a payload stream: lines "hex" (one datagram each).
write_hex_messages() { # prefix file-of-hex-lines
  local prefix=$1 n=0
  while read -r hex; do
    [ -n "$hex" ] || continue
    n=$((n + 1))
    local tmp="$work/msg.bin"
    printf '%s' "$hex" | xxd -r -p > "$tmp"
    name_of_message "$prefix" "$n" "$tmp"
  done < "$2"
}

name_of_message() { # prefix n file
  local first slug
  first=$(head -c 200 "$3" | head -n1 | tr -d '\r')
  if [[ $first == SIP/2.0* ]]; then
    slug=$(echo "$first" | awk '{print $2}')
  else
    slug=$(echo "$first" | awk '{print $1}' | tr 'A-Z' 'a-z')
  fi
  slug=$(echo "$slug" | tr -c 'a-zA-Z0-9\n' '_')
  cp "$3" "$out/$(printf '%s-%02d-%s.sip' "$1" "$2" "$slug")"
}

# sipp -trace_msg log: blocks behind a dashed line and a "message sent/received" line.
split_sipp_log() { # prefix logfile
  python3 - "$1" "$2" "$work" <<'PY'
import re, sys, os
prefix, log, work = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(log, 'rb').read()
blocks = re.split(rb'-{20,}[^\n]*\n', data)
n = 0
for b in blocks:
    m = re.match(rb'(?:UDP|TCP) message (?:sent|received)[^\n]*\n\n', b)
    if not m:
        continue
    msg = b[m.end():]
    # sipp logs each message followed by blank lines; the datagram ends with its body.
    head, sep, body = msg.partition(b'\r\n\r\n')
    if not sep:
        continue
    cl = re.search(rb'\r\n(?:Content-Length|l)\s*:\s*(\d+)', head, re.I)
    length = int(cl.group(1)) if cl else 0
    msg = head + sep + body[:length]
    n += 1
    path = os.path.join(work, 'sipp-%s-%02d.bin' % (prefix, n))
    open(path, 'wb').write(msg)
    print(path)
PY
}

run_sipp_pair() { # name server-scenario client-scenario server-ip client-ip
  local name=$1 dir="$work/$1"
  mkdir -p "$dir"
  (cd "$dir" && timeout 20 sipp -sn "$2" -i "$4" -p 5060 -m 1 -bg -trace_msg \
      -message_file "$dir/server.log" >/dev/null 2>&1) || true
  sleep 0.5
  (cd "$dir" && timeout 20 sipp -sn "$3" "$4:5060" -i "$5" -p 5060 -m 1 -trace_msg \
      -message_file "$dir/client.log" -nostdin >/dev/null 2>&1) || true
  sleep 0.5
  pkill_sipp_on "$4"
  # The client's log holds every message of the dialog, sent and received.
  local i=0
  while read -r f; do
    i=$((i + 1))
    name_of_message "sipp-$name" "$i" "$f"
  done < <(split_sipp_log "$name" "$dir/client.log")
}

pkill_sipp_on() { # kill the background sipp bound to one address, by its pid
  local pid
  for pid in $(pgrep -x sipp || true); do
    if tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- "-i $1 "; then
      kill "$pid" 2>/dev/null || true
    fi
  done
}

rm -f "$out"/sipp-*.sip "$out"/baresip-*.sip "$out"/kamailio-*.sip
run_sipp_pair uac uas uac 127.0.0.11 127.0.0.10
run_sipp_pair branch branchs branchc 127.0.0.13 127.0.0.12

# ---- baresip: a call from alice to bob, hold, resume, MESSAGE, hang-up
mk_baresip() { # dir ip account-line
  mkdir -p "$1"
  cat > "$1/config" <<CFG
sip_listen $2:5060
net_interface $2
module_path /usr/lib/baresip/modules
module stdio.so
module g711.so
module ausine.so
module aufile.so
module contact.so
module_app account.so
module_app menu.so
audio_source aufile,$work/silence.wav
audio_player aufile,$1/out.wav
audio_alert aufile,$1/alert.wav
CFG
  echo "$3" > "$1/accounts"
}
python3 -c "
import sys, wave; w = wave.open(sys.argv[1], 'wb'); w.setnchannels(1); w.setsampwidth(2)
w.setframerate(8000); w.writeframes(b'\\0\\0' * 8000 * 20); w.close()" "$work/silence.wav"
mk_baresip "$work/alice" 127.0.0.20 '<sip:alice@127.0.0.20>;regint=0'
echo '"Bob" <sip:bob@127.0.0.21>' > "$work/alice/contacts"
mk_baresip "$work/bob" 127.0.0.21 '<sip:bob@127.0.0.21>;regint=0;answermode=auto'

capture() { # pcap: starts tshark on lo for SIP between the test addresses
  timeout 40 tshark -q -i lo -f 'udp port 5060 and net 127.0.0.0/8' -w "$1" >/dev/null 2>&1 &
  pids+=($!)
  sleep 2
}
stop_capture() { kill "${pids[-1]}" 2>/dev/null || true; wait "${pids[-1]}" 2>/dev/null || true; }

capture "$work/baresip.pcap"
(sleep 4; echo "/accept"; sleep 12) | timeout 20 baresip -f "$work/bob" -t 15 >/dev/null 2>&1 &
pids+=($!)
sleep 1
(sleep 1; echo "/dial sip:bob@127.0.0.21"; sleep 5; echo "/hold"; sleep 1; echo "/resume"; sleep 1;
 echo "/message hello bob"; sleep 1; echo "/hangup"; sleep 1) |
  timeout 15 baresip -f "$work/alice" -t 12 >/dev/null 2>&1 || true
sleep 3
stop_capture
tshark -r "$work/baresip.pcap" -T fields -e udp.payload 2>/dev/null > "$work/baresip.hex"
write_hex_messages baresip "$work/baresip.hex"

# ---- kamailio: registrar with digest authentication, alice registers through baresip
cat > "$work/kamailio.cfg" <<'CFG'
#!KAMAILIO
debug=1
log_stderror=yes
fork=yes
children=1
listen=udp:127.0.0.30:5060
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "sl.so"
loadmodule "tm.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "auth.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "textops.so"
request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (method=="REGISTER") {
    if (!pv_www_authenticate("$td", "secret", "0")) { www_challenge("$td", "0"); exit; }
    save("location");
    exit;
  }
  sl_send_reply("404", "Not here");
}
CFG
mk_baresip "$work/reg" 127.0.0.22 '<sip:alice@127.0.0.30>;auth_pass=secret;regint=60'
capture "$work/kamailio.pcap"
timeout 20 kamailio -f "$work/kamailio.cfg" -D -E -P "$work/kamailio.pid" -w "$work" >"$work/kamailio.log" 2>&1 &
pids+=($!)
sleep 2
timeout 10 baresip -f "$work/reg" -t 4 >/dev/null 2>&1 < /dev/null || true
sleep 1
kill "${pids[-1]}" 2>/dev/null || true
stop_capture
tshark -r "$work/kamailio.pcap" -T fields -e udp.payload 2>/dev/null > "$work/kamailio.hex"
write_hex_messages kamailio "$work/kamailio.hex"

ls "$out"
