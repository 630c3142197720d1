/* Writing the result file: the block tree with its counters and hit maps. */
#ifndef ZM_RESULT_H
#define ZM_RESULT_H

#include "pub_tool_basics.h"
#include "zm_blocks.h"

/* Writes the tree under `root` into a new file (bringing each block's hit
   tables to their common layout on the way).  `exact_path`, when not
   NULL, is the file to create; otherwise the name is
   "<folder>/<program>-<pid>.zres".  An existing file is never replaced: the
   name gets "-2", "-3", ... before ".zres" instead.  Returns the path
   written (valid until the next call) or NULL after a message. */
const HChar* zm_write_result(ZmBlock* root, const HChar* exact_path, const HChar* folder,
                             const HChar* program, Int pid, UInt side);

#endif
