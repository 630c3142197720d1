/*
 * Turns the run's records into the text of one script call and hands it to write_page_file.
 * make_figures_js walks the blocks depth first, has block_entry render each one, and keeps the
 * texts in a map by id until the walk ends. Only then are they joined, so the output follows
 * ascending ids and not the order of the walk. Names and values taken from records pass through
 * append_string, which escapes them.
 */
#include "pagedata/figures_js.h"

#include <map>

#include "model/block_walk.h"
#include "model/decimal_text.h"
#include "pagedata/block_json.h"
#include "pagedata/page_data.h"

namespace zemlo {

namespace {

void append_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_string_content(out, text);
  out += '"';
}

// {"name":"value",...} of the fields, leaving out `skip`.
void append_fields(std::string& out, const std::vector<RecordField>& fields,
                   std::string_view skip = {}) {
  out += '{';
  // A flag and not the index decides on the comma, because the skipped field may come first: with
  // "block" left out of block, hits, the text starts at "hits" with no comma before it.
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (name == skip) continue;
    if (!first) out += ',';
    first = false;
    append_string(out, name);
    out += ':';
    append_string(out, value);
  }
  out += '}';
}

// Takes the lowest four bits first and puts each digit in front: 0x1f gives "f", then "1f". The do
// loop runs once even for 0, which becomes "0x0".
std::string hex_address(uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[value & 0xf]);
    value >>= 4;
  } while (value);
  return "0x" + digits;
}

// One callstack entry: its module and address, and what zfrm says of it.
void append_frame(std::string& out, const CallstackEntry& entry, const RunRecords& records) {
  out += "{\"module\":";
  const auto module = records.modules.find(entry.value32);
  if (module != records.modules.end()) {
    append_string(out, module->second);
  } else {
    // An unnamed module's number is quoted too, so "module" is a string in both cases.
    out += '"';
    append_decimal(out, entry.value32);
    out += '"';
  }
  out += ",\"address\":";
  append_string(out, hex_address(entry.value64));
  // Frames are found by module number and address together, since the address alone is relative to
  // its module.
  const auto frame = records.frames.find({entry.value32, entry.value64});
  if (frame != records.frames.end()) {
    for (const char* name : {"function", "file", "line"}) {
      const std::string* value = find_field(frame->second.fields, name);
      if (!value) continue;
      out += ",\"";
      out += name;
      out += "\":";
      append_string(out, *value);
    }
  }
  out += '}';
}

// The entry of one block, or "" when there is nothing to say about it.
std::string block_entry(const Block& block, const RunRecords& records) {
  const BlockFigures* figures = block.figures();
  const BlockPlace* place = block.place();
  const auto& callstack = block.callstack();
  if (!figures && !place && callstack.empty()) return {};
  std::string out = "{";
  // Stays empty until a first part is written, so a block with only a callstack gives
  // {"callstack":[...]} without a leading comma.
  const char* comma = "";
  if (figures) {
    out += "\"figures\":";
    append_fields(out, figures->fields, "block");
    comma = ",";
  }
  if (place) {
    out += comma;
    out += "\"place\":";
    append_fields(out, place->fields, "block");
    comma = ",";
  }
  if (!callstack.empty()) {
    out += comma;
    out += "\"callstack\":[";
    for (size_t index = 0; index < callstack.size(); ++index) {
      if (index) out += ',';
      append_frame(out, callstack[index], records);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace

std::string make_figures_js(const Block& root, const RunRecords& records) {
  // By id, so that a later block of a shared id replaces the earlier one.
  std::map<uint64_t, std::string> entries;
  for_each_block_depth_first(root, [&](const Block& block) {
    std::string entry = block_entry(block, records);
    // A block with nothing to say is passed over and so leaves the entry of an earlier block with
    // the same id in place.
    if (!entry.empty()) entries[block.id()] = std::move(entry);
  });
  // Only an estimate for the reservation: 24 stands for the id and punctuation of an entry, and a
  // longer text still grows as usual.
  size_t size = 64;
  for (const auto& [id, entry] : entries) size += entry.size() + 24;
  std::string out;
  out.reserve(size);
  out += "zemlo_figures({\n\"run\":";
  // Without a run record the fields are an empty list, so "run" is still there, as {}.
  append_fields(out, records.run ? records.run->fields : std::vector<RecordField>());
  out += ",\n\"blocks\":{";
  append_entries_by_id(out, entries);
  out += "\n}});\n";
  return out;
}

void write_figures_js(const Block& root, const RunRecords& records,
                      const std::filesystem::path& js_dir, ReportLog& log) {
  write_page_file(js_dir, "figures.js", make_figures_js(root, records), log);
}

}  // namespace zemlo
