// The picture module: the plothmap and html commands, with the image library,
// in a shared object that the program loads only when one of them runs.
#include "images/plothmap.h"
#include "pictures/html_report.h"
#include "pictures/picture_module_abi.h"

extern "C" {

__attribute__((visibility("default"))) int zemlo_pictures_v1_plothmap(const char* result_file,
                                                                      uint64_t block_id,
                                                                      int32_t addr_size,
                                                                      const char* output_file) {
  return zemlo::run_plothmap(result_file, block_id, addr_size, output_file);
}

__attribute__((visibility("default"))) int zemlo_pictures_v1_html(const char* result_file,
                                                                  const char* output_folder) {
  return zemlo::run_html(result_file, output_folder);
}

}  // extern "C"
