/*
 * Ranks the data objects of a run or of one block by accesses and prints the ranking. run_objects
 * checks the words, opens the result file and finds the block; rank_objects gathers the counts and
 * the blocks behind them; format_objects hands the ranking to the text, CSV or JSON writer. A
 * ranking holds pointers into the file's block tree and records, so the file must stay open until
 * the text is made. The ranking goes to standard output and every message to standard error.
 */
#include "objects/objects.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>

#include "model/block_walk.h"
#include "model/decimal_text.h"
#include "model/object_records.h"
#include "model/result_file.h"
#include "model/text_forms.h"
#include "objects/block_objects.h"
#include "objects/object_names.h"

namespace zemlo {

namespace {

// Keeps the kBlocksPerObject blocks with the most accesses, most first
// (earlier blocks first among equals).
void keep_block(std::vector<ObjectBlock>& blocks, const ObjectBlock& block) {
  // With the order reversed, upper_bound finds the place after all blocks that have at least as
  // many accesses. If 9, 5 and 5 are kept, a new 5 lands at position 3 and is dropped below, while
  // a 7 lands at position 1 and pushes out the last 5.
  auto at = std::upper_bound(
      blocks.begin(), blocks.end(), block,
      [](const ObjectBlock& a, const ObjectBlock& b) { return a.accesses > b.accesses; });
  if (at - blocks.begin() >= static_cast<std::ptrdiff_t>(kBlocksPerObject)) return;
  blocks.insert(at, block);
  if (blocks.size() > kBlocksPerObject) blocks.pop_back();
}

// The counts of the outermost blocks at or below `top` that have counts.
BlockObjects outermost_counts(const Block& top) {
  // Keyed by object id, so the counts come out in id order however the tree is walked.
  std::map<uint64_t, ObjectCount> sums;
  BlockObjects out;
  std::vector<const Block*> pending{&top};
  while (!pending.empty()) {
    const Block* block = pending.back();
    pending.pop_back();
    if (const BlockObjects* objects = block->objects()) {
      for (const ObjectCount& count : objects->counts) {
        // The first count of an object is copied whole; later ones are added to that copy.
        auto [at, added] = sums.try_emplace(count.object, count);
        if (!added) add_object_count(at->second, count);
      }
      out.objects_left_out = add_saturated(out.objects_left_out, objects->objects_left_out);
      // The children of a block with counts are not visited, so nothing below it is added on top
      // of its own counts.
      continue;
    }
    for (const auto& child : block->children()) pending.push_back(child.get());
  }
  for (auto& [id, count] : sums) out.counts.push_back(std::move(count));
  return out;
}

// The dash keeps an unknown value apart from a known 0.
std::string number_text(std::optional<uint64_t> value) {
  return value ? with_thousands(*value) : std::string("-");
}

std::string percent_text(uint64_t part, uint64_t whole) {
  // Avoids a division by zero; otherwise the share has one decimal, so 1 of 3 gives "33.3".
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string block_text(const Block& block) {
  return std::to_string(block.id()) + " " + std::string(display_name(block.name()));
}

// JSON: {"file":..,"block":..,"accesses":..,"objects_left_out":..,"objects":[{..},..]}
std::string objects_json(const ObjectRanking& ranking, const RunRecords& records,
                         const std::string& path) {
  std::string out = "{\"file\":";
  append_json_string(out, path);
  out += ",\"block\":";
  // A ranking of the whole run has no block and writes null here, so the key is present either
  // way.
  if (ranking.block) {
    out += "{\"id\":";
    append_decimal(out, ranking.block->id());
    out += ",\"name\":";
    append_json_string(out, display_name(ranking.block->name()));
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"accesses\":";
  append_decimal(out, ranking.accesses);
  out += ",\"objects_left_out\":";
  append_decimal(out, ranking.objects_left_out);
  out += ",\n\"objects\":[";
  bool first = true;
  for (const RankedObject& ranked : ranking.objects) {
    const DataObject& object = *ranked.object;
    const ObjectCount& count = ranked.count;
    out += first ? "\n{" : ",\n{";
    first = false;
    // Appends fields without braces: the object is opened above, and "blocks" joins it as one more
    // field before the closing brace.
    append_object_json_fields(out, object, count, records);
    out += ",\"blocks\":[";
    for (size_t index = 0; index < ranked.blocks.size(); ++index) {
      const ObjectBlock& block = ranked.blocks[index];
      if (index) out += ',';
      out += "{\"id\":";
      append_decimal(out, block.block->id());
      out += ",\"name\":";
      append_json_string(out, display_name(block.block->name()));
      out += ",\"accesses\":";
      append_decimal(out, block.accesses);
      out += ",\"reads\":";
      append_decimal(out, block.reads);
      out += ",\"writes\":";
      append_decimal(out, block.writes);
      out += '}';
    }
    out += "]}";
  }
  out += "\n]}\n";
  return out;
}

// CSV (RFC 4180): a header line, then one object a line.
std::string objects_csv(const ObjectRanking& ranking, const RunRecords& records) {
  // The column names must stay in the order in which the loop below writes the fields; nothing
  // ties the two together.
  std::string out =
      "rank,id,name,kind,site,callstack,size,allocations,bytes,peak_bytes,accesses,access_share,"
      "reads,writes,read_bytes,write_bytes,lines,blocks\r\n";
  uint64_t rank = 0;
  for (const RankedObject& ranked : ranking.objects) {
    const DataObject& object = *ranked.object;
    const ObjectCount& count = ranked.count;
    // Writes the comma first and then the value, so an unknown value leaves an empty field and the
    // later columns keep their places. The rank, as the first field, is written without it.
    auto number = [&](std::optional<uint64_t> value) {
      out += ',';
      if (value) append_decimal(out, *value);
    };
    append_decimal(out, ++rank);
    number(object.id);
    out += ',';
    append_csv_field(out, object.name);
    out += ',';
    out += object_kind_word(object.kind);
    out += ',';
    append_csv_field(out, object_site(object, records));
    std::string frames;
    // Joins the frames in callstack order, for instance "f (a.cpp:5) < main".
    for (const std::string& frame : object_callstack(object, records))
      frames += (frames.empty() ? "" : " < ") + frame;
    out += ',';
    append_csv_field(out, frames);
    number(object.size);
    number(object.allocations);
    number(object.bytes);
    number(object.peak_bytes);
    number(count.accesses());
    out += ',';
    // With no accesses at all the field stays empty, where percent_text would put a dash.
    if (ranking.accesses) out += percent_text(count.accesses(), ranking.accesses);
    number(count.loads);
    number(count.stores);
    number(count.load_bytes);
    number(count.store_bytes);
    number(count.lines);
    // One field holds all the blocks as id:accesses, separated by spaces, such as "12:500 7:30".
    std::string blocks;
    for (const ObjectBlock& block : ranked.blocks) {
      if (!blocks.empty()) blocks += ' ';
      blocks += std::to_string(block.block->id()) + ":" + std::to_string(block.accesses);
    }
    out += ',';
    append_csv_field(out, blocks);
    out += "\r\n";
  }
  return out;
}

// Aligned text for a terminal; an allocated object's callstack on a line
// of its own below it.
std::string objects_text(const ObjectRanking& ranking, const RunRecords& records,
                         const std::string& path) {
  std::string out = path + ": " + counted(ranking.objects.size(), "data object", "data objects") +
                    (ranking.block ? " of block " + block_text(*ranking.block) : " of the run") +
                    ", by accesses; shares of their " + with_thousands(ranking.accesses) +
                    " accesses in percent";
  if (ranking.objects_left_out)
    out += "; " + counted(ranking.objects_left_out, "object", "objects") +
           " counted among the other objects";
  out += "\n";
  static constexpr const char* kHeaders[] = {
      "rank", "accesses", "acc %", "reads", "writes", "kind",
      "size", "allocs",   "bytes", "peak",  "object", "blocks that touch it most"};
  constexpr size_t kColumns = std::size(kHeaders);
  constexpr size_t kFirstLeft = 10;  // the object and its blocks are text
  std::vector<std::vector<std::string>> lines(1);
  for (const char* header : kHeaders) lines[0].emplace_back(header);
  // Starts with an empty callstack for the header line, so that one index serves both `lines` and
  // `callstacks`.
  std::vector<std::vector<std::string>> callstacks(1);
  uint64_t rank = 0;
  for (const RankedObject& ranked : ranking.objects) {
    const DataObject& object = *ranked.object;
    const ObjectCount& count = ranked.count;
    std::string blocks;
    for (const ObjectBlock& block : ranked.blocks) {
      if (!blocks.empty()) blocks += ", ";
      blocks += block_text(*block.block) + " (" +
                percent_text(block.accesses, count.accesses() ? count.accesses() : 0) + " %)";
    }
    // Each row needs a cell for every header, in the same order: the loops below index all
    // kColumns cells without a check.
    lines.push_back({std::to_string(++rank), with_thousands(count.accesses()),
                     percent_text(count.accesses(), ranking.accesses), with_thousands(count.loads),
                     with_thousands(count.stores), std::string(object_kind_word(object.kind)),
                     number_text(object.size), number_text(object.allocations),
                     number_text(object.bytes), number_text(object.peak_bytes),
                     object_label(object, records), blocks.empty() ? "-" : blocks});
    callstacks.push_back(object_callstack(object, records));
  }
  std::vector<size_t> widths(kColumns, 0);
  for (const auto& line : lines) {
    for (size_t column = 0; column < kColumns; ++column)
      widths[column] = std::max(widths[column], line[column].size());
  }
  for (size_t index = 0; index < lines.size(); ++index) {
    std::string text;
    for (size_t column = 0; column < kColumns; ++column) {
      const std::string& cell = lines[index][column];
      // The width is the largest size in the column, header included, so the subtraction cannot
      // wrap below zero.
      const std::string pad(widths[column] - cell.size(), ' ');
      if (column) text += "  ";
      text += column >= kFirstLeft ? cell + pad : pad + cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
    // A callstack of a single frame gets no line of its own, and neither does the header, whose
    // entry is empty.
    if (callstacks[index].size() > 1) {
      std::string frames;
      for (const std::string& frame : callstacks[index])
        frames += (frames.empty() ? "" : " < ") + frame;
      // Indented by the rank column and the gap of two spaces, so the line starts where the
      // accesses column does.
      out += std::string(widths[0] + 2, ' ') + "allocated at " + frames + "\n";
    }
  }
  return out;
}

// The first match in depth-first order, or null. The walk goes on after a match, and the test of
// `found` keeps a later block with the same id from replacing it.
const Block* find_block(const Block& root, uint64_t id) {
  const Block* found = nullptr;
  for_each_block_depth_first(root, [&](const Block& block) {
    if (!found && block.id() == id) found = &block;
  });
  return found;
}

}  // namespace

ObjectRanking rank_objects(const Block& root, const RunRecords& records, const Block* block) {
  ObjectRanking ranking;
  ranking.block = block;
  const Block& top = block ? *block : root;
  // A block's own counts are used as they are. A block without counts is treated like the run: the
  // outermost blocks below it that have counts are added up.
  const BlockObjects counts = block && block->objects() ? *block->objects() : outermost_counts(top);
  ranking.objects_left_out = counts.objects_left_out;
  std::map<uint64_t, RankedObject> ranked;
  for (const ObjectCount& count : counts.counts) {
    const auto object = records.objects.find(count.object);
    // A count whose object the records do not hold is dropped, and its accesses are missing from
    // the total too, so the shares refer to the ranked objects alone.
    if (object == records.objects.end()) continue;
    ranked[count.object] = {&object->second, count, {}};
    ranking.accesses = add_saturated(ranking.accesses, count.accesses());
  }
  // Only a ranking of the whole run lists the objects nobody counted. They get zero counts and so
  // sort to the end.
  if (!block) {
    for (const auto& [id, object] : records.objects) {
      if (ranked.contains(id)) continue;
      RankedObject untouched;
      untouched.object = &object;
      untouched.count.object = id;
      ranked[id] = std::move(untouched);
    }
  }
  for_each_block_depth_first(top, [&](const Block& below) {
    // The top block is skipped because it is the one being ranked: naming it would only repeat the
    // object's own total. Blocks at every depth below it are candidates, so a block and one nested
    // in it can both be named.
    if (&below == &top || !below.objects()) return;
    for (const ObjectCount& count : below.objects()->counts) {
      const auto at = ranked.find(count.object);
      // Without a block every recorded object is in `ranked`; with one, a block below may count
      // objects that the ranked counts do not have.
      if (at == ranked.end()) continue;
      keep_block(at->second.blocks, {&below, count.accesses(), count.loads, count.stores});
    }
  });
  for (auto& [id, object] : ranked) ranking.objects.push_back(std::move(object));
  // The objects arrive in id order and the sort is stable, so equal accesses keep the lower id
  // first: ids 1, 2 and 3 with 5, 9 and 5 accesses come out as 2, 1, 3.
  std::stable_sort(ranking.objects.begin(), ranking.objects.end(),
                   [](const RankedObject& a, const RankedObject& b) {
                     return a.count.accesses() > b.count.accesses();
                   });
  return ranking;
}

// The CSV form leaves out `path`, as it has only the header and the object rows.
std::string format_objects(const ObjectRanking& ranking, const RunRecords& records,
                           const std::string& path, OutputForm form) {
  switch (form) {
    case OutputForm::kCsv:
      return objects_csv(ranking, records);
    case OutputForm::kJson:
      return objects_json(ranking, records, path);
    case OutputForm::kText:
      break;
  }
  return objects_text(ranking, records, path);
}

// Returns 1 for bad words, a file that does not load or an unknown block, in each case before
// anything goes to standard output; otherwise 0.
int run_objects(const std::vector<std::string>& words) {
  std::optional<OutputForm> form;
  std::vector<std::string> plain;
  for (const std::string& word : words) {
    const OutputFormWord taken = take_output_form(word, form);
    if (taken == OutputFormWord::kRepeated) {
      std::cerr << "zemloclient: objects takes one of --csv and --json\n";
      return 1;
    }
    if (taken == OutputFormWord::kTaken) continue;
    // Comes after the output forms were taken, so what still starts with two dashes here is an
    // unknown option and not a file name.
    if (word.starts_with("--")) {
      std::cerr << "zemloclient: unknown option " << word << " (zemloclient objects --help)\n";
      return 1;
    }
    plain.push_back(word);
  }
  if (plain.empty() || plain.size() > 2) {
    std::cerr << "zemloclient: objects takes a result file and, optionally, a block id "
                 "(zemloclient objects --help)\n";
    return 1;
  }
  std::optional<uint64_t> id;
  if (plain.size() == 2) {
    id = parse_number(plain[1]);
    if (!id) {
      std::cerr << "zemloclient: the block id " << plain[1] << " is not a number\n";
      return 1;
    }
  }
  const std::string& path = plain[0];
  const ResultFile file = ResultFile::open(path);
  if (!loaded_or_reported(file, std::cerr)) return 1;
  // Stays null when no id was given, which rank_objects reads as the whole run. An id that matches
  // no block must therefore end the command below, or the run would be ranked in its place.
  const Block* block = nullptr;
  if (id) {
    block = find_block(file.root(), *id);
    if (!block) {
      std::cerr << "zemloclient: " << path << " has no block " << *id << "\n";
      return 1;
    }
  }
  std::cout << format_objects(rank_objects(file.root(), file.records(), block), file.records(),
                              path, form.value_or(OutputForm::kText));
  // Sends the ranking out before the messages below go to the other stream.
  std::cout.flush();
  // Not a failure: the empty ranking has been printed, and the command still returns 0.
  if (file.records().objects.empty()) {
    std::cerr << "zemloclient: " << path
              << " holds no data objects: collect with --objects=yes to have them\n";
  }
  print_load_notes(file.notes(), path, std::cerr);
  return 0;
}

}  // namespace zemlo
