#!/usr/bin/python3
"""Prints the identity and region that the AWS CLI v2 would use, as one JSON
line, for comparison in tests.

It builds the CLI's own session (Debian's awscli package, which carries the
CLI v2's fork of botocore) in the current environment and shared files and
asks it for credentials and the region, exactly as a CLI command would before
signing. Output:
  {"access_key": ..., "token": ..., "region": ...}   credentials found
  {"access_key": null, ..., "region": ...}           no source configured
  {"error": "<class>: <message>", "region": ...}     resolution failed

The CLI release in Debian predates AWS_ENDPOINT_URL_<SERVICE>, so this script
applies AWS_ENDPOINT_URL_STS and AWS_ENDPOINT_URL_SSO itself. Every client the
CLI makes while resolving must go to a loopback address: any other endpoint
fails the resolution instead of reaching AWS. Exit status 3 means the CLI is
not installed here.
"""

import json
import os
import sys
import urllib.parse

LOOPBACK_PREFIXES = ("127.", "::1", "localhost")


def main():
    sys.path.insert(0, "/usr/lib/python3/dist-packages")
    try:
        from awscli.clidriver import create_clidriver
        import botocore.session  # the CLI's fork, put on the path by awscli
    except ImportError as e:
        print(json.dumps({"unavailable": str(e)}))
        return 3

    original_create_client = botocore.session.Session.create_client

    def loopback_only_client(self, service_name, *args, **kwargs):
        env = "AWS_ENDPOINT_URL_" + service_name.upper().replace("-", "_")
        if kwargs.get("endpoint_url") is None and os.environ.get(env):
            kwargs["endpoint_url"] = os.environ[env]
        host = urllib.parse.urlsplit(kwargs.get("endpoint_url") or "").hostname or ""
        if not host.startswith(LOOPBACK_PREFIXES):
            raise RuntimeError("refusing a %s client without a loopback endpoint (set %s)" % (service_name, env))
        return original_create_client(self, service_name, *args, **kwargs)

    botocore.session.Session.create_client = loopback_only_client
    session = create_clidriver().session
    out = {}
    try:
        out["region"] = session.get_config_variable("region")
    except Exception as e:  # noqa: BLE001 - any failure is the answer
        out["region"] = None
        out["error"] = "%s: %s" % (type(e).__name__, e)
    if "error" not in out:
        try:
            credentials = session.get_credentials()
            frozen = credentials.get_frozen_credentials() if credentials else None
            out["access_key"] = frozen.access_key if frozen else None
            out["token"] = frozen.token if frozen else None
        except Exception as e:  # noqa: BLE001
            out["error"] = "%s: %s" % (type(e).__name__, e)
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
