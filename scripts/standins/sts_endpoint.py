#!/usr/bin/python3
"""Prints where botocore sends an STS call and the region it signs it for,
one JSON line per case, for comparison in tests:
  {"endpoint": "https://sts.amazonaws.com", "signing_region": "us-east-1"}

Usage: sts_endpoint.py CASE...   where a CASE is REGION,FIPS,MODE: REGION
empty for none, FIPS 0 or 1, MODE botocore's AWS_STS_REGIONAL_ENDPOINTS
(legacy or regional; empty for the installed botocore's default). Each call
is stopped before it is sent: nothing leaves the machine. Exit status 3
means botocore is not installed here.
"""

import json
import os
import sys


class Stop(Exception):
    pass


def main():
    try:
        import botocore.session
        from botocore.config import Config
    except ImportError as e:
        print(json.dumps({"unavailable": str(e)}))
        return 3

    # Fixed keys and no shared files: only the endpoint rules are compared.
    for name in list(os.environ):
        if name.startswith("AWS_"):
            del os.environ[name]
    os.environ.update(AWS_ACCESS_KEY_ID="AKIDPEER", AWS_SECRET_ACCESS_KEY="secret",
                      AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull,
                      AWS_EC2_METADATA_DISABLED="true")
    for case in sys.argv[1:]:
        region, fips, mode = case.split(",")
        if mode:
            os.environ["AWS_STS_REGIONAL_ENDPOINTS"] = mode
        else:
            os.environ.pop("AWS_STS_REGIONAL_ENDPOINTS", None)
        client = botocore.session.get_session().create_client(
            "sts", region_name=region or None, config=Config(use_fips_endpoint=fips == "1"))
        seen = {}

        def stop(request, **_):
            scope = request.headers["Authorization"].decode().split("Credential=")[1].split(",")[0]
            seen["signing_region"] = scope.split("/")[2]
            raise Stop()

        client.meta.events.register("before-send", stop)
        try:
            client.get_caller_identity()
        except Stop:
            pass
        print(json.dumps({"endpoint": client.meta.endpoint_url, "signing_region": seen.get("signing_region")}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
