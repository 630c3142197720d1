#include "merge/merge.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>

#include "compare/programs.h"
#include "driver/version.h"
#include "files/output_place.h"
#include "format/result_format.h"
#include "merge/merged_output.h"
#include "merge/merged_tree.h"
#include "merge/result_writer.h"
#include "model/decimal_text.h"
#include "model/result_file.h"

namespace zemlo {

namespace {

// The field of a run record that says the file is a merge of that many.
constexpr std::string_view kMergedField = "merged";

struct MergeOptions {
  std::string output;
  std::vector<std::string> inputs;
  bool by_input = false;
};

std::optional<MergeOptions> parse_words(const std::vector<std::string>& words,
                                        std::string& problem) {
  MergeOptions options;
  std::vector<std::string> files;
  for (const std::string& word : words) {
    if (word == "--by-input") {
      options.by_input = true;
    } else if (word.starts_with("--")) {
      problem = "unknown option " + word;
      return std::nullopt;
    } else {
      files.push_back(word);
    }
  }
  if (files.size() < 2) {
    problem = "merge takes the output result file and one or more input result files";
    return std::nullopt;
  }
  options.output = files[0];
  options.inputs.assign(files.begin() + 1, files.end());
  return options;
}

// A result file that merge did not write: its run record (if it has one)
// is not a merge's. Such a file is data, not an earlier output.
bool is_collected_result(const std::string& path) {
  if (files::entry_kind(path) != files::EntryKind::RegularFile &&
      files::final_entry_kind(path) != files::EntryKind::RegularFile) {
    return false;
  }
  const ResultFile file = ResultFile::open(path);
  if (!file.loaded()) return false;
  const std::optional<RunInfo>& run = file.records().run;
  return !run || find_field(run->fields, kMergedField) == nullptr;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses an output that is one of the inputs (through any link) or a
// folder; says which input cannot be loaded when one cannot even be
// looked at. Notes an input given twice.
bool check_paths(const MergeOptions& options) {
  std::vector<struct stat> inputs(options.inputs.size());
  for (size_t i = 0; i < options.inputs.size(); ++i) {
    const std::string& input = options.inputs[i];
    if (::stat(input.c_str(), &inputs[i]) != 0 || S_ISDIR(inputs[i].st_mode)) {
      // Opening it says why, as for every report.
      loaded_or_reported(ResultFile::open(input), std::cerr);
      return false;
    }
    for (size_t earlier = 0; earlier < i; ++earlier) {
      if (same_file(inputs[earlier], inputs[i])) {
        std::cerr << "zemloclient: " << input << " is " << options.inputs[earlier]
                  << " again: it is merged twice\n";
        break;
      }
    }
  }
  struct stat output;
  if (::stat(options.output.c_str(), &output) == 0) {
    if (S_ISDIR(output.st_mode)) {
      std::cerr << "zemloclient: the output " << options.output << " is a folder\n";
      return false;
    }
    for (size_t i = 0; i < options.inputs.size(); ++i) {
      if (same_file(output, inputs[i])) {
        std::cerr << "zemloclient: the output " << options.output << " is the input "
                  << options.inputs[i] << ": merge never replaces an input; nothing was written\n";
        return false;
      }
    }
  }
  const std::string special = files::special_output_refusal(options.output, files::Links::Refuse);
  if (!special.empty()) {
    std::cerr << "zemloclient: the output " << special
              << ": merge writes only regular files; nothing was written\n";
    return false;
  }
  if (is_collected_result(options.output)) {
    std::cerr << "zemloclient: the output " << options.output
              << " is a collected result file, not one merge wrote: merge never replaces it; "
                 "nothing was written (the output comes first: zemloclient merge <output> "
                 "<input>...)\n";
    return false;
  }
  return true;
}

// The name of an input's block with --by-input: its rank, where it has one,
// and its file; made unique with its position.
std::string subtree_name(const ResultFile& file, size_t position, std::set<std::string>& used) {
  const std::string file_name(file_name_of(file.path()));
  const std::optional<RunInfo>& run = file.records().run;
  std::string name =
      run && run->rank ? "rank " + std::to_string(*run->rank) + ": " + file_name : file_name;
  if (!used.insert(name).second) {
    name += " (" + std::to_string(position + 1) + ")";
    used.insert(name);
  }
  return name;
}

// What a run record of a merge says (docs/result-format.md).
class RunFields {
 public:
  void add_input(const ResultFile& file, size_t position) {
    const std::optional<RunInfo>& run = file.records().run;
    if (position == 0 && run) program_ = run->program;
    inclusive_ = inclusive_ && run && run->inclusive.value_or(false);
    if (left_out_ > 0) {
      ++left_out_;
      return;
    }
    const std::string key = "input-" + std::to_string(position + 1);
    std::vector<RecordField> fields = {{key, file.path()}};
    if (run && run->pid) fields.push_back({key + "-pid", std::to_string(*run->pid)});
    if (run && run->rank) fields.push_back({key + "-rank", std::to_string(*run->rank)});
    // The text of a string record is limited: inputs past it are counted.
    size_t more = 0;
    for (const RecordField& field : fields) more += field.name.size() + field.value.size() + 2;
    constexpr size_t kRoomForLast = 64;
    if (size_ + more + kRoomForLast > ZRES_STRING_MAX) {
      left_out_ = 1;
      return;
    }
    size_ += more;
    inputs_.insert(inputs_.end(), fields.begin(), fields.end());
  }

  std::vector<RecordField> fields(size_t inputs, bool by_input, uint32_t side,
                                  const std::string& saturated) const {
    std::vector<RecordField> fields = {{"tool", std::string("zemloclient ") + ZEMLO_VERSION},
                                       {std::string(kMergedField), std::to_string(inputs)}};
    if (!program_.empty()) fields.push_back({"program", program_});
    if (side > 0) fields.push_back({"map-side", std::to_string(side)});
    if (inclusive_) fields.push_back({"inclusive", "1"});
    if (by_input) fields.push_back({"by-input", "1"});
    if (!saturated.empty()) fields.push_back({"saturated", saturated});
    fields.insert(fields.end(), inputs_.begin(), inputs_.end());
    if (left_out_ > 0) fields.push_back({"inputs-left-out", std::to_string(left_out_)});
    return fields;
  }

 private:
  std::string program_;
  bool inclusive_ = true;
  std::vector<RecordField> inputs_;
  size_t size_ = 1024;  // the fields before the inputs, with room to spare
  size_t left_out_ = 0;
};

// The counters of an input that merge holds from its load on, so that each
// record is inflated once (merge reads every block's counters); past them,
// they are read again block by block, and memory does not grow with the
// input.
constexpr uint64_t kHeldCounterBytes = uint64_t{128} << 20;

// The kinds of sums, as the run record's "saturated" field names them.
constexpr std::string_view kCells = "cells";
constexpr std::string_view kCounts = "counts";
constexpr std::string_view kFigures = "figures";

std::string saturated_kinds(const SaturatedSums& saturated) {
  std::string kinds;
  for (const auto& [stopped, kind] : {std::pair{saturated.cells, kCells},
                                      {saturated.counts, kCounts},
                                      {saturated.figures, kFigures}}) {
    if (!stopped) continue;
    if (!kinds.empty()) kinds += ',';
    kinds += kind;
  }
  return kinds;
}

std::vector<std::string> split_kinds(std::string_view text) {
  std::vector<std::string> kinds;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    kinds.emplace_back(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return kinds;
}

// One line per kind of sum that stopped at 2^64 - 1.
void say_saturated(const SaturatedSums& saturated) {
  const auto say = [](const char* what) {
    std::cerr << "zemloclient: " << what
              << " of the merge went past 18446744073709551615 and stop there: they are lower "
                 "bounds (the merged file says so)\n";
  };
  if (saturated.cells) say("some hit map counters");
  if (saturated.counts) say("some instance or instruction counts");
  if (saturated.figures) say("some block figures (loads, stores, lines, ...)");
}

}  // namespace

int run_merge(const std::vector<std::string>& words) {
  std::string problem;
  const std::optional<MergeOptions> options = parse_words(words, problem);
  if (!options) {
    std::cerr << "zemloclient: " << problem << " (zemloclient merge --help)\n";
    return 1;
  }
  if (!check_paths(*options)) return 1;
  // Made first, so that an output folder that cannot be written into is
  // known before the inputs are read; it takes the output's name at the
  // end, and goes away when the merge fails.
  std::unique_ptr<ResultWriter> writer = ResultWriter::create(options->output, problem);
  if (!writer) {
    std::cerr << "zemloclient: cannot write " << options->output << ": " << problem << "\n";
    return 1;
  }

  MergedTree tree;
  RunFields run;
  std::set<std::string> names;
  std::string first_program;
  std::set<std::string> inherited_saturation;
  for (size_t position = 0; position < options->inputs.size(); ++position) {
    const std::string& input = options->inputs[position];
    const ResultFile file = ResultFile::open(input, kHeldCounterBytes);
    if (!loaded_or_reported(file, std::cerr)) return 1;
    print_load_notes(file.notes(), input, std::cerr);
    const std::string program = program_name(file);
    if (position == 0) first_program = program;
    const std::string line = different_programs(first_program, options->inputs[0], program, input);
    if (!line.empty()) std::cerr << "zemloclient: " << line << ": merged all the same\n";
    std::optional<std::string> name;
    if (options->by_input) name = subtree_name(file, position, names);
    const InputOutcome outcome = tree.add(file, name ? &*name : nullptr);
    if (!outcome.counters_read) {
      std::cerr << "zemloclient: " << input << " changed while it was read; nothing was written\n";
      return 1;
    }
    if (outcome.maps_left_out > 0) {
      std::cerr << "zemloclient: " << input << ": "
                << counted(outcome.maps_left_out, "hit map is", "hit maps are")
                << " not laid out by address (docs/result-format.md) and left out of the merge\n";
    }
    if (outcome.nothing_in_common) {
      std::cerr << "zemloclient: " << input << " has no block in common with "
                << (position == 1 ? options->inputs[0] : "the inputs before it")
                << " but the root: it seems to be of another program; merged beside them\n";
    }
    for (const std::string& example : outcome.moved_examples) {
      std::cerr << "zemloclient: " << input
                << ": paired by nest position, its line moved: " << example << "\n";
    }
    if (outcome.moved_loops > outcome.moved_examples.size()) {
      std::cerr << "zemloclient: " << input << ": and "
                << counted(outcome.moved_loops - outcome.moved_examples.size(), "more loop",
                           "more loops")
                << " paired by nest position\n";
    }
    run.add_input(file, position);
    // A merged input's sums that stopped are lower bounds in this one too.
    if (const std::optional<RunInfo>& info = file.records().run) {
      for (const std::string& kind : split_kinds(info->saturated))
        inherited_saturation.insert(kind);
    }
  }

  SaturatedSums saturated = tree.saturated();
  for (const std::string& kind : inherited_saturation) {
    saturated.cells = saturated.cells || kind == kCells;
    saturated.counts = saturated.counts || kind == kCounts;
    saturated.figures = saturated.figures || kind == kFigures;
  }
  say_saturated(saturated);
  const std::vector<RecordField> run_fields =
      run.fields(options->inputs.size(), options->by_input, largest_side(tree.root()),
                 saturated_kinds(saturated));
  if (!write_merged_tree(*writer, tree, run_fields, problem) || !writer->finish(problem)) {
    std::cerr << "zemloclient: cannot write " << options->output << ": " << problem << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zemlo
