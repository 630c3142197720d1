#include "compare/merge.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>

#include "compare/merged_output.h"
#include "compare/merged_tree.h"
#include "compare/result_writer.h"
#include "driver/version.h"
#include "model/decimal_text.h"
#include "model/result_file.h"
#include "format/result_format.h"

namespace zemlo {

namespace {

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
  if (::stat(options.output.c_str(), &output) != 0) return true;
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

  std::vector<RecordField> fields(size_t inputs, bool by_input, uint32_t side) const {
    std::vector<RecordField> fields = {{"tool", std::string("zemloclient ") + ZEMLO_VERSION},
                                       {"merged", std::to_string(inputs)}};
    if (!program_.empty()) fields.push_back({"program", program_});
    if (side > 0) fields.push_back({"map-side", std::to_string(side)});
    if (inclusive_) fields.push_back({"inclusive", "1"});
    if (by_input) fields.push_back({"by-input", "1"});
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

std::string program_name(const ResultFile& file) {
  const std::optional<RunInfo>& run = file.records().run;
  return run ? std::string(file_name_of(run->program)) : std::string();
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
  for (size_t position = 0; position < options->inputs.size(); ++position) {
    const std::string& input = options->inputs[position];
    const ResultFile file = ResultFile::open(input, kHeldCounterBytes);
    if (!loaded_or_reported(file, std::cerr)) return 1;
    print_load_notes(file.notes(), input, std::cerr);
    const std::string program = program_name(file);
    if (position == 0) first_program = program;
    if (!program.empty() && !first_program.empty() && program != first_program) {
      std::cerr << "zemloclient: " << input << " is a run of " << program << ", "
                << options->inputs[0] << " of " << first_program << ": merged all the same\n";
    }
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
    run.add_input(file, position);
  }

  const std::vector<RecordField> run_fields =
      run.fields(options->inputs.size(), options->by_input, largest_side(tree.root()));
  if (!write_merged_tree(*writer, tree, run_fields, problem) || !writer->finish(problem)) {
    std::cerr << "zemloclient: cannot write " << options->output << ": " << problem << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zemlo
