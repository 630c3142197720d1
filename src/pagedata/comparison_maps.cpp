/*
 * Puts the hit maps of matched blocks on a common grid where their layouts differ, so that the two
 * sides of a comparison line up cell by cell. write_relaid_pairs walks the pairs in the view's
 * order, relay_pair matches the maps of a pair by address size, and relay_width lays both maps out
 * anew and appends one object to each side's text. A pair that needs none of this gets no files.
 */
#include "pagedata/comparison_maps.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "merge/hit_table.h"
#include "model/decimal_text.h"
#include "pagedata/page_data.h"

namespace zemlo {

namespace {

// The cells the pages draw of one map at most (a larger map is shown from
// its picture, without a difference).
constexpr uint64_t kLargestSide = 4096;

// The position of the only map of `addr_size` in `maps`, if there is one.
std::optional<size_t> only_map_of(const std::vector<std::unique_ptr<HitMap>>& maps,
                                  uint32_t addr_size) {
  std::optional<size_t> found;
  for (size_t index = 0; index < maps.size(); ++index) {
    if (maps[index]->addr_size() != addr_size) continue;
    // With two maps of one size it is unclear which to compare, so this counts as having none.
    if (found) return std::nullopt;
    found = index;
  }
  return found;
}

bool same_layout(const MapCounters& a, const MapCounters& b) {
  return a.side == b.side && std::ranges::equal(a.edge_list_1, b.edge_list_1) &&
         std::ranges::equal(a.edge_list_2, b.edge_list_2);
}

void append_laid_out(std::string& out, const HitMap& map, const LaidOutMap& laid_out,
                     uint32_t side) {
  // Text already present means an earlier map, so the separator goes in only between objects.
  if (!out.empty()) out += ",\n";
  // The maximum is taken from the new cells, while the hits and the scale shift below still come
  // from the original map. An empty range has no maximum to read, hence the 0.
  const uint64_t max =
      laid_out.cells.empty() ? 0 : *std::max_element(laid_out.cells.begin(), laid_out.cells.end());
  append_map_object(out, {map.addr_size(), side, map.scale_shift(), map.hits(), max,
                          laid_out.edge_list_1, laid_out.edge_list_2, laid_out.cells});
}

// The re-laid maps of one matched block: the lines of its before and after
// files (both empty when no width needed it).
struct PairLines {
  std::string before;
  std::string after;
};

void relay_width(const HitMap& before_map, const MapCounters& before, const HitMap& after_map,
                 const MapCounters& after, PairLines& lines) {
  if (same_layout(before, after)) return;
  if (before.side < 2 || after.side < 2) return;
  if (!laid_out_by_address(before) || !laid_out_by_address(after)) return;
  // The larger side rounded up to a power of two: 300 and 600 give 1024. The limit is tested after
  // rounding, so a side of 2100 becomes 4096 and passes, while 4097 becomes 8192 and is left
  // alone.
  const uint32_t side = std::bit_ceil(std::max(before.side, after.side));
  if (side > kLargestSide) return;
  HitTable before_table(side);
  HitTable after_table(side);
  before_table.add_map(before);
  after_table.add_map(after);
  // The order matters: laid_out[0] is written as the before map and laid_out[1] as the after map.
  HitTable* tables[] = {&before_table, &after_table};
  const std::vector<LaidOutMap> laid_out = lay_out_block(tables);
  append_laid_out(lines.before, before_map, laid_out[0], side);
  append_laid_out(lines.after, after_map, laid_out[1], side);
}

PairLines relay_pair(const ResultFile& before_file, const Block& before,
                     const ResultFile& after_file, const Block& after) {
  PairLines lines;
  std::vector<std::pair<size_t, size_t>> widths;  // map positions in before, after
  for (size_t index = 0; index < before.maps().size(); ++index) {
    const uint32_t addr_size = before.maps()[index]->addr_size();
    const std::optional<size_t> mine = only_map_of(before.maps(), addr_size);
    const std::optional<size_t> theirs = only_map_of(after.maps(), addr_size);
    // `mine` is empty when the size occurs twice in the before block, and then equals no index.
    // With sizes 64, 128, 128 before and 64, 128 after, only the 64 maps are paired.
    if (mine == index && theirs) widths.emplace_back(index, *theirs);
  }
  // Returns before any map records are read.
  if (widths.empty()) return lines;
  // Written while both blocks' records are read.
  before_file.with_maps(before, [&](std::span<const MapCounters* const> before_counters) {
    // Nested so that the counters of both blocks are at hand together; relay_width needs the two
    // at once.
    after_file.with_maps(after, [&](std::span<const MapCounters* const> after_counters) {
      for (const auto& [b, a] : widths) {
        // A map on either side may come without counters; that size is then skipped and the others
        // go on.
        if (!before_counters[b] || !after_counters[a]) continue;
        relay_width(*before.maps()[b], *before_counters[b], *after.maps()[a], *after_counters[a],
                    lines);
      }
    });
  });
  return lines;
}

std::string maps_file(size_t rank, const std::string& lines) {
  std::string out = "zemlo_block_maps(\"";
  append_decimal(out, rank);
  out += "\",[\n";
  out += lines;
  out += "\n]);\n";
  return out;
}

}  // namespace

void write_relaid_pairs(const ResultFile& before, const ResultFile& after, const DiffView& view,
                        const std::filesystem::path& folder, ReportLog& log) {
  bool have_folders = false;
  for (size_t position = 0; position < view.order.size(); ++position) {
    const BlockPair& pair = view.comparison.blocks[view.order[position]];
    // Both block pointers are dereferenced below, which only a matched pair allows.
    if (!pair.matched()) continue;
    const PairLines lines = relay_pair(before, *pair.before, after, *pair.after);
    // Looking at one side is enough: relay_width appends to both texts or to neither.
    if (lines.before.empty()) continue;
    // The folders are made when the first pair needs them, so a comparison without such pairs
    // leaves none behind.
    if (!have_folders) {
      have_folders = true;
      for (const char* side : {"before", "after"}) {
        std::error_code error;
        std::filesystem::create_directories(folder / side, error);
        // Asks whether the folder is there, since create_directories also returns false for one
        // that already exists. A failure is logged and the loop goes on.
        if (!std::filesystem::is_directory(folder / side, error))
          log.failed_to_create_folder((folder / side).string());
      }
    }
    // Counts positions in the view from 1, skipped pairs included: if only the first and third
    // pairs are laid out anew, the files carry ranks 1 and 3.
    const size_t rank = position + 1;
    write_page_file(folder / "before", block_maps_file_name(rank), maps_file(rank, lines.before),
                    log);
    write_page_file(folder / "after", block_maps_file_name(rank), maps_file(rank, lines.after),
                    log);
  }
}

}  // namespace zemlo
