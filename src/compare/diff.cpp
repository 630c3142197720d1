/*
 * Carries the diff command from its words to its exit status. parse_words checks the command line,
 * both files are opened, compare_trees pairs their blocks, and a DiffView gathers what is to be
 * shown. The pages writer and write_diff read that same view, so its limit breaks and object
 * changes are filled in before either runs. A failure on the way returns 1 before write_diff is
 * reached, and messages go to standard error so that standard output holds just the comparison.
 */
#include "compare/diff.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>

#include "compare/comparison.h"
#include "compare/diff_output.h"
#include "compare/programs.h"
#include "model/command_options.h"
#include "model/result_file.h"

namespace zemlo {

namespace {

// `files` keeps the order of the command line: before, after, then the output folder if given.
struct DiffOptions {
  std::vector<std::string> files;
  OutputForm form = OutputForm::kText;
  std::optional<double> fail_above;
};

// The "=" belongs to the prefix, so "--fail-above 5" as two words ends as an unknown option.
constexpr std::string_view kFailAbove = "--fail-above=";

// The options and files of `words`, or why they cannot be used.
std::optional<DiffOptions> parse_words(const std::vector<std::string>& words,
                                       std::string& problem) {
  DiffOptions options;
  // Empty until --csv or --json is met, which options.form cannot show: its default is already
  // kText.
  std::optional<OutputForm> form;
  for (const std::string& word : words) {
    if (!word.starts_with("--")) {
      options.files.push_back(word);
      continue;
    }
    if (const OutputFormWord taken = take_output_form(word, form);
        taken != OutputFormWord::kOther) {
      if (taken == OutputFormWord::kRepeated) {
        problem = "give one of --csv and --json";
        return std::nullopt;
      }
      options.form = *form;
    } else if (word.starts_with(kFailAbove)) {
      const std::string_view text = std::string_view(word).substr(kFailAbove.size());
      double percent = 0;
      // from_chars stops at the first character it cannot use, so `end` must be the end of the
      // text: "5%" reads 5, stops at "%" and is refused. It also accepts "inf" and "nan", hence
      // the isfinite test.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
      if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
          !std::isfinite(percent) || percent < 0) {
        problem =
            "--fail-above wants a percentage such as 5 or 2.5, not \"" + std::string(text) + "\"";
        return std::nullopt;
      }
      // Given twice, the last percentage counts.
      options.fail_above = percent;
    } else {
      problem = "unknown option " + word;
      return std::nullopt;
    }
  }
  if (options.files.size() != 2 && options.files.size() != 3) {
    problem =
        "diff takes two result files, the one before and the one after, and optionally an "
        "output folder for its pages";
    return std::nullopt;
  }
  return options;
}

}  // namespace

int run_diff(const std::vector<std::string>& words, ComparisonPagesWriter write_pages) {
  std::string problem;
  const std::optional<DiffOptions> options = parse_words(words, problem);
  if (!options) {
    std::cerr << "zemloclient: " << problem << " (zemloclient diff --help)\n";
    return 1;
  }
  // parse_words let through two or three files, so positions 0 and 1 exist; position 2 needs the
  // size test further down.
  const std::string& before_path = options->files[0];
  const std::string& after_path = options->files[1];
  const ResultFile before = ResultFile::open(before_path);
  if (!loaded_or_reported(before, std::cerr)) return 1;
  const ResultFile after = ResultFile::open(after_path);
  if (!loaded_or_reported(after, std::cerr)) return 1;

  const Comparison comparison = compare_trees(before.root(), after.root());
  // Runs of two programs with nothing but the root in common are said to be
  // so, as merge says it; two builds of one program share their blocks.
  if (comparison.matched <= 1) {
    const std::string line =
        different_programs(program_name(before), before_path, program_name(after), after_path);
    if (!line.empty()) {
      // The line ends according to what follows: a plain end when the next test stops the command,
      // the addition when it goes on, as when one tree is just a root.
      std::cerr << "zemloclient: " << line
                << (comparison.nothing_in_common() ? "\n" : ": compared all the same\n");
    }
  }
  if (comparison.nothing_in_common()) {
    std::cerr << "zemloclient: " << before_path << " and " << after_path
              << " have no block in common but the root: they are of different programs, or "
                 "of builds too far apart to compare\n";
    return 1;
  }
  // The view refers to `comparison` instead of copying it, so `comparison` must outlive it.
  // `breaks` and `objects` start empty.
  DiffView view{comparison,
                by_largest_access_change(comparison),
                before_path,
                after_path,
                options->fail_above,
                {},
                {}};
  if (!before.records().objects.empty() || !after.records().objects.empty())
    view.objects = diff_objects(before.records(), after.records());
  // Needs view.order, whose order the breaks follow. Without --fail-above `breaks` stays empty and
  // the status is 0.
  if (view.limit_percent) {
    view.breaks = limit_breaks(comparison, view.order, *view.limit_percent);
  }
  if (options->files.size() == 3) {
    if (!write_pages) {
      std::cerr << "zemloclient: this program cannot write the pages of a comparison\n";
      return 1;
    }
    if (write_pages(before, after, view, options->files[2]) != 0) return 1;
  }
  write_diff(std::cout, view, options->form);
  std::cout.flush();
  // Scripts read standard output: there the limit's lines stay in the
  // format's own fields, and a reader of the log finds them here.
  if (options->form != OutputForm::kText) {
    // The text form already has these remarks, beside each moved block and in its closing list, so
    // they are not repeated for it.
    for (const std::string& line : moved_loop_lines(comparison)) {
      std::cerr << "zemloclient: " << line << "\n";
    }
    for (const LimitBreak& limit_break : view.breaks) {
      std::cerr << "zemloclient: over the limit: " << limit_break_line(comparison, limit_break)
                << "\n";
    }
  }
  print_load_notes(before.notes(), before_path, std::cerr);
  print_load_notes(after.notes(), after_path, std::cerr);
  // Decided last, so a broken limit still comes with the full output.
  return view.breaks.empty() ? 0 : kDiffOverLimit;
}

}  // namespace zemlo
