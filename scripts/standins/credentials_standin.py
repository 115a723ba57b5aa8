#!/usr/bin/python3
"""Local stand-in of the AWS credential endpoints: STS, the IAM Identity
Center (SSO) portal, the container credentials endpoint and EC2 instance
metadata (IMDSv2), all on one loopback port.

It prints the port, alone on the first line of standard output, once it
accepts connections. Reach it through:
  AWS_ENDPOINT_URL_STS=http://127.0.0.1:<port>
  AWS_ENDPOINT_URL_SSO=http://127.0.0.1:<port>
  AWS_CONTAINER_CREDENTIALS_FULL_URI=http://127.0.0.1:<port>/container/credentials
  AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:<port>

Each source hands out its own credentials, so a test can tell which one was
used: access key ids ASIAASSUMEROLE, ASIAWEBIDENTITY, ASIASSO, ASIACONTAINER
and ASIAIMDS, with secret "<id>-secret" and session token "<id>-token",
expiring --expires-in seconds from the request.

Flags:
  --port PORT              port to bind on 127.0.0.1 (default 0)
  --record FILE            append one JSON line per request: kind (sts, sso,
                           container, imds), method, path, action, params
                           (form or query parameters, WebIdentityToken
                           left out), signature_valid, signature_error,
                           access_key, authorized, status
  --source-access-key KEY  the key that must sign AssumeRole (default AKIDSOURCE)
  --source-secret-key S    its secret (default source-secret)
  --web-identity-token T   the token AssumeRoleWithWebIdentity accepts
                           (default web-identity-token)
  --sso-token T            the bearer token GetRoleCredentials accepts
                           (default sso-access-token)
  --container-token T      the Authorization value the container endpoint
                           requires (default: none required)
  --imds-v1-only           answer the IMDS token request with 404
  --sts-error CODE         answer every STS call with this error (403)
  --expires-in SECONDS     lifetime of the handed-out credentials (default 3600)
  --key-ring               AssumeRole accepts any access key whose secret is
                           "<key>-secret" (as every key this stand-in hands
                           out has), and hands out a key that names the role
                           and the signer: ASIA_<role name>_BY_<signing key>.
                           Tests can then tell which principal assumed which
                           role, also along chains of roles.
"""

import argparse
import datetime
import json
import sys
import threading
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, __import__("os").path.dirname(__file__))
import sigcheck  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--record")
    p.add_argument("--source-access-key", default="AKIDSOURCE")
    p.add_argument("--source-secret-key", default="source-secret")
    p.add_argument("--web-identity-token", default="web-identity-token")
    p.add_argument("--sso-token", default="sso-access-token")
    p.add_argument("--container-token")
    p.add_argument("--imds-v1-only", action="store_true")
    p.add_argument("--sts-error")
    p.add_argument("--expires-in", type=int, default=3600)
    p.add_argument("--key-ring", action="store_true")
    return p.parse_args()


def creds(kind, expires_in):
    key = "ASIA" + kind
    exp = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=expires_in)
    return key, key + "-secret", key + "-token", exp


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, args):
        super().__init__(("127.0.0.1", args.port), Handler)
        self.args = args
        self.lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *a):
        pass

    def _send(self, status, body, ctype="application/json", headers=()):
        # The record is written before the answer, so a client that has its
        # answer finds its request recorded.
        rec = getattr(self, "rec", None)
        if rec is not None:
            rec["status"] = status
            self._record(rec)
            self.rec = None
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("x-amzn-RequestId", str(uuid.uuid4()))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)
        return status

    def _record(self, rec):
        if self.server.args.record:
            with self.server.lock, open(self.server.args.record, "a") as f:
                f.write(json.dumps(rec) + "\n")

    def _body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n) if n else b""

    def do_PUT(self):
        self._body()
        rec = {"kind": "imds", "method": "PUT", "path": self.path}
        self.rec = rec
        if self.path != "/latest/api/token" or self.server.args.imds_v1_only:
            self._send(404, "not found", "text/plain")
        elif not self.headers.get("X-aws-ec2-metadata-token-ttl-seconds"):
            self._send(400, "missing ttl", "text/plain")
        else:
            self._send(200, "imds-session-token", "text/plain")

    def do_GET(self):
        args = self.server.args
        url = urllib.parse.urlsplit(self.path)
        params = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path.startswith("/latest/"):
            rec = {"kind": "imds", "method": "GET", "path": self.path}
            self.rec = rec
            token = self.headers.get("X-aws-ec2-metadata-token")
            rec["authorized"] = token == "imds-session-token"
            if not args.imds_v1_only and not rec["authorized"]:
                self._send(401, "", "text/plain")
            elif url.path == "/latest/meta-data/iam/security-credentials/":
                self._send(200, "standin-role", "text/plain")
            elif url.path == "/latest/meta-data/iam/security-credentials/standin-role":
                k, s, t, e = creds("IMDS", args.expires_in)
                self._send(200, json.dumps({
                    "Code": "Success", "Type": "AWS-HMAC", "AccessKeyId": k, "SecretAccessKey": s,
                    "Token": t, "Expiration": e.strftime("%Y-%m-%dT%H:%M:%SZ")}))
            else:
                self._send(404, "not found", "text/plain")
        elif url.path == "/federation/credentials":
            rec = {"kind": "sso", "method": "GET", "path": self.path, "params": params}
            self.rec = rec
            rec["authorized"] = self.headers.get("x-amz-sso_bearer_token") == args.sso_token
            if not rec["authorized"]:
                self._send(401, json.dumps({"message": "Session token not found or invalid"}),
                           headers=[("x-amzn-ErrorType", "UnauthorizedException")])
            else:
                k, s, t, e = creds("SSO", args.expires_in)
                self._send(200, json.dumps({"roleCredentials": {
                    "accessKeyId": k, "secretAccessKey": s, "sessionToken": t,
                    "expiration": int(e.timestamp() * 1000)}}))
        elif url.path.startswith("/container"):
            rec = {"kind": "container", "method": "GET", "path": self.path}
            self.rec = rec
            want = args.container_token
            rec["authorized"] = want is None or self.headers.get("Authorization") == want
            if not rec["authorized"]:
                self._send(401, json.dumps({"message": "bad authorization"}))
            else:
                k, s, t, e = creds("CONTAINER", args.expires_in)
                self._send(200, json.dumps({
                    "AccessKeyId": k, "SecretAccessKey": s, "Token": t,
                    "Expiration": e.strftime("%Y-%m-%dT%H:%M:%SZ"), "RoleArn": "arn:aws:iam::1:role/x"}))
        else:
            rec = {"kind": "unknown", "method": "GET", "path": self.path}
            self.rec = rec
            self._send(404, "{}")

    def _sts_error(self, status, code, message):
        return self._send(status, (
            "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</Type>"
            "<Code>%s</Code><Message>%s</Message></Error><RequestId>%s</RequestId></ErrorResponse>"
            % (code, message, uuid.uuid4())), "text/xml")

    def do_POST(self):
        args = self.server.args
        body = self._body()
        form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode()).items()}
        action = form.get("Action")
        rec = {"kind": "sts", "method": "POST", "path": self.path, "action": action,
               "params": {k: v for k, v in form.items() if k != "WebIdentityToken"}}
        self.rec = rec
        if action == "AssumeRole":
            access_key, secret_key = args.source_access_key, args.source_secret_key
            if args.key_ring:
                access_key = sigcheck.signing_key(list(self.headers.items())) or ""
                secret_key = access_key + "-secret"
            ok, reason, details = sigcheck.verify(
                "POST", self.path, list(self.headers.items()), body, access_key, secret_key, "sts")
            rec.update({"signature_valid": ok, "signature_error": reason,
                        "access_key": details.get("access_key")})
            if not ok:
                self._sts_error(403, "SignatureDoesNotMatch", reason)
                return
            kind = "ASSUMEROLE"
            if args.key_ring:
                kind = "_%s_BY_%s" % (form.get("RoleArn", "").rsplit("/", 1)[-1], access_key)
        elif action == "AssumeRoleWithWebIdentity":
            rec["authorized"] = form.get("WebIdentityToken") == args.web_identity_token
            if not rec["authorized"]:
                self._sts_error(400, "InvalidIdentityToken", "token rejected")
                return
            kind = "WEBIDENTITY"
        else:
            self._sts_error(400, "InvalidAction", "unknown action")
            return
        if args.sts_error:
            self._sts_error(403, args.sts_error, "User: arn:aws:iam::1:user/x is not authorized &amp; denied")
            return
        k, s, t, e = creds(kind, args.expires_in)
        self._send(200, (
            "<{a}Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><{a}Result>"
            "<AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/r/s</Arn><AssumedRoleId>X:s</AssumedRoleId></AssumedRoleUser>"
            "<Credentials><AccessKeyId>{k}</AccessKeyId><SecretAccessKey>{s}</SecretAccessKey>"
            "<SessionToken>{t}</SessionToken><Expiration>{e}</Expiration></Credentials>"
            "</{a}Result><ResponseMetadata><RequestId>{r}</RequestId></ResponseMetadata></{a}Response>").format(
                a=action, k=k, s=s, t=t, e=e.strftime("%Y-%m-%dT%H:%M:%SZ"), r=uuid.uuid4()), "text/xml")


def main():
    server = Server(parse_args())
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
