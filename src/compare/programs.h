// Whether two result files are runs of one program, as diff and merge tell
// the user.
#pragma once

#include <string>

#include "model/result_file.h"

namespace zemlo {

// The file name of the program whose run `file` holds; empty when its run
// record does not say.
std::string program_name(const ResultFile& file);

// "<later path> is a run of <later program>, <earlier path> of <earlier
// program>" when both programs (program_name) are known and differ;
// otherwise "".
std::string different_programs(const std::string& earlier_program, const std::string& earlier_path,
                               const std::string& later_program, const std::string& later_path);

}  // namespace zemlo
