#include "cfg/code_loops.h"

#include <cstddef>
#include <iterator>
#include <new>

#include "cfg/block_graph.h"
#include "cfg/loop_forest.h"

namespace zemlo {

bool find_code_loops(Arch arch, const uint8_t* code, uint32_t size, uint64_t address,
                     const CodeContext* context, std::vector<LoopEntry>& entries) {
  // Out of memory is a failure like any other here: the containers report
  // it by throwing, and nothing is thrown past this function.
  const size_t kept = entries.size();
  try {
    BlockGraph graph;
    if (!build_block_graph(arch, code, size, address, graph, context)) return false;
    std::vector<LoopEntry> found = loop_entries(graph, find_loops(graph));
    entries.insert(entries.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    return true;
  } catch (const std::bad_alloc&) {
    entries.resize(kept);
    return false;
  }
}

}  // namespace zemlo
