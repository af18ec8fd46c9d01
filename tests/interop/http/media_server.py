#!/usr/bin/env python3
"""Small HTTP server for the media-fetch tests: fixed replies of each kind on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves until stdin closes or it is stopped.
Routes: /pic.jpg /pic.png /pic.gif /ring.wav /video.wmv (bodies made from a seed), /missing.*
(404 with an HTML page), /chunked.jpg (chunked transfer), /slow.wav (2000 bytes over about
2 s), /endless.jpg (chunked, never ends), /redirect.jpg (302 to /pic.jpg), /empty.jpg,
/tone.wav (a playable wave file: 16-bit PCM, 8000 Hz, 1 s of 440 Hz), /photo.bmp (a
decodable 24-bit picture of 32 x 24), /trickle.wav (headers at once, then one body byte a
second of 100000 announced) and /trickle-head.wav (the status line and headers themselves
one byte a second); the trickles (trickle.py) stop when the client goes or after 600 bytes.
"""
import http.server
import math
import socketserver
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache folder beside the sources
from trickle import trickle, trickle_body  # noqa: E402


def body(name, size):
    seed = sum(name.encode()) & 0xFF
    return bytes((seed + i * 7 + (i >> 8)) & 0xFF for i in range(size))


def wave(seconds=1.0, rate=8000, hz=440):
    samples = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / rate)))
                       for i in range(int(seconds * rate)))
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 1, rate, rate * 2, 2, 16)
    data = struct.pack("<4sI", b"data", len(samples)) + samples
    return struct.pack("<4sI4s", b"RIFF", 4 + len(fmt) + len(data), b"WAVE") + fmt + data


def bitmap(width=32, height=24):
    row = b"".join(struct.pack("<BBB", (x * 8) & 0xFF, 0x40, 0xC0) for x in range(width))
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels


FIXED = {
    "/tone.wav": ("audio/wav", wave()),
    "/photo.bmp": ("image/bmp", bitmap()),
    "/pic.jpg": ("image/jpeg", body("/pic.jpg", 3000)),
    "/pic.png": ("image/png", body("/pic.png", 1500)),
    "/pic.gif": ("image/gif", body("/pic.gif", 800)),
    "/ring.wav": ("audio/wav", body("/ring.wav", 20000)),
    "/video.wmv": ("video/x-ms-wmv", body("/video.wmv", 5000)),
    "/empty.jpg": ("image/jpeg", b""),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def fixed(self, code, ctype, data, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

    def do_GET(self):
        path = self.path.split("?")[0]
        if path in FIXED:
            ctype, data = FIXED[path]
            self.fixed(200, ctype, data)
        elif path.startswith("/missing"):
            self.fixed(404, "text/html", b"<html><body>404 page that must never be shown</body></html>")
        elif path == "/redirect.jpg":
            self.fixed(302, "text/html", b"moved", [("Location", "/pic.jpg")])
        elif path == "/chunked.jpg":
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = body("/chunked.jpg", 5000)
            for i in range(0, len(data), 1000):
                self.chunk(data[i:i + 1000])
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/slow.wav":
            data = body("/slow.wav", 2000)
            self.send_response(200)
            self.send_header("Content-Type", "audio/wav")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for i in range(0, len(data), 100):
                self.wfile.write(data[i:i + 100])
                self.wfile.flush()
                time.sleep(0.1)
        elif path == "/endless.jpg":
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = body("/endless.jpg", 65536)
            try:
                for _ in range(100000):  # bounded: about 6 GB, far past any client's cap
                    self.chunk(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif path == "/trickle.wav":
            trickle_body(self, body("/trickle.wav", 100000), [("Content-Type", "audio/wav")])
        elif path == "/trickle-head.wav":
            head = (b"HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\n"
                    b"X-Padding: " + b"x" * 400 + b"\r\nContent-Length: 10\r\n\r\n")
            trickle(self, head + b"0123456789")
        else:
            self.fixed(404, "text/plain", b"no such route")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    server = Server((host, 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # ends when the test closes our stdin
    server.shutdown()


if __name__ == "__main__":
    main()
