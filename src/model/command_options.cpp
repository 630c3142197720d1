/*
 * Recognises the output form options of a command line, one word per call, with the caller's
 * `form` as the only state.
 */
#include "model/command_options.h"

namespace zemlo {

OutputFormWord take_output_form(std::string_view word, std::optional<OutputForm>& form) {
  const std::optional<OutputForm> named = word == "--csv"    ? OutputForm::kCsv
                                          : word == "--json" ? OutputForm::kJson
                                                             : std::optional<OutputForm>();
  if (!named) return OutputFormWord::kOther;
  // Repeating the same option counts as well.
  if (form) return OutputFormWord::kRepeated;
  form = named;
  return OutputFormWord::kTaken;
}

}  // namespace zemlo
