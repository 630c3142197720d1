#include "model/result_loader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format/result_format.h"
#include "model/decimal_text.h"
#include "model/object_records.h"
#include "model/result_records.h"
#include "resultfile/reader.h"

namespace zemlo {

namespace {

// Per block id: the block registered under it, which later blocks naming
// that id as their parent attach to; and the block last made from a record
// with it, in the tree or waiting for its parent, which the records about
// that id go to.
struct IdEntry {
  Block* registered = nullptr;
  Block* latest = nullptr;
};

// IdEntry by block id. Ids come in runs (the collector numbers blocks from
// 1), so they index one array, which grows while it holds no more than a few
// slots per id asked for; ids beyond it, in a file that numbers its blocks
// sparsely, go to a hash table. A file holds millions of blocks, and a node
// per id (std::map) cost as much as the rest of the load. An entry of null
// pointers is as good as none.
class IdTable {
 public:
  IdEntry* find(uint32_t id) {
    if (id < flat_.size()) return &flat_[id];
    if (sparse_.empty()) return nullptr;
    const auto found = sparse_.find(id);
    return found == sparse_.end() ? nullptr : &found->second;
  }
  const IdEntry* find(uint32_t id) const { return const_cast<IdTable*>(this)->find(id); }

  // The entry of `id`, made empty when there is none. May throw
  // std::bad_alloc, with the table as it was.
  IdEntry& operator[](uint32_t id) {
    ++asked_;
    if (id < flat_.size()) return flat_[id];
    const uint64_t room = kSlotsPerId * asked_ + kFirstSlots;
    if (id < room) {
      grow(std::min<uint64_t>(room, std::max<uint64_t>(uint64_t{id} + 1, 2 * flat_.size())));
      return flat_[id];
    }
    return sparse_[id];
  }

 private:
  static constexpr uint64_t kSlotsPerId = 4;
  static constexpr uint64_t kFirstSlots = 4096;

  void grow(uint64_t size) {
    std::vector<IdEntry> grown(size);
    std::copy(flat_.begin(), flat_.end(), grown.begin());
    for (auto at = sparse_.begin(); at != sparse_.end();) {
      if (at->first < size) {
        grown[at->first] = at->second;
        at = sparse_.erase(at);
      } else {
        ++at;
      }
    }
    flat_.swap(grown);
  }

  std::vector<IdEntry> flat_;
  std::unordered_map<uint32_t, IdEntry> sparse_;
  uint64_t asked_ = 0;
};

// Copies a decoded record into `block`: the counters into its maps, or, with
// KeepCounters::InFile, only their sums and where the record is. False, with
// `block` untouched, when there is no memory for the counters.
bool fill_block(Block& block, const zemlorw1::block_data_t& record, KeepCounters keep,
                uint64_t& wrapped_maps) {
  using namespace zemlorw1;
  std::vector<std::unique_ptr<HitMap>> maps;
  uint64_t wrapped = 0;
  try {
    maps.reserve(block_map_count(record));
    for (unsigned i = 0; i < block_map_count(record); ++i) {
      const map_data_t& map = *block_maps(record)[i];
      const size_t side = map_side(map);
      uint64_t hits = map.cells_sum;
      uint64_t max_cell = map.cells_max;
      if (map.cells_summed) {
        wrapped += map.cells_sum_wrapped;
      } else {
        wrapped += sum_cells({map_cells(map), side * side}, hits, max_cell);
      }
      if (keep == KeepCounters::InFile) {
        maps.push_back(std::make_unique<HitMap>(static_cast<uint32_t>(side), map_addr_size(map),
                                                map_scale_shift(map), hits, max_cell));
        continue;
      }
      maps.push_back(std::make_unique<HitMap>(
          std::vector<uint64_t>(map_cells(map), map_cells(map) + side * side),
          std::vector<uint64_t>(map_edge_list_1(map), map_edge_list_1(map) + side),
          std::vector<uint64_t>(map_edge_list_2(map), map_edge_list_2(map) + side),
          map_addr_size(map), map_scale_shift(map)));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  block.set_maps(std::move(maps));
  block.set_record_offset(record.record_offset);
  wrapped_maps += wrapped;

  block.set_id(block_id(record));
  block.set_type(block_type(record));
  const char* name = block_name(record);
  block.set_name(name ? std::string(name, std::strlen(name)) : std::string());
  block.set_instances(block_instances(record));
  block.set_instructions(block_instructions(record));
  std::vector<CallstackEntry> callstack(block_entry_count(record));
  for (size_t i = 0; i < callstack.size(); ++i) {
    callstack[i] = {block_entries(record)[i].value64, block_entries(record)[i].value32};
  }
  block.set_callstack(std::move(callstack));
  return true;
}

// Builds the tree from the decoded records. Blocks are linked to their parent
// by id; a block whose parent has not appeared yet waits until it does.
// Named after its base, the reader's callback interface, as the design names it.
//
// Runs inside the reader, which holds raw buffers and an open file: nothing
// may be thrown through it. A record whose counters cannot be had is passed
// over, as the reader passes over one it has no memory to decode. A
// std::bad_alloc from the small containers may leave a link half made, so it
// ends the adding: the tree keeps the blocks added before it.
class reader_callback_t : public zemlorw1::reader_callback_t {
  static constexpr size_t kKeyBytes = sizeof ZRES_KEY_RUN - 1;

 public:
  reader_callback_t(Block& root, KeepCounters keep, uint64_t held_bytes = 0)
      : root_(root), keep_(keep), held_left_(held_bytes) {}

  int error() const { return error_; }

  void on_string_record(const uint8_t* key, const char* text) override {
    ++notes_.records;
    try {
      add_string(std::string_view(reinterpret_cast<const char*>(key), kKeyBytes), text);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
  }

  void on_data_record(const zemlorw1::block_data_t* record) override {
    ++notes_.records;
    ++notes_.data_records;
    try {
      add_record(*record);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
  }

  void on_error(int code) override { error_ = code; }

  RunRecords take_records() { return std::move(records_); }

  void on_incomplete(uint64_t records_passed_over, uint64_t unread_tail_bytes) override {
    notes_.records_passed_over = records_passed_over;
    notes_.unread_tail_bytes = unread_tail_bytes;
  }

  LoadNotes notes() const {
    LoadNotes notes = notes_;
    for (const auto& [id, blocks] : waiting_for_parent_)
      notes.blocks_without_parent += blocks.size();
    notes.has_run_record = records_.run.has_value();
    if (records_.run) notes.saturated_sums = records_.run->saturated;
    notes.has_end_record = records_.end.has_value();
    if (records_.end) notes.end_blocks = records_.end->blocks;
    return notes;
  }

 private:
  // Records about a block attach to the block last made from a record with
  // that id, as later blocks attach to their parent by id; one whose block
  // was left out, or never came, is dropped.
  void add_string(std::string_view key, std::string_view text) {
    if (out_of_memory_) return;
    if (key == ZRES_KEY_RUN) {
      if (!records_.run) records_.run = parse_run(text);
    } else if (key == ZRES_KEY_END) {
      records_.end = parse_end(text);
    } else if (key == ZRES_KEY_STATS) {
      AboutBlock<BlockFigures> about = parse_block_figures(text);
      if (Block* block = latest_block(about.block))
        block->set_figures(std::make_unique<const BlockFigures>(std::move(about.what)));
    } else if (key == ZRES_KEY_PLACE) {
      AboutBlock<BlockPlace> about = parse_block_place(text);
      if (Block* block = latest_block(about.block))
        block->set_place(std::make_unique<const BlockPlace>(std::move(about.what)));
    } else if (key == ZRES_KEY_FRAME) {
      // A frame that does not say which is no frame a callstack can name.
      Frame frame = parse_frame(text);
      if (frame.module && frame.address)
        records_.frames[{*frame.module, *frame.address}] = std::move(frame);
    } else if (key == ZRES_KEY_OBJECT) {
      add_object(text);
    } else if (key == ZRES_KEY_OBJECT_COUNTS) {
      add_object_counts(text);
    } else if (key == ZRES_KEY_MODULE) {
      if (auto module = parse_module(text)) records_.modules[module->first] = module->second;
    } else {
      records_.unknown.emplace_back(key, text);
    }
  }

  // An object is known from its first record on; a record that names no id
  // or kind, or an id already known, is passed over.
  void add_object(std::string_view text) {
    std::optional<DataObject> object = parse_object(text);
    if (!object || records_.objects.contains(object->id)) {
      ++notes_.object_records_passed_over;
      return;
    }
    const uint64_t id = object->id;
    records_.objects.emplace(id, std::move(*object));
  }

  // A block's counts may take several records; each adds to those before.
  // Counts of an object no record has made known yet are passed over.
  void add_object_counts(std::string_view text) {
    const ObjectCountsRecord record = parse_object_counts(text);
    Block* block = latest_block(record.block);
    if (!block) {
      ++notes_.object_records_passed_over;
      return;
    }
    if (!block->objects()) block->set_objects(std::make_unique<BlockObjects>());
    notes_.object_counts_passed_over +=
        record.lines_passed_over +
        zemlo::add_object_counts(*block->mutable_objects(), record, records_.objects);
  }

  Block* latest_block(std::optional<uint64_t> id) const {
    if (!id || *id > UINT32_MAX) return nullptr;
    const IdEntry* found = ids_.find(static_cast<uint32_t>(*id));
    return found ? found->latest : nullptr;
  }

  void add_record(const zemlorw1::block_data_t& record) {
    if (out_of_memory_) return;
    const uint32_t id = zemlorw1::block_id(record);
    // Until a block is made from this record, records about `id` belong to
    // no block.
    if (IdEntry* known = ids_.find(id)) known->latest = nullptr;
    if (std::strcmp(zemlorw1::block_name(record), "root") == 0) {
      ++notes_.root_records;
      if (!fill_block(root_, record, keep_for(record), notes_.wrapped_maps)) return;
      root_.set_figures(nullptr);
      root_.set_place(nullptr);
      root_.set_objects(nullptr);
      ids_[id].latest = &root_;
      register_block(id, root_);
      return;
    }
    const uint32_t parent_id = zemlorw1::block_parent_id(record);
    if (parent_id == 0) {
      ++notes_.unrooted_blocks;
      return;
    }

    auto block = std::make_unique<Block>();
    if (!fill_block(*block, record, keep_for(record), notes_.wrapped_maps)) return;
    ids_[id].latest = block.get();
    const IdEntry* parent = ids_.find(parent_id);
    if (!parent || !parent->registered) {
      waiting_for_parent_[parent_id].push_back(std::move(block));
      return;
    }
    Block& added = parent->registered->add_child(std::move(block));
    register_block(id, added);
  }

  // Where the counters of `record` go: into its maps while the bytes the
  // caller allows for them last, so that they need not be read again.
  KeepCounters keep_for(const zemlorw1::block_data_t& record) {
    if (keep_ == KeepCounters::InMaps || held_left_ == 0) return keep_;
    uint64_t bytes = 0;
    for (unsigned i = 0; i < zemlorw1::block_map_count(record); ++i) {
      const uint64_t side = zemlorw1::map_side(*zemlorw1::block_maps(record)[i]);
      bytes += (side * side + 2 * side) * sizeof(uint64_t);
    }
    if (bytes > held_left_) {
      held_left_ = 0;
      return keep_;
    }
    held_left_ -= bytes;
    return KeepCounters::InMaps;
  }

  // Registers `block` under `id` and adopts, in file order, the blocks that
  // were waiting for it, and theirs in turn.
  void register_block(uint32_t id, Block& block) {
    std::vector<std::pair<uint32_t, Block*>> pending{{id, &block}};
    while (!pending.empty()) {
      auto [pending_id, parent] = pending.back();
      pending.pop_back();
      ids_[pending_id].registered = parent;
      if (waiting_for_parent_.empty()) continue;
      auto waiting = waiting_for_parent_.find(pending_id);
      if (waiting == waiting_for_parent_.end()) continue;
      std::vector<std::unique_ptr<Block>> children = std::move(waiting->second);
      waiting_for_parent_.erase(waiting);
      std::vector<Block*> adopted;
      for (auto& child : children) adopted.push_back(&parent->add_child(std::move(child)));
      // Registered in file order, so a later block with the same id wins.
      for (auto it = adopted.rbegin(); it != adopted.rend(); ++it) {
        pending.emplace_back(static_cast<uint32_t>((*it)->id()), *it);
      }
    }
  }

  Block& root_;
  const KeepCounters keep_;
  uint64_t held_left_;
  IdTable ids_;
  // Blocks whose parent id has not been registered yet. Those still here at
  // the end never had a parent in the file and are dropped with the map.
  std::unordered_map<uint32_t, std::vector<std::unique_ptr<Block>>> waiting_for_parent_;
  int error_ = 0;
  bool out_of_memory_ = false;
  LoadNotes notes_;
  RunRecords records_;
};

}  // namespace

bool load_result_file(Block& root, const std::string& path) {
  reader_callback_t callback(root, KeepCounters::InMaps);
  zemlorw1::read_result_file(&callback, path.c_str(), nullptr, nullptr);
  return callback.error() == 0;
}

bool load_result_bytes(Block& root, const void* data, size_t size) {
  zemlorw1::memory_source_t source(data, size);
  return load_result_source(root, source, KeepCounters::InMaps).error == 0;
}

LoadOutcome load_result_source(Block& root, zemlorw1::byte_source_t& source, KeepCounters keep,
                               uint64_t held_bytes) {
  reader_callback_t callback(root, keep, held_bytes);
  zemlorw1::read_result_source(&callback, &source, nullptr, nullptr);
  return {callback.error(), callback.notes(), callback.take_records()};
}

LoadOutcome load_result_fd(Block& root, int fd, KeepCounters keep, uint64_t held_bytes) {
  reader_callback_t callback(root, keep, held_bytes);
  zemlorw1::read_result_fd(&callback, fd, nullptr, nullptr);
  return {callback.error(), callback.notes(), callback.take_records()};
}

void print_load_notes(const LoadNotes& notes, const std::string& path, std::ostream& err) {
  if (notes.unread_tail_bytes != 0) {
    err << "zemloclient: " << counted(notes.unread_tail_bytes, "byte", "bytes") << " at the end of "
        << path << " could not be read; the result may be incomplete\n";
  }
  if (notes.records_passed_over != 0) {
    err << "zemloclient: " << counted(notes.records_passed_over, "record", "records") << " of "
        << path << (notes.records_passed_over == 1 ? " was" : " were")
        << " damaged, or of a newer version or kind, and left out\n";
  }
  if (notes.blocks_without_parent != 0) {
    err << "zemloclient: " << counted(notes.blocks_without_parent, "block", "blocks") << " of "
        << path << (notes.blocks_without_parent == 1 ? " names" : " name")
        << " a parent block that is not in the file; left out\n";
  }
  if (notes.records == 0 && notes.records_passed_over == 0 && notes.unread_tail_bytes == 0) {
    err << "zemloclient: " << path
        << " holds no records, only the version of the format: there is no block to show\n";
  }
  if (notes.has_run_record && !notes.has_end_record && notes.unread_tail_bytes == 0) {
    err << "zemloclient: " << path
        << " ends without the record that closes a complete result file: it was cut short, "
           "and the result may be incomplete\n";
  }
  if (notes.end_blocks && *notes.end_blocks != notes.data_records) {
    err << "zemloclient: " << path << " says its run wrote "
        << counted(*notes.end_blocks, "block", "blocks") << ", but "
        << with_thousands(notes.data_records) << (notes.data_records == 1 ? " was" : " were")
        << " read; the result may be incomplete\n";
  }
  if (notes.unrooted_blocks != 0) {
    err << "zemloclient: " << counted(notes.unrooted_blocks, "block", "blocks") << " of " << path
        << (notes.unrooted_blocks == 1 ? " has" : " have") << " no parent (parent id 0) but "
        << (notes.unrooted_blocks == 1 ? "is" : "are") << " not named root; left out\n";
  }
  if (notes.root_records > 1) {
    err << "zemloclient: " << path << " holds " << with_thousands(notes.root_records)
        << " blocks named root; each replaced the one before it, so the root shows the last "
           "one, with the children of all\n";
  }
  if (notes.object_records_passed_over != 0 || notes.object_counts_passed_over != 0) {
    err << "zemloclient: " << path << ": "
        << counted(notes.object_records_passed_over, "data object record", "data object records")
        << " and " << counted(notes.object_counts_passed_over, "count", "counts")
        << " of blocks by object could not be read, or named an object or a block the file "
           "does not have; left out\n";
  }
  if (!notes.saturated_sums.empty()) {
    err << "zemloclient: " << path << " is a merge whose sums of " << notes.saturated_sums
        << " went past 18446744073709551615 and stopped there: those numbers are lower bounds\n";
  }
  if (notes.wrapped_maps != 0) {
    err << "zemloclient: the hits of " << counted(notes.wrapped_maps, "hit map", "hit maps")
        << " of " << path
        << " add up past 18446744073709551615 and are shown wrapped (modulo "
           "2^64)\n";
  }
}

}  // namespace zemlo
