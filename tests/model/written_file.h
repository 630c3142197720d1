// Result files for the model's tests, written in memory by the test writer
// and opened as the commands open them.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "model/result_file.h"
#include "resultwriter/result_writer.h"

namespace zemlo::testing {

inline tools::BlockSpec block(uint32_t id, uint32_t parent, std::string name) {
  tools::BlockSpec made;
  made.id = id;
  made.parent_id = parent;
  made.name = std::move(name);
  return made;
}

inline ResultFile file_of(const std::function<void(tools::ResultFileWriter&)>& write) {
  std::ostringstream out;
  tools::ResultFileWriter writer(out);
  write(writer);
  const std::string bytes = out.str();
  return ResultFile::from_bytes(bytes.data(), bytes.size());
}

}  // namespace zemlo::testing
