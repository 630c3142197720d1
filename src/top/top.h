// The `top` command: the blocks of a result file that made the most memory
// accesses, with what each of them did, as aligned text, CSV or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/command_options.h"
#include "model/result_records.h"
#include "top/top_rows.h"

namespace zemlo {

constexpr uint64_t kDefaultTopCount = 20;

// What `top <result file> [<n>] [--csv | --json]` asks for.
struct TopRequest {
  std::string result_file;
  uint64_t count = kDefaultTopCount;
  OutputForm form = OutputForm::kText;
};

// The words after "top", the option anywhere among them; nullopt, with why
// on `err` where the words alone do not show it, when they do not fit.
std::optional<TopRequest> parse_top_words(const std::vector<std::string>& words, std::ostream& err);

// The table as `form` gives it, for the result file at `path`.
std::string format_top(const TopTable& table, const std::string& path, OutputForm form);

// Prints the `count` blocks of `result_file` with the most accesses on
// standard output. Returns 0, or 1 when the file cannot be loaded ("Failed to
// load file: <path>" and why, on standard error).
int run_top(const TopRequest& request);

// The command: kShowUsage for words that do not fit, otherwise run_top.
int run_top_words(const std::vector<std::string>& words);

}  // namespace zemlo
