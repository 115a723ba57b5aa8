#!/usr/bin/python3
"""Local stand-in of an HTTP proxy, for tests of the HTTP transport.

It listens on loopback (port 0 by default: the system picks one) and prints
the port, alone on the first line of standard output, once it accepts
connections. It serves:

  CONNECT host:port   opens a tunnel (answers "200 Connection established"
                      with an X-Proxy-Standin header) and relays bytes both
                      ways until either side closes;
  METHOD http://...   forwards the request to the origin in origin form,
                      without Proxy-Authorization, with "Connection: close",
                      and relays the answer, then closes.

It only reaches loopback targets (127.0.0.0/8, ::1, localhost); any other
target gets 403.

Flags:
  --host HOST       address to bind (default 127.0.0.1; loopback only)
  --port PORT       port to bind (default 0)
  --record FILE     append one JSON line per request: method, target,
                    proxy_authorization (header text or null), headers
                    (list of [name, value] as received), status (what the
                    proxy answered itself, or null when it passed the
                    request on)
  --auth USER:PASS  require Basic proxy authentication with these
                    credentials; others get 407
"""

import argparse
import base64
import ipaddress
import json
import select
import socket
import socketserver
import sys
import threading

RECORD_LOCK = threading.Lock()


def loopback(host):
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


def split_authority(authority, default_port):
    if authority.startswith("["):
        close = authority.index("]")
        host, rest = authority[1:close], authority[close + 1:]
        return host, int(rest[1:]) if rest.startswith(":") else default_port
    if ":" in authority:
        host, port = authority.rsplit(":", 1)
        return host, int(port)
    return authority, default_port


class Handler(socketserver.BaseRequestHandler):
    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(65536)
            if not chunk:
                return None, b""
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        return head.decode("latin-1"), rest

    def record(self, entry):
        if self.server.record:
            with RECORD_LOCK, open(self.server.record, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def answer(self, entry, status, reason, extra=""):
        entry["status"] = status
        self.record(entry)
        self.request.sendall(
            f"HTTP/1.1 {status} {reason}\r\n{extra}Content-Length: 0\r\nConnection: close\r\n\r\n".encode())

    def handle(self):
        head, rest = self.read_head()
        if head is None:
            return
        lines = head.split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name, value.strip()])
        auth = next((v for n, v in headers if n.lower() == "proxy-authorization"), None)
        entry = {"method": method, "target": target, "proxy_authorization": auth, "headers": headers,
                 "status": None}
        if self.server.auth:
            want = "Basic " + base64.b64encode(self.server.auth.encode()).decode()
            if auth != want:
                self.answer(entry, 407, "Proxy Authentication Required",
                            'Proxy-Authenticate: Basic realm="standin"\r\n')
                return
        if method == "CONNECT":
            host, port = split_authority(target, 443)
        elif target.startswith("http://"):
            authority, _, path = target[len("http://"):].partition("/")
            host, port = split_authority(authority, 80)
        else:
            self.answer(entry, 400, "Bad Request")
            return
        if not loopback(host):
            self.answer(entry, 403, "Forbidden")
            return
        try:
            upstream = socket.create_connection((host, port), timeout=10)
        except OSError:
            self.answer(entry, 502, "Bad Gateway")
            return
        self.record(entry)
        with upstream:
            if method == "CONNECT":
                self.request.sendall(
                    b"HTTP/1.1 200 Connection established\r\nX-Proxy-Standin: tunnel\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
            else:
                kept = [(n, v) for n, v in headers
                        if n.lower() not in ("proxy-authorization", "proxy-connection", "connection")]
                length = next((int(v) for n, v in headers if n.lower() == "content-length"), 0)
                while len(rest) < length:
                    chunk = self.request.recv(65536)
                    if not chunk:
                        break
                    rest += chunk
                out = f"{method} /{path} HTTP/1.1\r\n"
                out += "".join(f"{n}: {v}\r\n" for n, v in kept)
                out += "Connection: close\r\n\r\n"
                upstream.sendall(out.encode("latin-1") + rest)
            self.relay(upstream, method == "CONNECT")

    def relay(self, upstream, both_ways):
        peers = [self.request, upstream]
        upstream.settimeout(None)
        while True:
            readable, _, _ = select.select(peers, [], [], 30)
            if not readable:
                return
            for sock in readable:
                data = sock.recv(65536)
                if not data:
                    return
                other = upstream if sock is self.request else self.request
                if sock is self.request and not both_ways:
                    continue
                other.sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--auth")
    args = parser.parse_args()
    if not loopback(args.host):
        sys.exit("proxy_standin: refusing to bind a non-loopback address")
    server = Server((args.host, args.port), Handler)
    server.record = args.record
    server.auth = args.auth
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
