/*
 * Reports one block's accesses by data object, as a short text and as a JSON array. Both take the
 * counts in the order of ranked_counts, look up each object by id in the run's records and leave
 * out a count whose object has no record. Shares are percentages of the total over all counts,
 * those left out included, so the shown shares can add up to less than 100.
 */
#include "objects/block_objects.h"

#include <cstdio>

#include "model/decimal_text.h"
#include "model/object_records.h"
#include "model/text_forms.h"
#include "objects/object_names.h"

namespace zemlo {

namespace {

uint64_t total_accesses(const BlockObjects& objects) {
  uint64_t total = 0;
  for (const ObjectCount& count : objects.counts) total = add_saturated(total, count.accesses());
  return total;
}

double share(uint64_t part, uint64_t whole) {
  // A block without accesses gets 0 here; dividing would give NaN, which is not valid in JSON.
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

std::string leading_objects_text(const BlockObjects* objects, const RunRecords& records,
                                 size_t count) {
  if (!objects || objects->counts.empty()) return "-";
  const uint64_t total = total_accesses(*objects);
  std::string out;
  for (const ObjectCount* ranked : ranked_counts(*objects)) {
    // Counts down before the lookup, so a ranked object without a record uses up a place too, and
    // a `count` of 0 stops at once.
    if (count-- == 0) break;
    const auto object = records.objects.find(ranked->object);
    if (object == records.objects.end()) continue;
    char percent[16];
    // Rounded to whole percent: 2 of 3 accesses gives " 67 %".
    std::snprintf(percent, sizeof percent, " %.0f %%", share(ranked->accesses(), total));
    if (!out.empty()) out += ", ";
    out += object_label(object->second, records) + percent;
  }
  // Still empty when `count` is 0 or when none of the ranked objects tried has a record.
  return out.empty() ? "-" : out;
}

// Appends the members without the enclosing braces, so the caller writes those and can add members
// of its own, as append_block_objects_json does with "share".
void append_object_json_fields(std::string& out, const DataObject& object, const ObjectCount& count,
                               const RunRecords& records) {
  // `name` carries its own quotes, colon and leading comma. A value that was not recorded becomes
  // null, which keeps it apart from a measured 0.
  auto number = [&](const char* name, std::optional<uint64_t> value) {
    out += name;
    if (value) {
      append_decimal(out, *value);
    } else {
      out += "null";
    }
  };
  number("\"id\":", object.id);
  out += ",\"name\":";
  append_json_string(out, object.name);
  out += ",\"kind\":";
  append_json_string(out, object_kind_word(object.kind));
  out += ",\"label\":";
  append_json_string(out, object_label(object, records));
  out += ",\"site\":";
  const std::string site = object_site(object, records);
  if (site.empty()) {
    out += "null";
  } else {
    append_json_string(out, site);
  }
  out += ",\"callstack\":";
  append_json_strings(out, object_callstack(object, records));
  number(",\"size\":", object.size);
  number(",\"allocations\":", object.allocations);
  number(",\"bytes\":", object.bytes);
  number(",\"peak_bytes\":", object.peak_bytes);
  number(",\"accesses\":", count.accesses());
  number(",\"reads\":", count.loads);
  number(",\"writes\":", count.stores);
  number(",\"read_bytes\":", count.load_bytes);
  number(",\"write_bytes\":", count.store_bytes);
  number(",\"lines\":", count.lines);
  out += ",\"top_strides\":[";
  for (size_t index = 0; index < count.stride_top.size(); ++index) {
    if (index) out += ',';
    // The step is signed, so it goes through std::to_string, which writes the minus of a backward
    // step.
    out += "{\"step\":" + std::to_string(count.stride_top[index].step) + ",\"accesses\":";
    append_decimal(out, count.stride_top[index].accesses);
    out += '}';
  }
  out += ']';
}

void append_block_objects_json(std::string& out, const BlockObjects* objects,
                               const RunRecords& records) {
  out += '[';
  // No objects at all still gives a valid empty array.
  if (!objects) {
    out += ']';
    return;
  }
  const uint64_t total = total_accesses(*objects);
  bool first = true;
  for (const ObjectCount* count : ranked_counts(*objects)) {
    const auto found = records.objects.find(count->object);
    if (found == records.objects.end()) continue;
    // The comma depends on whether an object was written, not on the position in the ranking;
    // otherwise a skipped first count would leave a comma right after the bracket.
    out += first ? "{" : ",{";
    first = false;
    append_object_json_fields(out, found->second, *count, records);
    char percent[32];
    // Written as a bare number in percent, not as a fraction: 1 of 3 accesses gives 33.33.
    std::snprintf(percent, sizeof percent, "%.2f", share(count->accesses(), total));
    out += ",\"share\":";
    out += percent;
    out += '}';
  }
  out += ']';
}

}  // namespace zemlo
