/*
 * Reads the program's file name from a run record and words the difference between two runs; the
 * folder a program ran from plays no part.
 */
#include "compare/programs.h"

#include <optional>

#include "compare/block_identity.h"

namespace zemlo {

std::string program_name(const ResultFile& file) {
  const std::optional<RunInfo>& run = file.records().run;
  return run ? std::string(file_name_of(run->program)) : std::string();
}

std::string different_programs(const std::string& earlier_program, const std::string& earlier_path,
                               const std::string& later_program, const std::string& later_path) {
  // An unknown program is not a different one, so a missing run record gives no message.
  if (earlier_program.empty() || later_program.empty() || earlier_program == later_program) {
    return "";
  }
  return later_path + " is a run of " + later_program + ", " + earlier_path + " of " +
         earlier_program;
}

}  // namespace zemlo
