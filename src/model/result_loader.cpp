#include "model/result_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "resultfile/reader.h"

namespace zemlo {

namespace {

// Copies a decoded record into `block`. The counters go into `arena`, or,
// when the record can be read again from `file`, stay there: the block keeps
// only their sums and where they are. False, with `block` untouched, when the
// arena has no room for them.
bool fill_block(Block& block, const zemlorw1::block_data_t& record,
                const std::shared_ptr<CellArena>& arena,
                const std::shared_ptr<const RecordFile>& file) {
  using namespace zemlorw1;
  std::vector<std::unique_ptr<HitMap>> maps;
  maps.reserve(block_map_count(record));
  for (unsigned i = 0; i < block_map_count(record); ++i) {
    const map_data_t& map = *block_maps(record)[i];
    const size_t side = map_side(map);
    if (file) {
      uint64_t hits = 0;
      uint64_t max_cell = 0;
      if (map.cells_summed) {
        hits = map.cells_sum;
        max_cell = map.cells_max;
      } else {
        sum_cells({map_cells(map), side * side}, hits, max_cell);
      }
      maps.push_back(std::make_unique<HitMap>(static_cast<uint32_t>(side), map_addr_size(map),
                                              map_scale_shift(map), hits, max_cell,
                                              StoredCells{file, record.record_offset, i}));
      continue;
    }
    auto cells = CounterArray::copy_into(arena, map_cells(map), side * side);
    auto edge_list_1 = CounterArray::copy_into(arena, map_edge_list_1(map), side);
    auto edge_list_2 = CounterArray::copy_into(arena, map_edge_list_2(map), side);
    if (!cells || !edge_list_1 || !edge_list_2) return false;
    maps.push_back(std::make_unique<HitMap>(std::move(*cells), std::move(*edge_list_1),
                                            std::move(*edge_list_2), map_addr_size(map),
                                            map_scale_shift(map)));
  }
  block.set_maps(std::move(maps));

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
  // With `file`, the counters are read again from it when needed instead of
  // being held.
  reader_callback_t(Block& root, std::shared_ptr<const RecordFile> file)
      : root_(root), file_(std::move(file)) {}

  bool failed() const { return failed_; }

  void on_string_record(const uint8_t*, const char*) override {}

  void on_data_record(const zemlorw1::block_data_t* record) override {
    try {
      add_record(*record);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
  }

  void on_error(int) override { failed_ = true; }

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
      if (!fill_block(root_, record, arena_, file_)) return;
      register_block(id, root_);
      return;
    }
    const uint32_t parent_id = zemlorw1::block_parent_id(record);
    if (parent_id == 0) return;

    auto block = std::make_unique<Block>();
    if (!fill_block(*block, record, arena_, file_)) return;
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
  std::shared_ptr<const RecordFile> file_;
  std::shared_ptr<CellArena> arena_ = std::make_shared<CellArena>();
  std::map<uint32_t, Block*> id_to_block_;
  // Blocks whose parent id has not been registered yet. Those still here at
  // the end never had a parent in the file and are dropped with the map.
  std::map<uint32_t, std::vector<std::unique_ptr<Block>>> waiting_for_parent_;
  bool failed_ = false;
  bool out_of_memory_ = false;
  LoadNotes notes_;
};

// 4123 as "4,123".
std::string with_thousands(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string plural(uint64_t count, const char* one, const char* many) {
  return with_thousands(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool load_result_file(Block& root, const std::string& path) {
  LoadNotes ignored;
  return load_result_file(root, path, ignored);
}

bool load_result_file(Block& root, const std::string& path, LoadNotes& notes) {
  // A regular file is opened a second time and kept open with the tree: the
  // pictures read their counters from it when they are drawn. A pipe can be
  // read once only, so its counters are held.
  reader_callback_t callback(root, RecordFile::open(path));
  zemlorw1::read_result_file(&callback, path.c_str(), nullptr, nullptr);
  notes = callback.notes();
  return !callback.failed();
}

bool load_result_bytes(Block& root, const void* data, size_t size) {
  reader_callback_t callback(root, nullptr);
  zemlorw1::memory_source_t source(data, size);
  zemlorw1::read_result_source(&callback, &source, nullptr, nullptr);
  return !callback.failed();
}

std::string load_failure_reason(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "no such file" : std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a result file";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  uint8_t version[2];
  const ssize_t got = read(fd, version, sizeof version);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof version)) {
    return "it is too short to be a result file (" + plural(got < 0 ? 0 : got, "byte", "bytes") +
           ")";
  }
  const unsigned number = version[0] | (version[1] << 8);
  return "not a result file, or one of version " + std::to_string(number) +
         ", which is not supported (versions 0 and 1 are)";
}

bool load_for_report(Block& root, const std::string& path, LoadNotes& notes,
                     std::ostream& message) {
  if (load_result_file(root, path, notes)) return true;
  message << "Failed to load file: " << path << "\n";
  message.flush();  // before the explanation, when both go to one terminal
  std::cerr << "zemloclient: " << path << ": " << load_failure_reason(path) << "\n";
  return false;
}

void print_load_notes(const LoadNotes& notes, const std::string& path, std::ostream& err) {
  if (notes.unread_tail_bytes != 0) {
    err << "zemloclient: " << plural(notes.unread_tail_bytes, "byte", "bytes") << " at the end of "
        << path << " could not be read; the result may be incomplete\n";
  }
  if (notes.records_passed_over != 0) {
    err << "zemloclient: " << plural(notes.records_passed_over, "record", "records") << " of "
        << path << (notes.records_passed_over == 1 ? " was" : " were")
        << " damaged, or of a newer version or kind, and left out\n";
  }
  if (notes.blocks_without_parent != 0) {
    err << "zemloclient: " << plural(notes.blocks_without_parent, "block", "blocks") << " of "
        << path << (notes.blocks_without_parent == 1 ? " names" : " name")
        << " a parent block that is not in the file; left out\n";
  }
}

}  // namespace zemlo
