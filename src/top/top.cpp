/*
 * Parses the words of the command, loads the result file and prints a ranked table of its blocks.
 * run_top_words passes the words through parse_top_words to run_top, which has top_table choose
 * the rows and format_top turn them into one string. CSV and JSON both go through figures_of, so
 * they agree on names, order and missing values. The text form takes its own path: text_cells
 * makes strings in the order of kColumns and top_text pads them. Data objects, when the table has
 * them, appear in the JSON and text forms but not in the CSV.
 */
#include "top/top.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "model/decimal_text.h"
#include "model/result_file.h"
#include "model/text_forms.h"
#include "objects/block_objects.h"

namespace zemlo {

namespace {

// ---------------------------------------------------------------------------
// The figures of a row, named as the CSV header and the JSON keys name them.

// A figure: a count, a decimal, a text, a flag, the most frequent strides, or
// nothing (monostate) where the file does not give it.
using Figure =
    std::variant<std::monostate, uint64_t, double, std::string, bool, std::vector<StrideCount>>;

template <typename T>
Figure maybe(const std::optional<T>& value) {
  // Only an absent value becomes monostate; a zero or false that is present stays a figure and is
  // printed.
  return value ? Figure(*value) : Figure();
}

// Empty text, and no strides, is a figure the file does not give.
Figure text(std::string_view value) {
  // The figure owns a copy of the text, so callers may pass a temporary such as the result of
  // hex().
  return value.empty() ? Figure() : Figure(std::string(value));
}

Figure strides(const std::vector<StrideCount>& value) {
  return value.empty() ? Figure() : Figure(value);
}

// A visitor of the alternatives, from lambdas.
template <typename... Lambdas>
struct Overloaded : Lambdas... {
  using Lambdas::operator()...;
};

std::string hex(uint64_t value) {
  // 64 bits need at most 16 hexadecimal digits, so the buffer always suffices; 6699 gives
  // "0x1a2b".
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return "0x" + std::string(digits, end);
}

// Indexed by shown_type().
constexpr std::string_view kTypeWords[] = {"site", "task", "unknown"};

struct NamedFigure {
  // A view, not a copy: figures_of fills it with string literals, which live as long as the
  // program.
  std::string_view name;
  Figure value;
};

// Returns the same names in the same order for every row, whatever the block lacks. The CSV
// depends on this, because its header is taken from the run's list alone and the later rows are
// matched to it by position.
std::vector<NamedFigure> figures_of(const TopRow& row) {
  const Block& block = *row.block;
  static const BlockFigures kNoFigures;
  static const BlockPlace kNoPlace;
  const BlockFigures& f = block.figures() ? *block.figures() : kNoFigures;
  const BlockPlace& place = block.place() ? *block.place() : kNoPlace;
  return {
      {"rank", Figure(row.rank)},
      {"id", Figure(block.id())},
      {"type", text(kTypeWords[shown_type(block.type())])},
      {"name", text(display_name(block.name()))},
      {"accesses", Figure(row.accesses)},
      {"access_share", maybe(row.access_share)},
      {"own_accesses", maybe(row.own_accesses)},
      {"own_access_share", maybe(row.own_access_share)},
      {"instructions", Figure(block.instructions())},
      {"instruction_share", maybe(row.instruction_share)},
      {"own_instructions", maybe(row.own_instructions)},
      {"own_instruction_share", maybe(row.own_instruction_share)},
      {"instances", Figure(block.instances())},
      {"accesses_per_instance", maybe(row.accesses_per_instance)},
      {"instructions_per_instance", maybe(row.instructions_per_instance)},
      {"reads", maybe(f.loads)},
      {"read_bytes", maybe(f.load_bytes)},
      {"writes", maybe(f.stores)},
      {"write_bytes", maybe(f.store_bytes)},
      {"lines", maybe(f.lines)},
      {"lines_exact", maybe(f.lines_exact)},
      {"working_set_bytes", maybe(row.working_set_bytes)},
      {"accesses_per_line", maybe(row.accesses_per_line)},
      {"stride_unit", maybe(f.stride_unit)},
      {"stride_constant", maybe(f.stride_constant)},
      {"stride_irregular", maybe(f.stride_irregular)},
      {"stride_none", maybe(f.stride_none)},
      {"top_strides", strides(f.stride_top)},
      {"threads", maybe(f.threads)},
      {"shared_lines", maybe(f.shared_lines)},
      {"shared_written_lines", maybe(f.shared_written_lines)},
      {"function", text(place.function)},
      {"file", text(place.file)},
      {"line", maybe(place.line)},
      {"module", text(place.module)},
      {"address", text(place.address ? hex(*place.address) : "")},
  };
}

// A decimal to four places, in its shortest form ("50.25", "3", "0.0001").
void append_decimal_number(std::string& out, double value) {
  char digits[32];
  // Rounds by way of whole ten-thousandths: 0.66666 becomes 6666.6, then 6667, then 0.6667.
  // to_chars then writes the fewest digits that read back as the same number, so no trailing zeros
  // appear.
  const double rounded = std::round(value * 1e4) / 1e4;
  const auto end = std::to_chars(digits, digits + sizeof digits, rounded).ptr;
  out.append(digits, end);
}

// "4096:10,-8:3", as the file writes them.
std::string strides_text(const std::vector<StrideCount>& strides) {
  std::string out;
  for (const StrideCount& stride : strides) {
    if (!out.empty()) out += ',';
    out += std::to_string(stride.step) + ":" + std::to_string(stride.accesses);
  }
  return out;
}

// ---------------------------------------------------------------------------
// CSV (RFC 4180): a header line, then the root (rank 0) and the ranked rows.

void append_csv_row(std::string& out, const std::vector<NamedFigure>& figures) {
  bool first = true;
  for (const NamedFigure& named : figures) {
    if (!first) out += ',';
    first = false;
    // std::visit needs a callable for each alternative, so a type added to Figure has to be
    // handled here and in append_json_object. A missing value writes nothing, but its comma is
    // already out, which keeps later fields in their columns.
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&](uint64_t value) { append_decimal(out, value); },
                   [&](double value) { append_decimal_number(out, value); },
                   [&](const std::string& value) { append_csv_field(out, value); },
                   [&](bool value) { out += value ? '1' : '0'; },
                   [&](const std::vector<StrideCount>& value) {
                     // The list has commas between its strides, so it goes through the field
                     // writer like other text and does not split into several fields.
                     append_csv_field(out, strides_text(value));
                   },
               },
               named.value);
  }
  out += "\r\n";
}

std::string top_csv(const TopTable& table) {
  std::string out;
  // The run's figures serve twice, first for the header's names and then for the values of the
  // first data row.
  const std::vector<NamedFigure> run = figures_of(table.run);
  for (size_t index = 0; index < run.size(); ++index) {
    if (index) out += ',';
    out += run[index].name;
  }
  out += "\r\n";
  append_csv_row(out, run);
  for (const TopRow& row : table.rows) append_csv_row(out, figures_of(row));
  return out;
}

// ---------------------------------------------------------------------------
// JSON: {"file":..,"inclusive":..,"blocks_below_root":..,"run":{..},"blocks":[{..},..]}

void append_json_object(std::string& out, const std::vector<NamedFigure>& figures) {
  out += '{';
  bool first = true;
  for (const NamedFigure& named : figures) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, named.name);
    out += ':';
    // A missing value is written as null instead of being left out, so all row objects have the
    // same keys.
    std::visit(Overloaded{
                   [&](std::monostate) { out += "null"; },
                   [&](uint64_t value) { append_decimal(out, value); },
                   [&](double value) { append_decimal_number(out, value); },
                   [&](const std::string& value) { append_json_string(out, value); },
                   [&](bool value) { out += value ? "true" : "false"; },
                   [&](const std::vector<StrideCount>& value) {
                     out += '[';
                     for (size_t index = 0; index < value.size(); ++index) {
                       if (index) out += ',';
                       out += "{\"step\":" + std::to_string(value[index].step) + ",\"accesses\":";
                       append_decimal(out, value[index].accesses);
                       out += '}';
                     }
                     out += ']';
                   },
               },
               named.value);
  }
  out += '}';
}

// With data objects in the file, "objects":[..] as the last member of the
// row's object just appended.
void append_objects_json(std::string& out, const TopTable& table, const TopRow& row) {
  if (!table.objects) return;
  // Must directly follow append_json_object: the closing brace is taken off, the member added and
  // the brace put back, so {"rank":1} becomes {"rank":1,"objects":..}. The leading comma is right
  // because figures_of never gives an empty list.
  out.pop_back();  // the row's '}'
  out += ",\"objects\":";
  append_block_objects_json(out, row.block->objects(), *table.objects);
  out += '}';
}

std::string top_json(const TopTable& table, const std::string& path) {
  std::string out = "{\"file\":";
  append_json_string(out, path);
  out += ",\"inclusive\":";
  out += table.inclusive ? "true" : "false";
  out += ",\"blocks_below_root\":";
  append_decimal(out, table.blocks);
  out += ",\n\"run\":";
  append_json_object(out, figures_of(table.run));
  append_objects_json(out, table, table.run);
  out += ",\n\"blocks\":[";
  for (size_t index = 0; index < table.rows.size(); ++index) {
    // Puts each block on a line of its own with the comma at the end of the line before; with no
    // rows the array is just a line break between its brackets.
    out += index ? ",\n" : "\n";
    append_json_object(out, figures_of(table.rows[index]));
    append_objects_json(out, table, table.rows[index]);
  }
  out += "\n]}\n";
  return out;
}

// ---------------------------------------------------------------------------
// Aligned text for a terminal: short numbers, "-" for what the file does not
// give, the block and its place last.

constexpr std::string_view kMissingText = "-";

// `format` must take exactly one double. Output beyond 31 characters would be cut off by snprintf.
std::string printed(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Three significant digits after the first step: "9999", "84.1M", "1.23G"
// (steps of 1000 from 10,000 up).
std::string scaled(double value) {
  static constexpr const char* kLetters[] = {"", "K", "M", "G", "T", "P", "E"};
  if (value < 10000) return printed("%.0f", value);
  size_t step = 0;
  // The limit is 999.5 and not 1000 because "%.0f" would round 999.6 up to "1000": 999,600 becomes
  // 999.6, then 0.9996, and prints as "1.00M". The test on `step` stops at the last letter.
  while (step + 1 < std::size(kLetters) && value >= 999.5) {
    value /= 1000;
    ++step;
  }
  // The limits lie where rounding would add a digit: 12,345 gives "12.3K", and 9.996 takes one
  // decimal to print "10.0", not "10.00".
  const char* format = value < 9.995 ? "%.2f" : value < 99.95 ? "%.1f" : "%.0f";
  return printed(format, value) + kLetters[step];
}

// "640 B", "1.50 KiB", "12.3 MiB".
std::string bytes_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  size_t step = 0;
  // Changes unit at 1023.5 so that rounding never shows 1024 of a smaller unit: 1,048,064 bytes
  // are exactly 1023.5 KiB and print as "1.00 MiB".
  while (step + 1 < std::size(kUnits) && value >= 1023.5) {
    value /= 1024;
    ++step;
  }
  // Plain bytes are whole numbers and get no decimals; larger units keep about three significant
  // digits, so 1536 bytes print as "1.50 KiB".
  const char* format = step == 0 || value >= 99.95 ? "%.0f" : value < 9.995 ? "%.2f" : "%.1f";
  return printed(format, value) + " " + kUnits[step];
}

std::string count_text(std::optional<uint64_t> value) {
  return value ? scaled(static_cast<double>(*value)) : std::string(kMissingText);
}

// Ratios: "0.25", "3.5", "120", then scaled.
std::string ratio_text(std::optional<double> value) {
  if (!value) return std::string(kMissingText);
  // The number of decimals is fixed within each range: 3.5 prints as "3.50" and 120 as "120.0".
  if (*value < 10) return printed("%.2f", *value);
  if (*value < 1000) return printed("%.1f", *value);
  // Rounded first because scaled() compares with 10,000 before it formats: 9999.6 becomes 10,000
  // and prints as "10.0K", where unrounded it would print as "10000".
  return scaled(std::round(*value));
}

std::string percent_text(std::optional<double> value) {
  return value ? printed("%.1f", *value) : std::string(kMissingText);
}

// ">=" before a count of lines that is only a lower bound.
std::string at_least(const BlockFigures* figures) {
  // An empty optional does not equal false, so the mark appears only when the file says outright
  // that the count is inexact, not when it says nothing.
  return figures && figures->lines_exact == false ? ">=" : "";
}

// Shares of the accesses with a step: unit/constant/irregular/none, in
// whole percent.
std::string stride_mix(const BlockFigures* figures) {
  // All four counts are needed, since the total, and with it each share, would be wrong without
  // one of them.
  if (!figures || !figures->stride_unit || !figures->stride_constant ||
      !figures->stride_irregular || !figures->stride_none)
    return std::string(kMissingText);
  const uint64_t parts[] = {*figures->stride_unit, *figures->stride_constant,
                            *figures->stride_irregular, *figures->stride_none};
  // Summed as double, so large counts cannot wrap around.
  double total = 0;
  for (const uint64_t part : parts) total += static_cast<double>(part);
  // With no accesses counted there is nothing to divide by, and the mix is shown as missing.
  if (total == 0) return std::string(kMissingText);
  std::string out;
  for (const uint64_t part : parts) {
    if (!out.empty()) out += '/';
    // Each share is rounded on its own, so they need not add up to 100: counts 1, 1, 1 and 0 give
    // "33/33/33/0".
    out += printed("%.0f", 100.0 * static_cast<double>(part) / total);
  }
  return out;
}

std::string top_strides_text(const BlockFigures* figures) {
  // Unlike strides_text, this shortens the counts: step 4096 with 12,345 accesses gives
  // "4096:12.3K". The step itself stays exact.
  if (!figures || figures->stride_top.empty()) return std::string(kMissingText);
  std::string out;
  for (const StrideCount& stride : figures->stride_top) {
    if (!out.empty()) out += ',';
    out += std::to_string(stride.step) + ":" + scaled(static_cast<double>(stride.accesses));
  }
  return out;
}

// "f (file.c:12)", "f", "module+0x1a2b" or "-".
std::string place_text(const BlockPlace* place) {
  if (!place) return std::string(kMissingText);
  std::string out = place->function;
  // The file joins the function in parentheses, or stands alone as "file.c:12" when there is no
  // function. Module and address are used only when both are missing, and an address without a
  // module is not shown.
  if (!place->file.empty()) {
    std::string at = place->file;
    if (place->line) at += ":" + std::to_string(*place->line);
    out += out.empty() ? at : " (" + at + ")";
  } else if (out.empty() && !place->module.empty()) {
    out = place->module + (place->address ? "+" + hex(*place->address) : "");
  }
  return out.empty() ? std::string(kMissingText) : out;
}

struct Column {
  std::string_view header;
  bool left = false;  // text, aligned left; numbers are aligned right
};

// Must match the cells of text_cells one for one and in order, as nothing but position ties a
// header to its values. The first "own %" is the share of accesses, the second that of
// instructions.
constexpr Column kColumns[] = {
    {"rank"},        {"accesses"},  {"acc %"},    {"own %"},       {"instr %"},
    {"own %"},       {"instances"}, {"acc/inst"}, {"instr/inst"},  {"reads"},
    {"writes"},      {"lines"},     {"set"},      {"acc/line"},    {"u/c/i/n %"},
    {"top strides"}, {"shared"},    {"written"},  {"block", true}, {"place", true},
};

std::vector<std::string> text_cells(const TopRow& row) {
  const Block& block = *row.block;
  const BlockFigures* figures = block.figures();
  // Reads one optional count through a pointer to member and gives nullopt when the block has no
  // figures at all, so count_text prints "-" in both cases.
  auto figure = [&](std::optional<uint64_t> BlockFigures::*member) {
    return figures ? figures->*member : std::nullopt;
  };
  // The same mark goes before the line count and the working set, but only where there is a value
  // to mark.
  const std::string bound = at_least(figures);
  return {
      row.rank == 0 ? "run" : std::to_string(row.rank),
      count_text(row.accesses),
      percent_text(row.access_share),
      percent_text(row.own_access_share),
      percent_text(row.instruction_share),
      percent_text(row.own_instruction_share),
      count_text(block.instances()),
      ratio_text(row.accesses_per_instance),
      ratio_text(row.instructions_per_instance),
      count_text(figure(&BlockFigures::loads)),
      count_text(figure(&BlockFigures::stores)),
      figures && figures->lines ? bound + count_text(figures->lines) : std::string(kMissingText),
      row.working_set_bytes ? bound + bytes_text(*row.working_set_bytes)
                            : std::string(kMissingText),
      ratio_text(row.accesses_per_line),
      stride_mix(figures),
      top_strides_text(figures),
      count_text(figure(&BlockFigures::shared_lines)),
      count_text(figure(&BlockFigures::shared_written_lines)),
      std::to_string(block.id()) + " " + std::string(display_name(block.name())),
      place_text(block.place()),
  };
}

std::string top_text(const TopTable& table, const std::string& path) {
  std::string out = path + ": " + std::to_string(table.rows.size()) + " of " +
                    counted(table.blocks, "block", "blocks") +
                    " below the root, by memory accesses; shares of the run (the root) in "
                    "percent; ";
  out += table.inclusive ? "own: without the blocks nested in it\n"
                         : "no own shares: the file does not say that its counts include nested "
                           "blocks\n";
  std::vector<std::vector<std::string>> lines;
  lines.push_back({});
  for (const Column& column : kColumns) lines.back().emplace_back(column.header);
  lines.push_back(text_cells(table.run));
  for (const TopRow& row : table.rows) lines.push_back(text_cells(row));
  // The leading data objects last, where the file names them.
  if (table.objects) {
    // Added to every line before the widths are measured. The widths array takes its size from the
    // header line, so no line may have more cells than that one.
    lines[0].emplace_back("objects");
    lines[1].push_back(leading_objects_text(table.run.block->objects(), *table.objects));
    for (size_t row = 0; row < table.rows.size(); ++row)
      lines[row + 2].push_back(
          leading_objects_text(table.rows[row].block->objects(), *table.objects));
  }

  std::vector<size_t> widths(lines[0].size(), 0);
  for (const auto& line : lines) {
    for (size_t column = 0; column < line.size(); ++column)
      widths[column] = std::max(widths[column], line[column].size());
  }
  for (const auto& line : lines) {
    std::string text;
    for (size_t column = 0; column < line.size(); ++column) {
      const std::string& cell = line[column];
      // The width is the largest cell size in the column, so this subtraction cannot go below
      // zero.
      const std::string pad(widths[column] - cell.size(), ' ');
      if (column) text += "  ";
      // The objects column lies beyond the end of kColumns and is aligned left; the size test
      // comes first to keep the array from being read past its end.
      const bool left = column >= std::size(kColumns) || kColumns[column].left;
      text += left ? cell + pad : pad + cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}

}  // namespace

std::optional<TopRequest> parse_top_words(const std::vector<std::string>& words,
                                          std::ostream& err) {
  // Holds views into `words`, which outlives the call; the path is copied into the request further
  // down.
  std::vector<std::string_view> plain;
  std::optional<OutputForm> form;
  for (const std::string& word : words) {
    switch (take_output_form(word, form)) {
      case OutputFormWord::kOther:
        plain.push_back(word);
        break;
      case OutputFormWord::kTaken:
        break;
      case OutputFormWord::kRepeated:
        err << "zemloclient: top takes one of --csv and --json\n";
        return std::nullopt;
    }
  }
  // A wrong number of words returns without a message, as the usage text that run_top_words asks
  // for already explains it.
  if (plain.empty() || plain.size() > 2) return std::nullopt;
  TopRequest request{.result_file = std::string(plain[0]),
                     .form = form.value_or(OutputForm::kText)};
  if (plain.size() == 2) {
    const std::string_view text = plain[1];
    uint64_t& count = request.count;
    // Parses straight into the request, which keeps its default of 20 when no number was given. No
    // sign or leading blank is accepted, and `end` shows where the digits stopped, so "12x" is
    // caught below.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Only a word made up wholly of digits counts as too large, such as twenty nines; with other
    // characters after them it gets the "not a whole number" message instead.
    if (error == std::errc::result_out_of_range && end == text.data() + text.size()) {
      err << "zemloclient: top: how many blocks to show, '" << text
          << "', is too large (at most 18446744073709551615)\n";
      return std::nullopt;
    }
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || count == 0) {
      err << "zemloclient: top: how many blocks to show, '" << text
          << "', is not a whole number from 1 up\n";
      return std::nullopt;
    }
  }
  return request;
}

std::string format_top(const TopTable& table, const std::string& path, OutputForm form) {
  switch (form) {
    case OutputForm::kCsv:
      return top_csv(table);
    case OutputForm::kJson:
      return top_json(table, path);
    case OutputForm::kText:
      break;
  }
  return top_text(table, path);
}

int run_top_words(const std::vector<std::string>& words) {
  const std::optional<TopRequest> request = parse_top_words(words, std::cerr);
  // Both kinds of refusal, with and without a message, end in kShowUsage.
  return request ? run_top(*request) : kShowUsage;
}

int run_top(const TopRequest& request) {
  const std::string& result_file = request.result_file;
  const ResultFile file = ResultFile::open(result_file);
  if (!loaded_or_reported(file, std::cerr)) return 1;
  const uint64_t count = request.count;
  // Where size_t has 32 bits, a plain cast would wrap 5,000,000,000 to 705,032,704 and show too
  // few blocks; the limit gives 4,294,967,295 instead.
  const size_t shown = count > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(count);
  std::cout << format_top(top_table(file.root(), file.records(), shown), result_file, request.form);
  // Said after the table, where a reader of the output looks last.
  std::cout.flush();
  print_load_notes(file.notes(), result_file, std::cerr);
  // Notes about the loaded file do not change the exit code; only a failed load returns 1.
  return 0;
}

}  // namespace zemlo
