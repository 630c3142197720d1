// The commands that draw pictures (plothmap, html) live in a module of their
// own, loaded at run time. The image library and the ninety shared libraries
// it brings are then paid for only by the commands that draw: summary, scan,
// dbscan, collect and the usage text start without them.
#pragma once

#include <cstdint>
#include <string>

namespace zemlo {

// run_plothmap and run_html of the module, which is looked for in
// "../lib/zemloclient" beside the folder that holds the program (see
// install/install_layout.h). When the module cannot be loaded,
// a line on standard error says why and the status is 1.
int run_plothmap_module(const std::string& result_file, uint64_t block_id, int32_t addr_size,
                        const std::string& output_file);
int run_html_module(const std::string& result_file, const std::string& output_folder);

}  // namespace zemlo
