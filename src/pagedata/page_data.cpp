/*
 * Builds the scripts that carry the block tree and the hit maps, and holds the writing and quoting
 * helpers shared by the other page writers. write_page_data writes the tree, then
 * write_block_maps_files walks the blocks and writes one file for each that has maps. Texts are
 * built whole in memory before their file is opened. Failures are not returned but told to the
 * ReportLog, whose stopped() the walk asks before each block.
 */
#include "pagedata/page_data.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <system_error>

#include "model/block_walk.h"
#include "model/decimal_text.h"

namespace zemlo {

namespace {

// "v,v,...": the values in decimal, separated by commas.
void append_list(std::string& out, std::span<const uint64_t> values) {
  for (size_t index = 0; index < values.size(); ++index) {
    if (index) out += ',';
    append_decimal(out, values[index]);
  }
}

// Counts the digits append_decimal will need; 0 counts as one digit, which matters for gaps of 0.
size_t decimal_length(uint64_t value) {
  size_t length = 1;
  while (value >= 10) {
    value /= 10;
    ++length;
  }
  return length;
}

// The cells as "dense" or "sparse", whichever text is shorter (dense on a
// tie), measured before either is written. Sparse lists each non-zero cell
// as gap:counter, the gap being the number of cells passed over since the
// previous one listed (for the first, its position), so that large maps
// need few digits per cell.
void append_cells(std::string& out, std::span<const uint64_t> cells) {
  // A zero cell is an empty place between commas in the dense form, so it costs no digits. The
  // cells 0,0,5,0 are ",,5," when dense (3 commas and 1 digit, 4 in all) and "2:5" when sparse
  // (3), so sparse is taken.
  size_t dense = cells.empty() ? 0 : cells.size() - 1;  // the commas
  size_t sparse = 0;
  size_t non_zero = 0;
  size_t next = 0;  // the position a gap of 0 stands for
  for (size_t index = 0; index < cells.size(); ++index) {
    if (cells[index] == 0) continue;
    const size_t digits = decimal_length(cells[index]);
    dense += digits;
    sparse += decimal_length(index - next) + 1 + digits;
    next = index + 1;
    ++non_zero;
  }
  if (non_zero) sparse += non_zero - 1;
  if (sparse < dense) {
    out += "\"sparse\":\"";
    next = 0;
    for (size_t index = 0; index < cells.size(); ++index) {
      if (cells[index] == 0) continue;
      // After the first listed cell next is at least 1, so it also tells whether a comma is due.
      if (next) out += ',';
      append_decimal(out, index - next);
      out += ':';
      append_decimal(out, cells[index]);
      next = index + 1;
    }
  } else {
    out += "\"dense\":\"";
    for (size_t index = 0; index < cells.size(); ++index) {
      if (index) out += ',';
      if (cells[index]) append_decimal(out, cells[index]);
    }
  }
  out += '"';
}

void append_map(std::string& out, const HitMap& map, const MapCounters& counters) {
  append_map_object(out,
                    {map.addr_size(), map.side(), map.scale_shift(), map.hits(), map.max_cell(),
                     counters.edge_list_1, counters.edge_list_2, counters.cells});
}

// Returns true only when the bytes were taken and the close succeeded. fclose comes first in the
// test so that the file is closed even after a short write, and because buffered bytes may fail
// only when they are flushed there.
bool write_whole_file(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

// Hits, maximum, edge lists and cells go out inside strings, so 64-bit values are not rounded to
// doubles; address size, side and shift are plain numbers.
void append_map_object(std::string& out, const MapObject& map) {
  out += "{\"addr_size\":";
  append_decimal(out, map.addr_size);
  out += ",\"side\":";
  append_decimal(out, map.side);
  out += ",\"scale_shift\":";
  append_decimal(out, map.scale_shift);
  out += ",\"hits\":\"";
  append_decimal(out, map.hits);
  out += "\",\"max\":\"";
  append_decimal(out, map.max);
  out += "\",\"edge_list_1\":\"";
  append_list(out, map.edge_list_1);
  out += "\",\"edge_list_2\":\"";
  append_list(out, map.edge_list_2);
  out += "\",";
  append_cells(out, map.cells);
  out += '}';
}

void write_page_file(const std::filesystem::path& folder, const std::string& name,
                     const std::string& text, ReportLog& log) {
  const std::string path = (folder / name).string();
  if (!write_whole_file(path, text)) log.failed_to_write_file(path);
}

// Escapes text for a literal in single quotes; double quotes stay as they are. Backslashes are
// doubled so that JSON's own escapes survive: the two characters \n in JSON become \\n here, and
// the script's string holds \n again for the JSON parser.
void append_single_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + text.size() / 16 + 4);
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

std::string make_json_string_js(std::string_view variable, std::string_view json) {
  std::string out = "var " + std::string(variable) + " = '";
  append_single_quoted(out, json);
  out += "';\n";
  return out;
}

// Cuts the JSON into literals of at most chunk_size bytes, counted before escaping. chunk_size
// must be at least 1, or the loop would never shorten the text.
std::string make_json_chunks_js(std::string_view variable, std::string_view json,
                                size_t chunk_size) {
  std::string out = "var " + std::string(variable) + " = [";
  // The first separator only opens a literal; later ones close the previous literal and open the
  // next, so the last is still open when the loop ends.
  const char* separator = "\n'";
  while (!json.empty()) {
    size_t cut = std::min(chunk_size, json.size());
    // Never inside a UTF-8 sequence: each literal holds whole characters.
    while (cut < json.size() && cut > 0 && (static_cast<unsigned char>(json[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    // Reached when stepping back found no character start, as in malformed text. Cutting at the
    // full size keeps the loop moving forward.
    if (cut == 0) cut = std::min(chunk_size, json.size());
    out += separator;
    separator = "',\n'";
    append_single_quoted(out, json.substr(0, cut));
    json.remove_prefix(cut);
  }
  out += out.back() == '[' ? "].join('');\n" : "'\n].join('');\n";
  return out;
}

std::string make_tree_js(std::string_view data_js) {
  // data.js is "var hmap_data = {...};\n": the object runs from the first
  // opening brace to the last closing one.
  const size_t first = data_js.find('{');
  const size_t last = data_js.rfind('}');
  // Without a pair of braces the variable is still defined, as an empty string.
  if (first == std::string_view::npos || last == std::string_view::npos || first >= last) {
    return make_json_string_js("hmap_data_json", "");
  }
  return make_json_string_js("hmap_data_json", data_js.substr(first, last - first + 1));
}

std::string block_maps_file_name(uint64_t block_id) {
  std::string name = "block-";
  append_decimal(name, block_id);
  name += ".js";
  return name;
}

// Returns the script for one block, or an empty string when its counters could not be had. The
// maps and the counters are matched by index.
std::string make_block_maps_js(const ResultFile& file, const Block& block) {
  std::string out;
  // Written while the block's record is read.
  file.with_maps(block, [&](std::span<const MapCounters* const> counters) {
    for (const MapCounters* map_counters : counters) {
      // Leaves before anything is added to out, so one missing map gives an empty text and not a
      // script with some of the maps.
      if (!map_counters) return;
    }
    const auto& maps = block.maps();
    out = "zemlo_block_maps(\"";
    append_decimal(out, block.id());
    out += "\",[\n";
    for (size_t index = 0; index < maps.size(); ++index) {
      append_map(out, *maps[index], *counters[index]);
      out += index + 1 < maps.size() ? ",\n" : "\n";
    }
    out += "]);\n";
  });
  return out;
}

void write_block_maps_files(const ResultFile& file, const Block& root,
                            const std::filesystem::path& maps_dir, ReportLog& log) {
  // The folder is made at the first block that has maps, so a tree without maps leaves none
  // behind. The flag is set before the attempt, which is therefore made once.
  bool have_folder = false;
  for_each_block_depth_first(root, [&](const Block& block) {
    if (block.maps().empty() || log.stopped()) return;
    if (!have_folder) {
      have_folder = true;
      std::error_code ec;
      std::filesystem::create_directories(maps_dir, ec);
      // Asks whether the folder is there instead of relying on the error from creating it, so one
      // that already exists is fine.
      if (!std::filesystem::is_directory(maps_dir, ec))
        log.failed_to_create_folder(maps_dir.string());
    }
    const std::string name = block_maps_file_name(block.id());
    const std::string text = make_block_maps_js(file, block);
    if (text.empty()) {
      // The file changed since it was loaded: no data that disagrees with
      // the rest of the report.
      log.failed_to_write_file((maps_dir / name).string());
      // Ends only this block's turn; the walk goes on to the next unless the log has stopped.
      return;
    }
    write_page_file(maps_dir, name, text, log);
  });
}

void write_page_data(const ResultFile& file, const Block& root, std::string_view data_js,
                     const std::filesystem::path& js_dir, ReportLog& log) {
  write_page_file(js_dir, "tree.js", make_tree_js(data_js), log);
  write_block_maps_files(file, root, js_dir / "maps", log);
}

// Entries are appended as they are, so each must already be complete JSON. Separators come before
// entries, so an empty map adds nothing and no comma trails.
void append_entries_by_id(std::string& out, const std::map<uint64_t, std::string>& entries) {
  const char* separator = "\n";
  for (const auto& [id, entry] : entries) {
    out += separator;
    separator = ",\n";
    out += '"';
    append_decimal(out, id);
    out += "\":";
    out += entry;
  }
}

}  // namespace zemlo
