// The block tree: one node per observed code block (site, task or unknown),
// with its counters, its callstack and its hit maps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/block_record.h"  // CallstackEntry, as the file holds it
#include "model/hit_map.h"
#include "model/result_records.h"

namespace zemlo {

// The kind of a block. Blocks keep the stored value as it was read (0..255);
// every value other than Site and Task is shown as Unknown.
enum BlockType : int32_t { Site = 0, Task = 1, Unknown = 2 };

// The kind a stored type value is shown as.
inline BlockType shown_type(int32_t type) {
  return type == Site || type == Task ? static_cast<BlockType>(type) : Unknown;
}

class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // Trees can be millions of levels deep; teardown walks them without
  // recursion so the stack never overflows.
  ~Block();

  uint64_t id() const { return id_; }
  int32_t type() const { return type_; }
  const std::string& name() const { return name_; }
  uint64_t instances() const { return instances_; }
  uint64_t instructions() const { return instructions_; }
  const std::vector<std::unique_ptr<Block>>& children() const { return children_; }
  const std::vector<CallstackEntry>& callstack() const { return callstack_; }
  const std::vector<std::unique_ptr<HitMap>>& maps() const { return maps_; }
  // Where the block's data record starts in the file it was loaded from, so
  // that its counters can be read again (ResultFile::with_maps).
  uint64_t record_offset() const { return record_offset_; }
  // What the file says about the block besides its record: its figures
  // (zbst) and its place in the code (zloc); null when it says nothing.
  const BlockFigures* figures() const { return figures_.get(); }
  const BlockPlace* place() const { return place_.get(); }

  void set_id(uint64_t id) { id_ = id; }
  void set_type(int32_t type) { type_ = type; }
  void set_name(std::string name) { name_ = std::move(name); }
  void set_instances(uint64_t instances) { instances_ = instances; }
  void set_instructions(uint64_t instructions) { instructions_ = instructions; }
  void set_callstack(std::vector<CallstackEntry> callstack) { callstack_ = std::move(callstack); }
  void set_maps(std::vector<std::unique_ptr<HitMap>> maps) { maps_ = std::move(maps); }
  void set_record_offset(uint64_t offset) { record_offset_ = offset; }
  void set_figures(std::unique_ptr<const BlockFigures> figures) { figures_ = std::move(figures); }
  void set_place(std::unique_ptr<const BlockPlace> place) { place_ = std::move(place); }
  HitMap& add_map(std::unique_ptr<HitMap> map);
  // Appends `child` at the end of the children and returns it.
  Block& add_child(std::unique_ptr<Block> child);

 private:
  uint64_t id_ = 0;
  int32_t type_ = Site;
  std::string name_;
  uint64_t instances_ = 0;
  uint64_t instructions_ = 0;
  std::vector<std::unique_ptr<Block>> children_;
  std::vector<CallstackEntry> callstack_;
  std::vector<std::unique_ptr<HitMap>> maps_;
  uint64_t record_offset_ = 0;
  std::unique_ptr<const BlockFigures> figures_;
  std::unique_ptr<const BlockPlace> place_;
};

}  // namespace zemlo
