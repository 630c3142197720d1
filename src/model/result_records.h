// The string records of a result file that zemloclient reads: what the tool
// wrote about the run (zrun), about each block (zbst, zloc), about the
// callstacks (zmod, zfrm), and the record that ends a complete file (zend).
// docs/result-format.md says what each holds. Every text but zmod's is a list
// of "<name>=<value>" lines; fields and keys this reader does not know are
// kept as they are, so that what it passes on loses nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo {

// One "<name>=<value>" line of a record's text.
struct RecordField {
  std::string name;
  std::string value;
  bool operator==(const RecordField&) const = default;
};

// The lines of `text` that hold a '=', in order; the value is the rest of the
// line after the first '='.
std::vector<RecordField> parse_fields(std::string_view text);

// A number as the records write it: decimal, or hexadecimal after "0x";
// nothing for any other text (a sign, spaces, or more than 64 bits).
std::optional<uint64_t> parse_number(std::string_view text);

// The end of a complete file (zend).
struct EndRecord {
  std::optional<uint64_t> blocks;  // data records the writer wrote
  std::vector<RecordField> other;
};

// What a result file says besides its blocks.
struct RunRecords {
  bool has_run = false;  // a zrun record: the file says how it is to end
  std::optional<EndRecord> end;
  // Records of keys this reader does not know: key and text, in file order.
  std::vector<std::pair<std::string, std::string>> unknown;
};

}  // namespace zemlo
