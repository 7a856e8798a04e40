#!/usr/bin/python3
"""Local HTTPS peer for the HTTP task tests.

Usage: server.py MODE CERT KEY

Listens on 127.0.0.1 on an ephemeral port and prints the port on its first line. Exits when its
standard input closes (the test that started it went away) or on SIGTERM.

Modes:
  http    http.server over TLS:
            /status/<code>    answers <code> with the body "status <code> for <path>"
            /size/<n>         answers 200 with n bytes of a repeating pattern
            /short            announces 100 body bytes, sends 10 and closes
            /stallbody        announces 10 body bytes, sends 3 and then nothing more
            /<anything else>  answers 200 with the body "hello"
  raw     reads the raw request (head, then Content-Length body bytes) and answers 200 with
          exactly those bytes as the body; a request target starting with /stall is never
          answered (the line "stall" is printed once it has arrived).
  silent  accepts TCP connections and never reads or writes, so the TLS handshake stalls
          (the line "accept" is printed for each).
"""

import http.server
import os
import signal
import socket
import ssl
import sys
import threading
import time

HOLD_SECONDS = 120
NOTICE_LOCK = threading.Lock()


def notice(text):
    """Tells the test (one line on standard output) that a connection reached a stall."""
    with NOTICE_LOCK:
        print(text, flush=True)


def make_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length:
            self.rfile.read(length)
        self.answer()

    def send_body(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self):
        path = self.path
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.send_body(code, ("status %d for %s" % (code, path)).encode())
        elif path.startswith("/size/"):
            self.send_body(200, pattern(int(path[len("/size/"):])))
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/stallbody":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"abc")
            self.wfile.flush()
            time.sleep(HOLD_SECONDS)
            self.close_connection = True
        else:
            self.send_body(200, b"hello")


class HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


def serve_http(server, context):
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    server.serve_forever()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return data
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def raw_connection(conn, context):
    try:
        conn.settimeout(HOLD_SECONDS)
        tls = context.wrap_socket(conn, server_side=True)
        while True:
            request = read_request(tls)
            if not request:
                break
            target = request.split(b" ")[1] if request.count(b" ") >= 2 else b""
            if target.startswith(b"/stall"):
                # Hold the connection until the client gives up.
                notice("stall")
                while tls.recv(4096):
                    pass
                break
            answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      b"Content-Length: %d\r\n\r\n" % len(request)) + request
            tls.sendall(answer)
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def serve_raw(listener, context):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=raw_connection, args=(conn, context), daemon=True).start()


def serve_silent(listener):
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)
        notice("accept")


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def main():
    mode, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    context = make_context(cert, key)
    if mode == "http":
        server = HttpServer(("127.0.0.1", 0), Handler)
        port = server.server_address[1]
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        port = listener.getsockname()[1]
    print(port, flush=True)
    threading.Thread(target=watch_stdin, daemon=True).start()
    if mode == "http":
        serve_http(server, context)
    elif mode == "raw":
        serve_raw(listener, context)
    elif mode == "silent":
        serve_silent(listener)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
