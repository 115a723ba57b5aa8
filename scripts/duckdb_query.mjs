#!/usr/bin/env node
// Runs one SQL statement in an in-memory DuckDB and prints its rows
// as JSON arrays, one line each, values in DuckDB's JSON form (64-bit
// integers, timestamps and the like as text; time zone UTC).
//
//   node scripts/duckdb_query.mjs "SELECT 1"
//   echo "SELECT 1" | node scripts/duckdb_query.mjs
//
// The @duckdb/node-api package comes from scripts/setup.sh, in .cache/duckdb
// of the repository (or the folder named by SORVIK_DUCKDB_DIR).
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = process.env.SORVIK_DUCKDB_DIR || path.join(here, '..', '.cache', 'duckdb');
const require = createRequire(path.join(dir, 'node_modules', 'package.json'));

let duckdb;
try {
  duckdb = require('@duckdb/node-api');
} catch (e) {
  console.error(`duckdb_query: @duckdb/node-api is not installed in ${dir} (run scripts/setup.sh)`);
  process.exit(3);
}

const sql = process.argv.length > 2 ? process.argv.slice(2).join(' ') : readFileSync(0, 'utf8');
try {
  const instance = await duckdb.DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  // Instants print in UTC, whatever the machine's zone.
  await connection.run("SET TimeZone = 'UTC'");
  const reader = await connection.runAndReadAll(sql);
  const out = reader.getRowsJson().map((row) => JSON.stringify(row)).join('\n');
  if (out) process.stdout.write(out + '\n');
} catch (e) {
  console.error(`duckdb_query: ${e.message}`);
  process.exit(1);
}
