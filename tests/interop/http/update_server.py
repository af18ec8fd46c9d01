#!/usr/bin/env python3
"""HTTP(S) server for the updater tests: serves the files of one folder on 127.0.0.1.

Usage: update_server.py FOLDER [CERT KEY]  (with CERT and KEY it speaks HTTPS only)
Prints "PORT <n>" once it listens, then serves until stdin closes.
Routes: /<name> the file; /slow/<name> the file in 20 pieces over about 2 s;
/truncated/<name> announces the whole length and sends half, then closes;
/short/<name> no length, half the file, then closes; /endless/<name> chunked, never ends
(bounded); /trickle/<name> the headers, then one byte of the file a second;
/head-trickle/<name> the status line and headers themselves one byte a second (trickles
stop when the client goes or after 600 bytes); anything missing: 404 with an HTML page. The modes apply to packages; a
description (*.ini) is served whole unless the mode is written "ini-<mode>". Each request is logged to stderr as
"GET <path>".
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache folder beside the sources
from trickle import trickle, trickle_body  # noqa: E402

FOLDER = "."


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, ctype, data, length=True):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        if length is True:
            self.send_header("Content-Length", str(len(data)))
        elif length:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        sys.stderr.write("GET %s\n" % self.path)
        sys.stderr.flush()
        parts = self.path.split("?")[0].lstrip("/").split("/")
        mode = parts[0] if len(parts) == 2 else ""
        name = parts[-1]
        # A mode applies to packages; "ini-<mode>" to version descriptions only.
        is_ini = name.endswith(".ini")
        if mode.startswith("ini-"):
            mode = mode[4:] if is_ini else ""
        elif is_ini:
            mode = ""
        path = os.path.join(FOLDER, name)
        if "/" in name or name in ("", ".", "..") or not os.path.isfile(path):
            self.send_body(404, "text/html", b"<html><body>404 Not Found</body></html>")
            return
        with open(path, "rb") as f:
            data = f.read()
        if mode == "":
            self.send_body(200, "application/octet-stream", data)
        elif mode == "slow":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            step = max(1, (len(data) + 19) // 20)
            for i in range(0, len(data), step):
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
                time.sleep(0.1)
        elif mode == "trickle":
            trickle_body(self, data)
        elif mode == "head-trickle":
            head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data)
            trickle(self, head + data)
        elif mode == "truncated":
            self.send_body(200, "application/octet-stream", data[:len(data) // 2], length=len(data))
            self.close_connection = True
        elif mode == "short":
            self.send_body(200, "application/octet-stream", data[:len(data) // 2], length=False)
        elif mode == "endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            block = data * max(1, 65536 // max(1, len(data)))
            try:
                for _ in range(20000):  # bounded: about 1.3 GB, far past any client's cap
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True
        else:
            self.send_body(404, "text/html", b"<html><body>404 Not Found</body></html>")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global FOLDER
    FOLDER = sys.argv[1]
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # ends when the test closes our stdin
    server.shutdown()


if __name__ == "__main__":
    main()
