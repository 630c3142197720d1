// What the picture module exports, and what the driver looks up in it. Plain
// C functions, so the program and the module agree on nothing but this file.
// The version in the names keeps a module of another build from being called
// with the wrong arguments: its symbols are simply not found.
#pragma once

#include <cstdint>

#define ZEMLO_PICTURES_PLOTHMAP "zemlo_pictures_v1_plothmap"
#define ZEMLO_PICTURES_HTML "zemlo_pictures_v1_html"

extern "C" {
using zemlo_pictures_plothmap_fn = int (*)(const char* result_file, uint64_t block_id,
                                           int32_t addr_size, const char* output_file);
using zemlo_pictures_html_fn = int (*)(const char* result_file, const char* output_folder);
}
