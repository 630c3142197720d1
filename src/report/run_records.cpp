/*
 * Gathers the text records of a result file into a RunRecords. read_run_records runs the reader
 * with a collector, which passes each string record to add_run_record; that sorts it by its
 * four-byte key into the run's fields, the modules, the per-block tables or the frames. A record
 * without the numbers its table is keyed by is dropped silently, and a later record for the same
 * entry replaces the earlier one.
 */
#include "report/run_records.h"

#include <sys/stat.h>

#include <charconv>

#include "resultfile/reader.h"
#include "zemlo/result_format.h"

namespace zemlo {

namespace {

// Collects the string records of one pass; data records are not looked at.
class StringRecordCollector : public zemlorw1::reader_callback_t {
 public:
  explicit StringRecordCollector(RunRecords& records) : records_(records) {}

  // The key is taken as exactly four bytes and needs no terminating zero, while `text` ends at its
  // first zero byte.
  void on_string_record(const uint8_t* key, const char* text) override {
    add_run_record(records_, std::string_view(reinterpret_cast<const char*>(key), 4), text);
  }

 private:
  RunRecords& records_;
};

// The block id a record is about, or none.
std::optional<uint64_t> block_of(const RecordFields& fields) {
  const std::string* block = fields.find("block");
  return block ? parse_record_number(*block) : std::nullopt;
}

}  // namespace

const std::string* RecordFields::find(std::string_view name) const {
  // The first field wins when a name is repeated. The pointer leads into `fields`, so it holds
  // only while they stay unchanged.
  for (const auto& [field, value] : fields)
    if (field == name) return &value;
  return nullptr;
}

bool RunRecords::inclusive() const {
  const std::string* value = run.find("inclusive");
  // Only the exact text "1" counts; a missing field or "01" gives false.
  return value && *value == "1";
}

RecordFields parse_record_fields(std::string_view text) {
  RecordFields parsed;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. npos + 1 wraps to 0, so without this case the same text
    // would be parsed forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t equals = line.find('=');
    // Lines without '=' or with an empty name are skipped. The split is at the first '=', so
    // "a=b=c" gives "a" the value "b=c", and "a=" keeps an empty value.
    if (equals == std::string_view::npos || equals == 0) continue;
    parsed.fields.emplace_back(std::string(line.substr(0, equals)),
                               std::string(line.substr(equals + 1)));
  }
  return parsed;
}

std::optional<uint64_t> parse_record_number(std::string_view text) {
  int base = 10;
  // "0x1F" becomes "1F" in base 16, so 31. A bare "0x" stays decimal and is rejected below, as
  // parsing stops at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be digits: "12a" stops early, a sign or leading space matches nothing, and
  // a value beyond 64 bits sets `error`.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void add_run_record(RunRecords& records, std::string_view key, std::string_view text) {
  if (key == ZRES_KEY_MODULE) {
    // "<number> <path>"
    const size_t space = text.find(' ');
    // Splitting at the first space keeps later spaces in the path: "3 /opt/my lib.so" is module 3
    // with path "/opt/my lib.so".
    if (space == std::string_view::npos) return;
    const auto number = parse_record_number(text.substr(0, space));
    if (number) records.modules[*number] = std::string(text.substr(space + 1));
    return;
  }
  if (key == ZRES_KEY_RUN) {
    records.run = parse_record_fields(text);
    return;
  }
  if (key == ZRES_KEY_STATS || key == ZRES_KEY_PLACE) {
    RecordFields fields = parse_record_fields(text);
    const auto block = block_of(fields);
    if (!block) return;
    auto& by_block = key == ZRES_KEY_STATS ? records.block_figures : records.block_places;
    by_block[*block] = std::move(fields);
    return;
  }
  if (key == ZRES_KEY_FRAME) {
    RecordFields fields = parse_record_fields(text);
    const std::string* module = fields.find("module");
    const std::string* address = fields.find("address");
    const auto module_number = module ? parse_record_number(*module) : std::nullopt;
    const auto address_value = address ? parse_record_number(*address) : std::nullopt;
    // Both numbers are copies by now, so moving `fields` away does not disturb the key, though
    // `module` and `address` point into it.
    if (module_number && address_value)
      records.frames[{*module_number, *address_value}] = std::move(fields);
  }
}

RunRecords read_run_records(const std::string& path) {
  RunRecords records;
  // Only a regular file can be read again: opening a named pipe a second
  // time would wait for a writer that never comes.
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is read too; a path that cannot be
  // examined yields empty records.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return records;
  StringRecordCollector collector(records);
  zemlorw1::read_result_file(&collector, path.c_str(), nullptr, nullptr);
  return records;
}

}  // namespace zemlo
