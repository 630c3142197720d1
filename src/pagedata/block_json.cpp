#include "pagedata/block_json.h"

#include <cstdio>
#include <vector>

#include "model/decimal_text.h"
#include "pagedata/page_data.h"

namespace zemlo {

namespace {

// `key` is the opening of a field up to its value's opening quote.
void append_field(std::string& out, std::string_view key, uint64_t value) {
  out += key;
  append_decimal(out, value);
  out += "\",\n";
}

// Indexed by shown_type().
constexpr std::string_view kTypeFields[] = {
    "\"type\":\"site\",\n",
    "\"type\":\"task\",\n",
    "\"type\":\"unknown\",\n",
};

// Everything of a block object before its first child.
void append_block_head(std::string& out, const Block& block, const ImageNameTable& names) {
  out += "{\n";
  append_field(out, "\"id\":\"", block.id());
  out += kTypeFields[shown_type(block.type())];
  out += "\"name\":\"";
  append_json_string_content(out, display_name(block.name()));
  out += "\",\n";
  append_field(out, "\"instances\":\"", block.instances());
  append_field(out, "\"instructions\":\"", block.instructions());
  append_field(out, "\"maps_count\":\"", block.maps().size());
  out += "\"maps\": [\n";
  const auto& maps = block.maps();
  for (size_t index = 0; index < maps.size(); ++index) {
    const HitMap& map = *maps[index];
    out += "{";
    append_field(out, "\"addr_size\":\"", map.addr_size());
    append_field(out, "\"hits\":\"", map.hits());
    out += "\"img\":\"";
    const auto name = names.find({block.id(), map.addr_size()});
    if (name != names.end()) out += name->second;
    out += "\"\n}";
    out += index + 1 < maps.size() ? ",\n" : "\n";
  }
  out += "],\n";
  append_field(out, "\"children_count\":\"", block.children().size());
  out += "\"children\": [\n";
}

// A file written piece by piece; whether every piece reached it is known at
// close().
class PieceFile {
 public:
  explicit PieceFile(std::string path)
      : path_(std::move(path)), file_(std::fopen(path_.c_str(), "wb")) {}
  ~PieceFile() {
    if (file_) std::fclose(file_);
  }
  PieceFile(const PieceFile&) = delete;
  PieceFile& operator=(const PieceFile&) = delete;

  void write(std::string_view text) {
    if (file_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) written_ = false;
  }
  // Closes the file; false when it could not be made or a piece was lost.
  bool close() {
    if (!file_) return false;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && written_;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_;
  bool written_ = true;
};

}  // namespace

void write_block_json(std::string& out, const Block& block, const ImageNameTable& names,
                      const std::function<void(std::string&)>& drain) {
  constexpr size_t kDrainSize = 64 * 1024;
  // One frame per open block object: the block and the index of the child to
  // write next. This walk writes the same text as a recursive one would,
  // without a call per level.
  struct Frame {
    const Block* block;
    size_t next_child;
  };
  std::vector<Frame> open{{&block, 0}};
  append_block_head(out, block, names);
  while (!open.empty()) {
    if (drain && out.size() >= kDrainSize) drain(out);
    Frame& frame = open.back();
    const auto& children = frame.block->children();
    if (frame.next_child < children.size()) {
      const Block& child = *children[frame.next_child++];
      append_block_head(out, child, names);
      open.push_back({&child, 0});
      continue;
    }
    out += "]\n}\n";
    open.pop_back();
    if (!open.empty()) {
      const Frame& parent = open.back();
      out += parent.next_child < parent.block->children().size() ? ",\n" : "\n";
    }
  }
}

std::string make_data_js(const Block& root, const ImageNameTable& names) {
  std::string text = "var hmap_data = {\n\"root\":";
  write_block_json(text, root, names);
  text += "};\n";
  return text;
}

void write_tree_files(const Block& root, const ImageNameTable& names,
                      const std::filesystem::path& js_dir, ReportLog& log) {
  PieceFile data((js_dir / "data.js").string());
  PieceFile tree((js_dir / "tree.js").string());
  // tree.js holds the object that data.js assigns, escaped for a literal.
  std::string escaped;
  auto drain = [&](std::string& json) {
    data.write(json);
    escaped.clear();
    append_single_quoted(escaped, json);
    tree.write(escaped);
    json.clear();
  };
  data.write("var hmap_data = ");
  tree.write("var hmap_data_json = '");
  std::string json = "{\n\"root\":";
  write_block_json(json, root, names, drain);
  json += "}";
  drain(json);
  data.write(";\n");
  tree.write("';\n");
  if (!data.close()) log.failed_to_write_file(data.path());
  if (!tree.close()) log.failed_to_write_file(tree.path());
}

}  // namespace zemlo
