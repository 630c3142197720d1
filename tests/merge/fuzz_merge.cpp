// Merges two arbitrary result files, as merge does, and reads the merged file
// back: the merge of anything the reader loads must be a file it loads.
//
// The input is the two files one after the other, the first two bytes
// giving the first file's length (little-endian); the lowest bit of the
// third byte asks for a merge that keeps each input as a subtree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "merge/merged_output.h"
#include "merge/merged_tree.h"
#include "merge/result_writer.h"
#include "model/result_file.h"

namespace {

std::string g_folder;

// A private folder for the merged file, made once and removed at exit.
const std::string& output_path() {
  static const std::string path = [] {
    g_folder = "/tmp/fuzz_merge.XXXXXX";
    if (!::mkdtemp(g_folder.data())) std::abort();
    std::atexit([] {
      ::unlink((g_folder + "/merged.zres").c_str());
      ::rmdir(g_folder.c_str());
    });
    return g_folder + "/merged.zres";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t first_size = std::min<size_t>(data[0] | (size_t{data[1]} << 8), size - 3);
  const bool by_input = data[2] & 1;
  const uint8_t* first_bytes = data + 3;
  const zemlo::ResultFile first = zemlo::ResultFile::from_bytes(first_bytes, first_size);
  const zemlo::ResultFile second =
      zemlo::ResultFile::from_bytes(first_bytes + first_size, size - 3 - first_size);

  zemlo::MergedTree tree;
  const std::string names[] = {"first", "second"};
  tree.add(first, by_input ? &names[0] : nullptr);
  tree.add(second, by_input ? &names[1] : nullptr);

  std::string problem;
  std::unique_ptr<zemlo::ResultWriter> writer = zemlo::ResultWriter::create(output_path(), problem);
  if (!writer) std::abort();
  const std::vector<zemlo::RecordField> run = {{"merged", "2"}};
  if (!zemlo::write_merged_tree(*writer, tree, run, problem)) return 0;  // a block too large
  if (!writer->finish(problem)) std::abort();
  const zemlo::ResultFile merged = zemlo::ResultFile::open(output_path());
  if (!merged.loaded()) std::abort();
  return 0;
}
