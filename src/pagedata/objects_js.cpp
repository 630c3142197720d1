/*
 * Writes the run's data objects and the blocks' access counts as one script call. The objects come
 * straight from the records. The block entries are first gathered by id during a depth-first walk
 * and then joined by append_entries_by_id. Counts refer to objects by id, which is also the key
 * under which append_object's text stands.
 */
#include "pagedata/objects_js.h"

#include <charconv>
#include <map>

#include "model/block_walk.h"
#include "model/decimal_text.h"
#include "model/object_records.h"
#include "model/text_forms.h"
#include "objects/object_names.h"
#include "pagedata/page_data.h"

namespace zemlo {

namespace {

void append_count(std::string& out, uint64_t value) {
  out += '"';
  append_decimal(out, value);
  out += '"';
}

// A 64-bit value has at most 16 hexadecimal digits, so to_chars fits its 20 characters. It writes
// no terminating zero, hence the append up to the returned end.
void append_hex(std::string& out, uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  out += "\"0x";
  out.append(digits, end);
  out += '"';
}

void append_object(std::string& out, const DataObject& object, const RunRecords& records) {
  out += "{\"name\":";
  append_json_string(out, object.name);
  out += ",\"kind\":";
  append_json_string(out, object_kind_word(object.kind));
  out += ",\"label\":";
  append_json_string(out, object_label(object, records));
  const std::string site = object_site(object, records);
  // An empty site drops the key, while "callstack" below is written even when its list is empty.
  if (!site.empty()) {
    out += ",\"site\":";
    append_json_string(out, site);
  }
  out += ",\"callstack\":";
  append_json_strings(out, object_callstack(object, records));
  // The test in the loop is on the optional and not on the number: a figure given as 0 is written
  // as "0", and only an absent one loses its key.
  const std::pair<const char*, std::optional<uint64_t>> numbers[] = {
      {"size", object.size},
      {"allocations", object.allocations},
      {"bytes", object.bytes},
      {"peak_bytes", object.peak_bytes}};
  for (const auto& [name, value] : numbers) {
    if (!value) continue;
    out += ",\"";
    out += name;
    out += "\":";
    append_count(out, *value);
  }
  if (!object.ranges.empty()) {
    out += ",\"ranges\":[";
    for (size_t index = 0; index < object.ranges.size(); ++index) {
      out += index ? ",[" : "[";
      append_hex(out, object.ranges[index].first);
      out += ',';
      append_hex(out, object.ranges[index].second);
      out += ']';
    }
    out += ']';
  }
  out += '}';
}

// Renders one block's counts in the order ranked_counts returns them. An empty ranking still gives
// a complete entry, with "counts":[].
std::string block_entry(const BlockObjects& objects) {
  std::string out = "{\"left_out\":";
  append_count(out, objects.objects_left_out);
  out += ",\"counts\":[";
  bool first = true;
  for (const ObjectCount* count : ranked_counts(objects)) {
    out += first ? "[" : ",[";
    first = false;
    // The page gets these by position, without names, so their order is part of the format: object
    // id, loads, stores, load bytes, store bytes.
    const uint64_t values[] = {count->object, count->loads, count->stores, count->load_bytes,
                               count->store_bytes};
    for (size_t index = 0; index < std::size(values); ++index) {
      if (index) out += ',';
      append_count(out, values[index]);
    }
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace

std::string make_objects_js(const Block& root, const RunRecords& records) {
  std::string out = "zemlo_objects({\n\"objects\":{";
  const char* separator = "\n";
  for (const auto& [id, object] : records.objects) {
    out += separator;
    separator = ",\n";
    out += '"';
    append_decimal(out, id);
    out += "\":";
    append_object(out, object, records);
  }
  std::map<uint64_t, std::string> entries;
  for_each_block_depth_first(root, [&](const Block& block) {
    // The assignment replaces the entry of an earlier block with this id; a block without object
    // counts changes nothing.
    if (block.objects()) entries[block.id()] = block_entry(*block.objects());
  });
  out += "\n},\n\"blocks\":{";
  append_entries_by_id(out, entries);
  out += "\n}});\n";
  return out;
}

void write_objects_js(const Block& root, const RunRecords& records,
                      const std::filesystem::path& js_dir, ReportLog& log) {
  // The test is on the run's objects alone: with none of them no file is written, whatever the
  // blocks hold.
  if (records.objects.empty()) return;
  write_page_file(js_dir, "objects.js", make_objects_js(root, records), log);
}

}  // namespace zemlo
