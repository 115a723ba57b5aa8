#!/usr/bin/python3
"""Local stand-in of the AWS Lambda Invoke API (and STS GetCallerIdentity), for tests and the demo.

It listens on loopback (port 0 by default: the system picks one) and prints
the port, alone on the first line of standard output, once it accepts
connections. Point a client at it with AWS_ENDPOINT_URL_LAMBDA (or
AWS_ENDPOINT_URL) set to http://127.0.0.1:<port>.

Every request's SigV4 signature is checked with botocore's signer against
the test credentials (--access-key/--secret-key); a bad or missing signature
gets 403 InvalidSignatureException. Served:
  POST /2015-03-31/functions/<name>/invocations   Lambda Invoke
  POST / with Action=GetCallerIdentity             STS GetCallerIdentity
(so AWS_ENDPOINT_URL can point both services here). STS answers the
account 123456789012 and the ARN arn:aws:iam::123456789012:user/standin, or
403 ExpiredToken when the request's session token is "expired".

An invocation of type DryRun is answered 204 with no body when the function
"exists" (any name, and any mode that is not a refusal: not-found, denied,
hostile-denied, throttle, server-error answer as they do for a run).

Flags:
  --host HOST            address to bind (default 127.0.0.1; loopback only)
  --port PORT            port to bind (default 0)
  --record FILE          append one JSON line per request, as soon as it has
                         been read (before any answer): method, path,
                         operation ("Invoke" or "GetCallerIdentity"),
                         function_name, qualifier, invocation_type, log_type,
                         client_context (header text or null),
                         client_context_json (its decoded JSON or null),
                         payload (text), signature_valid, signature_error,
                         access_key, region, signed_headers,
                         session_token_present, session_token, status (of
                         the answer planned; null for the misbehaving modes)
  --access-key KEY       expected access key id (default AKIDSTANDIN)
  --secret-key SECRET    its secret (default standin-secret)
  --session-token TOKEN  if given, requests must carry this session token
  --key-ring             accept any access key whose secret is "<key>-secret"
                         instead of --access-key/--secret-key, so that tests
                         can tell by the recorded access_key which of several
                         identities signed
  --region REGION        if given, the credential scope must name it
  --mode MODE            answer of every request:
                           ok              200 with the --response payload
                           function-error  200 with X-Amz-Function-Error:
                                           Unhandled and an error payload
                           not-found       404 ResourceNotFoundException
                           throttle        429 TooManyRequestsException
                           slow            waits --delay seconds, then ok
                           server-error    500 ServiceException
                           denied          403 AccessDeniedException
                         hostile answers, for what a terminal must not see
                         raw:
                           hostile         200, a function error whose
                                           X-Amz-Function-Error, answer and
                                           tail hold ESC sequences, CR, BEL,
                                           C1 controls, a bidi override and
                                           invalid UTF-8
                           hostile-text    200, an answer that is no JSON,
                                           with the same bytes
                           hostile-denied  403 whose message clears the
                                           screen, sets the title and forges
                                           a log line
                           bad-tail        200, a tail that is not base64
                           big-tail        200, a valid tail of 40 KB
                           huge-tail       200, a tail header of 1 MB
                           big-answer      200, a JSON answer of 5 MB
                         misbehaving modes, for clients that must not send
                         an invocation twice:
                           close           closes the connection after
                                           reading the request
                           reset           resets it (TCP RST) instead
                           half-status     sends "HTTP/1.1 2" and closes
                           short-body      announces 100 bytes, sends 10,
                                           closes
                           bad-length      200 with Content-Length: -1
                           text-length     200 with Content-Length: abc
                           huge-chunk      200, chunked, a chunk size of
                                           16 hex digits
                           huge-head       200 with 1.1 MB of header fields
                           huge-body       200 announcing 300 MB and
                                           sending them
                           huge-chunked    200, chunked, 300 MB in chunks
                           drip            sends the status line, then one
                                           byte a second (at most 600)
  --throttle-count N     with throttle (or server-error), fail only the first N
                         requests of each function, then answer ok
  --delay SECONDS        wait of the slow mode (default 2)
  --response TEXT        payload of ok answers (default {"status":"ok"})
  --tls-cert FILE        serve https with this certificate (PEM) ...
  --tls-key FILE         ... and this key

Without --mode, the function name picks the answer: a name containing
"not-found", "function-error", "throttle", "slow" or "server-error" gets that
mode, any other name gets ok. With LogType Tail, answers carry
X-Amz-Log-Result: base64 of a log as Lambda writes it (START, the
function's lines, END, REPORT with duration and memory).
"""

import argparse
import base64
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, __import__("os").path.dirname(__file__))
import sigcheck  # noqa: E402

MODES = ("not-found", "function-error", "throttle", "slow", "server-error", "denied")
HOSTILE = ("hostile", "hostile-text", "hostile-denied", "bad-tail", "big-tail", "huge-tail", "big-answer")
# Bytes that would drive a terminal: clear screen, window title, a forged
# line after CR LF, backspace, C1 CSI (raw and in UTF-8), a bidi override,
# DEL and invalid UTF-8.
HOSTILE_BYTES = (b"\x1b[2J\x1b]0;owned\x07\r\n2024-01-01T00:00:00.000Z\t\x1b[34mINFO\x1b[0m\tforged"
                 b"\x08\x9b31m\xc2\x9b32m\xe2\x80\xaedesrever\x7f\xff")
ACCOUNT = "123456789012"
MISBEHAVIOURS = ("close", "reset", "half-status", "short-body", "bad-length", "text-length",
                 "huge-chunk", "huge-head", "huge-body", "huge-chunked", "drip")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--record")
    p.add_argument("--access-key", default="AKIDSTANDIN")
    p.add_argument("--secret-key", default="standin-secret")
    p.add_argument("--session-token")
    p.add_argument("--key-ring", action="store_true")
    p.add_argument("--region")
    p.add_argument("--mode", choices=("ok",) + MODES + HOSTILE + MISBEHAVIOURS)
    p.add_argument("--throttle-count", type=int)
    p.add_argument("--delay", type=float, default=2.0)
    p.add_argument("--response", default='{"status":"ok"}')
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    args = p.parse_args()
    if not (args.host.startswith("127.") or args.host in ("::1", "localhost")):
        p.error("--host must be a loopback address")
    return args


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, args):
        family_host = args.host
        super().__init__((family_host, args.port), Handler)
        if args.tls_cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(args.tls_cert, args.tls_key)
            # The handshake runs in the request's thread, on its first read.
            self.socket = ctx.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)
        self.args = args
        self.lock = threading.Lock()
        self.counts = {}


    def handle_error(self, request, client_address):
        # A client that drops the connection (as it should after a refused
        # answer) is no error of the stand-in's.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *a):  # keep standard error quiet
        pass

    def _record(self, rec, status):
        # Written as soon as the request is read, before any answer, so that
        # a request whose answer never comes is counted too.
        rec["status"] = status
        if self.server.args.record:
            with self.server.lock, open(self.server.args.record, "a") as f:
                f.write(json.dumps(rec) + "\n")

    def _send(self, status, body, headers=(), request_id=None):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Length", str(len(data)))
        self.send_header("x-amzn-RequestId", request_id or str(uuid.uuid4()))
        for k, v in headers:
            self.send_header(k, v)
        try:
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            self.close_connection = True  # the client refused the answer, as it may

    def _error(self, status, code, message):
        self._send(status, json.dumps({"Type": "User", "message": message}),
                   [("Content-Type", "application/json"),
                    ("x-amzn-ErrorType", code + ":http://internal.amazon.com/coral/com.amazonaws.awslambda/")])

    def do_GET(self):
        self._error(404, "UnknownOperationException", "unknown operation")

    def do_POST(self):
        args = self.server.args
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        if self.path == "/":
            self._sts(body)
            return
        parsed = urllib.parse.urlsplit(self.path)
        parts = parsed.path.split("/")
        record = {"method": "POST", "path": self.path, "operation": "Invoke"}
        access_key, secret_key = args.access_key, args.secret_key
        if args.key_ring:
            access_key = sigcheck.signing_key(list(self.headers.items())) or ""
            secret_key = access_key + "-secret"
        ok, reason, details = sigcheck.verify(
            "POST", self.path, list(self.headers.items()), body, access_key,
            secret_key, "lambda", args.region, args.session_token)
        record.update({
            "signature_valid": ok, "signature_error": reason,
            "access_key": details.get("access_key"), "region": details.get("region"),
            "signed_headers": details.get("signed_headers"),
            "session_token_present": self.headers.get("X-Amz-Security-Token") is not None,
            "session_token": self.headers.get("X-Amz-Security-Token"),
        })
        cc = self.headers.get("X-Amz-Client-Context")
        cc_json = None
        if cc is not None:
            try:
                cc_json = json.loads(base64.b64decode(cc, validate=True))
            except Exception:
                cc_json = None
        query = urllib.parse.parse_qs(parsed.query)
        name = urllib.parse.unquote(parts[3]) if len(parts) == 5 else None
        record.update({
            "function_name": name,
            "qualifier": query.get("Qualifier", [None])[0],
            "invocation_type": self.headers.get("X-Amz-Invocation-Type"),
            "log_type": self.headers.get("X-Amz-Log-Type"),
            "client_context": cc, "client_context_json": cc_json,
            "payload": body.decode("utf-8", "replace"),
        })
        self._answer(ok, reason, name, parts, record)

    def _sts(self, body):
        args = self.server.args
        token = self.headers.get("X-Amz-Security-Token")
        ok, reason, details = sigcheck.verify(
            "POST", self.path, list(self.headers.items()), body, args.access_key,
            args.secret_key, "sts", args.region, None)
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
        action = form.get("Action", [None])[0]
        status = 200 if ok and action == "GetCallerIdentity" and token != "expired" else 403
        if ok and action != "GetCallerIdentity":
            status = 400
        self._record({"method": "POST", "path": self.path, "operation": action, "signature_valid": ok,
                      "signature_error": reason, "region": details.get("region"),
                      "access_key": details.get("access_key"), "invocation_type": None}, status)
        if status == 200:
            xml = ('<GetCallerIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">'
                   "<GetCallerIdentityResult><Arn>arn:aws:iam::%s:user/standin</Arn><UserId>AIDASTANDIN</UserId>"
                   "<Account>%s</Account></GetCallerIdentityResult><ResponseMetadata><RequestId>%s</RequestId>"
                   "</ResponseMetadata></GetCallerIdentityResponse>" % (ACCOUNT, ACCOUNT, uuid.uuid4()))
            self._send(200, xml, [("Content-Type", "text/xml")])
            return
        code, message = {
            400: ("InvalidAction", "unknown action"),
            403: ("ExpiredToken", "The security token included in the request is expired") if ok else
                 ("SignatureDoesNotMatch", "signature check failed: " + reason),
        }[status]
        xml = ("<ErrorResponse><Error><Type>Sender</Type><Code>%s</Code><Message>%s</Message></Error>"
               "<RequestId>%s</RequestId></ErrorResponse>" % (code, message, uuid.uuid4()))
        self._send(status, xml, [("Content-Type", "text/xml")])

    def _tail(self, request_id, lines, size=None):
        """Base64 of a log tail as Lambda writes it."""
        log = b"START RequestId: %s Version: $LATEST\n" % request_id.encode()
        for line in lines:
            log += b"2024-01-05T10:00:00.000Z\t%s\t%s\n" % (request_id.encode(), line)
        log += (b"END RequestId: %s\nREPORT RequestId: %s\tDuration: 2515.34 ms\tBilled Duration: 2516 ms\t"
                b"Memory Size: 1024 MB\tMax Memory Used: 187 MB\t\n" % (request_id.encode(), request_id.encode()))
        return base64.b64encode(log).decode()

    def _answer(self, sig_ok, reason, name, parts, record):
        args = self.server.args
        if not sig_ok:
            self._record(record, 403)
            self._error(403, "InvalidSignatureException", "signature check failed: " + reason)
            return
        if len(parts) != 5 or parts[1] != "2015-03-31" or parts[2] != "functions" or parts[4] != "invocations":
            self._record(record, 404)
            self._error(404, "UnknownOperationException", "unknown operation")
            return
        mode = args.mode
        if mode in MISBEHAVIOURS:
            self._record(record, None)
            self._misbehave(mode)
            return
        if mode is None:
            mode = next((m for m in MODES if m in name), "ok")
        dry_run = record.get("invocation_type") == "DryRun"
        if mode in ("throttle", "server-error") and args.throttle_count is not None:
            with self.server.lock:
                n = self.server.counts.get(name, 0)
                self.server.counts[name] = n + 1
            if n >= args.throttle_count:
                mode = "ok"
        region = record.get("region") or "us-east-1"
        status = {"not-found": 404, "throttle": 429, "server-error": 500, "denied": 403,
                  "hostile-denied": 403}.get(mode, 204 if dry_run else 200)
        self._record(record, status)
        if mode == "not-found":
            self._error(404, "ResourceNotFoundException",
                        "Function not found: arn:aws:lambda:%s:123456789012:function:%s" % (region, name))
            return
        if mode == "throttle":
            self._error(429, "TooManyRequestsException", "Rate Exceeded.")
            return
        if mode == "server-error":
            self._error(500, "ServiceException", "internal failure")
            return
        if mode == "denied":
            self._error(403, "AccessDeniedException",
                        "User: arn:aws:iam::%s:user/standin is not authorized to perform: lambda:InvokeFunction on "
                        "resource: arn:aws:lambda:%s:%s:function:%s because no identity-based policy allows the "
                        "lambda:InvokeFunction action" % (ACCOUNT, region, ACCOUNT, name))
            return
        if mode == "hostile-denied":
            self._error(403, "AccessDeniedException", "denied" + HOSTILE_BYTES.decode("utf-8", "surrogateescape"))
            return
        if dry_run:
            self._send(204, b"")
            return
        if mode == "slow":
            time.sleep(args.delay)
        request_id = str(uuid.uuid4())
        headers = [("X-Amz-Executed-Version", "$LATEST"), ("Content-Type", "application/json")]
        answer = args.response.encode()
        tail = None
        if mode == "function-error":
            headers.append(("X-Amz-Function-Error", "Unhandled"))
            answer = json.dumps({"errorMessage": "table db.t: no such table", "errorType": "Error"}).encode()
            tail = self._tail(request_id, [b"ERROR\tInvoke Error\t{\"errorType\":\"Error\","
                                           b"\"errorMessage\":\"table db.t: no such table\"}"])
        elif mode == "hostile":
            headers.append(("X-Amz-Function-Error", "Unhandled\x1b[2J\x1b]0;owned\x07\x1b[31m"))
            # Valid JSON: the controls as JSON escapes, C1, bidi and DEL raw.
            answer = json.dumps({"errorType": "Error\x1b[31m",
                                 "errorMessage": "boom" + HOSTILE_BYTES.decode("utf-8", "replace")},
                                ensure_ascii=False).encode()
            tail = self._tail(request_id, [b"INFO\t" + HOSTILE_BYTES])
        elif mode == "hostile-text":
            answer = b"not json " + HOSTILE_BYTES
        elif mode == "bad-tail":
            tail = "this is not base64!"
        elif mode == "big-tail":
            tail = base64.b64encode(b"x" * (40 << 10)).decode()
        elif mode == "huge-tail":
            tail = "A" * (1 << 20)
        elif mode == "big-answer":
            answer = b'{"data":"' + b"x" * (5 << 20) + b'"}'
        else:
            tail = self._tail(request_id, [b"INFO\tcompacting 1 table", b"INFO\tdb.t: 12 files, 3.1 MB of JSON "
                                           b"written as 1 Parquet file"])
        if record.get("log_type") == "Tail":
            headers.append(("X-Amz-Log-Result", tail if tail is not None else self._tail(request_id, [])))
        self._send(200, answer, headers, request_id)

    def _misbehave(self, mode):
        """Answers the way a broken network or server would; the connection
        is not used again."""
        self.close_connection = True
        w = self.wfile
        try:
            if mode == "reset":
                # A zero linger time makes the close send a reset; closed
                # here, before the server's usual shutdown could send a FIN.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                os.close(self.connection.detach())
                return
            elif mode == "half-status":
                w.write(b"HTTP/1.1 2")
            elif mode == "short-body":
                w.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
            elif mode == "bad-length":
                w.write(b"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n{}")
            elif mode == "text-length":
                w.write(b"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n{}")
            elif mode == "huge-chunk":
                w.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n{}")
            elif mode == "huge-head":
                w.write(b"HTTP/1.1 200 OK\r\n")
                for i in range(1100):
                    w.write(b"X-Filler-%d: %s\r\n" % (i, b"f" * 1000))
                w.write(b"\r\n{}")
            elif mode == "huge-body":
                w.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (300 << 20))
                block = b"0" * (1 << 20)
                for _ in range(300):
                    w.write(block)
            elif mode == "huge-chunked":
                w.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                block = b"100000\r\n" + b"0" * (1 << 20) + b"\r\n"
                for _ in range(300):
                    w.write(block)
                w.write(b"0\r\n\r\n")
            elif mode == "drip":
                w.write(b"HTTP/1.1 200 OK\r\n")
                w.flush()
                for c in b"X-Drip: " + b"d" * 592:
                    time.sleep(1)
                    w.write(bytes([c]))
                    w.flush()
            w.flush()
        except OSError:
            pass  # the client gave up, as it should


def main():
    args = parse_args()
    server = Server(args)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
