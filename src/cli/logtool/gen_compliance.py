#!/usr/bin/env python3
"""Writes realistic Compliance.History lines for measuring `logtool parse`.

usage: gen_compliance.py OUT [MEGABYTES]   (default 120)
"""
import json
import random
import sys

rng = random.Random(7)
SEVERITIES = ["INFO", "LOW", "MEDIUM", "HIGH", "CRITICAL"]
STATUSES = ["PASS", "PASS", "PASS", "FAIL", "ERROR"]
CHANGES = ["CREATED", "MODIFIED", "MODIFIED", "DELETED", "SYNC"]
RESOURCES = [
    ("AWS.S3.Bucket", "arn:aws:s3:::{name}"),
    ("AWS.IAM.Role", "arn:aws:iam::{account}:role/{name}"),
    ("AWS.EC2.Instance", "arn:aws:ec2:{region}:{account}:instance/i-{hex17}"),
    ("AWS.EC2.Volume", "arn:aws:ec2:{region}:{account}:volume/vol-{hex17}"),
    ("AWS.Lambda.Function", "arn:aws:lambda:{region}:{account}:function:{name}"),
]
REGIONS = ["us-east-1", "us-west-2", "eu-west-1", "ap-southeast-2"]
POLICIES = [f"AWS.{svc}.{rule}" for svc in ("S3", "IAM", "EC2", "Lambda", "CloudTrail")
            for rule in ("EncryptionEnabled", "NoPublicAccess", "MFARequired", "LoggingEnabled")]
ACCOUNTS = [f"{rng.randrange(10**11, 10**12)}" for _ in range(20)]
INTEGRATIONS = [(f"{rng.getrandbits(128):032x}", f"account-{i}") for i in range(20)]


def line(i):
    kind, arn = rng.choice(RESOURCES)
    integ, label = rng.choice(INTEGRATIONS)
    resource_id = arn.format(name=f"res-{rng.getrandbits(32):08x}", account=rng.choice(ACCOUNTS),
                             region=rng.choice(REGIONS), hex17=f"{rng.getrandbits(68):017x}")
    return json.dumps({
        "changeType": rng.choice(CHANGES),
        "integrationId": integ,
        "integrationLabel": label,
        "lastUpdated": f"2024-05-{1 + i % 28:02d}T{i % 24:02d}:{i % 60:02d}:{(i * 7) % 60:02d}.{i % 1000:03d}Z",
        "policyId": rng.choice(POLICIES),
        "policySeverity": rng.choice(SEVERITIES),
        "resourceId": resource_id,
        "resourceType": kind,
        "status": rng.choice(STATUSES),
        "suppressed": rng.random() < 0.1,
    }, separators=(",", ":"))


def main():
    out = sys.argv[1]
    limit = int(sys.argv[2] if len(sys.argv) > 2 else 120) * 1000 * 1000
    written = 0
    i = 0
    with open(out, "w") as f:
        while written < limit:
            text = line(i) + "\n"
            f.write(text)
            written += len(text)
            i += 1
    print(f"{out}: {i} lines, {written / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
