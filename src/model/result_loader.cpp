#include "model/result_loader.h"

namespace zemlo {

bool load_result_file(Block&, const std::string&) { return false; }

}  // namespace zemlo
