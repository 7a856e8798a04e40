#!/usr/bin/python3
"""Local realm HTTP(S) server for the gateway tests.

Usage: realm_server.py [CERT KEY]

Listens on 127.0.0.1 on an ephemeral port (over TLS when a certificate and key are given) and
prints the port on its first line. Exits when its standard input closes (the test that started it
went away) or on SIGTERM.

It serves the realm's three GET paths, wherever they sit under the realm URL:
  .../v2/rime/auth/<game id>   login key and ticket
  .../v2/rime/all/<game id>    login key and ticket and the directory server
  .../v2/rime/dir/<game id>    the directory server; "type" 1 whole, 2 by "platform", 3 by
                               "platform" and "leaf"
and answers {"result", "msg", "data"}. Its own answer checks the query keys (names and order);
keys that differ get result BAD_QUERY_RESULT. Every other path gets 404 and a plain-text body.

Every request is recorded before it is answered: method, request target exactly as received,
path, decoded query pairs, version, headers in order, the connection's number and whether it
came over TLS.

The test drives it through standard input, one JSON command a line; each command gets one JSON
reply line on standard output ({"ok": true, ...} or {"ok": false, "error": ...}). Texts that
carry request bytes are hexadecimal (iso-8859-1 code points of the bytes) so that no byte is
changed on the way.
  {"cmd": "push", "kind": K, "answer": A}     queue A for the next request of kind K
                                              ("auth", "all" or "dir"); queued answers go first
  {"cmd": "standing", "kind": K, "answer": A} answer every later request of kind K with A once
                                              its queue is empty (A null: the own answer again)
  {"cmd": "login", "login_key": s, "login_ticket": s, "dir_server": s}
                                              the values of the own answer (each optional)
  {"cmd": "requests"}                         {"requests": [record, ...]} in arrival order
  {"cmd": "clear"}                            forgets the records
  {"cmd": "wait", "count": n, "timeout_ms": t}
                                              replies once n requests are recorded, or at the
                                              deadline, with {"count": recorded}
  {"cmd": "release"}                          lets every held answer go: {"released": n}
  {"cmd": "keep_alive", "on": b}              b false: every answer says "Connection: close"
                                              and ends its connection (on by default). A
                                              client like libcurl sends a request again on a
                                              new connection when a reused one closes before
                                              any answer, so a "close" fault shows only on a
                                              fresh connection.

An answer A (every member optional):
  "status"        HTTP status (200); the client is expected to ignore it
  "body_hex" / "body"  the body bytes as they stand, instead of the own answer
  "patch"         members merged into the own answer's top level (null values stay null)
  "omit"          top-level members removed from the own answer
  "data_patch"    members merged into the own answer's "data"
  "data_omit"     members removed from the own answer's "data"
  "fault"         "stall"    never answer; hold the connection until the client closes it
                  "close"    close the connection without a byte of answer
                  "short"    announce twice the body's length, send the body and close
                  "hold"     answer only after a "release" command
                  "oversize" the own answer padded with a "pad" member to exactly "size"
                             bytes
  "chunked"       the body in chunked encoding instead of after a Content-Length
  "piece"         the body goes out in writes (and chunks) of this many bytes, each flushed
                  (64 KiB)
"""

import http.server
import json
import os
import re
import signal
import socket
import ssl
import sys
import threading
import urllib.parse

HOLD_SECONDS = 120
BAD_QUERY_RESULT = 400
WRITE_BLOCK = 64 * 1024

PATH_RE = re.compile(r"/v2/rime/(auth|all|dir)/([0-9]+)$")
AUTH_KEYS = ["authtype", "os", "channelid", "sdkversion", "openid", "token", "expired"]
DIR_KEYS = {"1": ["openid", "type"], "2": ["openid", "type", "platform"],
            "3": ["openid", "type", "platform", "leaf"]}


def hexed(text):
    return text.encode("iso-8859-1", "replace").hex()


class State:
    """Everything the handler threads and the command loop share, under one lock."""

    def __init__(self):
        self.lock = threading.Condition()
        self.records = []
        self.queues = {"auth": [], "all": [], "dir": []}
        self.standing = {"auth": None, "all": None, "dir": None}
        self.login = {"login_key": "realm-login-key-0123456789",
                      "login_ticket": "cmVhbG0tbG9naW4tdGlja2V0",
                      "dir_server": "127.0.0.1:9000"}
        self.keep_alive = True
        self.release_generation = 0
        self.held = 0
        self.connections = 0

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, entry):
        with self.lock:
            self.records.append(entry)
            self.lock.notify_all()

    def answer_for(self, kind):
        with self.lock:
            if kind is None:
                return None
            if self.queues[kind]:
                return self.queues[kind].pop(0)
            return self.standing[kind]

    def own_answer(self, kind, query):
        """The realm's answer to a well-formed request of this kind."""
        with self.lock:
            login = dict(self.login)
        keys = [key.decode("iso-8859-1") for key, _ in query]
        values = {key.decode("iso-8859-1"): value for key, value in query}
        if kind in ("auth", "all"):
            if keys != AUTH_KEYS:
                return {"result": BAD_QUERY_RESULT, "msg": "bad query"}
            data = {"login_key": login["login_key"], "login_ticket": login["login_ticket"]}
            if kind == "all":
                data["dir_server"] = login["dir_server"]
            return {"result": 0, "msg": "", "data": data}
        kind_type = values.get("type", b"").decode("iso-8859-1")
        if kind_type not in DIR_KEYS or keys != DIR_KEYS[kind_type]:
            return {"result": BAD_QUERY_RESULT, "msg": "bad query"}
        data = {"dir_server": login["dir_server"]}
        try:
            if kind_type in ("2", "3"):
                data["dir_platform"] = int(values["platform"])
            if kind_type == "3":
                data["dir_leaf"] = int(values["leaf"])
        except ValueError:
            return {"result": BAD_QUERY_RESULT, "msg": "bad query"}
        return {"result": 0, "msg": "", "data": data}


STATE = State()


def split_query(query):
    """Key-value pairs in order, percent-decoded to bytes (a "+" stays a "+")."""
    pairs = []
    if not query:
        return pairs
    for part in query.split("&"):
        key, _, value = part.partition("=")
        pairs.append((urllib.parse.unquote_to_bytes(key), urllib.parse.unquote_to_bytes(value)))
    return pairs


def build_body(kind, query, answer):
    if "body_hex" in answer:
        return bytes.fromhex(answer["body_hex"])
    if "body" in answer:
        return answer["body"].encode("utf-8")
    if kind is None:
        return b"no such path"
    own = STATE.own_answer(kind, query)
    for key in answer.get("omit", []):
        own.pop(key, None)
    own.update(answer.get("patch", {}))
    data = own.get("data")
    if isinstance(data, dict):
        for key in answer.get("data_omit", []):
            data.pop(key, None)
        data.update(answer.get("data_patch", {}))
    text = json.dumps(own, separators=(",", ":"))
    if answer.get("fault") == "oversize":
        size = int(answer.get("size", 0))
        own["pad"] = ""
        bare = len(json.dumps(own, separators=(",", ":")).encode())
        own["pad"] = "x" * max(0, size - bare)
        text = json.dumps(own, separators=(",", ":"))
    return text.encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        self.connection_number = STATE.next_connection()

    def do_GET(self):
        self.serve()

    def do_HEAD(self):
        self.serve()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)
        self.serve()

    def do_PUT(self):
        self.do_POST()

    def do_DELETE(self):
        self.serve()

    def serve(self):
        # The target as it came on the request line: http.server folds a leading "//" of
        # self.path into "/", and a realm URL that ends in "/" is meant to give exactly that.
        words = self.requestline.split()
        target = words[1] if len(words) >= 2 else self.path
        path, _, query = target.partition("?")
        pairs = split_query(query)
        STATE.record({
            "method": self.command,
            "target_hex": hexed(target),
            "path_hex": hexed(path),
            "query_hex": [[k.hex(), v.hex()] for k, v in pairs],
            "version": self.request_version,
            "headers_hex": [[hexed(k), hexed(v)] for k, v in self.headers.items()],
            "connection": self.connection_number,
            "tls": isinstance(self.connection, ssl.SSLSocket),
        })
        match = PATH_RE.search(path)
        kind = match.group(1) if match else None
        if self.command != "GET":
            kind, answer = None, {"status": 405, "body": "method not allowed"}
        else:
            answer = STATE.answer_for(kind) or {}
        status = int(answer.get("status", 404 if kind is None else 200))
        fault = answer.get("fault", "")
        if fault == "stall":
            self.stall()
            return
        if fault == "close":
            self.close_connection = True
            return
        if fault == "hold" and not self.hold():
            self.close_connection = True
            return
        body = build_body(kind, pairs, answer)
        self.send_response(status)
        self.send_header("Content-Type", "application/json" if kind else "text/plain")
        with STATE.lock:
            keep_alive = STATE.keep_alive
        if not keep_alive:
            self.send_header("Connection", "close")
            self.close_connection = True
        piece = max(1, int(answer.get("piece", WRITE_BLOCK)))
        if answer.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if self.command != "HEAD":
                self.write_blocks(body, True, piece)
            return
        length = 2 * len(body) if fault == "short" else len(body)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if self.command != "HEAD":
            self.write_blocks(body, False, piece)
        if fault == "short":
            self.close_connection = True

    def write_blocks(self, body, chunked, piece):
        try:
            for start in range(0, len(body), piece):
                block = body[start:start + piece]
                if chunked:
                    block = b"%x\r\n" % len(block) + block + b"\r\n"
                self.wfile.write(block)
                self.wfile.flush()
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            # The client gave up part way (a body it would not take): nothing left to say.
            self.close_connection = True

    def stall(self):
        # Keep the connection open and silent until the client closes it.
        self.close_connection = True
        try:
            self.connection.settimeout(HOLD_SECONDS)
            while self.connection.recv(4096):
                pass
        except (OSError, ssl.SSLError):
            pass

    def hold(self):
        with STATE.lock:
            generation = STATE.release_generation
            STATE.held += 1
            STATE.lock.notify_all()
            released = STATE.lock.wait_for(lambda: STATE.release_generation != generation,
                                           HOLD_SECONDS)
            STATE.held -= 1
        return released


class RealmServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or goes away is part of the tests.
        pass


def reply(message):
    print(json.dumps(message), flush=True)


def command(message):
    cmd = message.get("cmd")
    if cmd in ("push", "standing"):
        kind = message.get("kind")
        if kind not in STATE.queues:
            return {"ok": False, "error": "unknown kind"}
        answer = message.get("answer")
        with STATE.lock:
            if cmd == "push":
                STATE.queues[kind].append(answer or {})
            else:
                STATE.standing[kind] = answer
        return {"ok": True}
    if cmd == "login":
        with STATE.lock:
            for key in ("login_key", "login_ticket", "dir_server"):
                if key in message:
                    STATE.login[key] = message[key]
        return {"ok": True}
    if cmd == "requests":
        with STATE.lock:
            return {"ok": True, "requests": list(STATE.records)}
    if cmd == "clear":
        with STATE.lock:
            STATE.records = []
        return {"ok": True}
    if cmd == "wait":
        count = int(message.get("count", 1))
        timeout = int(message.get("timeout_ms", 0)) / 1000.0
        with STATE.lock:
            STATE.lock.wait_for(lambda: len(STATE.records) >= count, timeout)
            return {"ok": True, "count": len(STATE.records)}
    if cmd == "keep_alive":
        with STATE.lock:
            STATE.keep_alive = bool(message.get("on", True))
        return {"ok": True}
    if cmd == "release":
        with STATE.lock:
            released = STATE.held
            STATE.release_generation += 1
            STATE.lock.notify_all()
        return {"ok": True, "released": released}
    return {"ok": False, "error": "unknown command"}


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    server = RealmServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) >= 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        # The handshake runs in the connection's own thread, not in the accepting one.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    reply(server.server_address[1])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = command(json.loads(line))
        except (ValueError, TypeError, KeyError) as error:
            answer = {"ok": False, "error": str(error)}
        reply(answer)
    os._exit(0)


if __name__ == "__main__":
    main()
