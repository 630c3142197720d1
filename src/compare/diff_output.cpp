/*
 * Renders a DiffView as text, CSV or JSON, and finds the blocks that grew past a limit. write_diff
 * picks one writer; it walks view.order, asks measures_of for the figures of a pair and appends to
 * the one string that Output hands to the stream in pieces. view.order, LimitBreak::block and
 * BlockPair::parent are positions in comparison.blocks, so that vector must not be reordered once
 * they are made. limit_breaks has to run before write_diff, which just reports the breaks it finds
 * in the view.
 */
#include "compare/diff_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "model/decimal_text.h"
#include "model/text_forms.h"

namespace zemlo {

namespace {

// The text goes to the stream in large pieces: one stream call per line
// would dominate the time on large trees.
class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) {}
  // Writes the remainder, so the writers need no flush of their own at the end.
  ~Output() { flush(); }
  // flush() clears this string but does not replace it, so a writer can hold the reference
  // throughout.
  std::string& text() { return text_; }
  // Called between blocks, so a piece can exceed 64 KiB by the text of the last block.
  void flush_if_full() {
    if (text_.size() >= 64 * 1024) flush();
  }
  void flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  std::ostream& out_;
  std::string text_;
};

// The after side wins for a matched pair, so its name is the one shown. A pair must have at least
// one side.
const Block& shown_block(const BlockPair& pair) { return pair.after ? *pair.after : *pair.before; }

// An unmatched pair has one side, so testing `before` is enough to tell which.
std::string_view status_of(const BlockPair& pair) {
  return pair.matched() ? "matched" : pair.before ? "before-only" : "after-only";
}

// A double as the shortest text that reads back as the same value.
std::string plain_number(double value) {
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
  // the call cannot run out of room.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// "+12.35%", as printf's "%+.2f%%" writes it: std::to_chars rounds as
// printf does, without the cost of a format string per number.
std::string percent_text(double percent) {
  // The largest double has 309 digits before the point; with sign, ".00" and "%" that makes 314
  // characters.
  char text[400];
  char* at = text;
  // to_chars writes a minus but no plus. signbit also sees the sign of -0.0, which printf would
  // print as a minus.
  if (!std::signbit(percent)) *at++ = '+';
  // The end is given one short to keep room for the "%".
  const auto written =
      std::to_chars(at, text + sizeof text - 1, percent, std::chars_format::fixed, 2);
  // Infinities and NaN go to snprintf, which also ends the text with the zero that `return text`
  // relies on; to_chars writes none.
  if (written.ec != std::errc() || !std::isfinite(percent)) {
    std::snprintf(text, sizeof text, "%+.2f%%", percent);
    return text;
  }
  *written.ptr = '%';
  return std::string(text, written.ptr + 1);
}

// "+1,234", "-1,234" or "0".
std::string change_text(const Change& change) {
  if (change.size == 0) return "0";
  return (change.negative ? "-" : "+") + with_thousands(change.size);
}

// A missing value becomes an empty text, distinct from a measured "0".
std::string optional_text(const std::optional<uint64_t>& value) {
  return value ? with_thousands(*value) : std::string();
}

void append_padded(std::string& out, std::string_view text, size_t width, bool right) {
  // A text wider than the column is written whole; without the test the unsigned subtraction would
  // wrap to a huge padding.
  const size_t pad = width > text.size() ? width - text.size() : 0;
  if (right) out.append(pad, ' ');
  out += text;
  if (!right) out.append(pad, ' ');
}

// The line that says which blocks a pair is, and where in the tree.
std::string place_text(const Comparison& comparison, const BlockPair& pair) {
  // A matched pair gives "block 4 -> 7", a block of one file just "block 4", with the id from that
  // file.
  std::string text = "block ";
  if (pair.before) append_decimal(text, pair.before->id());
  if (pair.matched()) text += " -> ";
  if (pair.after) append_decimal(text, pair.after->id());
  // `parent` is a position in comparison.blocks, or kUnmatched where there is none, so it must be
  // tested before it is used as an index. Blocks at depth 1 or less name no parent.
  if (pair.parent != kUnmatched && pair.depth > 1) {
    text += ", in ";
    text += display_name(shown_block(comparison.blocks[pair.parent]).name());
  }
  // The heading shows the after name, so the before name is added here. A moved pair must have its
  // before side, which is read without a test.
  if (pair.moved) {
    text += "; paired by nest position, its line moved: before, ";
    text += display_name(pair.before->name());
  }
  return text;
}

// One matched block: its name, where it is, and a table of its measures.
void append_block_table(std::string& out, const Comparison& comparison, const BlockPair& pair) {
  struct Row {
    std::string label, before, after, change, percent;
  };
  // The first row is the heading. It goes through the same width and padding steps as the figures,
  // so it lines up with them.
  std::vector<Row> rows = {{"", "before", "after", "change", ""}};
  for (const Measure& measure : measures_of(pair)) {
    // A figure missing on either side gets no row, which is also what lets change_of be
    // dereferenced next.
    if (!measure.in_both()) continue;
    const Change change = *change_of(measure);
    const std::optional<double> percent = percent_change(measure);
    // 1,000 to 1,200 gives "+200" and "+20.00%". An unchanged figure gives "0" with no percentage,
    // and so does growth from 0 give its change alone, since there is nothing to divide by.
    rows.push_back({measure_label(measure), optional_text(measure.before),
                    optional_text(measure.after), change_text(change),
                    percent && change.size > 0 ? percent_text(*percent) : std::string()});
  }
  // The number columns are at least 12 wide so that the tables of different blocks line up:
  // "+999,999,999" just fits, and anything longer widens the column for its own block.
  size_t widths[5] = {0, 12, 12, 12, 0};
  for (const Row& row : rows) {
    widths[0] = std::max(widths[0], row.label.size());
    widths[1] = std::max(widths[1], row.before.size());
    widths[2] = std::max(widths[2], row.after.size());
    widths[3] = std::max(widths[3], row.change.size());
    widths[4] = std::max(widths[4], row.percent.size());
  }
  out += display_name(shown_block(pair).name());
  out += "\n  ";
  out += place_text(comparison, pair);
  out += '\n';
  for (const Row& row : rows) {
    out += "  ";
    append_padded(out, row.label, widths[0], false);
    out += "  ";
    append_padded(out, row.before, widths[1], true);
    out += "  ";
    append_padded(out, row.after, widths[2], true);
    out += "  ";
    append_padded(out, row.change, widths[3], true);
    // Skipped when empty, so that such lines do not end in spaces.
    if (!row.percent.empty()) {
      out += "  ";
      append_padded(out, row.percent, widths[4], true);
    }
    out += '\n';
  }
  out += '\n';
}

// One block of one file only, on one line.
void append_single_line(std::string& out, const Comparison& comparison, const BlockPair& pair) {
  // Reads the one existing block directly: with nothing on the other side there is no change to
  // show.
  const Block& block = shown_block(pair);
  out += "  ";
  out += display_name(block.name());
  out += " (";
  out += place_text(comparison, pair);
  out += "): instances ";
  out += with_thousands(block.instances());
  out += ", instructions ";
  out += with_thousands(block.instructions());
  out += ", accesses ";
  out += with_thousands(accesses_of(block));
  out += '\n';
}

void write_text(Output& output, const DiffView& view) {
  const Comparison& comparison = view.comparison;
  // The same string that flush_if_full empties below, so text appended after a flush starts the
  // next piece.
  std::string& out = output.text();
  out += "Before: " + view.before_path + "\nAfter:  " + view.after_path + "\n";
  out += counted(comparison.matched, "block", "blocks") + " in both files, " +
         with_thousands(comparison.before_only) + " only in the first, " +
         with_thousands(comparison.after_only) +
         " only in the second; the largest change in accesses first.\n\n";
  for (const size_t index : view.order) {
    const BlockPair& pair = comparison.blocks[index];
    // view.order mixes all pairs. Taking the matched ones now and the rest in the loops below
    // keeps the order by change within each group.
    if (!pair.matched()) continue;
    append_block_table(out, comparison, pair);
    append_object_changes_text(out, view.objects, pair);
    output.flush_if_full();
  }
  for (const bool before : {true, false}) {
    // A file without blocks of its own gets no heading.
    if ((before ? comparison.before_only : comparison.after_only) == 0) continue;
    out += "Only in " + (before ? view.before_path : view.after_path) + ":\n";
    for (const size_t index : view.order) {
      const BlockPair& pair = comparison.blocks[index];
      // `before` says which file's turn it is: a pair is passed over when it is matched or when
      // its one side belongs to the other file.
      if (pair.matched() || (pair.before != nullptr) != before) continue;
      append_single_line(out, comparison, pair);
      output.flush_if_full();
    }
    out += '\n';
  }
  if (view.limit_percent && !view.breaks.empty()) {
    out += "Grew by more than " + plain_number(*view.limit_percent) + "%:\n";
    for (const LimitBreak& limit_break : view.breaks) {
      out += "  " + limit_break_line(comparison, limit_break) + "\n";
    }
  }
}

// null means the file has no such figure, where 0 is a measured value.
void append_json_number(std::string& out, const std::optional<uint64_t>& value) {
  if (value) {
    append_decimal(out, *value);
  } else {
    out += "null";
  }
}

// The signed change as a plain number: "-5", "5", "0".
std::string signed_text(const Change& change) {
  // The size test keeps a zero change from ever being written as "-0".
  std::string text = change.negative && change.size > 0 ? "-" : "";
  append_decimal(text, change.size);
  return text;
}

// Which measures of each block broke the limit: a bit per measure kind.
class BrokenMeasures {
 public:
  // Indexed by position in comparison.blocks, not by rank, so callers must pass the index taken
  // from view.order.
  explicit BrokenMeasures(const DiffView& view) : bits_(view.comparison.blocks.size(), 0) {
    for (const LimitBreak& limit_break : view.breaks) {
      bits_[limit_break.block] |= bit(limit_break.measure.kind);
    }
  }
  bool operator()(size_t block, const Measure& measure) const {
    return (bits_[block] & bit(measure.kind)) != 0;
  }

 private:
  // The 13 kinds fit in 32 bits. Accesses is 1 << 2 and Instructions 1 << 1, so a block that broke
  // both holds 6. All address sizes of AccessesOfWidth would share one bit, which does no harm as
  // limit_breaks records just the two kinds above.
  static uint32_t bit(MeasureKind kind) { return 1u << static_cast<unsigned>(kind); }
  std::vector<uint32_t> bits_;
};

// The rank (from 1) of every block in `view.order`.
std::vector<size_t> ranks_of(const DiffView& view) {
  // The inverse of view.order: an order of {2, 0, 1} gives the ranks {2, 3, 1}. It relies on the
  // order naming every block, as one left out would keep rank 0.
  std::vector<size_t> rank(view.comparison.blocks.size());
  for (size_t position = 0; position < view.order.size(); ++position) {
    rank[view.order[position]] = position + 1;
  }
  return rank;
}

void write_csv(Output& output, const DiffView& view) {
  const BrokenMeasures broke_limit(view);
  std::string& out = output.text();
  out +=
      "rank,status,before_id,after_id,name,measure,before,after,change,change_percent,over_limit\n";
  for (size_t position = 0; position < view.order.size(); ++position) {
    const size_t index = view.order[position];
    const BlockPair& pair = view.comparison.blocks[index];
    // The first five columns are the same for every measure of a block, so they are built once and
    // copied to each row.
    std::string head;
    append_decimal(head, position + 1);
    head += ',';
    head += status_of(pair);
    head += ',';
    if (pair.before) append_decimal(head, pair.before->id());
    head += ',';
    if (pair.after) append_decimal(head, pair.after->id());
    head += ',';
    append_csv_field(head, shown_block(pair).name());
    for (const Measure& measure : measures_of(pair)) {
      out += head;
      out += ',';
      out += measure_name(measure);
      out += ',';
      // Missing values leave their field empty, but the commas are written regardless, so each row
      // keeps its eleven columns.
      if (measure.before) append_decimal(out, *measure.before);
      out += ',';
      if (measure.after) append_decimal(out, *measure.after);
      out += ',';
      if (const std::optional<Change> change = change_of(measure)) out += signed_text(*change);
      out += ',';
      if (const std::optional<double> percent = percent_change(measure)) {
        out += plain_number(*percent);
      }
      // The leading comma closes the change_percent field, which is empty when a value is missing
      // or `before` is 0.
      out += broke_limit(index, measure) ? ",1\n" : ",0\n";
    }
    output.flush_if_full();
  }
}

void write_json(Output& output, const DiffView& view) {
  const Comparison& comparison = view.comparison;
  // `parent` is a position in the tree order while scripts see ranks, so parents have to be
  // translated.
  const std::vector<size_t> rank = ranks_of(view);
  const BrokenMeasures broke_limit(view);
  std::string& out = output.text();
  out += "{\"before\":";
  append_json_string(out, view.before_path);
  out += ",\"after\":";
  append_json_string(out, view.after_path);
  out += ",\"fail_above_percent\":";
  // parse_words refuses percentages that are not finite, so this is a valid JSON number.
  out += view.limit_percent ? plain_number(*view.limit_percent) : "null";
  out += ",\"matched\":";
  append_decimal(out, comparison.matched);
  out += ",\"before_only\":";
  append_decimal(out, comparison.before_only);
  out += ",\"after_only\":";
  append_decimal(out, comparison.after_only);
  out += ",\n\"blocks\":[";
  for (size_t position = 0; position < view.order.size(); ++position) {
    const size_t index = view.order[position];
    const BlockPair& pair = comparison.blocks[index];
    out += position ? ",\n{" : "\n{";
    out += "\"rank\":";
    append_decimal(out, position + 1);
    out += ",\"status\":\"";
    out += status_of(pair);
    out += "\",\"before_id\":";
    append_json_number(out,
                       pair.before ? std::optional<uint64_t>(pair.before->id()) : std::nullopt);
    out += ",\"after_id\":";
    append_json_number(out, pair.after ? std::optional<uint64_t>(pair.after->id()) : std::nullopt);
    out += ",\"name\":";
    append_json_string(out, shown_block(pair).name());
    out += ",\"parent_rank\":";
    // A parent can stand later in the array than its child, as blocks are sorted by change and not
    // by tree, so readers must look it up by rank.
    append_json_number(
        out, pair.parent == kUnmatched ? std::nullopt : std::optional<uint64_t>(rank[pair.parent]));
    out += ",\"measures\":{";
    // Gathered while the measures are written and added afterwards, because "over_limit" follows
    // the closed "measures" object.
    std::string broken;
    const char* separator = "";
    for (const Measure& measure : measures_of(pair)) {
      out += separator;
      separator = ",";
      append_json_string(out, measure_name(measure));
      out += ":{\"before\":";
      append_json_number(out, measure.before);
      out += ",\"after\":";
      append_json_number(out, measure.after);
      out += ",\"change\":";
      const std::optional<Change> change = change_of(measure);
      out += change ? signed_text(*change) : "null";
      out += ",\"change_percent\":";
      const std::optional<double> percent = percent_change(measure);
      out += percent ? plain_number(*percent) : "null";
      out += '}';
      if (broke_limit(index, measure)) {
        if (!broken.empty()) broken += ',';
        append_json_string(broken, measure_name(measure));
      }
    }
    out += "},\"over_limit\":[" + broken + "]";
    append_object_changes_json(out, view.objects, pair);
    out += '}';
    output.flush_if_full();
  }
  // The breaks of all blocks again in one list, in the order of view.breaks; `rank` leads back to
  // the block's entry above.
  out += "\n],\n\"over_limit\":[";
  for (size_t i = 0; i < view.breaks.size(); ++i) {
    const LimitBreak& limit_break = view.breaks[i];
    out += i ? ",\n{\"rank\":" : "\n{\"rank\":";
    append_decimal(out, rank[limit_break.block]);
    out += ",\"measure\":";
    append_json_string(out, measure_name(limit_break.measure));
    out += ",\"line\":";
    append_json_string(out, limit_break_line(comparison, limit_break));
    out += '}';
  }
  out += "\n]}\n";
}

}  // namespace

std::vector<LimitBreak> limit_breaks(const Comparison& comparison, const std::vector<size_t>& order,
                                     double percent) {
  std::vector<LimitBreak> breaks;
  for (const size_t index : order) {
    const BlockPair& pair = comparison.blocks[index];
    // A block of one file only has no growth to measure, so it cannot break the limit, however
    // large it is.
    if (!pair.matched()) continue;
    for (const Measure& measure : measures_of(pair)) {
      // Totals alone count: more 8-byte accesses do not break the limit when the accesses as a
      // whole stay within it.
      if (measure.kind != MeasureKind::Accesses && measure.kind != MeasureKind::Instructions) {
        continue;
      }
      // Stores the position in comparison.blocks, not the place in `order`. With a limit of 5,
      // accesses going from 1,000 to 1,200 are up 20% and are recorded; growth from 0 is recorded
      // under any limit.
      if (grew_by_more_than(measure, percent)) breaks.push_back({index, measure});
    }
  }
  return breaks;
}

std::vector<std::string> moved_loop_lines(const Comparison& comparison) {
  std::vector<std::string> lines;
  // Follows the tree order of comparison.blocks, unlike the limit's lines, which follow the size
  // of the change.
  for (const BlockPair& pair : comparison.blocks) {
    if (!pair.moved) continue;
    lines.push_back("paired by nest position, its line moved: " +
                    std::string(display_name(pair.before->name())) + " -> " +
                    std::string(display_name(pair.after->name())));
  }
  return lines;
}

std::string limit_break_line(const Comparison& comparison, const LimitBreak& limit_break) {
  const BlockPair& pair = comparison.blocks[limit_break.block];
  const Measure& measure = limit_break.measure;
  std::string line(display_name(shown_block(pair).name()));
  // The place tells apart blocks of the same name, as in "name (block 4 -> 7): accesses 1,000 ->
  // 1,200 (+20.00%)".
  line += " (" + place_text(comparison, pair) + "): " + measure_label(measure) + " " +
          optional_text(measure.before) + " -> " + optional_text(measure.after);
  const std::optional<double> percent = percent_change(measure);
  // limit_breaks records matched blocks whose figure grew, so a missing percentage here means that
  // `before` was 0.
  line += percent ? " (" + percent_text(*percent) + ")" : " (from 0)";
  return line;
}

void write_diff(std::ostream& out, const DiffView& view, OutputForm form) {
  // A local, so its destructor has passed the last piece to `out` by the time this returns; a
  // caller can then flush the stream itself.
  Output output(out);
  switch (form) {
    case OutputForm::kText:
      write_text(output, view);
      break;
    case OutputForm::kCsv:
      write_csv(output, view);
      break;
    case OutputForm::kJson:
      write_json(output, view);
      break;
  }
}

}  // namespace zemlo
