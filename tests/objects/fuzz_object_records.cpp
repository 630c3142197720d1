// Data object records (zobj, zobc) of any text in a result file, loaded and
// then shown every way the program shows them: objects in its three forms
// for the run and each block, what top adds to a block's row, diff's per-object
// comparison of the file with itself, and merge's objects of the file taken
// twice. The input is a list of record texts split at NUL bytes; a text's
// first byte picks its key (even: zobj, odd: zobc). The records follow a
// root (id 1) and a child (id 2), with a few before the blocks as the tool
// writes them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "compare/block_matching.h"
#include "compare/object_changes.h"
#include "merge/merged_objects.h"
#include "model/result_file.h"
#include "objects/block_objects.h"
#include "objects/objects.h"
#include "resultwriter/result_writer.h"

namespace {

constexpr size_t kRecordMax = 65535;

zemlo::tools::BlockSpec block(uint32_t id, uint32_t parent, const char* name) {
  zemlo::tools::BlockSpec spec;
  spec.id = id;
  spec.parent_id = parent;
  spec.name = name;
  return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::ostringstream out;
  zemlo::tools::ResultFileWriter writer(out);
  auto write_next = [&]() {
    if (input.empty()) return false;
    const size_t end = input.find('\0');
    std::string_view text = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (text.empty()) return true;
    const char* key = (static_cast<uint8_t>(text[0]) & 1) ? "zobc" : "zobj";
    text.remove_prefix(1);
    writer.add_string(key, text.substr(0, kRecordMax));
    return true;
  };
  for (int k = 0; k < 4 && write_next();) ++k;
  writer.add_block(block(1, 0, "root"));
  writer.add_block(block(2, 1, "s loop"));
  while (write_next()) {
  }
  const std::string bytes = out.str();
  const zemlo::ResultFile file = zemlo::ResultFile::from_bytes(bytes.data(), bytes.size());
  const zemlo::RunRecords& run = file.records();
  const zemlo::Block& root = file.root();

  for (const zemlo::Block* ranked : {static_cast<const zemlo::Block*>(nullptr), &root}) {
    const zemlo::ObjectRanking ranking = zemlo::rank_objects(root, run, ranked);
    for (const auto form :
         {zemlo::OutputForm::kText, zemlo::OutputForm::kCsv, zemlo::OutputForm::kJson})
      zemlo::format_objects(ranking, run, "fuzz", form);
  }
  for (const auto& child : root.children()) {
    const zemlo::ObjectRanking ranking = zemlo::rank_objects(root, run, child.get());
    zemlo::format_objects(ranking, run, "fuzz", zemlo::OutputForm::kJson);
  }
  // What top adds to each block's row.
  std::string top;
  for (const zemlo::Block* block :
       {&root, root.children().empty() ? &root : root.children()[0].get()}) {
    top += zemlo::leading_objects_text(block->objects(), run);
    zemlo::append_block_objects_json(top, block->objects(), run);
  }

  const zemlo::DiffObjects both = zemlo::diff_objects(run, run);
  std::string text;
  for (const zemlo::BlockPair& pair : zemlo::match_trees(root, root)) {
    zemlo::append_object_changes_text(text, both, pair);
    zemlo::append_object_changes_json(text, both, pair);
  }

  zemlo::MergedObjects merged;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<zemlo::RecordField>> frames;
  std::map<uint64_t, uint64_t> modules;
  for (const auto& [number, path] : run.modules) modules[number] = number;
  zemlo::MergedBlockObjects sums;
  for (int input_file = 0; input_file < 2; ++input_file) {
    const auto ids = merged.add_input(run, modules, frames);
    if (root.objects()) zemlo::add_block_objects(sums, *root.objects(), ids);
  }
  for (const zemlo::DataObject& object : merged.objects()) zemlo::object_record_text(object);
  for (const std::string& counts : zemlo::object_counts_texts(1, sums)) {
    if (counts.size() > kRecordMax) __builtin_trap();
  }
  return 0;
}
