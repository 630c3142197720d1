/*
 * Joins the per-object counts of a before block and an after block into one list and renders it as
 * text rows or as a JSON array. Object numbers belong to one file each, so object_changes turns
 * them into identity strings through the maps that diff_objects prepares, and the two sides meet
 * on those. Both renderers take their list from object_changes and so share its order. DiffObjects
 * holds the records by pointer: they must outlive it.
 */
#include "compare/object_changes.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "model/decimal_text.h"
#include "model/object_records.h"
#include "model/text_forms.h"
#include "objects/object_names.h"

namespace zemlo {

namespace {

// |after - before| of the accesses, and whether they fell.
std::pair<uint64_t, bool> access_change(const ObjectChange& change) {
  // An absent side counts as zero: an object found only in the after block, with 500 accesses,
  // yields 500 and false.
  const uint64_t before = change.before ? change.before->accesses() : 0;
  const uint64_t after = change.after ? change.after->accesses() : 0;
  // The counts are unsigned, so the smaller is taken from the larger: 100 before and 70 after give
  // 30 and true, where 70 - 100 would wrap.
  return after >= before ? std::pair(after - before, false) : std::pair(before - after, true);
}

std::string count_text(const std::optional<ObjectCount>& count) {
  return count ? with_thousands(count->accesses()) : std::string("-");
}

void append_count_json(std::string& out, const std::optional<ObjectCount>& count) {
  if (!count) {
    out += "null";
    return;
  }
  out += "{\"accesses\":";
  append_decimal(out, count->accesses());
  out += ",\"reads\":";
  append_decimal(out, count->loads);
  out += ",\"writes\":";
  append_decimal(out, count->stores);
  out += ",\"read_bytes\":";
  append_decimal(out, count->load_bytes);
  out += ",\"write_bytes\":";
  append_decimal(out, count->store_bytes);
  out += '}';
}

}  // namespace

// Sets both pointers whatever the records hold. A default DiffObjects, with both null, is what
// makes the two append functions write nothing.
DiffObjects diff_objects(const RunRecords& before, const RunRecords& after) {
  return {&before, &after, object_identities(before), object_identities(after)};
}

std::vector<ObjectChange> object_changes(const BlockPair& pair, const DiffObjects& objects) {
  std::map<std::string, ObjectChange> by_identity;
  auto add = [&](const Block* block, const RunRecords* records,
                 const std::map<uint64_t, std::string>& identities, bool is_after) {
    if (!block || !block->objects() || !records) return;
    for (const ObjectCount& count : block->objects()->counts) {
      const auto object = records->objects.find(count.object);
      const auto identity = identities.find(count.object);
      // A count whose object number lacks a record or an identity is dropped: there is nothing to
      // label or match it by.
      if (object == records->objects.end() || identity == identities.end()) continue;
      ObjectChange& change = by_identity[identity->second];
      // The after file's names replace those of the before file, which stay only for objects the
      // after block did not touch.
      if (is_after || change.label.empty()) {
        change.name = object->second.name;
        change.label = object_label(object->second, *records);
        change.kind = object->second.kind;
      }
      // Two objects of one file with one identity (two sites on one line)
      // are one object here.
      std::optional<ObjectCount>& side = is_after ? change.after : change.before;
      // The first count of an identity is copied whole; further ones are added to it field by
      // field, stopping at the maximum instead of wrapping.
      if (!side) {
        side = count;
        continue;
      }
      side->loads = add_saturated(side->loads, count.loads);
      side->stores = add_saturated(side->stores, count.stores);
      side->load_bytes = add_saturated(side->load_bytes, count.load_bytes);
      side->store_bytes = add_saturated(side->store_bytes, count.store_bytes);
    }
  };
  add(pair.before, objects.before, objects.before_identities, false);
  add(pair.after, objects.after, objects.after_identities, true);
  std::vector<ObjectChange> changes;
  for (auto& [identity, change] : by_identity) changes.push_back(std::move(change));
  // The map yields the changes in identity order and a stable sort keeps that among equal changes,
  // so ties come out in a fixed order.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ObjectChange& a, const ObjectChange& b) {
                     return access_change(a).first > access_change(b).first;
                   });
  return changes;
}

void append_object_changes_text(std::string& out, const DiffObjects& objects,
                                const BlockPair& pair) {
  if ((!objects.before && !objects.after) || !pair.matched()) return;
  const std::vector<ObjectChange> changes = object_changes(pair, objects);
  // Returns before the newline is taken off below, so that a block without objects leaves the text
  // as it was.
  if (changes.empty()) return;
  struct Row {
    std::string label, before, after, change, percent;
  };
  std::vector<Row> rows = {{"data object accesses", "before", "after", "change", ""}};
  for (const ObjectChange& change : changes) {
    const auto [size, fell] = access_change(change);
    std::string percent;
    // A percentage needs a nonzero base, so a new object gets none. 200 before and 150 after give
    // a size of 50, fallen: -25.00%.
    if (change.before && change.before->accesses() > 0 && size > 0) {
      char text[48];
      std::snprintf(text, sizeof text, "%+.2f%%",
                    (fell ? -100.0 : 100.0) * static_cast<double>(size) /
                        static_cast<double>(change.before->accesses()));
      percent = text;
    }
    rows.push_back({change.label, count_text(change.before), count_text(change.after),
                    size == 0 ? "0" : (fell ? "-" : "+") + with_thousands(size), percent});
  }
  // The number columns are at least 12 wide and grow with their longest entry; the heading is a
  // row too, so it counts.
  size_t widths[4] = {0, 12, 12, 12};
  for (const Row& row : rows) {
    widths[0] = std::max(widths[0], row.label.size());
    widths[1] = std::max(widths[1], row.before.size());
    widths[2] = std::max(widths[2], row.after.size());
    widths[3] = std::max(widths[3], row.change.size());
  }
  // Below the measures, before the blank line that ends the block.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  for (const Row& row : rows) {
    std::string line = "  " + row.label + std::string(widths[0] - row.label.size(), ' ');
    line += "  " + std::string(widths[1] - row.before.size(), ' ') + row.before;
    line += "  " + std::string(widths[2] - row.after.size(), ' ') + row.after;
    line += "  " + std::string(widths[3] - row.change.size(), ' ') + row.change;
    if (!row.percent.empty()) line += "  " + row.percent;
    out += line + "\n";
  }
  out += '\n';
}

// Starts with a comma, so it must follow an earlier member of an open JSON object. Unlike the text
// form, it writes an empty array when no object was counted.
void append_object_changes_json(std::string& out, const DiffObjects& objects,
                                const BlockPair& pair) {
  if (!objects.before && !objects.after) return;
  const std::vector<ObjectChange> changes = object_changes(pair, objects);
  out += ",\"objects\":[";
  bool first = true;
  for (const ObjectChange& change : changes) {
    out += first ? "{" : ",{";
    first = false;
    out += "\"name\":";
    append_json_string(out, change.name);
    out += ",\"label\":";
    append_json_string(out, change.label);
    out += ",\"kind\":";
    append_json_string(out, object_kind_word(change.kind));
    out += ",\"before\":";
    append_count_json(out, change.before);
    out += ",\"after\":";
    append_count_json(out, change.after);
    const auto [size, fell] = access_change(change);
    out += ",\"change\":";
    if (fell && size > 0) out += '-';
    append_decimal(out, size);
    out += '}';
  }
  out += ']';
}

}  // namespace zemlo
