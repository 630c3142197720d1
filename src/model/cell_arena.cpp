#include "model/cell_arena.h"

#include <sys/mman.h>

namespace zemlo {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLargestChunk = size_t{64} << 20;

size_t round_up(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }
}  // namespace

void CellArena::Unmap::operator()(void* base) const { munmap(base, size); }

bool CellArena::add_chunk(size_t at_least) {
  const size_t size =
      round_up(at_least > next_chunk_size_ ? at_least : next_chunk_size_, kHugePage);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  // Only advice: without huge pages the chunk works the same, just slower.
  madvise(base, size, MADV_HUGEPAGE);
  chunks_.emplace_back(base, Unmap{size});
  next_ = static_cast<char*>(base);
  left_ = size;
  // Small trees stay small; big ones soon get chunks of many huge pages.
  if (next_chunk_size_ < kLargestChunk) next_chunk_size_ *= 2;
  return true;
}

uint64_t* CellArena::allocate(size_t count) {
  if (count > SIZE_MAX / sizeof(uint64_t)) return nullptr;
  const size_t bytes = count * sizeof(uint64_t);
  if (bytes > left_ && !add_chunk(bytes)) return nullptr;
  auto* values = reinterpret_cast<uint64_t*>(next_);
  next_ += bytes;
  left_ -= bytes;
  return values;
}

}  // namespace zemlo
