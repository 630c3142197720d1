// The string records a result file holds about its run beside the block tree
// (docs/result-format.md, "String records the tool writes"): the run (zrun),
// each block's measured figures (zbst) and place in the code (zloc), the
// symbolized callstack frames (zfrm) and the modules they name (zmod).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlo {

// The fields of one record, in the order they were written.
struct RecordFields {
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field named `name`, or null.
  const std::string* find(std::string_view name) const;
};

struct RunRecords {
  RecordFields run;                                // zrun (the last one)
  std::map<uint64_t, RecordFields> block_figures;  // zbst, by block id
  std::map<uint64_t, RecordFields> block_places;   // zloc, by block id
  // zfrm, by (module number, module-relative address).
  std::map<std::pair<uint64_t, uint64_t>, RecordFields> frames;
  std::map<uint64_t, std::string> modules;  // zmod: number -> path

  // True when the run says that every block's counts and maps include
  // those of its nested blocks.
  bool inclusive() const;
};

// "<name>=<value>" lines; a line without "=" is passed over.
RecordFields parse_record_fields(std::string_view text);

// A number as the records write them: decimal, or hexadecimal after "0x".
std::optional<uint64_t> parse_record_number(std::string_view text);

// Files one string record under its key. Records of other keys, and records
// about a block or frame that do not say which, are passed over.
void add_run_record(RunRecords& records, std::string_view key, std::string_view text);

// The string records of the result file at `path`, read in a pass of their
// own; none when it cannot be read again (a pipe).
RunRecords read_run_records(const std::string& path);

}  // namespace zemlo
