#include "loop_scan.h"

#include <cstddef>
#include <utility>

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
  // The depth of each loop, in the order loop_entries gives them.
  std::vector<int> depths;
  std::vector<std::pair<uint32_t, int>> pending;
  for (auto it = forest.outermost.rbegin(); it != forest.outermost.rend(); ++it) {
    pending.push_back({*it, 0});
  }
  while (!pending.empty()) {
    auto [loop, depth] = pending.back();
    pending.pop_back();
    depths.push_back(depth);
    const std::vector<uint32_t>& nested = forest.loops[loop].nested;
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) pending.push_back({*it, depth + 1});
  }
  const std::vector<LoopEntry> entries = loop_entries(graph, forest);
  for (size_t i = 0; i < entries.size(); ++i) {
    result.loops.push_back(
        {entries[i].head, depths[i], {entries[i].exits.begin(), entries[i].exits.end()}});
  }
  return result;
}

}  // namespace zemlo::testing
