/*
 * Folds the data objects of several inputs into one list by identity, then turns objects and
 * counts into record text. For each input, add_input extends the list and returns a map from that
 * input's object ids to merged ids, which add_block_objects needs to add up a block's counts. A
 * merged id is a position in the list plus one, so the list may only grow at its end. The two text
 * functions read the sums as they stand, so they belong after the last input.
 */
#include "merge/merged_objects.h"

#include <algorithm>
#include <charconv>

#include "format/result_format.h"
#include "model/decimal_text.h"
#include "model/object_records.h"
#include "objects/object_names.h"

namespace zemlo {

namespace {

// Absent is kept apart from 0: absent plus absent stays absent, while absent plus 5 is 5.
void add_optional(std::optional<uint64_t>& into, const std::optional<uint64_t>& more) {
  if (more) into = add_saturated(into.value_or(0), *more);
}

void keep_largest(std::optional<uint64_t>& into, const std::optional<uint64_t>& more) {
  if (more) into = std::max(into.value_or(0), *more);
}

// `object` with its module numbers those of the merged file; a frame of a
// module the merged file does not know is left out.
DataObject renumbered(const DataObject& object, const RunRecords& records,
                      const std::map<uint64_t, uint64_t>& modules,
                      std::map<std::pair<uint64_t, uint64_t>, std::vector<RecordField>>& frames) {
  DataObject out = object;
  // The raw fields are dropped because object_record_text builds the record from the typed members
  // alone.
  out.fields.clear();
  if (out.module) {
    const auto number = modules.find(*out.module);
    // A module number the merged file does not know becomes no module, since the old number could
    // name a different module there.
    out.module = number == modules.end() ? std::nullopt : std::optional(number->second);
  }
  out.frames.clear();
  for (const ObjectFrame& frame : object.frames) {
    const auto number = modules.find(frame.module);
    if (number == modules.end()) continue;
    out.frames.push_back({number->second, frame.address});
    const auto symbolized = records.frames.find({frame.module, frame.address});
    if (symbolized == records.frames.end()) continue;
    // The first symbols found for a frame win: a later input, or a callstack that has already
    // filled the same key, leaves the entry as it is.
    auto [at, added] = frames.try_emplace({number->second, frame.address});
    if (!added) continue;
    for (const RecordField& field : symbolized->second.fields) {
      at->second.push_back(
          field.name == "module" ? RecordField{"module", std::to_string(number->second)} : field);
    }
  }
  return out;
}

}  // namespace

std::map<uint64_t, uint64_t> MergedObjects::add_input(
    const RunRecords& records, const std::map<uint64_t, uint64_t>& modules,
    std::map<std::pair<uint64_t, uint64_t>, std::vector<RecordField>>& frames) {
  std::map<uint64_t, uint64_t> ids;
  const std::map<uint64_t, std::string> identities = object_identities(records);
  for (const auto& [id, object] : records.objects) {
    // The 0 only holds the place until the new object's id is known. Two objects of one input that
    // share an identity also meet here and are added up.
    auto [at, added] = by_identity_.try_emplace(identities.at(id), 0);
    if (added) {
      objects_.push_back(renumbered(object, records, modules, frames));
      // The size is read after the push, so the first object, at index 0, gets id 1.
      at->second = objects_.size();
      objects_.back().id = at->second;
      ids[id] = at->second;
      continue;
    }
    // Only the four values below are combined; name, address, frames and the rest stay those of
    // the first object with this identity.
    DataObject& merged = objects_[at->second - 1];
    add_optional(merged.allocations, object.allocations);
    add_optional(merged.bytes, object.bytes);
    // The most at once in any one input: the inputs' peaks need not
    // coincide.
    keep_largest(merged.peak_bytes, object.peak_bytes);
    keep_largest(merged.size, object.size);
    ids[id] = at->second;
  }
  return ids;
}

void add_block_objects(MergedBlockObjects& into, const BlockObjects& counts,
                       const std::map<uint64_t, uint64_t>& merged_ids) {
  // Set even when there are no counts to add, so that the block still gets its counts record.
  into.any = true;
  into.objects_left_out = add_saturated(into.objects_left_out, counts.objects_left_out);
  for (const ObjectCount& count : counts.counts) {
    const auto id = merged_ids.find(count.object);
    if (id == merged_ids.end()) continue;
    // Starts from zeros at first use. Input ids 4 and 9 that both map to merged id 2 end up in
    // this one entry.
    ObjectCount& sum = into.counts[id->second];
    sum.object = id->second;
    sum.loads = add_saturated(sum.loads, count.loads);
    sum.stores = add_saturated(sum.stores, count.stores);
    sum.load_bytes = add_saturated(sum.load_bytes, count.load_bytes);
    sum.store_bytes = add_saturated(sum.store_bytes, count.store_bytes);
    // Lines of two processes are not the same lines: their sum is an
    // upper bound, which the merged file would not say; left out.
    sum.lines.reset();
  }
}

std::string object_record_text(const DataObject& object) {
  std::string text = "object=";
  append_decimal(text, object.id);
  text += "\nkind=";
  text += object_kind_word(object.kind);
  text += '\n';
  // Writes one name=value line, or nothing when the value is empty, so a missing field is left out
  // and not written blank.
  auto line = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    text += name;
    text += '=';
    // A line break inside a value would begin a field of its own.
    for (const char c : value) text += c == '\n' ? ' ' : c;
    text += '\n';
  };
  auto number = [&](std::string_view name, const std::optional<uint64_t>& value) {
    if (value) line(name, std::to_string(*value));
  };
  line("name", object.name);
  number("module", object.module);
  if (object.address) line("address", hex_address(*object.address));
  number("size", object.size);
  std::string frames;
  for (const ObjectFrame& frame : object.frames) {
    if (!frames.empty()) frames += ',';
    frames += std::to_string(frame.module) + ":" + hex_address(frame.address);
  }
  line("frames", frames);
  line("file", object.file);
  number("line", object.line);
  number("allocations", object.allocations);
  number("bytes", object.bytes);
  number("peak-bytes", object.peak_bytes);
  number("thread", object.thread);
  return text;
}

std::vector<std::string> object_counts_texts(uint32_t id, const MergedBlockObjects& objects) {
  std::vector<const ObjectCount*> ranked;
  // The map yields ascending merged ids and the sort is stable, so objects with equal accesses
  // stay in id order and the output is the same from run to run.
  for (const auto& [object, count] : objects.counts) ranked.push_back(&count);
  std::stable_sort(ranked.begin(), ranked.end(), [](const ObjectCount* a, const ObjectCount* b) {
    return a->accesses() > b->accesses();
  });
  std::string head = "block=";
  append_decimal(head, id);
  head += '\n';
  // The first text exists before any count is added, so the result is never empty and texts.back()
  // is valid throughout.
  std::vector<std::string> texts{head};
  for (const ObjectCount* count : ranked) {
    std::string line;
    append_decimal(line, count->object);
    // The separator is '=' once and a space after that: object 7 with 10 loads, 2 stores, 80 and
    // 16 bytes gives "7=10 2 80 16".
    char separator = '=';
    for (const uint64_t value :
         {count->loads, count->stores, count->load_bytes, count->store_bytes}) {
      line += separator;
      separator = ' ';
      append_decimal(line, value);
    }
    line += '\n';
    // Room is kept for the objects-left-out line.
    constexpr size_t kRoomForLast = 64;
    // A line that does not fit opens a new text with the same block= head, so each record can be
    // read alone. The last line needs at most 17 characters of name, 20 digits and a line break,
    // 38 in all, well within the 64 kept.
    if (texts.back().size() + line.size() + kRoomForLast > ZRES_STRING_MAX) texts.push_back(head);
    texts.back() += line;
  }
  // Goes into the last text only, so that a reader adding up the records of a block counts it
  // once.
  if (objects.objects_left_out) {
    texts.back() += "objects-left-out=";
    append_decimal(texts.back(), objects.objects_left_out);
    texts.back() += '\n';
  }
  return texts;
}

}  // namespace zemlo
