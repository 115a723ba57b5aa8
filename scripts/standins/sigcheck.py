"""SigV4 verification for the stand-in servers, done by botocore's signer.

verify(method, raw_path, headers, body, access_key, secret_key, service,
region=None) recomputes the signature of a received request with botocore
(an implementation independent of ours) over exactly the headers the client
listed in SignedHeaders, and returns (ok, reason, details).
"""

import hashlib
import re

from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

_AUTH_RE = re.compile(
    r"^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
    r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def signing_key(headers):
    """The access key named in a request's Authorization header, or None."""
    for name, value in headers:
        if name.lower() == "authorization":
            m = _AUTH_RE.match(value)
            return m.group(1) if m else None
    return None


def verify(method, raw_path, headers, body, access_key, secret_key, service,
           region=None, session_token=None, s3=False):
    """headers: list of (name, value) as received. With s3, S3's variant is
    checked (botocore's S3SigV4Auth): the path signed as sent, and a signed
    X-Amz-Content-Sha256 that must be the body's hash."""
    lower = {}
    for name, value in headers:
        lower.setdefault(name.lower(), []).append(value)
    auth = lower.get("authorization", [None])[0]
    if not auth:
        return False, "missing Authorization header", {}
    m = _AUTH_RE.match(auth)
    if not m:
        return False, "malformed Authorization header", {}
    akid, date, req_region, req_service, signed, signature = m.groups()
    details = {"access_key": akid, "region": req_region, "service": req_service,
               "signed_headers": signed.split(";")}
    if akid != access_key:
        return False, "unknown access key", details
    if req_service != service:
        return False, "wrong service in credential scope", details
    if region is not None and req_region != region:
        return False, "wrong region in credential scope", details
    signed_names = signed.split(";")
    for required in ("host", "x-amz-date"):
        if required not in signed_names:
            return False, "%s is not signed" % required, details
    amz_date = lower.get("x-amz-date", [""])[0]
    if not amz_date.startswith(date):
        return False, "date of scope and X-Amz-Date differ", details
    token = lower.get("x-amz-security-token", [None])[0]
    if token is not None and "x-amz-security-token" not in signed_names:
        return False, "session token is not signed", details
    if session_token is not None and token != session_token:
        return False, "wrong session token", details
    if s3:
        content_sha = lower.get("x-amz-content-sha256", [None])[0]
        if content_sha is None or "x-amz-content-sha256" not in signed_names:
            return False, "x-amz-content-sha256 is missing or not signed", details
        if content_sha != "UNSIGNED-PAYLOAD" and content_sha != hashlib.sha256(body).hexdigest():
            return False, "x-amz-content-sha256 is not the body's hash", details
    host = lower.get("host", [""])[0]
    request = AWSRequest(method=method, url="http://%s%s" % (host, raw_path), data=body)
    for name in signed_names:
        if name not in lower:
            return False, "signed header %s is missing" % name, details
        request.headers[name] = ",".join(v.strip() for v in lower[name])
    request.context["timestamp"] = amz_date
    auth = S3SigV4Auth if s3 else SigV4Auth
    signer = auth(Credentials(access_key, secret_key, token), req_service, req_region)
    canonical = signer.canonical_request(request)
    string_to_sign = signer.string_to_sign(request, canonical)
    expected = signer.signature(string_to_sign, request)
    if expected != signature:
        return False, "signature mismatch", details
    return True, "", details
