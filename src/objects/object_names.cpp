/*
 * Turns a data object and the run's records into text. Frames are looked up in `records.frames` by
 * module and address, and modules in `records.modules` by id; whatever the records lack falls back
 * to a raw module and address. The site, the callstack and the identity share these lookups, and
 * the label is built on the site. object_identities calls object_identity for each object of the
 * run and then numbers the globals whose identities came out equal.
 */
#include "objects/object_names.h"

#include <algorithm>
#include <charconv>

#include "model/object_records.h"

namespace zemlo {

namespace {

// Empty without a file, even when a line is known; the file alone when only the line is missing.
// Callers test the result for emptiness to choose their fallback.
std::string place(const std::string& file, const std::optional<uint64_t>& line) {
  if (file.empty()) return {};
  return line ? file + ":" + std::to_string(*line) : file;
}

std::string module_path(const RunRecords& records, std::optional<uint64_t> module) {
  if (!module) return {};
  const auto found = records.modules.find(*module);
  return found == records.modules.end() ? std::string() : found->second;
}

// Null when the records hold no such frame. The pointer leads into `records.frames`, so it is good
// only while the records stay unchanged.
const Frame* frame_of(const RunRecords& records, const ObjectFrame& frame) {
  const auto found = records.frames.find({frame.module, frame.address});
  return found == records.frames.end() ? nullptr : &found->second;
}

// "<module>+0x<address>", the module by its path when the file names it.
std::string raw_frame(const RunRecords& records, const ObjectFrame& frame) {
  std::string module = module_path(records, frame.module);
  // Without a path the id stands in: module 3 at address 31 reads "module 3+0x1f".
  if (module.empty()) module = "module " + std::to_string(frame.module);
  return module + "+" + hex_address(frame.address);
}

std::string frame_text(const RunRecords& records, const ObjectFrame& frame) {
  const Frame* symbolized = frame_of(records, frame);
  // A frame record with neither function nor file counts as no symbol. The test also ensures that
  // `at` is not empty where it is returned alone below.
  if (!symbolized || (symbolized->function.empty() && symbolized->file.empty()))
    return raw_frame(records, frame);
  const std::string at = place(symbolized->file, symbolized->line);
  if (symbolized->function.empty()) return at;
  return at.empty() ? symbolized->function : symbolized->function + " (" + at + ")";
}

bool allocated(ObjectKind kind) { return kind == ObjectKind::kHeap || kind == ObjectKind::kMmap; }

}  // namespace

std::string hex_address(uint64_t value) {
  // A 64-bit value has at most 16 hexadecimal digits, so to_chars cannot run out of room. It
  // writes no terminating zero, which is why the string is built up to `end`.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return "0x" + std::string(digits, end);
}

std::string object_site(const DataObject& object, const RunRecords& records) {
  std::string at = place(object.file, object.line);
  // Only a heap or mmap object with frames goes on to the callstack; a global without a file keeps
  // an empty site.
  if (!at.empty() || !allocated(object.kind) || object.frames.empty()) return at;
  // The innermost frame with a file wins, even over an earlier frame that has only a function
  // name. Functions and raw addresses are tried after the loop, and of the first frame only.
  for (const ObjectFrame& frame : object.frames) {
    const Frame* symbolized = frame_of(records, frame);
    if (symbolized && !symbolized->file.empty()) return place(symbolized->file, symbolized->line);
  }
  const Frame* first = frame_of(records, object.frames.front());
  if (first && !first->function.empty()) return first->function;
  return raw_frame(records, object.frames.front());
}

std::vector<std::string> object_callstack(const DataObject& object, const RunRecords& records) {
  std::vector<std::string> frames;
  frames.reserve(object.frames.size());
  for (const ObjectFrame& frame : object.frames) frames.push_back(frame_text(records, frame));
  return frames;
}

// A heap object "buf" allocated at a.cpp:5 gives "buf a.cpp:5"; unnamed, it starts with the word
// for its kind instead.
std::string object_label(const DataObject& object, const RunRecords& records) {
  const std::string site = object_site(object, records);
  switch (object.kind) {
    case ObjectKind::kGlobal:
      return object.name + (site.empty() ? " (global)" : " (global " + site + ")");
    case ObjectKind::kHeap:
    case ObjectKind::kMmap: {
      const std::string name =
          object.name.empty() ? std::string(object_kind_word(object.kind)) : object.name;
      return site.empty() ? name : name + " " + site;
    }
    case ObjectKind::kOther:
      return object.name.empty() ? "other objects" : object.name;
    case ObjectKind::kStack:
    case ObjectKind::kMapping:
      break;
  }
  return object.name.empty() ? std::string(object_kind_word(object.kind)) : object.name;
}

// Parts of an identity are separated by a byte no name holds.
constexpr char kApart = '\x1f';

// The kind word comes first, so objects of different kinds with the same name stay apart.
std::string object_identity(const DataObject& object, const RunRecords& records) {
  std::string identity(object_kind_word(object.kind));
  identity += kApart;
  switch (object.kind) {
    case ObjectKind::kGlobal:
      return identity + object.name + kApart + module_path(records, object.module);
    case ObjectKind::kHeap:
    case ObjectKind::kMmap:
      for (const ObjectFrame& frame : object.frames) {
        const Frame* symbolized = frame_of(records, frame);
        if (symbolized && (!symbolized->function.empty() || !symbolized->file.empty())) {
          identity += symbolized->function + kApart + place(symbolized->file, symbolized->line);
        } else {
          // This text holds the address, and the module's id when its path is unknown, so the
          // identity matches another run's only where these agree.
          identity += raw_frame(records, frame);
        }
        identity += kApart;
      }
      // A site without frames is known by its place alone.
      if (object.frames.empty()) identity += object.name + kApart + place(object.file, object.line);
      return identity;
    case ObjectKind::kOther:
      // The name is left out: every object of this kind gets the same identity.
      return identity;
    case ObjectKind::kStack:
    case ObjectKind::kMapping:
      break;
  }
  return identity + object.name;
}

std::map<uint64_t, std::string> object_identities(const RunRecords& records) {
  std::map<uint64_t, std::string> identities;
  // Globals by identity: (address, id) of each.
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> globals;
  for (const auto& [id, object] : records.objects) {
    // The identity serves as the key in `globals` before it is moved into the result; the other
    // order would group by a moved-from string.
    std::string identity = object_identity(object, records);
    if (object.kind == ObjectKind::kGlobal)
      globals[identity].emplace_back(object.address.value_or(0), id);
    identities.emplace(id, std::move(identity));
  }
  for (auto& [identity, places] : globals) {
    if (places.size() < 2) continue;
    // Sorts by address, then by id where addresses are equal; a missing address counts as 0. Of
    // three equal globals the lowest keeps its identity, and the next two get 1 and 2 appended.
    std::sort(places.begin(), places.end());
    for (size_t rank = 1; rank < places.size(); ++rank)
      identities[places[rank].second] += kApart + std::to_string(rank);
  }
  return identities;
}

}  // namespace zemlo
