#!/usr/bin/env bash
# Makes the seed corpus of fuzz_dbscan: small analysis databases (pages of
# 512 bytes) that between them take every way dbscan reads, named by the SHA-1
# of their bytes. Run from anywhere; needs the sqlite3 shell.
#   tests/loops/make_dbscan_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/dbscan
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tables="
PRAGMA page_size=512;
CREATE TABLE dd_module_file(bin_located_path TEXT);
CREATE TABLE dd_module_segment(mod_file INTEGER);
CREATE TABLE dd_function(name TEXT);
CREATE TABLE dd_function_instance(function INTEGER, start_rva INTEGER, mod_seg INTEGER);
CREATE TABLE dd_function_range(func_inst INTEGER, start_rva INTEGER, size INTEGER);
CREATE TABLE dd_branch_type(name TEXT);
CREATE TABLE dd_basic_block(start_rva INTEGER, size INTEGER, last_instr_rva INTEGER,
                            next_bb INTEGER, jump_target_bb INTEGER, branch_type INTEGER,
                            mod_seg INTEGER);
INSERT INTO dd_branch_type(rowid, name) VALUES
  (1, '%None'), (2, '%Cond'), (3, '%Uncond'), (4, '%Call'), (5, '%Ret'), (6, NULL), (7, '%odd');
INSERT INTO dd_module_file(rowid, bin_located_path) VALUES (1, '/bin/app'), (2, '/lib/x.so'), (3, NULL);
INSERT INTO dd_module_segment(rowid, mod_file) VALUES (1, 1), (2, 2), (3, 3);
"

# Two loop functions of f: one with two instances over overlapping ranges, and
# blocks of every kind leaving the loop in both modules.
loops="
INSERT INTO dd_function(rowid, name) VALUES (1, '{loop}1 f'), (2, '{loop}2 f'), (3, 'f');
INSERT INTO dd_function_instance(rowid, function, start_rva, mod_seg) VALUES
  (1, 1, 4096, 1), (2, 1, 8192, 2), (3, 2, 12288, 1), (4, 2, 16384, 3);
INSERT INTO dd_function_range(func_inst, start_rva, size) VALUES
  (1, 4096, 64), (1, 4128, 48), (2, 8192, 32), (3, 12288, 48);
INSERT INTO dd_basic_block(rowid, start_rva, size, last_instr_rva, next_bb, jump_target_bb,
                           branch_type, mod_seg) VALUES
  (1, 4096, 16, 4108, 2, 9, 2, 1), (2, 4112, 16, 4124, 3, 10, 3, 1),
  (3, 4128, 16, 4140, 4, -1, 5, 1), (4, 4144, 16, 4156, 11, 1, 2, 1),
  (5, 8192, 16, 8204, 6, 12, 4, 2), (6, 8208, 16, 8220, -1, 13, 3, 2),
  (7, 12288, 16, 12300, 8, 14, 7, 1), (8, 12304, 16, 12316, 15, 7, 2, 1),
  (9, 65536, 16, 65548, -1, -1, 1, 1), (10, 70000, 16, 70012, -1, -1, 1, 2),
  (11, 4160, 16, 4172, -1, -1, 6, 1), (12, 9000, 16, 9012, -1, -1, 1, 3),
  (13, 9100, 16, 9112, -1, -1, 1, 2), (15, 12320, 16, 12332, -1, -1, 1, 1);
"

make() {
  local name=$1 sql=$2
  rm -f "$work/db"
  sqlite3 "$work/db" "$sql" >/dev/null
  cp "$work/db" "$out/$(sha1sum "$work/db" | cut -c1-40)"
  echo "$name"
}

make plain "$tables$loops"
make indexed "$tables$loops
CREATE INDEX bb_start ON dd_basic_block(start_rva);
CREATE INDEX fi_function ON dd_function_instance(function);
CREATE INDEX fr_func_inst ON dd_function_range(func_inst);"
make analysed "$tables$loops
CREATE INDEX bb_start ON dd_basic_block(start_rva);
CREATE INDEX fr_func_inst ON dd_function_range(func_inst);
ANALYZE;"
make odd_values "$tables$loops
UPDATE dd_basic_block SET start_rva = 4144.0 WHERE rowid = 4;
UPDATE dd_basic_block SET size = '16' WHERE rowid = 2;
UPDATE dd_basic_block SET size = -16 WHERE rowid = 8;
UPDATE dd_function_range SET size = 48.5 WHERE rowid = 4;
UPDATE dd_function_instance SET function = '1' WHERE rowid = 2;
UPDATE dd_function_range SET func_inst = 3.0 WHERE rowid = 3;
UPDATE dd_basic_block SET start_rva = 9223372036854775800 WHERE rowid = 15;"
make many_loops "$tables
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO dd_function(rowid, name) SELECT i, '{loop}' || i || ' f' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO dd_function_instance(rowid, function, start_rva, mod_seg) SELECT i, i, 4096 * i, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO dd_function_range(func_inst, start_rva, size) SELECT i, 4096 * i, 32 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
INSERT INTO dd_basic_block(rowid, start_rva, size, last_instr_rva, next_bb, jump_target_bb,
                           branch_type, mod_seg)
  SELECT i, 4096 * ((i + 1) / 2) + 16 * ((i + 1) % 2), 16, 4096 * ((i + 1) / 2) + 16 * ((i + 1) % 2) + 12,
         i + 1, i + 3, 2 + i % 4, 1 FROM n;"
make no_range_table "$tables$loops
DROP TABLE dd_function_range;"
make old_schema "$(echo "$tables" | sed 's/last_instr_rva INTEGER,//')"
make without_rowid "$tables$loops
DROP TABLE dd_branch_type;
CREATE TABLE dd_branch_type(name TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT INTO dd_branch_type VALUES ('%Cond'), ('%Ret');"
make line_break "$tables$loops
UPDATE dd_module_file SET bin_located_path = '/lib/a' || char(10) || 'b.so' WHERE rowid = 2;"
