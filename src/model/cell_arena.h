// Memory for the counters of a loaded block tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zemlo {

// Hands out counter arrays from large chunks that live as long as the arena.
// A result file's hit maps can hold gigabytes of counters; taking them from a
// few large chunks that the kernel may back with huge pages costs a small
// fraction of the page faults that one allocation per array would.
// Not copyable: it owns its chunks.
class CellArena {
 public:
  // Room for `count` counters (count > 0); null when memory is exhausted.
  uint64_t* allocate(size_t count);

 private:
  // Unmaps a chunk of `size` bytes.
  struct Unmap {
    size_t size;
    void operator()(void* base) const;
  };
  bool add_chunk(size_t at_least);

  std::vector<std::unique_ptr<void, Unmap>> chunks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t next_chunk_size_ = size_t{1} << 20;
};

}  // namespace zemlo
