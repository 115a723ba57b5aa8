#!/usr/bin/python3
"""Runs of the built logtool writing Parquet (and JSON files), read back with
DuckDB, an independent reader, never with our own code.

Usage: parquet_test.py LOGTOOL (SORVIK_SOURCE_DIR from the environment). The
DuckDB queries go through the set-up script's node query script; the tests
skip with a message when it is not installed.
"""

import datetime
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = os.environ.get("LOGTOOL_BINARY")
SOURCE_DIR = os.environ.get("SORVIK_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TESTDATA = os.path.join(SOURCE_DIR, "src", "cli", "logtool", "testdata")
DUCKDB_SCRIPT = os.path.join(SOURCE_DIR, "scripts", "duckdb_query.mjs")


def compliance_line(i, when="2024-05-01T10:00:00Z", status="PASS"):
    return json.dumps({
        "changeType": "MODIFIED", "integrationId": f"id-{i}", "integrationLabel": "prod",
        "lastUpdated": when, "policyId": "P", "policySeverity": "HIGH",
        "resourceId": f"arn:aws:s3:::b{i}", "resourceType": "AWS.S3.Bucket", "status": status,
        "suppressed": i % 2 == 0}, separators=(",", ":"))


# A few lines of each log type, with the kinds of values its columns hold:
# nested records, maps, arrays, JSON kept as text, timestamps finer than
# milliseconds, negative numbers, text beyond ASCII.
SAMPLES = {
    "Compliance.History": [
        compliance_line(1, "2024-05-01T10:00:00.123456789Z", "FAIL"),
        compliance_line(2, "1969-12-31T23:59:59.9999Z"),
        json.dumps({"changeType": "CREATED", "integrationId": "i", "integrationLabel": "Zürich ☃",
                    "lastUpdated": "2024-05-01T10:05:12Z", "policyId": "AWS.IAM.Role.NoAdminAccess",
                    "policySeverity": "CRITICAL", "resourceId": "arn:aws:iam::123456789012:role/ci",
                    "resourceType": "AWS.IAM.Role", "status": "ERROR", "suppressed": True}),
    ],
    "Resource.History": [
        json.dumps({"changeType": "MODIFIED", "changes": {"Tags": {"from": None, "to": ["a", 1]}},
                    "integrationId": "i", "integrationLabel": "l",
                    "lastUpdated": "2024-05-01T10:00:00.987654Z",
                    "resource": {"DNSName": "web.example.com", "PublicIpAddress": "54.1.2.3",
                                 "Nested": {"RoleArn": "arn:aws:iam::123456789012:role/r"}},
                    "id": "i-0123456789abcdef0", "resourceId": "rid", "resourceType": "AWS.EC2.Instance",
                    "timeCreated": "2023-01-02T03:04:05Z", "accountId": "123456789012",
                    "region": "us-east-1", "arn": "arn:aws:ec2:us-east-1:123456789012:instance/i-1",
                    "name": "web", "tags": {"env": "prod", "team": "a\"b"}}),
        json.dumps({"changeType": "DELETED", "integrationId": "i", "integrationLabel": "l",
                    "lastUpdated": "2024-05-02T00:00:00Z", "resource": {}}),
    ],
    "Correlation.Signals": [
        json.dumps({"tag": "a.b", "tag_level_1": "a", "database_name": "d", "table_name": "t",
                    "correlation_rule_matches": {"x": [1]}}),
    ],
    "Correlation.Errors": [
        json.dumps({"tag": "a", "error": "e", "database_name": "d", "table_name": "t"}),
    ],
    "Data.Audit": [
        json.dumps({"status": "FAILURE", "operation": "GetObject", "error": "denied", "s3Bucket": "b",
                    "s3Key": "k", "s3ObjectSize": -1, "recordCount": 0}),
        json.dumps({"status": "SUCCESS", "operation": "GetObject", "s3Bucket": "b", "s3Key": "k2",
                    "s3ObjectSize": 9007199254740993, "recordCount": 12}),
    ],
    "Classification.Failures": [
        json.dumps({"payload": "garbage", "errors": [{"id": "AWS.CloudTrail", "error": "bad"}]}),
    ],
}


def run(args, stdin=None, **kw):
    p = subprocess.run([BINARY] + args, input=stdin, capture_output=True, **kw)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def duckdb(sql):
    """The rows of a query, each a list of values in DuckDB's JSON form
    (64-bit integers as text)."""
    p = subprocess.run(["node", DUCKDB_SCRIPT], input=sql, capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        raise AssertionError(f"duckdb failed on {sql}:\n{p.stderr}")
    return [json.loads(line) for line in p.stdout.splitlines()]


def have_duckdb():
    if shutil.which("node") is None or not os.path.exists(DUCKDB_SCRIPT):
        return False
    p = subprocess.run(["node", DUCKDB_SCRIPT, "SELECT 42"], capture_output=True, text=True, timeout=120)
    return p.returncode == 0 and p.stdout == "[42]\n"


def sql_text(s):
    return "'" + s.replace("'", "''") + "'"


def millis(text):
    """An RFC 3339 instant as whole milliseconds since the epoch, finer
    digits cut toward the past."""
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)", text)
    assert m, text
    base = datetime.datetime.fromisoformat(m.group(1) + (m.group(3) if m.group(3) != "Z" else "+00:00"))
    frac = (m.group(2) or "").ljust(3, "0")[:3]
    seconds = int(base.timestamp())  # whole seconds: floor, also before 1970
    return seconds * 1000 + int(frac)


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="logtool_parquet_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def files(self, folder=None):
        """Every file below the folder, relative names, sorted."""
        root = folder or self.dir
        out = []
        for d, _, names in os.walk(root):
            out += [os.path.relpath(os.path.join(d, n), root) for n in names]
        return sorted(out)


@unittest.skipUnless(have_duckdb(), "DuckDB (node and @duckdb/node-api from scripts/setup.sh) is not installed")
class ParquetTest(Base):
    # The columns of a query's rows, as DuckDB's to_json writes them: compared
    # below with the JSON rows that logtool writes for the same lines.
    def parquet_rows(self, source):
        rows = duckdb(f"SELECT to_json(t) FROM read_parquet({source}, file_row_number=true) t "
                      "ORDER BY file_row_number")
        return [json.loads(r[0]) if isinstance(r[0], str) else r[0] for r in rows]

    def assert_same_values(self, want, got, types, where):
        """`want` is a JSON row of logtool, `got` DuckDB's to_json of the
        Parquet row; `types` the Glue type of each column."""
        for column, glue in types.items():
            w, g = want.get(column), got.get(column)
            at = f"{where}, column {column}"
            # Two runs: the parse time (and the event time taken from it) and
            # the row ID are their own.
            if column in ("s_row_id", "s_parse_time") or (
                    column == "s_event_time" and w == want.get("s_parse_time")):
                self.assertIsNotNone(g, at)
                continue
            if w is None:
                self.assertIsNone(g, at)
            elif glue == "timestamp":
                # DuckDB writes "2024-05-01 10:00:00.123+00" or without the
                # fraction; compare instants in milliseconds.
                self.assertEqual(millis(g.replace(" ", "T").replace("+00", "Z")), millis(w), at)
            elif glue == "string" and not isinstance(w, str):
                # A string column holding an object keeps its JSON text.
                self.assertEqual(json.loads(g), w, at)
            else:
                self.assertEqual(g, w, at)

    def test_every_log_type_round_trips(self):
        glue_to_duckdb = {"string": "VARCHAR", "bigint": "BIGINT", "int": "INTEGER", "double": "DOUBLE",
                          "float": "FLOAT", "boolean": "BOOLEAN", "timestamp": "TIMESTAMP WITH TIME ZONE"}
        for log_type, lines in SAMPLES.items():
            with self.subTest(log_type):
                source = self.write(f"{log_type}.jsonl", lines)
                status, rows, err = run(["parse", log_type, source])
                self.assertEqual(status, 0, err)
                want = [json.loads(r) for r in rows.decode().splitlines()]
                self.assertEqual(len(want), len(lines))

                out = os.path.join(self.dir, f"{log_type}.parquet")
                status, stdout, err = run(["parse", "-format", "parquet", "-o", out, log_type, source])
                self.assertEqual(status, 0, err)
                self.assertEqual(stdout, b"")
                self.assertIn(f"logtool: {len(lines)} lines read, {len(lines)} rows written, 0 failed", err)

                status, schema, err = run(["schema", log_type])
                columns = json.loads(schema)
                types = {c["name"]: c["type"] for c in columns}
                described = duckdb(f"DESCRIBE SELECT * FROM read_parquet({sql_text(out)})")
                self.assertEqual([d[0] for d in described], [c["name"] for c in columns])
                for name, duck_type, *_ in described:
                    if types[name] in glue_to_duckdb:
                        self.assertEqual(duck_type, glue_to_duckdb[types[name]], name)

                got = self.parquet_rows(sql_text(out))
                self.assertEqual(len(got), len(want))
                for i, (w, g) in enumerate(zip(want, got)):
                    self.assert_same_values(w, g, types, f"{log_type} row {i}")

    def test_failed_lines_and_compressed_input(self):
        for name in ("compliance.jsonl", "compliance.jsonl.gz", "compliance.jsonl.zst"):
            with self.subTest(name):
                out = os.path.join(self.dir, name + ".parquet")
                status, _, err = run(["parse", "-format", "parquet", "-compression", "snappy", "-o", out,
                                      "Compliance.History", os.path.join(TESTDATA, name)])
                self.assertEqual(status, 1, err)
                self.assertIn(f"{name}:3: log event \"Compliance.History\" validation failed", err)
                self.assertIn("logtool: 4 lines read, 3 rows written, 1 failed\n", err)
                got = duckdb(f"SELECT status FROM read_parquet({sql_text(out)}, file_row_number=true) "
                             "ORDER BY file_row_number")
                self.assertEqual(got, [["PASS"], ["FAIL"], ["ERROR"]])

    def test_partitions_by_hour(self):
        # Hours out of order and mixed in one batch, a day and a year apart.
        hours = ["2024-05-01T10:59:59.999Z", "2024-05-01T11:00:00Z", "2024-05-01T10:00:00Z",
                 "2024-05-02T00:30:00+02:00", "2023-12-31T23:00:00Z"]
        lines = [compliance_line(i, hours[i % len(hours)]) for i in range(500)]
        source = self.write("hours.jsonl", lines)
        out = os.path.join(self.dir, "lake")
        os.mkdir(out)
        for run_number in (1, 2):
            status, _, err = run(["parse", "-format", "parquet", "-partition", "hour", "-o", out,
                                  "-threads", "2", "Compliance.History", source])
            self.assertEqual(status, 0, err)
            files = self.files(out)
            self.assertEqual(len(files), 4 * run_number, files)
            for f in files:
                self.assertRegex(f, r"^year=\d{4}/month=\d\d/day=\d\d/hour=\d\d/"
                                    r"logtool-\d{8}T\d{6}Z-[0-9a-f]{8}\.parquet$")
        self.assertEqual(sorted({os.path.dirname(f) for f in self.files(out)}), [
            "year=2023/month=12/day=31/hour=23", "year=2024/month=05/day=01/hour=10",
            "year=2024/month=05/day=01/hour=11", "year=2024/month=05/day=01/hour=22"])
        glob_text = sql_text(out + "/**/*.parquet")
        rows = duckdb(f"SELECT year::INTEGER, month::INTEGER, day::INTEGER, hour::INTEGER, "
                      f"epoch_ms(s_event_time)::DOUBLE FROM read_parquet({glob_text}, hive_partitioning=true)")
        self.assertEqual(len(rows), 2 * len(lines))
        for *partition, ms in rows:
            t = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
            self.assertEqual(partition, [t.year, t.month, t.day, t.hour])
        counts = duckdb(f"SELECT count(*)::INTEGER, count(DISTINCT integrationId)::INTEGER "
                        f"FROM read_parquet({glob_text})")
        self.assertEqual(counts, [[1000, 500]])

    def test_partitions_beyond_open_file_cap(self):
        # More hours than files may be open: a later row of a closed hour
        # goes to a second file of that hour.
        lines = []
        for rnd in range(2):
            for h in range(80):
                day, hour = divmod(h, 24)
                lines.append(compliance_line(rnd * 100 + h, f"2024-05-{day + 1:02}T{hour:02}:00:00Z"))
        # Two inputs: a batch holds the lines of one input only, so the
        # second round comes to the sink after the first.
        first = self.write("first.jsonl", lines[:80])
        second = self.write("second.jsonl", lines[80:])
        out = os.path.join(self.dir, "lake")
        os.mkdir(out)
        status, _, err = run(["parse", "-format", "parquet", "-partition", "hour", "-o", out,
                              "Compliance.History", first, second])
        self.assertEqual(status, 0, err)
        files = self.files(out)
        self.assertTrue(any(re.search(r"-2\.parquet$", f) for f in files), files)
        rows = duckdb(f"SELECT count(*)::INTEGER FROM read_parquet({sql_text(out + '/**/*.parquet')}, "
                      "hive_partitioning=true) WHERE hour = hour(s_event_time AT TIME ZONE 'UTC')")
        self.assertEqual(rows, [[len(lines)]])

    def test_open_files_share_one_row_group_budget(self):
        # Rows of 40 hours in turn: no file alone reaches the row group size,
        # but together they pass it, so the largest is written out early
        # and the files hold several row groups each.
        lines = [compliance_line(i, f"2024-05-0{1 + i % 40 // 24}T{i % 40 % 24:02}:00:00Z") for i in range(40000)]
        source = self.write("turns.jsonl", lines)
        out = os.path.join(self.dir, "lake")
        os.mkdir(out)
        status, _, err = run(["parse", "-format", "parquet", "-partition", "hour", "-row-group-bytes", "262144",
                              "-o", out, "Compliance.History", source])
        self.assertEqual(status, 0, err)
        groups, files, rows = duckdb(
            f"SELECT count(DISTINCT (file_name, row_group_id))::INTEGER, count(DISTINCT file_name)::INTEGER, "
            f"(SELECT count(*)::INTEGER FROM read_parquet({sql_text(out + '/**/*.parquet')})) "
            f"FROM parquet_metadata({sql_text(out + '/**/*.parquet')})")[0]
        self.assertEqual((files, rows), (40, len(lines)))
        self.assertGreater(groups, 3 * files)

    def test_threads_write_the_same_file(self):
        lines = [compliance_line(i, f"2024-05-01T10:{i % 60:02}:00Z") for i in range(60000)]
        source = self.write("many.jsonl", lines)
        outs = []
        for threads in (1, 3):
            out = os.path.join(self.dir, f"t{threads}.parquet")
            status, _, err = run(["parse", "-threads", str(threads), "-format", "parquet",
                                  "-row-group-bytes", "200000", "-o", out, "Compliance.History", source])
            self.assertEqual(status, 0, err)
            outs.append(sql_text(out))
        # Row by row, in file order, what differs from run to run aside.
        differ = duckdb(
            f"SELECT count(*)::INTEGER FROM (SELECT * EXCLUDE (s_row_id, s_parse_time) FROM "
            f"read_parquet({outs[0]}, file_row_number=true)) a FULL JOIN "
            f"(SELECT * EXCLUDE (s_row_id, s_parse_time) FROM read_parquet({outs[1]}, file_row_number=true)) b "
            f"USING (file_row_number) WHERE a.integrationId IS DISTINCT FROM b.integrationId "
            f"OR a.lastUpdated IS DISTINCT FROM b.lastUpdated")
        self.assertEqual(differ, [[0]])
        groups = duckdb(f"SELECT count(DISTINCT row_group_id)::INTEGER FROM parquet_metadata({outs[1]})")
        self.assertGreater(groups[0][0], 1)
        created = duckdb(f"SELECT created_by FROM parquet_file_metadata({outs[0]})")
        self.assertRegex(created[0][0], r"^logtool version \d+\.\d+\.\d+ \(build [^()]+\)$")


class OutputFileTest(Base):
    """What every output file promises, Parquet or JSON: whole or not at all."""

    def earlier(self, name, text=b"earlier file\n"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(text)
        return path

    def test_json_to_a_file(self):
        source = os.path.join(TESTDATA, "compliance.jsonl")
        _, want, _ = run(["parse", "Compliance.History", source])
        out = self.earlier("rows.json")
        status, stdout, err = run(["parse", "-o", out, "Compliance.History", source])
        self.assertEqual(status, 1, err)  # line 3 fails
        self.assertEqual(stdout, b"")
        strip = re.compile(rb'"s_row_id":"[^"]*"|"s_parse_time":"[^"]*"')
        with open(out, "rb") as f:
            self.assertEqual(strip.sub(b"", f.read()), strip.sub(b"", want))
        self.assertEqual(self.files(), ["rows.json"])

    def test_interrupt_leaves_no_temporary_file(self):
        # A run reading a pipe that stays open is interrupted once it has
        # started writing; the earlier files stay whole and no temporary
        # file is left behind.
        for args, name in ((["-format", "parquet"], "rows.parquet"), ([], "rows.json")):
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(args=args, sig=sig):
                    shutil.rmtree(self.dir)
                    os.mkdir(self.dir)
                    out = self.earlier(name)
                    p = subprocess.Popen([BINARY, "parse"] + args + ["-o", out, "Compliance.History"],
                                         stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                    p.stdin.write("".join(compliance_line(i) + "\n" for i in range(20000)).encode())
                    p.stdin.flush()
                    deadline = time.time() + 30
                    while not any(".tmp-" in f for f in self.files()) and time.time() < deadline:
                        time.sleep(0.02)
                    self.assertTrue(any(".tmp-" in f for f in self.files()), self.files())
                    time.sleep(0.3)
                    p.send_signal(sig)
                    status = p.wait(timeout=30)
                    p.stdin.close()
                    p.stderr.close()
                    self.assertEqual(status, 130)
                    self.assertEqual(self.files(), [name])
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"earlier file\n")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"), "needs root to mount a small tmpfs")
    def test_full_disk(self):
        mnt = os.path.join(self.dir, "small")
        os.mkdir(mnt)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mnt]).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        try:
            lines = [compliance_line(i) for i in range(100000)]  # Parquet of a few MB
            source = self.write("big.jsonl", lines)
            for args, name in ((["-format", "parquet", "-compression", "none"], "rows.parquet"),
                               ([], "rows.json")):
                with self.subTest(name):
                    for f in os.listdir(mnt):
                        os.remove(os.path.join(mnt, f))
                    out = os.path.join(mnt, name)
                    with open(out, "wb") as f:
                        f.write(b"earlier file\n")
                    status, _, err = run(["parse"] + args + ["-o", out, "Compliance.History", source])
                    self.assertEqual(status, 1, err)
                    self.assertEqual(err, f"logtool: cannot write {out}: No space left on device\n")
                    self.assertEqual(self.files(mnt), [name])
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"earlier file\n")
        finally:
            subprocess.run(["umount", mnt])

    def test_missing_output_folder(self):
        source = os.path.join(TESTDATA, "compliance.jsonl")
        missing = os.path.join(self.dir, "no\x1bsuch")
        file_in_place = self.earlier("plain")
        cases = [
            (["-o", missing + "/rows.json"], f'logtool: output folder "{self.dir}/no\\x1bsuch" does not exist\n'),
            (["-format", "parquet", "-o", missing + "/rows.parquet"],
             f'logtool: output folder "{self.dir}/no\\x1bsuch" does not exist\n'),
            (["-format", "parquet", "-partition", "hour", "-o", missing],
             f'logtool: output folder "{self.dir}/no\\x1bsuch" does not exist\n'),
            (["-format", "parquet", "-partition", "hour", "-o", file_in_place],
             f'logtool: output folder "{file_in_place}" is not a folder\n'),
            (["-o", self.dir], f"logtool: cannot write {self.dir}: Is a directory\n"),
        ]
        for args, want in cases:
            with self.subTest(args):
                # Standard input is never read: the run ends first.
                status, _, err = run(["parse"] + args + ["Compliance.History", "-", source],
                                     stdin=b"not read\n")
                self.assertEqual((status, err), (1, want))
        self.assertEqual(self.files(), ["plain"])

    def test_usage_errors(self):
        cases = [
            (["-format", "csv"], 'invalid -format "csv": want json or parquet'),
            (["-format", "parquet"], "-format parquet needs -o PATH: Parquet is not written to standard output"),
            (["-partition", "hour", "-o", "x"], "-partition needs -format parquet"),
            (["-compression", "zstd"], "-compression needs -format parquet"),
            (["-row-group-bytes", "100"], "-row-group-bytes needs -format parquet"),
            (["-format", "parquet", "-o", "x", "-partition", "day"], 'invalid -partition "day": want hour'),
            (["-format", "parquet", "-o", "x", "-compression", "lz4"],
             'invalid -compression "lz4": want zstd, snappy, gzip or none'),
            (["-format", "parquet", "-o", "x", "-row-group-bytes", "0"],
             'invalid -row-group-bytes "0": want a positive number of bytes'),
            (["-format", "parquet", "-o", "x", "-row-group-bytes", "1MiB"],
             'invalid -row-group-bytes "1MiB": want a positive number of bytes'),
        ]
        for args, want in cases:
            with self.subTest(args):
                status, out, err = run(["parse"] + args + ["Compliance.History"], stdin=b"")
                self.assertEqual(status, 2, err)
                self.assertEqual(out, b"")
                self.assertTrue(err.startswith(f"logtool: {want}\n\nusage: logtool"), err)


class DDLTest(unittest.TestCase):
    def test_statement(self):
        status, out, err = run(["schema", "-format", "ddl", "Correlation.Errors"])
        self.assertEqual(status, 0, err)
        _, schema, _ = run(["schema", "Correlation.Errors"])
        columns = json.loads(schema)
        want = ("CREATE EXTERNAL TABLE `correlation_errors` (\n" +
                ",\n".join(f"  `{c['name']}` {c['type']}" for c in columns) +
                "\n)\nSTORED AS PARQUET\n")
        self.assertEqual(out.decode(), want)

        status, out, err = run(["schema", "-format", "ddl", "-partition", "hour", "-location",
                                "s3://bucket/it's/", "Compliance.History"])
        self.assertEqual(status, 0, err)
        text = out.decode()
        self.assertTrue(text.startswith("CREATE EXTERNAL TABLE `compliance_history` (\n  `changeType` string,\n"))
        self.assertIn("  `lastUpdated` timestamp,\n", text)
        self.assertIn("  `s_any_aws_arns` array<string>,\n", text)
        self.assertTrue(text.endswith(")\nPARTITIONED BY (year int, month int, day int, hour int)\n"
                                      "STORED AS PARQUET\nLOCATION 's3://bucket/it''s/'\n"), text)

    def test_usage_errors(self):
        cases = [
            (["schema", "-partition", "hour", "Data.Audit"], "-partition needs -format ddl"),
            (["schema", "-format", "yaml", "-location", "s3://b/", "Data.Audit"], "-location needs -format ddl"),
            (["schema", "-format", "ddl", "-partition", "day", "Data.Audit"], 'invalid -partition "day": want hour'),
            (["schema", "-format", "ddl", "-location", "s3://b/\\'x", "Data.Audit"],
             "invalid -location \"s3://b/\\\\'x\": a control character or a backslash"),
            (["schema", "-format", "ddl", "-location", "s3://b/\nx", "Data.Audit"],
             "invalid -location \"s3://b/\\nx\": a control character or a backslash"),
            (["schema", "-format", "xml", "Data.Audit"], 'invalid -format "xml": want json, yaml or ddl'),
        ]
        for args, want in cases:
            with self.subTest(args):
                status, out, err = run(args)
                self.assertEqual((status, out), (2, b""), err)
                self.assertTrue(err.startswith(f"logtool: {want}\n"), err)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        BINARY = sys.argv.pop(1)
    if not BINARY:
        sys.exit("usage: parquet_test.py LOGTOOL")
    unittest.main()
