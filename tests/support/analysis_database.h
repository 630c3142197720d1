// The dd_ tables of an analysis database as dbscan reads them, written once
// for the tests and the benchmark that build such databases.
#pragma once

namespace zemlo::testing {

// The tables, empty. Branch types, modules and the rest are the caller's.
inline constexpr const char* kAnalysisDatabaseTables = R"sql(
CREATE TABLE dd_module_file(bin_located_path TEXT);
CREATE TABLE dd_module_segment(mod_file INTEGER);
CREATE TABLE dd_function(name TEXT);
CREATE TABLE dd_function_instance(function INTEGER, start_rva INTEGER, mod_seg INTEGER);
CREATE TABLE dd_function_range(func_inst INTEGER, start_rva INTEGER, size INTEGER);
CREATE TABLE dd_branch_type(name TEXT);
CREATE TABLE dd_basic_block(start_rva INTEGER, size INTEGER, last_instr_rva INTEGER,
                            next_bb INTEGER, jump_target_bb INTEGER, branch_type INTEGER,
                            mod_seg INTEGER);
)sql";

}  // namespace zemlo::testing
