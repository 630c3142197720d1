// An opened result file: the one owner of its block tree and of its bytes.
//
// Opening loads the tree and keeps the file open. The tree keeps, for every
// hit map, only what every report needs without its counters (HitMap); a
// report that draws or lists counters asks for those of one block's maps
// (with_maps) and uses them while the block's record is read, so a report's
// memory does not grow with the counters of the file. A file that cannot be read twice (a pipe)
// is read into memory first and its records are read again from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "model/block.h"
#include "model/hit_map.h"
#include "model/result_loader.h"

namespace zemlo {

class ResultFile {
 public:
  // A result made in memory: an empty tree under root() for the caller to
  // build (tests, tools). It hands out the counters that maps hold.
  ResultFile();
  // The same around a tree the caller built.
  explicit ResultFile(std::unique_ptr<Block> root);
  ~ResultFile();
  ResultFile(ResultFile&&) noexcept;
  ResultFile& operator=(ResultFile&&) noexcept;

  // Opens and loads the result file at `path`. Check loaded(). The maps of
  // the first blocks hold their counters while these take no more than
  // `held_bytes` (a report that reads every block's counters once, such as
  // merge, then inflates each record once); the others leave them in the
  // file.
  static ResultFile open(const std::string& path, uint64_t held_bytes = 0);
  // Loads a copy of `size` bytes of a result file in memory.
  static ResultFile from_bytes(const void* data, size_t size);

  // The path given to open ("" otherwise).
  const std::string& path() const { return path_; }
  // False when the file could not be opened or read at all; failure() then
  // says why, in a user's words ("no such file", "it is a folder, not a
  // result file", "version 2 ... is not supported" ...), and the tree is the
  // empty root.
  bool loaded() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // What the load could not show.
  const LoadNotes& notes() const { return notes_; }
  // What the file says about the run (those about a block are on the block).
  const RunRecords& records() const { return records_; }

  Block& root() { return *root_; }
  const Block& root() const { return *root_; }

  // Hands `use` the counters of every hit map of `block`, in stored order,
  // with one read of its record: they are valid during the call only, and
  // are not copied. `block` is a block of this file's tree, or one whose maps
  // hold their counters. An entry is null when its counters cannot be had any
  // more: the file changed since it was loaded (the counters read again must
  // give the side, address size, scale shift, hits and largest cell that
  // loading found) or cannot be read. `use` is called once, on the calling
  // thread; what it throws comes out of with_maps. Safe to call from several
  // threads at once.
  using MapsUse = std::function<void(std::span<const MapCounters* const> counters)>;
  void with_maps(const Block& block, const MapsUse& use) const;

 private:
  class Bytes;  // where records are read again from

  // Loads the tree from bytes_ and notes what the load came to.
  void load(uint64_t held_bytes = 0);

  std::string path_;
  std::string failure_;
  LoadNotes notes_;
  RunRecords records_;
  std::unique_ptr<Block> root_;
  std::unique_ptr<const Bytes> bytes_;
};

// The bytes of the counters of `block`'s maps: about what with_maps holds
// while it runs.
uint64_t counter_bytes(const Block& block);

// For the reports: true when `file` is loaded. Otherwise writes the
// command's own line "Failed to load file: <path>" to `message` (standard
// error for summary and plothmap, standard output for html), then why on
// standard error, and returns false.
bool loaded_or_reported(const ResultFile& file, std::ostream& message);

}  // namespace zemlo
