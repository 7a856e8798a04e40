#!/usr/bin/python3
"""HTTPS stand-in for the configuration service, started by the configuration tests.

Usage: config_server.py CERT KEY ANSWER_FILE

Listens on 127.0.0.1 on an ephemeral port and prints the port on its first line, then one line
"request <target>" for every request it has read. Every request is answered from ANSWER_FILE as
it reads at that moment:
  "!drop"                close the connection without an answer (a failure in transport)
  "!delay <ms> <body>"   wait <ms> milliseconds, then answer 200 with <body>
  "!status <code> <body>" answer <code> with <body>
  anything else          answer 200 with the file's bytes
Exits when its standard input closes (the test went away) or on SIGTERM.
"""

import http.server
import os
import signal
import ssl
import sys
import threading
import time

NOTICE_LOCK = threading.Lock()


def notice(text):
    with NOTICE_LOCK:
        print(text, flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    answer_file = None

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        notice("request " + self.path)
        try:
            with open(self.answer_file, "rb") as f:
                answer = f.read()
        except OSError:
            answer = b"!drop"
        code = 200
        if answer.startswith(b"!drop"):
            self.close_connection = True
            return
        if answer.startswith(b"!delay "):
            _, ms, answer = (answer.split(b" ", 2) + [b""])[:3]
            time.sleep(int(ms) / 1000.0)
        elif answer.startswith(b"!status "):
            _, status, answer = (answer.split(b" ", 2) + [b""])[:3]
            code = int(status)
        try:
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def main():
    cert, key, answer_file = sys.argv[1], sys.argv[2], sys.argv[3]
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    Handler.answer_file = answer_file
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
