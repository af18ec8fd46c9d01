#!/usr/bin/env python3
"""A TFTP server that keeps a transfer going slowly, each packet well inside the client's
time-out, for the tests of the bound on a whole transfer.

Usage: slow_server.py ADDRESS PACE_SECONDS BLOCKS

Listens on ADDRESS port 69 and prints "READY" once bound. It serves one request from a port
of its own, then exits:
- a read request gets BLOCKS full blocks of 512 bytes, each sent PACE_SECONDS after the ACK
  of the one before, then an empty last block;
- a write request is acknowledged (block 0), and so is every DATA, each PACE_SECONDS after
  it arrived.
Each block or ACK sent is printed ("SENT DATA n", "SENT ACK n"). It ends when the client
stops answering for 10 s, after BLOCKS packets, or after 600 s at most.
"""
import socket
import struct
import sys
import time

DATA, ACK, RRQ, WRQ = 3, 4, 1, 2


def main():
    address, pace, blocks = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    ends = time.monotonic() + 600
    known = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    known.bind((address, 69))
    known.settimeout(60)
    print("READY", flush=True)
    request, client = known.recvfrom(1500)
    opcode = struct.unpack("!H", request[:2])[0]
    transfer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    transfer.bind((address, 0))
    transfer.settimeout(10)

    def expect(kind, number):
        """Waits for the client's packet of this kind and number; False when it stopped."""
        for _ in range(100):
            if time.monotonic() > ends:
                return False
            try:
                packet, sender = transfer.recvfrom(1500)
            except socket.timeout:
                return False
            if sender != client or len(packet) < 4:
                continue
            got_kind, got_number = struct.unpack("!HH", packet[:4])
            if got_kind == kind and got_number == number:
                return True
        return False

    if opcode == RRQ:
        for n in range(1, blocks + 2):
            time.sleep(pace)  # the server's pace, inside the client's time-out
            payload = bytes(512) if n <= blocks else b""
            transfer.sendto(struct.pack("!HH", DATA, n) + payload, client)
            print("SENT DATA %d" % n, flush=True)
            if not expect(ACK, n):
                return
    elif opcode == WRQ:
        transfer.sendto(struct.pack("!HH", ACK, 0), client)
        print("SENT ACK 0", flush=True)
        for n in range(1, blocks + 1):
            if not expect(DATA, n):
                return
            time.sleep(pace)
            transfer.sendto(struct.pack("!HH", ACK, n), client)
            print("SENT ACK %d" % n, flush=True)


if __name__ == "__main__":
    main()
