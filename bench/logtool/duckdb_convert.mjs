#!/usr/bin/env node
// The speed peer of logtool_parquet_bench: DuckDB converting JSON lines to Parquet
// with zstd pages, as a user of DuckDB would.
//
//   node duckdb_convert.mjs IN.jsonl OUT.parquet THREADS
//
// @duckdb/node-api comes from scripts/setup.sh, in .cache/duckdb of the
// repository (or the folder named by SORVIK_DUCKDB_DIR).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = process.env.SORVIK_DUCKDB_DIR || path.join(here, '..', '..', '.cache', 'duckdb');
const require = createRequire(path.join(dir, 'node_modules', 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');

const [input, output, threads] = process.argv.slice(2);
// Paths are bound as literals quoted here, never spliced as SQL.
const literal = (s) => `'${s.replaceAll("'", "''")}'`;
const instance = await DuckDBInstance.create(':memory:', { threads: String(threads || 1) });
const connection = await instance.connect();
await connection.run(
    `COPY (SELECT * FROM read_json(${literal(input)})) TO ${literal(output)} (FORMAT parquet, COMPRESSION zstd)`);
