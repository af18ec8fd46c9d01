"""Replies that keep a client waiting: one byte a second, for the tests of the bound on a
whole fetch. Shared by media_server.py and update_server.py (imported from this folder).

A trickle stops when the client goes or after 600 bytes, and the connection then closes.
"""
import ssl
import time

LIMIT = 600  # bytes at most, one a second


def trickle(handler, data):
    """Writes data (status line and headers included, when the caller put them in it) one byte
    a second on the handler's connection."""
    try:
        for i in range(min(len(data), LIMIT)):
            handler.wfile.write(data[i:i + 1])
            handler.wfile.flush()
            time.sleep(1.0)
    except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
        pass
    handler.close_connection = True


def trickle_body(handler, data, headers=()):
    """A 200 whose status line and headers (the given ones, then the whole data's
    Content-Length) come at once, then the body a byte a second."""
    handler.send_response(200)
    for name, value in headers:
        handler.send_header(name, value)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.flush()
    trickle(handler, data)
