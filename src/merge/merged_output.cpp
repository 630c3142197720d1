/*
 * Walks a finished merged tree and hands it to the writer record by record: run, modules, frames,
 * objects, then the blocks, and last the end record. Block ids are not stored in the tree;
 * for_each_merged_block gives them out during the walk, and the records that follow a block use
 * the same id. A failure stops the walk, sets the problem text and leaves the end record
 * unwritten.
 */
#include "merge/merged_output.h"

#include <algorithm>

#include "format/result_format.h"
#include "model/decimal_text.h"

namespace zemlo {

namespace {

// Calls visit(block, parent id) for the tree, depth first, ids given in
// that order from 1; false when visit returns false.
template <typename Visit>
bool for_each_merged_block(const MergedBlock& root, Visit&& visit) {
  struct Pending {
    const MergedBlock* block;
    uint32_t parent_id;
  };
  // An explicit stack in place of recursion, as the tree can be very deep. The root's parent id is
  // 0, which no block has.
  std::vector<Pending> pending{{&root, 0}};
  uint64_t id = 0;
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    // The counter is 64 bits wide so that passing UINT32_MAX is noticed here and does not wrap to
    // 0 in the 32-bit id.
    if (++id > UINT32_MAX) return false;
    if (!visit(*next.block, static_cast<uint32_t>(id), next.parent_id)) return false;
    const auto& children = next.block->children;
    // Pushed last to first, so the first child is popped next. With children A and B below the
    // root, A gets 2, A's descendants follow from 3, and B comes after them.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back({child->get(), static_cast<uint32_t>(id)});
    }
  }
  return true;
}

// A record about block `id`: its block field, then `fields`.
std::string about_block(uint32_t id, const std::vector<RecordField>& fields) {
  std::string text = "block=";
  append_decimal(text, id);
  text += '\n';
  return text + fields_text(fields);
}

}  // namespace

uint32_t largest_side(const MergedBlock& root) {
  uint32_t side = 0;
  for_each_merged_block(root, [&](const MergedBlock& block, uint32_t, uint32_t) {
    side = std::max(side, block.side);
    return true;
  });
  return side;
}

bool write_merged_tree(ResultWriter& writer, const MergedTree& tree,
                       const std::vector<RecordField>& run, std::string& problem) {
  writer.add_string(ZRES_KEY_RUN, fields_text(run));
  for (size_t i = 0; i < tree.modules().size(); ++i) {
    // Numbers start at 1, as map_modules gave them out, since 0 stands for no module in a
    // callstack entry.
    writer.add_string(ZRES_KEY_MODULE, std::to_string(i + 1) + " " + tree.modules()[i]);
  }
  for (const auto& [key, fields] : tree.frames()) {
    writer.add_string(ZRES_KEY_FRAME, fields_text(fields));
  }
  // Every object before the first block that names it.
  for (const DataObject& object : tree.objects().objects()) {
    writer.add_string(ZRES_KEY_OBJECT, object_record_text(object));
  }
  uint64_t written = 0;
  std::vector<HitTable*> tables;
  std::vector<MapRecord> maps;
  const bool whole = for_each_merged_block(
      tree.root(), [&](const MergedBlock& block, uint32_t id, uint32_t parent_id) {
        // Both vectors are reused from block to block to save allocations, so they must be emptied
        // first.
        tables.clear();
        for (const MergedMap& map : block.maps) {
          if (map.table) tables.push_back(map.table.get());
        }
        const std::vector<LaidOutMap> laid_out = lay_out_block(tables);
        maps.clear();
        // m counts maps and t counts laid-out tables; t advances only where a map has a table,
        // which keeps the two lists in step.
        for (size_t m = 0, t = 0; m < block.maps.size(); ++m) {
          // A map without a table is still written, with side 0 and no cells, so its address size
          // is not lost.
          MapRecord record{0, block.maps[m].addr_size, block.maps[m].scale_shift, {}, {}, {}};
          if (block.maps[m].table) {
            const LaidOutMap& map = laid_out[t++];
            record.side = block.side;
            record.cells = map.cells;
            record.edge_list_1 = map.edge_list_1;
            record.edge_list_2 = map.edge_list_2;
          }
          maps.push_back(record);
        }
        const BlockRecord record{id,
                                 parent_id,
                                 static_cast<uint8_t>(block.type),
                                 id == 1 ? std::string_view("root") : block.name,
                                 block.instances,
                                 block.instructions,
                                 block.callstack,
                                 maps};
        if (!writer.add_block(record)) {
          problem = "the block " + std::string(block.name) + " is too large for a result file";
          return false;
        }
        ++written;
        const std::vector<RecordField> figures = block.figures.fields();
        // The records about a block come straight after its data record, and only where there is
        // something to say.
        if (!figures.empty()) writer.add_string(ZRES_KEY_STATS, about_block(id, figures));
        if (!block.place.empty()) writer.add_string(ZRES_KEY_PLACE, about_block(id, block.place));
        if (block.objects.any) {
          for (const std::string& text : object_counts_texts(id, block.objects))
            writer.add_string(ZRES_KEY_OBJECT_COUNTS, text);
        }
        return true;
      });
  if (!whole) {
    // The visitor sets the problem when a block is too large, so an empty one here means the ids
    // ran out. This relies on the caller passing in an empty string.
    if (problem.empty()) problem = "it would hold more blocks than a result file can";
    return false;
  }
  // Reached only when the whole tree was written, so the count equals the number of data records.
  std::string end = "blocks=";
  append_decimal(end, written);
  writer.add_string(ZRES_KEY_END, end + "\n");
  return true;
}

}  // namespace zemlo
