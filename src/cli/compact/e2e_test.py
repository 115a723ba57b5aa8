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
import re
import shutil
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
    """One stand-in process answering every request in one mode."""

    def __init__(self, mode):
        self.dir = tempfile.mkdtemp(prefix="standin_")
        self.record = os.path.join(self.dir, "requests.jsonl")
        self.proc = subprocess.Popen(
            [PYTHON, STANDIN, "--mode", mode, "--record", self.record,
             "--access-key", ACCESS_KEY, "--secret-key", SECRET_KEY],
            stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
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


class CompactE2E(unittest.TestCase):
    standins = {}

    @classmethod
    def standin(cls, mode="ok"):
        if mode not in cls.standins:
            cls.standins[mode] = StandIn(mode)
        return cls.standins[mode]

    @classmethod
    def tearDownClass(cls):
        for s in cls.standins.values():
            s.stop()
        cls.standins.clear()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="compact_home_")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def run_compact(self, args, stdin="", env=None, mode="ok", expect=0):
        """Runs compact; returns (status, stdout, stderr, requests), waiting
        for `expect` requests to be recorded."""
        s = self.standin(mode)
        s.seen = len(s._lines())
        e = {k: v for k, v in os.environ.items()
             if not k.startswith(("AWS_", "DD_", "FIPS_", "FEDRAMP_"))}
        e.update({
            "HOME": self.home,
            "AWS_ACCESS_KEY_ID": ACCESS_KEY,
            "AWS_SECRET_ACCESS_KEY": SECRET_KEY,
            "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_REGION": "us-east-1",
            "AWS_ENDPOINT_URL_LAMBDA": "http://127.0.0.1:%d" % s.port,
        })
        e.update(env or {})
        e = {k: v for k, v in e.items() if v is not None}
        p = subprocess.run([BINARY] + args, input=stdin, capture_output=True, text=True,
                           env=e, timeout=60)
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
        self.assertEqual(lines, [
            "DEBUG compacting tables [db.t] from 2024-01-05 00:00:00 +0000 UTC to "
            "2024-01-07 23:00:00 +0000 UTC",
            TRACE_WARNING % "",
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
                                           "Usage:\n  -end string\n" % name), err)
            self.assertTrue(err.endswith("  -verbose\n    \tEnable verbose logging (default true)\n"))

    def test_function_error(self):
        status, out, err, reqs = self.run_compact(
            ["-tables", "db.t", "-start", "2024-01-05", "-end", "2024-01-06"], mode="function-error",
            expect=1)
        self.assertEqual(status, 1)
        self.assertEqual(len(reqs), 1)
        lines = parse_lines(err)
        self.assertEqual(lines[-1], "FATAL Unhandled")
        self.assertNotIn("DEBUG done", lines)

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


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        BINARY = sys.argv.pop(1)
    if not BINARY:
        sys.exit("e2e_test.py: set COMPACT_BINARY or pass the binary")
    unittest.main(verbosity=1)
