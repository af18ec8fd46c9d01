#!/bin/sh
# Runs one test program (with its arguments) in a network namespace of its own that holds
# only loopback, brought up: tests that bind fixed ports and start peers (sipp, kamailio,
# baresip, tftpd-hpa, the phone) then run side by side without meeting each other, and
# nothing they send can leave the machine. Exit status 125 when the namespace cannot be made.
if ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
  echo "test-netns: unshare or ip is missing (util-linux, iproute2)" >&2
  exit 125
fi
exec unshare --net -- sh -c '
  ip link set lo up || { echo "test-netns: loopback could not be brought up" >&2; exit 125; }
  exec "$@"' test-netns "$@"
