// The `plothmap` command: draws one hit map of one block as a PNG picture.
#pragma once

#include <cstdint>
#include <string>

namespace zemlo {

int run_plothmap(const std::string& result_file, uint64_t block_id, int32_t addr_size,
                 const std::string& output_file);

}  // namespace zemlo
