/*
 * Runs a block graph, a loop search and a loop-entry pass over one piece of code and merges their
 * output into a ScanResult; when no graph can be built, the result stays unanalyzed with no loops.
 */
#include "loop_scan.h"

#include <cstddef>

#include "cfg/block_graph.h"
#include "cfg/loop_exits.h"
#include "cfg/loop_forest.h"

namespace zemlo::testing {

ScanResult scan_code(Arch arch, const uint8_t* code, uint32_t size, uint64_t address,
                     const CodeContext* context) {
  ScanResult result;
  BlockGraph graph;
  if (!build_block_graph(arch, code, size, address, graph, context)) return result;
  result.analyzed = true;
  const LoopForest forest = find_loops(graph);
  const std::vector<LoopEntry> entries = loop_entries(graph, forest);
  // One index serves both lists, so loop_entries must give its entries in the order of
  // forest.loops, or depths would land on the wrong heads.
  for (size_t i = 0; i < entries.size(); ++i) {
    result.loops.push_back({entries[i].head,
                            static_cast<int>(forest.loops[i].depth),
                            {entries[i].exits.begin(), entries[i].exits.end()}});
  }
  return result;
}

}  // namespace zemlo::testing
