#!/usr/bin/python3
"""Local stand-in of the S3 read API (ListObjectsV2 and GetObject), for tests and the demo.

It listens on loopback (port 0 by default: the system picks one) and prints
the port, alone on the first line of standard output, once it accepts
connections. Point a client at it with AWS_ENDPOINT_URL_S3 (or
AWS_ENDPOINT_URL) set to http://127.0.0.1:<port>, or http://localhost:<port>
with virtual-hosted addressing: the bucket is then the part of the Host
header's name before ".localhost".

Every request's SigV4 signature is checked with botocore's S3 signer
(S3SigV4Auth) against the test credentials (--access-key/--secret-key); a bad
or missing signature gets 403 SignatureDoesNotMatch, and a session token
"expired" gets 400 ExpiredToken. Served:
  GET /BUCKET?list-type=2&prefix=..&continuation-token=..&max-keys=..&encoding-type=url
      (path style) or GET /?list-type=2... (virtual-hosted)   ListObjectsV2
  GET /BUCKET/KEY (path style) or GET /KEY (virtual-hosted)    GetObject,
      with Range "bytes=N-" or "bytes=N-M" (206 with Content-Range) and If-Match (412
      PreconditionFailed when it is not the object's ETag); HEAD answers the
      same without the body (HeadObject, for the AWS CLI's "s3 cp")
Unknown buckets answer 404 NoSuchBucket, unknown keys 404 NoSuchKey.

The objects come from a JSON file (--objects):
  {"buckets": {
     "NAME": {
       "denied": true,                     every request: 403 AccessDenied
       "objects": {
         "KEY": {"text": "..."}            the body, as UTF-8
         "KEY": {"size": N}                N bytes of a pattern in which every
                                           16-byte line is its own offset,
                                           "%015d\\n", cut to N
         "KEY": {"base64": "..."}          the body, any bytes
         "KEY": {"file": PATH}             the bytes of a file, read once at
                                           start; "offset" and "length" take a
                                           slice of it (objects of one file
                                           share its bytes)
         ... and optional "faults" in either:
           "slowdown": K                   the first K GETs answer 503 SlowDown
           "server_error": K               the first K GETs answer 500
                                           InternalError
           "error": CODE                   every GET answers that refusal:
                                           AccessDenied (403), NoSuchKey (404)
           "cut_after": N, "cut_times": K  the first K GETs that send a body
                                           announce it whole, send N bytes of
                                           it and close the connection
           "change_after": K               after K GETs the object is replaced
                                           (new content, new ETag)
       },
       "generate": [{"prefix": "P", "count": C, "size": N}]
                                           C objects "P00000".."P<C-1>" of N
                                           pattern bytes each
     }}}

Flags:
  --host HOST          address to bind (default 127.0.0.1; loopback only)
  --port PORT          port to bind (default 0)
  --objects FILE       the objects (above)
  --record FILE        append one JSON line per request, as soon as it has
                       been read: method, host (the Host header), path (as
                       sent), query, bucket, key, operation ("ListObjectsV2",
                       "GetObject", "HeadObject"), range, if_match, signature_valid,
                       signature_error, status (of the answer)
  --max-keys N         most keys per listing page (default 1000; a smaller
                       max-keys of the request wins)
  --access-key KEY     expected access key id (default AKIDSTANDIN)
  --secret-key SECRET  its secret (default standin-secret)
  --region REGION      if given, the credential scope must name it
  --no-signature-check  take every request as signed (benchmarks: the check
                       costs more than serving a small object)
"""

import argparse
import base64
import hashlib
import json
import socket
import sys
import threading
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, __import__("os").path.dirname(__file__))
import sigcheck  # noqa: E402

LAST_MODIFIED = "2024-01-05T10:00:00.000Z"


def pattern(size, changed=False):
    """size bytes in which each 16-byte line is its offset ("%015d\\n"); a
    changed object's lines end in "*" instead ("%014d*\\n")."""
    out = bytearray()
    offset = 0
    while len(out) < size:
        line = b"%014d*\n" % offset if changed else b"%015d\n" % offset
        out += line
        offset += 16
    return bytes(out[:size])


FILES = {}


def file_bytes(path):
    if path not in FILES:
        with open(path, "rb") as f:
            FILES[path] = memoryview(f.read())
    return FILES[path]


class Obj:
    def __init__(self, described):
        if "text" in described:
            self.data = described["text"].encode("utf-8")
        elif "base64" in described:
            self.data = base64.b64decode(described["base64"])
        elif "file" in described:
            whole = file_bytes(described["file"])
            offset = described.get("offset", 0)
            self.data = whole[offset:offset + described["length"]] if "length" in described else whole[offset:]
        else:
            self.data = pattern(described["size"])
        self._etag = None
        self.faults = dict(described.get("faults", {}))
        self.gets = 0
        self.cuts = 0

    def etag(self):
        # Computed once per content: a listing of thousands of objects, or
        # one of a hundred megabytes, asks for it again and again.
        if self._etag is None or self._etag[0] is not self.data:
            self._etag = (self.data, '"%s"' % hashlib.md5(self.data).hexdigest())
        return self._etag[1]


def load(path):
    buckets = {}
    if not path:
        return buckets
    with open(path) as f:
        catalogue = json.load(f)
    for name, b in catalogue.get("buckets", {}).items():
        objects = {k: Obj(v) for k, v in b.get("objects", {}).items()}
        for g in b.get("generate", []):
            for i in range(g["count"]):
                objects["%s%05d" % (g["prefix"], i)] = Obj({"size": g["size"]})
        buckets[name] = {"denied": b.get("denied", False), "objects": objects}
    return buckets


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--objects")
    p.add_argument("--record")
    p.add_argument("--max-keys", type=int, default=1000)
    p.add_argument("--access-key", default="AKIDSTANDIN")
    p.add_argument("--secret-key", default="standin-secret")
    p.add_argument("--region")
    p.add_argument("--no-signature-check", action="store_true")
    args = p.parse_args()
    if not (args.host.startswith("127.") or args.host in ("::1", "localhost")):
        p.error("--host must be a loopback address")
    return args


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, args):
        super().__init__((args.host, args.port), Handler)
        self.args = args
        self.lock = threading.Lock()
        self.buckets = load(args.objects)

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def xml_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body of an answer go out in separate writes: with
    # Nagle's algorithm the body would wait for the client's delayed ACK of
    # the head, 40 ms per small object.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *a):
        pass

    def _record(self, rec):
        if self.server.args.record:
            with self.server.lock, open(self.server.args.record, "a") as f:
                f.write(json.dumps(rec) + "\n")

    def _send(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("x-amz-request-id", uuid.uuid4().hex[:16].upper())
        for k, v in headers:
            self.send_header(k, v)
        try:
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)
        except OSError:
            self.close_connection = True

    def _error(self, status, code, message, extra=""):
        request_id = uuid.uuid4().hex[:16].upper()
        xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>%s'
               "<RequestId>%s</RequestId><HostId>standin</HostId></Error>"
               % (code, xml_text(message), extra, request_id))
        self._send(status, xml, [("Content-Type", "application/xml")])

    def _target(self):
        """(bucket, key or None for the bucket itself, query, virtual)."""
        raw_path, _, query = self.path.partition("?")
        host = self.headers.get("Host", "")
        name = host.rsplit(":", 1)[0] if not host.endswith("]") else host
        if name.lower().endswith(".localhost"):
            bucket = name[: -len(".localhost")]
            key = raw_path[1:]
            return bucket, (urllib.parse.unquote(key) if key else None), query, True
        rest = raw_path[1:]
        bucket, slash, key = rest.partition("/")
        return urllib.parse.unquote(bucket), (urllib.parse.unquote(key) if slash else None), query, False

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        args = self.server.args
        bucket, key, query, virtual = self._target()
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        operation = "ListObjectsV2" if key is None else "GetObject"
        if args.no_signature_check:
            ok, reason = True, None
        else:
            ok, reason, _ = sigcheck.verify(
                self.command, self.path, list(self.headers.items()), b"", args.access_key, args.secret_key, "s3",
                args.region, None, s3=True)
        if self.command == "HEAD" and key is not None:
            operation = "HeadObject"
        rec = {"method": self.command, "host": self.headers.get("Host"), "path": self.path.partition("?")[0],
               "query": query, "bucket": bucket, "key": key, "operation": operation,
               "range": self.headers.get("Range"), "if_match": self.headers.get("If-Match"),
               "signature_valid": ok, "signature_error": reason}
        token = self.headers.get("X-Amz-Security-Token")
        answer = self._answer(ok, reason, token, bucket, key, params)
        rec["status"] = answer[0]
        self._record(rec)
        answer[1]()

    def _answer(self, sig_ok, reason, token, bucket, key, params):
        """(status, a function that sends the answer)."""
        if not sig_ok:
            return 403, lambda: self._error(
                403, "SignatureDoesNotMatch",
                "The request signature we calculated does not match the signature you provided (%s)" % reason)
        if token == "expired":
            return 400, lambda: self._error(400, "ExpiredToken", "The provided token has expired.")
        b = self.server.buckets.get(bucket)
        if b is None:
            return 404, lambda: self._error(404, "NoSuchBucket", "The specified bucket does not exist",
                                            "<BucketName>%s</BucketName>" % xml_text(bucket))
        if b["denied"]:
            return 403, lambda: self._error(403, "AccessDenied", "Access Denied")
        if key is None:
            return self._list(b, bucket, params)
        return self._get(b, key)

    def _list(self, b, bucket, params):
        if params.get("list-type", [""])[0] != "2":
            return 400, lambda: self._error(400, "InvalidArgument", "only ListObjectsV2 is served")
        prefix = params.get("prefix", [""])[0]
        max_keys = min(int(params.get("max-keys", ["1000"])[0]), self.server.args.max_keys)
        token = params.get("continuation-token", [None])[0]
        url = params.get("encoding-type", [""])[0] == "url"
        after = base64.urlsafe_b64decode(token.encode()).decode("utf-8") if token else None
        keys = sorted((k for k in b["objects"] if k.startswith(prefix)), key=lambda k: k.encode("utf-8"))
        if after is not None:
            keys = [k for k in keys if k.encode("utf-8") > after.encode("utf-8")]
        page, truncated = keys[:max_keys], len(keys) > max_keys

        def enc(k):
            return urllib.parse.quote_plus(k, safe="/") if url else xml_text(k)
        parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult '
                 'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>%s</Name><Prefix>%s</Prefix>'
                 "<KeyCount>%d</KeyCount><MaxKeys>%d</MaxKeys>" % (xml_text(bucket), enc(prefix), len(page), max_keys)]
        if url:
            parts.append("<EncodingType>url</EncodingType>")
        parts.append("<IsTruncated>%s</IsTruncated>" % ("true" if truncated else "false"))
        if token:
            parts.append("<ContinuationToken>%s</ContinuationToken>" % token)
        if truncated:
            parts.append("<NextContinuationToken>%s</NextContinuationToken>"
                         % base64.urlsafe_b64encode(page[-1].encode("utf-8")).decode())
        for k in page:
            o = b["objects"][k]
            parts.append("<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>%s</ETag>"
                         "<Size>%d</Size><StorageClass>STANDARD</StorageClass></Contents>"
                         % (enc(k), LAST_MODIFIED, xml_text(o.etag()), len(o.data)))
        parts.append("</ListBucketResult>")
        xml = "".join(parts)
        return 200, lambda: self._send(200, xml, [("Content-Type", "application/xml")])

    def _get(self, b, key):
        o = b["objects"].get(key)
        if o is None:
            return 404, lambda: self._error(404, "NoSuchKey", "The specified key does not exist.",
                                            "<Key>%s</Key>" % xml_text(key))
        with self.server.lock:
            o.gets += 1
            n = o.gets
            f = o.faults
            if "change_after" in f and n > f["change_after"] and not f.get("changed"):
                f["changed"] = True
                o.data = pattern(len(o.data), changed=True)
        if n <= f.get("slowdown", 0):
            return 503, lambda: self._error(503, "SlowDown", "Please reduce your request rate.")
        if n <= f.get("server_error", 0):
            return 500, lambda: self._error(500, "InternalError", "We encountered an internal error. Please try again.")
        code = f.get("error")
        if code == "AccessDenied":
            return 403, lambda: self._error(403, "AccessDenied", "Access Denied")
        if code == "NoSuchKey":
            return 404, lambda: self._error(404, "NoSuchKey", "The specified key does not exist.")
        etag = o.etag()
        if_match = self.headers.get("If-Match")
        if if_match is not None and if_match != etag:
            return 412, lambda: self._error(412, "PreconditionFailed",
                                            "At least one of the pre-conditions you specified did not hold",
                                            "<Condition>If-Match</Condition>")
        data, status = memoryview(o.data), 200
        headers = [("ETag", etag), ("Last-Modified", "Fri, 05 Jan 2024 10:00:00 GMT"),
                   ("Accept-Ranges", "bytes"), ("Content-Type", "application/octet-stream")]
        rng = self.headers.get("Range")
        if rng is not None:
            # "bytes=N-" (a resumed body) or "bytes=N-M" (the AWS CLI's
            # parts of a large object).
            first, _, last = rng[len("bytes="):].partition("-")
            if not rng.startswith("bytes=") or not first.isdigit() or not (last == "" or last.isdigit()):
                return 400, lambda: self._error(400, "InvalidArgument", "only ranges bytes=N- and bytes=N-M are served")
            first = int(first)
            if first >= len(data):
                return 416, lambda: self._error(416, "InvalidRange", "The requested range is not satisfiable")
            end = len(data) if last == "" else min(int(last) + 1, len(data))
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, end - 1, len(o.data))))
            data, status = data[first:end], 206
        cut = None
        with self.server.lock:
            if "cut_after" in f and self.command == "GET" and o.cuts < f.get("cut_times", 1) and len(data) > f["cut_after"]:
                o.cuts += 1
                cut = f["cut_after"]
        if cut is None or self.command == "HEAD":
            return status, lambda: self._send(status, data, headers)
        return status, lambda: self._cut(status, data, headers, cut)

    def _cut(self, status, data, headers, cut):
        """Announces the whole body, sends `cut` bytes of it, and closes."""
        self.close_connection = True
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        try:
            self.end_headers()
            self.wfile.write(data[:cut])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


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
