// What the commands share in reading their own words: the form of their
// output (--csv, --json) and the status that asks the driver to answer a
// command line with the usage text. A command of options takes every word
// after its word (the command table's WordsEntry) and checks them itself.
#pragma once

#include <optional>
#include <string_view>

namespace zemlo {

// The form of a command's output on standard output: aligned text for a
// reader, or CSV or JSON for scripts.
enum class OutputForm { kText, kCsv, kJson };

// What a word was to take_output_form.
enum class OutputFormWord {
  kOther,     // not --csv nor --json
  kTaken,     // the form, now in `form`
  kRepeated,  // a second form's option: `form` keeps the first
};

// Reads `word` as --csv or --json into `form`, which holds the form already
// given, if any. The command says what a repeated option means for it.
OutputFormWord take_output_form(std::string_view word, std::optional<OutputForm>& form);

// Returned by a command for words that do not fit its synopsis, after it
// said why on standard error: the driver prints the usage text and exits
// with status 1, as for a wrong number of words.
inline constexpr int kShowUsage = -1000;

}  // namespace zemlo
