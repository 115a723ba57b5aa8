#!/usr/bin/python3
"""End-to-end runs of the compact binary against the loopback Lambda stand-in.

Usage: e2e_test.py (COMPACT_BINARY and SORVIK_SOURCE_DIR from the environment,
or the binary as the first argument). Every run gets a temporary HOME, fake
credentials, AWS_EC2_METADATA_DISABLED=true and the stand-in's loopback
endpoint; the stand-in checks each request's SigV4 signature with botocore.
"""

import datetime
import json
import os
import pty
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = os.environ.get("COMPACT_BINARY")
SOURCE_DIR = os.environ.get("SORVIK_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", "..", ".."))
STANDIN = os.path.join(SOURCE_DIR, "scripts", "standins", "lambda_standin.py")
# Debian's interpreter has python3-botocore, which the stand-in needs.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
ACCESS_KEY, SECRET_KEY = "AKIDSTANDIN", "standin-secret"

TABLES_PROMPT = ("Enter comma delimited list of log tables to process of the format "
                 "<database>.<table> (or <enter> to default to all tables): ")
START_PROMPT = "Enter a day as YYYY-MM-DD to start date: "
END_PROMPT = "Enter a day as YYYY-MM-DD to end date (enter to default to tomorrow): "

# One console line: local time with milliseconds and offset, coloured level,
# message, optional fields.
LINE_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4})\t"
                     r"\x1b\[(\d+)m([A-Z]+)\x1b\[0m\t(.*)$")
COLOURS = {"DEBUG": "35", "INFO": "34", "WARN": "33", "ERROR": "31", "FATAL": "31"}
TRACE_WARNING = ('WARN failed to find DD_TRACE_ENABLED env variable\t'
                 '{"error": "strconv.ParseBool: parsing \\"%s\\": invalid syntax"}')


class StandIn:
    """One stand-in process answering every request in one mode, over plain
    HTTP or, given a certificate and key, over TLS."""

    def __init__(self, mode, extra=(), tls=None):
        self.dir = tempfile.mkdtemp(prefix="standin_")
        self.record = os.path.join(self.dir, "requests.jsonl")
        args = [PYTHON, STANDIN, "--mode", mode, "--record", self.record,
                "--access-key", ACCESS_KEY, "--secret-key", SECRET_KEY] + list(extra)
        if tls:
            args += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.url = "%s://%s:%d" % ("https" if tls else "http", "localhost" if tls else "127.0.0.1",
                                   self.port)
        self.seen = 0

    def _lines(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [line for line in f.read().split("\n")[:-1]]

    def new_requests(self, expect=0):
        """The requests recorded since the last call. The stand-in records a
        request after answering it, so wait (bounded) for `expect` of them."""
        deadline = time.monotonic() + (5 if expect else 0.2)
        lines = self._lines()
        while len(lines) - self.seen < max(expect, 1) and time.monotonic() < deadline:
            time.sleep(0.02)
            lines = self._lines()
        fresh = [json.loads(line) for line in lines[self.seen:]]
        self.seen = len(lines)
        return fresh

    def wait_for_requests(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self._lines()) - self.seen < count and time.monotonic() < deadline:
            time.sleep(0.02)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def parse_lines(stderr):
    """[(level, message-with-fields)] of the console lines; fails on others."""
    out = []
    for line in stderr.splitlines():
        m = LINE_RE.match(line)
        if not m:
            raise AssertionError("not a console log line: %r" % line)
        level = m.group(3)
        if COLOURS[level] != m.group(2):
            raise AssertionError("wrong colour in %r" % line)
        out.append(level + " " + m.group(4))
    return out


def utc_tomorrow():
    return (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1)).date()


def make_certificate(directory):
    """A throw-away certificate for localhost; returns (cert, key)."""
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


# The status line: drawn as CR, text, erase-to-end; erased as CR, erase.
STATUS_RE = re.compile(r"\r([^\r\n\x1b]*)\x1b\[K")


class CompactE2E(unittest.TestCase):
    standins = {}
    tls = None
    ARGS = ["-tables", "db.t", "-start", "2024-01-05", "-end", "2024-01-06"]

    @classmethod
    def standin(cls, mode="ok", extra=(), tls=False):
        key = (mode, tuple(extra), tls)
        if key not in cls.standins:
            if tls and cls.tls is None:
                cls.tls_dir = tempfile.mkdtemp(prefix="compact_tls_")
                cls.tls = make_certificate(cls.tls_dir)
            cls.standins[key] = StandIn(mode, extra, cls.tls if tls else None)
        return cls.standins[key]

    @classmethod
    def tearDownClass(cls):
        for s in cls.standins.values():
            s.stop()
        cls.standins.clear()
        if cls.tls:
            shutil.rmtree(cls.tls_dir, ignore_errors=True)
            cls.tls = None

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="compact_home_")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def environment(self, s, env=None):
        e = {k: v for k, v in os.environ.items()
             if not k.startswith(("AWS_", "DD_", "FIPS_", "FEDRAMP_"))}
        e.update({
            "HOME": self.home,
            "AWS_ACCESS_KEY_ID": ACCESS_KEY,
            "AWS_SECRET_ACCESS_KEY": SECRET_KEY,
            "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_REGION": "us-east-1",
            "AWS_ENDPOINT_URL_LAMBDA": s.url,
            "AWS_ENDPOINT_URL_STS": s.url,
        })
        if s.url.startswith("https"):
            e["AWS_CA_BUNDLE"] = self.tls[0]
        e.update(env or {})
        return {k: v for k, v in e.items() if v is not None}

    def run_compact(self, args, stdin="", env=None, mode="ok", expect=0, standin=None):
        """Runs compact; returns (status, stdout, stderr, requests), waiting
        for `expect` requests to be recorded."""
        s = standin or self.standin(mode)
        s.seen = len(s._lines())
        p = subprocess.run([BINARY] + args, input=stdin, capture_output=True, text=True,
                           env=self.environment(s, env), timeout=120)
        requests = s.new_requests(expect)
        for r in requests:
            self.assertTrue(r["signature_valid"], r["signature_error"])
        return p.returncode, p.stdout, p.stderr, requests

    def invoke_once(self, args, **kw):
        status, out, err, reqs = self.run_compact(args, expect=1, **kw)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(reqs), 1)
        r = reqs[0]
        self.assertEqual(r["function_name"], "sorvik-datacatalog-compactor")
        self.assertIsNone(r["invocation_type"])
        self.assertEqual(r["log_type"], "Tail")
        return out, parse_lines(err), r

    # --- the request ---------------------------------------------------------

    def test_worked_payloads(self):
        # No -end: the end prompt takes an empty answer, meaning tomorrow.
        out, _, r = self.invoke_once(["-tables", "db1.t1,db2.t2", "-start", "2024-01-05"],
                                     stdin="\n")
        self.assertEqual(out, END_PROMPT)
        tomorrow = utc_tomorrow().isoformat()
        self.assertEqual(
            r["payload"],
            '{"AuditParquet":{"TableNames":["db1.t1","db2.t2"],"StartTime":"2024-01-05T00:00:00Z",'
            '"EndTime":"%sT23:00:00Z","Reap":true}}' % tomorrow)
        _, _, r = self.invoke_once(["-interactive=false", "-start", "2024-01-05",
                                    "-end", "2024-01-07", "-reprocess"])
        self.assertEqual(
            r["payload"],
            '{"AuditParquet":{"StartTime":"2024-01-05T00:00:00Z","EndTime":"2024-01-07T23:00:00Z",'
            '"Reprocess":true,"Reap":true}}')
        self.assertIsNone(r["client_context"])

    def test_table_pieces_are_sent_untrimmed_and_escaped(self):
        _, _, r = self.invoke_once(["-tables", "a.b, c.d,x<y.z&w", "-start", "2024-01-05",
                                    "-end", "2024-01-05"])
        self.assertEqual(
            r["payload"],
            '{"AuditParquet":{"TableNames":["a.b"," c.d","x\\u003cy.z\\u0026w"],'
            '"StartTime":"2024-01-05T00:00:00Z","EndTime":"2024-01-05T23:00:00Z","Reap":true}}')

    def test_region_flag_overrides_the_environment(self):
        _, _, r = self.invoke_once(["-region", "eu-west-1", "-tables", "a.b", "-start", "2024-01-05",
                                    "-end", "2024-01-06"])
        self.assertEqual(r["region"], "eu-west-1")
        _, _, r = self.invoke_once(["-tables", "a.b", "-start", "2024-01-05", "-end", "2024-01-06"])
        self.assertEqual(r["region"], "us-east-1")

    # --- what the terminal shows ----------------------------------------------

    def test_terminal_output_of_a_normal_run(self):
        out, lines, _ = self.invoke_once(["-tables", "db.t", "-start", "2024-01-05",
                                          "-end", "2024-01-07"])
        self.assertEqual(out, "")
        self.assertEqual(lines[:2], [
            "DEBUG compacting tables [db.t] from 2024-01-05 00:00:00 +0000 UTC to "
            "2024-01-07 23:00:00 +0000 UTC",
            TRACE_WARNING % "",
        ])
        # What the function did: the answer's metadata, the answer as JSON,
        # the decoded log tail line by line, then "done".
        request_id = re.match(r'DEBUG the invocation answered\t\{"request_id": "([0-9a-f-]{36})", '
                              r'"status": 200, "executed_version": "\$LATEST", "took": "\d+\.\d{3}s"\}$',
                              lines[2])
        self.assertTrue(request_id, lines[2])
        request_id = request_id.group(1)
        self.assertEqual(lines[3:], [
            'DEBUG the function\'s answer\t{"answer": {"status":"ok"}}',
            "DEBUG START RequestId: %s Version: $LATEST" % request_id,
            "DEBUG 2024-01-05T10:00:00.000Z %s INFO compacting 1 table" % request_id,
            "DEBUG 2024-01-05T10:00:00.000Z %s INFO db.t: 12 files, 3.1 MB of JSON written as 1 Parquet file"
            % request_id,
            "DEBUG END RequestId: %s" % request_id,
            "DEBUG REPORT RequestId: %s Duration: 2515.34 ms Billed Duration: 2516 ms Memory Size: 1024 MB "
            "Max Memory Used: 187 MB " % request_id,
            "DEBUG done",
        ])
        out, lines, _ = self.invoke_once(["-verbose=false", "-interactive=false",
                                          "-start", "2024-01-05", "-end", "2024-01-07"])
        self.assertEqual(out, "")
        self.assertEqual(lines, [TRACE_WARNING % ""])

    def test_trace_switch(self):
        args = ["-tables", "db.t", "-start", "2024-01-05", "-end", "2024-01-07", "-verbose=false"]
        for value, want in [(None, [TRACE_WARNING % ""]), ("yes", [TRACE_WARNING % "yes"]),
                            ("False", []), ("0", [])]:
            with self.subTest(DD_TRACE_ENABLED=value):
                _, lines, r = self.invoke_once(args, env={"DD_TRACE_ENABLED": value})
                self.assertEqual(lines, want)
                self.assertIsNone(r["client_context"])
        # Tracing on: the run is no serverless function and has no span, so
        # the injector says so and the invocation goes out without a context.
        _, lines, r = self.invoke_once(args, env={"DD_TRACE_ENABLED": "T"})
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("WARN no span found"), lines[0])
        self.assertTrue(lines[0].endswith('\t{"o11y_debug": "awsv1_trace_injector"}'), lines[0])
        self.assertIsNone(r["client_context"])

    # --- prompts ---------------------------------------------------------------

    def test_answers_typed_at_the_prompts(self):
        out, lines, r = self.invoke_once(["-verbose=false"],
                                         stdin="\n   \n2024-1-5\n2023-02-30\n 2024-01-05 \n\n",
                                         env={"DD_TRACE_ENABLED": "0"})
        self.assertEqual(
            out,
            TABLES_PROMPT + START_PROMPT + "input is blank, please try again\n" +
            START_PROMPT + 'invalid date: parsing time "2024-1-5" as "2006-01-02": '
            'cannot parse "1-5" as "01"\n' +
            START_PROMPT + 'invalid date: parsing time "2023-02-30": day out of range\n' +
            START_PROMPT + END_PROMPT)
        self.assertEqual(lines, [])
        self.assertEqual(
            r["payload"],
            '{"AuditParquet":{"StartTime":"2024-01-05T00:00:00Z","EndTime":"%sT23:00:00Z",'
            '"Reap":true}}' % utc_tomorrow().isoformat())

    def test_prompts_only_for_what_is_missing(self):
        out, _, r = self.invoke_once(["-start", "2024-01-05"], stdin="db.t\n2024-01-06\n")
        self.assertEqual(out, TABLES_PROMPT + END_PROMPT)
        self.assertIn('"TableNames":["db.t"]', r["payload"])
        self.assertIn('"EndTime":"2024-01-06T23:00:00Z"', r["payload"])

    def test_end_of_input_at_a_prompt(self):
        status, out, err, reqs = self.run_compact([], stdin="db.t\nbad\n")
        self.assertEqual(status, 1)
        self.assertEqual(reqs, [])
        self.assertEqual(out.count(START_PROMPT), 2)
        self.assertEqual(parse_lines(err)[-1],
                         'FATAL no answer to the prompt "Enter a day as YYYY-MM-DD to start date": '
                         'no more input')

    # --- failures ----------------------------------------------------------------

    def test_validation_failures(self):
        cases = [
            (["-interactive=false"], "-start must be set"),
            (["-start", "2024-01-05 ", "-end", "2024-01-06", "-tables", "a.b"], "cannot read -start"),
            (["-start", "2024-01-05", "-end", "2024-02-30", "-tables", "a.b"], "cannot read -end"),
            (["-start", "2024-01-06", "-end", "2024-01-05", "-tables", "a.b"], "-end is before -start"),
            (["-start", "2024-01-05", "-end", "2024-01-06", "-tables", "a.b,,c.d"],
             "table  is not of the form <database>.<table>"),
            (["-start", "2024-01-05", "-end", "2024-01-06", "-tables", "a.,b.c"],
             "table a. is not of the form <database>.<table>"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err, reqs = self.run_compact(args)
                self.assertEqual((status, out, reqs), (1, "", []))
                self.assertEqual(parse_lines(err), ["FATAL " + message])

    def test_option_errors_and_help(self):
        status, out, err, reqs = self.run_compact(["-bogus"])
        self.assertEqual((status, out, reqs), (2, "", []))
        # The usage names the program by the last element of its path.
        name = os.path.basename(BINARY)
        self.assertTrue(err.startswith("flag provided but not defined: -bogus\n"
                                       "%s: compacts log data from JSON to Parquet\nUsage:\n" % name), err)
        status, _, err, _ = self.run_compact(["-verbose=maybe"])
        self.assertEqual(status, 2)
        self.assertTrue(err.startswith('invalid boolean value "maybe" for -verbose: parse error\n'))
        status, _, err, _ = self.run_compact(["-tables"])
        self.assertEqual(status, 2)
        self.assertTrue(err.startswith("flag needs an argument: -tables\n"))
        for flag in ("-h", "--help"):
            status, out, err, reqs = self.run_compact([flag, "-bogus"])
            self.assertEqual((status, out, reqs), (0, "", []))
            self.assertTrue(err.startswith("%s: compacts log data from JSON to Parquet\n"
                                           "Usage:\n  -check\n    \tCheck the identity, region, function and "
                                           "permission, and print the payload, without running the compaction\n"
                                           "  -end string\n" % name), err)
            self.assertTrue(err.endswith("  -version\n    \tPrint the version and exit\n"))

    def test_version(self):
        # Options after it are parsed but not used: nothing is checked or sent.
        status, out, err, reqs = self.run_compact(["-version", "-start", "not a day"])
        self.assertEqual((status, err, reqs), (0, "", []))
        self.assertRegex(out, r"\Acompact [0-9]+\.[0-9]+\.[0-9]+ \((commit [0-9a-f]{7,}|commit unknown|\S+)(-dirty)?\)\n\Z")

    def test_function_error(self):
        args = ["-tables", "db.t", "-start", "2024-01-05", "-end", "2024-01-06"]
        status, out, err, reqs = self.run_compact(args, mode="function-error", expect=1)
        self.assertEqual(status, 1)
        self.assertEqual(len(reqs), 1)
        lines = parse_lines(err)
        self.assertEqual(lines[-1], "FATAL Unhandled")
        self.assertNotIn("DEBUG done", lines)
        # The reason and the function's own log come before it.
        self.assertIn('DEBUG the function failed\t{"errorType": "Error", "errorMessage": "table db.t: no such table"}',
                      lines)
        self.assertTrue(any(l.startswith("DEBUG 2024-01-05T10:00:00.000Z ") and
                            l.endswith(' ERROR Invoke Error {"errorType":"Error","errorMessage":'
                                       '"table db.t: no such table"}') for l in lines), lines)
        self.assertTrue(lines[-2].startswith("DEBUG REPORT RequestId: "), lines)
        # Without -verbose, exactly what it always was.
        status, out, err, _ = self.run_compact(args + ["-verbose=false"], mode="function-error", expect=1)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(parse_lines(err), [TRACE_WARNING % "", "FATAL Unhandled"])

    def test_invocation_error(self):
        status, _, err, reqs = self.run_compact(
            ["-tables", "db.t", "-start", "2024-01-05", "-end", "2024-01-06"], mode="not-found",
            expect=1)
        self.assertEqual(status, 1)
        self.assertEqual(len(reqs), 1)  # not retried
        last = parse_lines(err)[-1]
        self.assertTrue(re.match(
            r"^FATAL ResourceNotFoundException: Function not found: "
            r"arn:aws:lambda:us-east-1:123456789012:function:sorvik-datacatalog-compactor "
            r"status code: 404, request id: [0-9a-f-]+$", last), last)

    def test_missing_credentials_send_nothing(self):
        status, _, err, reqs = self.run_compact(
            ["-tables", "db.t", "-start", "2024-01-05", "-end", "2024-01-06"],
            env={"AWS_ACCESS_KEY_ID": None, "AWS_SECRET_ACCESS_KEY": None})
        self.assertEqual((status, reqs), (1, []))
        self.assertTrue(parse_lines(err)[-1].startswith("FATAL NoCredentialProviders"))


    # --- nothing the service or the function sends drives the terminal -----------

    def assert_terminal_safe(self, err):
        """Only the level colours use ESC; no line is split, longer than
        128 KiB, or carries a control, C1, bidi override or invalid UTF-8."""
        raw = err.encode("utf-8")  # the run's output decoded as strict UTF-8
        lines = raw.split(b"\n")[:-1]
        self.assertTrue(raw.endswith(b"\n"))
        for line in lines:
            self.assertLessEqual(len(line) + 1, 128 * 1024)
            self.assertEqual(line.count(b"\x1b"), 2, line[:200])
            self.assertIsNone(re.search(rb"[\x00-\x08\x0a-\x1a\x1c-\x1f\x7f]", line), line[:200])
        for forbidden in ("\x85", "\x9b", "\u202e", "\u2028"):
            self.assertNotIn(forbidden, err)
        return parse_lines(err)

    def test_hostile_answers(self):
        cases = [
            # mode, exit status, a line that must be there (prefix), the last line (prefix)
            ("hostile", 1,
             'DEBUG the function failed\t{"errorType": "Error\\u001b[31m", "errorMessage": "boom\\u001b[2J'
             '\\u001b]0;owned\\u0007\\r\\n2024-01-01T00:00:00.000Z\\t\\u001b[34mINFO\\u001b[0m\\tforged\\u0008',
             "FATAL Unhandled\\x1b[2J\\x1b]0;owned\\x07\\x1b[31m"),
            ("hostile", 1,
             "DEBUG 2024-01-01T00:00:00.000Z \\x1b[34mINFO\\x1b[0m forged\\x08\\x9b31m\\u009b32m\\u202edesrever"
             "\\x7f\\xff", "FATAL Unhandled"),
            ("hostile-text", 0,
             'DEBUG the function\'s answer\t{"answer": "not json \\u001b[2J\\u001b]0;owned\\u0007\\r\\n',
             "DEBUG done"),
            ("hostile-denied", 1, None,
             "FATAL AccessDeniedException: denied\\x1b[2J\\x1b]0;owned\\x07\\r\\n2024-01-01T00:00:00.000Z\\t"
             "\\x1b[34mINFO\\x1b[0m\\tforged\\x08"),
            ("bad-tail", 0, "DEBUG the log tail is not base64; it is left out: illegal base64 data at input byte ",
             "DEBUG done"),
            ("big-tail", 0, "DEBUG the log tail of 54616 bytes is longer than the 8192 bytes the service sends; "
             "it is left out", "DEBUG done"),
            # A tail header longer than a header line may be is read past.
            ("huge-tail", 0, "DEBUG the log tail header of %d bytes is longer than a header line may be; it is "
             "left out" % (len("X-Amz-Log-Result: ") + (1 << 20)), "DEBUG done"),
            ("big-answer", 0,
             "DEBUG the function's answer, cut at 65536 of its 5242891 bytes\t{\"answer\": \"{\\\"data\\\":\\\"xxx",
             "DEBUG done"),
        ]
        for mode, want_status, want_line, want_last in cases:
            with self.subTest(mode=mode, line=want_line):
                status, out, err, reqs = self.run_compact(self.ARGS, expect=1, standin=self.standin(mode))
                self.assertEqual((status, out, len(reqs)), (want_status, "", 1), err[-2000:])
                lines = self.assert_terminal_safe(err)
                if want_line:
                    self.assertTrue(any(l.startswith(want_line) for l in lines),
                                    "no line starts with %r in %.3000r" % (want_line, lines))
                self.assertTrue(lines[-1].startswith(want_last), lines[-1][:500])
        # Quiet runs show only the last line, made safe the same way.
        status, _, err, _ = self.run_compact(self.ARGS + ["-verbose=false"], expect=1,
                                             standin=self.standin("hostile"))
        self.assertEqual(status, 1)
        self.assertEqual(self.assert_terminal_safe(err),
                         [TRACE_WARNING % "", "FATAL Unhandled\\x1b[2J\\x1b]0;owned\\x07\\x1b[31m"])

    # --- -check -------------------------------------------------------------------

    def test_check(self):
        args = self.ARGS + ["-check", "-verbose=false"]
        payload = ('{"AuditParquet":{"TableNames":["db.t"],"StartTime":"2024-01-05T00:00:00Z",'
                   '"EndTime":"2024-01-06T23:00:00Z","Reap":true}}')
        cases = [
            # mode, environment, requests seen (operation, invocation type, status), the last line
            ("ok", {}, [("GetCallerIdentity", None, 200), ("Invoke", "DryRun", 204)],
             r"INFO check passed: the function exists and this identity may invoke it; nothing was run\t"
             r'\{"status": 204, "request_id": "[0-9a-f-]{36}"\}$'),
            ("denied", {}, [("GetCallerIdentity", None, 200), ("Invoke", "DryRun", 403)],
             r"FATAL AccessDeniedException: User: arn:aws:iam::123456789012:user/standin is not authorized to "
             r"perform: lambda:InvokeFunction on resource: arn:aws:lambda:us-east-1:123456789012:function:"
             r"sorvik-datacatalog-compactor because no identity-based policy allows the lambda:InvokeFunction "
             r"action status code: 403, request id: [0-9a-f-]{36}$"),
            ("not-found", {}, [("GetCallerIdentity", None, 200), ("Invoke", "DryRun", 404)],
             r"FATAL ResourceNotFoundException: Function not found: arn:aws:lambda:us-east-1:123456789012:"
             r"function:sorvik-datacatalog-compactor status code: 404, request id: [0-9a-f-]{36}$"),
            ("ok", {"AWS_SESSION_TOKEN": "expired"}, [("GetCallerIdentity", None, 403)],
             r"FATAL ExpiredToken: The security token included in the request is expired status code: 403, "
             r"request id: [0-9a-f-]{36}$"),
        ]
        for mode, env, want_requests, want_last in cases:
            with self.subTest(mode=mode, env=env):
                status, out, err, reqs = self.run_compact(args, env=env, mode=mode, expect=len(want_requests))
                time.sleep(0.2)  # an invocation after the check would be recorded by now
                reqs += self.standin(mode).new_requests()
                self.assertEqual([(r["operation"], r["invocation_type"], r["status"]) for r in reqs], want_requests)
                # The one-invocation promise is about runs: a check starts nothing.
                for r in reqs:
                    self.assertNotIn(r["invocation_type"], (None, "RequestResponse", "Event")
                                     if r["operation"] == "Invoke" else ())
                    if r["operation"] == "Invoke":
                        self.assertEqual(r["payload"], payload)
                lines = parse_lines(err)
                self.assertEqual((status, out), (0 if mode == "ok" and not env else 1, ""), err)
                self.assertTrue(re.match(want_last, lines[-1]), lines[-1])
                if status == 0:
                    # At info level, so a quiet run shows them too.
                    self.assertEqual(lines[:-1], [
                        TRACE_WARNING % "",
                        'INFO checking the invocation\t{"function": "sorvik-datacatalog-compactor", '
                        '"region": "us-east-1", "endpoint": "%s"}' % self.standin(mode).url,
                        'INFO identity\t{"account": "123456789012", "arn": "arn:aws:iam::123456789012:user/standin", '
                        '"credential_source": "env"}',
                        "INFO the payload a run would send\t{\"payload\": %s}" % payload,
                    ])

    # --- one invocation, whatever the network does ------------------------------

    def assert_sent_once_and_not_retried(self, standin, want_detail):
        status, _, err, reqs = self.run_compact(self.ARGS, expect=1, standin=standin)
        self.assertEqual(status, 1, err)
        time.sleep(0.3)  # a retry would have been recorded by now
        reqs += standin.new_requests()
        self.assertEqual(len(reqs), 1, "the invocation was sent %d times" % len(reqs))
        last = parse_lines(err)[-1]
        self.assertTrue(last.startswith(
            'FATAL the invocation of "sorvik-datacatalog-compactor" reached the service but no complete answer came '
            'back (RequestError: send request failed: POST %s/2015-03-31/functions/sorvik-datacatalog-compactor/'
            'invocations: ' % standin.url), last)
        self.assertIn(want_detail, last)
        self.assertTrue(last.endswith(
            "); the function may still be running, and the invocation was not retried, so that no second "
            "compaction starts; its outcome is in the function's logs"), last)

    def test_an_invocation_whose_answer_is_lost_is_sent_once(self):
        cases = [
            ("close", "the server closed the connection without answering"),
            ("reset", "receive failed"),
            ("half-status", "the server closed the connection before the response was complete"),
            ("short-body", "the server closed the connection before the whole body arrived"),
            ("bad-length", 'malformed HTTP response: bad Content-Length "-1"'),
            ("text-length", 'malformed HTTP response: bad Content-Length "abc"'),
            ("huge-chunk", "malformed HTTP response: bad chunk size"),
            ("huge-head", "malformed HTTP response: header block too large"),
        ]
        for tls in (False, True):
            for mode, detail in cases:
                with self.subTest(mode=mode, tls=tls):
                    self.assert_sent_once_and_not_retried(self.standin(mode, tls=tls), detail)

    def test_answers_are_bounded(self):
        for mode, detail in [
                ("huge-body", "the response body of 314572800 bytes is larger than the limit of 16777216 bytes"),
                ("huge-chunked", "the response body is larger than the limit of 16777216 bytes")]:
            with self.subTest(mode=mode):
                self.assert_sent_once_and_not_retried(self.standin(mode), detail)
        # Every compact run so far has ended; none held a 300 MB answer.
        peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertLess(peak_kb, 200 * 1024)

    def test_an_answer_that_drips_ends_at_the_head_deadline(self):
        s = self.standin("drip")
        start = time.monotonic()
        self.assert_sent_once_and_not_retried(
            s, "receiving the response timed out (response head timeout of 30000 ms)")
        self.assertLess(time.monotonic() - start, 60)

    def test_refusals_the_service_states_are_retried(self):
        for mode, count in (("throttle", 2), ("server-error", 1)):
            with self.subTest(mode=mode):
                s = StandIn(mode, ["--throttle-count", str(count)])
                try:
                    status, _, err, reqs = self.run_compact(self.ARGS, expect=count + 1, standin=s)
                    self.assertEqual(status, 0, err)
                    self.assertEqual([r["status"] for r in reqs], [429 if mode == "throttle" else 500] * count + [200])
                finally:
                    s.stop()

    # --- an operator watching -----------------------------------------------------

    def run_on_terminal(self, standin, interrupt_after_request=False):
        """Runs compact with standard error on a pseudo-terminal; returns
        (status, what the terminal received)."""
        standin.seen = len(standin._lines())
        master, slave = pty.openpty()
        p = subprocess.Popen([BINARY] + self.ARGS, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=slave, env=self.environment(standin))
        os.close(slave)
        if interrupt_after_request:
            standin.wait_for_requests(1)
            time.sleep(1.5)  # one status line first
            p.send_signal(signal.SIGINT)
        received = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other side closed
                break
            if not chunk:
                break
            received += chunk
        os.close(master)
        return p.wait(timeout=10), received.decode()

    def test_status_line_on_a_terminal(self):
        s = self.standin("slow", ["--delay", "2.5"])
        status, terminal = self.run_on_terminal(s)
        self.assertEqual(status, 0, terminal)
        statuses = STATUS_RE.findall(terminal)
        self.assertIn("waiting for sorvik-datacatalog-compactor: 1s", statuses)
        self.assertIn("waiting for sorvik-datacatalog-compactor: 2s", statuses)
        self.assertEqual(statuses[-1], "", "the status line is erased at the end")
        # Without it, exactly the usual lines remain.
        lines = parse_lines(STATUS_RE.sub("", terminal).replace("\r\n", "\n"))
        self.assertEqual([l.split(" ", 2)[:2] for l in lines[:2]], [["DEBUG", "compacting"], ["WARN", "failed"]])
        self.assertEqual(lines[-1], "DEBUG done")

    def test_no_status_line_off_a_terminal(self):
        status, _, err, _ = self.run_compact(self.ARGS, expect=1, standin=self.standin("slow", ["--delay", "1.5"]))
        self.assertEqual(status, 0, err)
        self.assertNotIn("\r", err)
        self.assertEqual(parse_lines(err)[-1], "DEBUG done")

    def test_ctrl_c_while_the_function_runs(self):
        s = self.standin("slow", ["--delay", "20"])
        start = time.monotonic()
        status, terminal = self.run_on_terminal(s, interrupt_after_request=True)
        self.assertEqual(status, 130, terminal)
        self.assertLess(time.monotonic() - start, 10)
        self.assertIn("waiting for sorvik-datacatalog-compactor: 1s", STATUS_RE.findall(terminal))
        lines = parse_lines(STATUS_RE.sub("", terminal).replace("\r\n", "\n").replace("^C", ""))
        self.assertEqual(lines[-1],
                         'ERROR interrupted: the function "sorvik-datacatalog-compactor" keeps running on AWS '
                         '(a synchronous invocation cannot be cancelled from the client); its outcome is in '
                         "the function's logs")
        self.assertEqual(len(s.new_requests()), 1)

    def test_ctrl_c_before_anything_was_sent(self):
        # An endpoint whose listener's backlog is full: the connection hangs.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        fillers = []
        for _ in range(4):
            f = socket.socket()
            f.setblocking(False)
            f.connect_ex(listener.getsockname())
            fillers.append(f)
        try:
            s = self.standin()
            env = self.environment(s, {"AWS_ENDPOINT_URL_LAMBDA": "http://127.0.0.1:%d" % listener.getsockname()[1]})
            p = subprocess.Popen([BINARY] + self.ARGS, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, env=env, text=True)
            # The warning comes from opening the session, just before the invocation.
            p.stderr.readline()
            p.stderr.readline()
            time.sleep(0.5)
            p.send_signal(signal.SIGINT)
            _, err = p.communicate(timeout=10)
            self.assertEqual(p.returncode, -signal.SIGINT, err)
            self.assertNotIn("keeps running", err)
        finally:
            for f in fillers:
                f.close()
            listener.close()


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        BINARY = sys.argv.pop(1)
    if not BINARY:
        sys.exit("e2e_test.py: set COMPACT_BINARY or pass the binary")
    unittest.main(verbosity=1)
