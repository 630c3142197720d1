#include "model/result_loader.h"

#include <cstring>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/decimal_text.h"
#include "resultfile/reader.h"

namespace zemlo {

namespace {

// Copies a decoded record into `block`: the counters into its maps, or, with
// KeepCounters::InFile, only their sums and where the record is. False, with
// `block` untouched, when there is no memory for the counters.
bool fill_block(Block& block, const zemlorw1::block_data_t& record, KeepCounters keep) {
  using namespace zemlorw1;
  std::vector<std::unique_ptr<HitMap>> maps;
  try {
    maps.reserve(block_map_count(record));
    for (unsigned i = 0; i < block_map_count(record); ++i) {
      const map_data_t& map = *block_maps(record)[i];
      const size_t side = map_side(map);
      if (keep == KeepCounters::InFile) {
        uint64_t hits = 0;
        uint64_t max_cell = 0;
        if (map.cells_summed) {
          hits = map.cells_sum;
          max_cell = map.cells_max;
        } else {
          sum_cells({map_cells(map), side * side}, hits, max_cell);
        }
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
 public:
  reader_callback_t(Block& root, KeepCounters keep) : root_(root), keep_(keep) {}

  int error() const { return error_; }

  void on_string_record(const uint8_t*, const char*) override {}

  void on_data_record(const zemlorw1::block_data_t* record) override {
    try {
      add_record(*record);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
  }

  void on_error(int code) override { error_ = code; }

  void on_incomplete(uint64_t records_passed_over, uint64_t unread_tail_bytes) override {
    notes_.records_passed_over = records_passed_over;
    notes_.unread_tail_bytes = unread_tail_bytes;
  }

  LoadNotes notes() const {
    LoadNotes notes = notes_;
    for (const auto& [id, blocks] : waiting_for_parent_)
      notes.blocks_without_parent += blocks.size();
    return notes;
  }

 private:
  void add_record(const zemlorw1::block_data_t& record) {
    if (out_of_memory_) return;
    const uint32_t id = zemlorw1::block_id(record);
    if (std::strcmp(zemlorw1::block_name(record), "root") == 0) {
      if (!fill_block(root_, record, keep_)) return;
      register_block(id, root_);
      return;
    }
    const uint32_t parent_id = zemlorw1::block_parent_id(record);
    if (parent_id == 0) return;

    auto block = std::make_unique<Block>();
    if (!fill_block(*block, record, keep_)) return;
    auto parent = id_to_block_.find(parent_id);
    if (parent == id_to_block_.end()) {
      waiting_for_parent_[parent_id].push_back(std::move(block));
      return;
    }
    Block& added = parent->second->add_child(std::move(block));
    register_block(id, added);
  }

  // Registers `block` under `id` and adopts, in file order, the blocks that
  // were waiting for it, and theirs in turn.
  void register_block(uint32_t id, Block& block) {
    std::vector<std::pair<uint32_t, Block*>> pending{{id, &block}};
    while (!pending.empty()) {
      auto [pending_id, parent] = pending.back();
      pending.pop_back();
      id_to_block_[pending_id] = parent;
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
  std::map<uint32_t, Block*> id_to_block_;
  // Blocks whose parent id has not been registered yet. Those still here at
  // the end never had a parent in the file and are dropped with the map.
  std::map<uint32_t, std::vector<std::unique_ptr<Block>>> waiting_for_parent_;
  int error_ = 0;
  bool out_of_memory_ = false;
  LoadNotes notes_;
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

LoadOutcome load_result_source(Block& root, zemlorw1::byte_source_t& source, KeepCounters keep) {
  reader_callback_t callback(root, keep);
  zemlorw1::read_result_source(&callback, &source, nullptr, nullptr);
  return {callback.error(), callback.notes()};
}

LoadOutcome load_result_fd(Block& root, int fd, KeepCounters keep) {
  reader_callback_t callback(root, keep);
  zemlorw1::read_result_fd(&callback, fd, nullptr, nullptr);
  return {callback.error(), callback.notes()};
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
}

}  // namespace zemlo
