/*
 * Turns the text of object records into structures and combines a block's counts by object.
 * parse_object and parse_object_counts read the "<name>=<value>" fields; add_object_counts then
 * merges a parsed record into a block's running totals, and ranked_counts orders those for a
 * report. The totals are kept in ascending object id, which the merge both relies on and
 * preserves. Unreadable count lines are tallied rather than failing the record, while an object
 * without a usable id or kind is refused.
 */
#include "model/object_records.h"

#include <algorithm>

namespace zemlo {

namespace {

// Indexed by the value of ObjectKind, so the order of the words has to follow that of the
// enumerators.
constexpr std::string_view kKindWords[] = {"global", "heap", "mmap", "stack", "mapping", "other"};

// "<module>:<address>,..."; nothing when any frame is not of that form.
std::optional<std::vector<ObjectFrame>> parse_object_frames(std::string_view text) {
  std::vector<ObjectFrame> frames;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    // Without a comma, npos makes substr take all the rest. "3:5,3:9" gives two frames; a comma at
    // the very end is accepted, but an empty item before a comma has no colon and fails the whole
    // list.
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<uint64_t> module = parse_number(item.substr(0, colon));
    const std::optional<uint64_t> address = parse_number(item.substr(colon + 1));
    if (!module || !address) return std::nullopt;
    frames.push_back({*module, *address});
  }
  return frames;
}

// "<begin>-<end>,..." with begin < end; nothing when any range is not. The
// ranges are sorted, so that a lookup can halve them.
std::optional<std::vector<std::pair<uint64_t, uint64_t>>> parse_ranges(std::string_view text) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::optional<uint64_t> begin = parse_number(item.substr(0, dash));
    const std::optional<uint64_t> end = parse_number(item.substr(dash + 1));
    // An empty range such as 7-7 is refused as well, and takes the whole list with it.
    if (!begin || !end || *begin >= *end) return std::nullopt;
    ranges.emplace_back(*begin, *end);
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// The four numbers of a count line: "<loads> <stores> <load-bytes> <store-bytes>".
bool parse_count_values(std::string_view text, ObjectCount& count) {
  uint64_t* const into[] = {&count.loads, &count.stores, &count.load_bytes, &count.store_bytes};
  for (size_t index = 0; index < std::size(into); ++index) {
    const size_t space = text.find(' ');
    // A space must follow each number but the last. "1 2 3" fails at the third, which has none,
    // and "1 2 3 4 5" at the fourth, which has one. By then `count` is partly filled, so the
    // caller has to drop it on false.
    if ((space == std::string_view::npos) != (index + 1 == std::size(into))) return false;
    const std::optional<uint64_t> value = parse_number(text.substr(0, space));
    if (!value) return false;
    *into[index] = *value;
    if (space != std::string_view::npos) text.remove_prefix(space + 1);
  }
  return true;
}

}  // namespace

void add_object_count(ObjectCount& into, const ObjectCount& more) {
  into.loads = add_saturated(into.loads, more.loads);
  into.stores = add_saturated(into.stores, more.stores);
  into.load_bytes = add_saturated(into.load_bytes, more.load_bytes);
  into.store_bytes = add_saturated(into.store_bytes, more.store_bytes);
  // The line count stays absent when neither side has one; a missing value on one side counts as
  // 0.
  if (more.lines) into.lines = add_saturated(into.lines.value_or(0), *more.lines);
  // Stride lists are not added up: the first one that is not empty stays.
  if (into.stride_top.empty()) into.stride_top = more.stride_top;
}

std::string_view object_kind_word(ObjectKind kind) { return kKindWords[static_cast<size_t>(kind)]; }

std::optional<ObjectKind> object_kind_of(std::string_view word) {
  for (size_t index = 0; index < std::size(kKindWords); ++index) {
    if (kKindWords[index] == word) return static_cast<ObjectKind>(index);
  }
  return std::nullopt;
}

std::optional<DataObject> parse_object(std::string_view text) {
  DataObject object;
  object.fields = parse_fields(text);
  std::optional<uint64_t> id;
  std::optional<ObjectKind> kind;
  for (const RecordField& field : object.fields) {
    const std::string& name = field.name;
    const std::string& value = field.value;
    if (name == "object") {
      // The first readable id wins, and likewise the first known kind; an unreadable one leaves
      // the way open for a later field.
      if (!id) id = parse_number(value);
    } else if (name == "kind") {
      if (!kind) kind = object_kind_of(value);
    } else if (name == "name") {
      object.name = value;
    } else if (name == "file") {
      object.file = value;
    } else if (name == "frames") {
      // A malformed list is passed over without giving up the object; the same goes for ranges
      // below.
      if (auto frames = parse_object_frames(value)) object.frames = std::move(*frames);
    } else if (name == "module") {
      object.module = parse_number(value);
    } else if (name == "address") {
      object.address = parse_number(value);
    } else if (name == "size") {
      object.size = parse_number(value);
    } else if (name == "line") {
      object.line = parse_number(value);
    } else if (name == "allocations") {
      object.allocations = parse_number(value);
    } else if (name == "bytes") {
      object.bytes = parse_number(value);
    } else if (name == "peak-bytes") {
      object.peak_bytes = parse_number(value);
    } else if (name == "thread") {
      object.thread = parse_number(value);
    } else if (name == "ranges") {
      if (auto ranges = parse_ranges(value)) object.ranges = std::move(*ranges);
    }
  }
  // Id 0 is no object: ids count from 1.
  if (!id || *id == 0 || !kind) return std::nullopt;
  object.id = *id;
  object.kind = *kind;
  return object;
}

ObjectCountsRecord parse_object_counts(std::string_view text) {
  ObjectCountsRecord record;
  // Lines and strides of an object may come before or after its counts.
  std::map<uint64_t, uint64_t> lines;
  // Keyed by object id and joined to the counts once all fields are read.
  std::map<uint64_t, std::vector<StrideCount>> strides;
  for (const RecordField& field : parse_fields(text)) {
    const std::string_view name = field.name;
    if (name == "block") {
      if (!record.block) record.block = parse_number(field.value);
      continue;
    }
    if (name == "objects-left-out") {
      record.objects_left_out = parse_number(field.value);
      // A value that cannot be read counts as a line passed over.
      if (!record.objects_left_out) ++record.lines_passed_over;
      continue;
    }
    if (name.starts_with("lines-")) {
      // 6 is the length of "lines-", and 11 below that of "stride-top-"; the rest of the name is
      // the object id.
      const std::optional<uint64_t> id = parse_number(name.substr(6));
      const std::optional<uint64_t> value = parse_number(field.value);
      if (id && value) {
        lines[*id] = *value;
      } else {
        ++record.lines_passed_over;
      }
      continue;
    }
    if (name.starts_with("stride-top-")) {
      const std::optional<uint64_t> id = parse_number(name.substr(11));
      std::optional<std::vector<StrideCount>> value = parse_strides(field.value);
      if (id && value) {
        strides[*id] = std::move(*value);
      } else {
        ++record.lines_passed_over;
      }
      continue;
    }
    ObjectCount count;
    const std::optional<uint64_t> id = parse_number(name);
    // Any other name has to be an object id, and 0 is not one.
    if (!id || *id == 0 || !parse_count_values(field.value, count)) {
      ++record.lines_passed_over;
      continue;
    }
    count.object = *id;
    record.counts.push_back(std::move(count));
  }
  // Lines and strides of an object that has no counts line are dropped here.
  for (ObjectCount& count : record.counts) {
    if (auto found = lines.find(count.object); found != lines.end()) count.lines = found->second;
    if (auto found = strides.find(count.object); found != strides.end())
      count.stride_top = found->second;
  }
  return record;
}

uint64_t add_object_counts(BlockObjects& into, const ObjectCountsRecord& record,
                           const std::map<uint64_t, DataObject>& known) {
  uint64_t unknown = 0;
  std::vector<ObjectCount> more;
  more.reserve(record.counts.size());
  for (const ObjectCount& count : record.counts) {
    if (known.contains(count.object)) {
      more.push_back(count);
    } else {
      ++unknown;
    }
  }
  // The sort is stable so that repeated counts of one object keep the record's order, which
  // decides whose stride list is kept when they are added.
  std::stable_sort(more.begin(), more.end(),
                   [](const ObjectCount& a, const ObjectCount& b) { return a.object < b.object; });
  // Both by object id: one pass adds them together.
  std::vector<ObjectCount> sum;
  sum.reserve(into.counts.size() + more.size());
  auto have = into.counts.begin();
  // With ids 1, 4 in `into` and 2, 4, 4 in `more`: 1 is copied and 2 appended, then the existing 4
  // is copied and both new ones are added into it, giving 1, 2, 4.
  for (const ObjectCount& count : more) {
    while (have != into.counts.end() && have->object < count.object) sum.push_back(*have++);
    if (have != into.counts.end() && have->object == count.object) sum.push_back(*have++);
    if (!sum.empty() && sum.back().object == count.object) {
      add_object_count(sum.back(), count);
    } else {
      sum.push_back(count);
    }
  }
  // Existing counts with ids above the last new one are still to be copied.
  sum.insert(sum.end(), have, into.counts.end());
  into.counts = std::move(sum);
  if (record.objects_left_out)
    into.objects_left_out = add_saturated(into.objects_left_out, *record.objects_left_out);
  return unknown;
}

std::vector<const ObjectCount*> ranked_counts(const BlockObjects& objects) {
  // These point into objects.counts, so they hold only while that vector lives and is not changed.
  std::vector<const ObjectCount*> ranked;
  ranked.reserve(objects.counts.size());
  for (const ObjectCount& count : objects.counts) ranked.push_back(&count);
  // Equal access counts keep their stored order, which is by object id after add_object_counts.
  std::stable_sort(ranked.begin(), ranked.end(), [](const ObjectCount* a, const ObjectCount* b) {
    return a->accesses() > b->accesses();
  });
  return ranked;
}

}  // namespace zemlo
