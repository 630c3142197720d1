// The merge of one block's hit maps, computed the plain way for the tests:
// every counter placed by its address, the granularity raised until the
// chunks of all the maps together fit the side. Nothing of src/merge is
// used, so that it checks the program's merge rather than repeats it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace zemlo::testing {

struct PlainMap {
  uint32_t addr_size = 0;
  uint32_t side = 0;
  std::vector<uint64_t> cells;  // side x side, row by row
  std::vector<uint64_t> edge_list_1;
  std::vector<uint64_t> edge_list_2;

  bool operator==(const PlainMap&) const = default;
};

// The maps of one block of several files (any address sizes, any sides, each
// laid out by address) merged into maps of `side`, one per address size.
std::map<uint32_t, PlainMap> reference_merge(const std::vector<PlainMap>& maps, uint32_t side);

}  // namespace zemlo::testing
