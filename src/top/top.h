// The `top` command: the blocks of a result file that made the most memory
// accesses, with what each of them did, as aligned text, CSV or JSON.
#pragma once

#include <cstdint>
#include <string>

#include "model/result_records.h"
#include "top/top_rows.h"

namespace zemlo {

enum class TopFormat { kText, kCsv, kJson };

constexpr uint64_t kDefaultTopCount = 20;

// The table as `format` gives it, for the result file at `path`.
std::string format_top(const TopTable& table, const std::string& path, TopFormat format);

// Prints the `count` blocks of `result_file` with the most accesses on
// standard output. Returns 0, or 1 when the file cannot be loaded ("Failed to
// load file: <path>" and why, on standard error).
int run_top(const std::string& result_file, uint64_t count, TopFormat format);

}  // namespace zemlo
