// Compresses the data records of a result file in place, after the run.
//
// The tool writes plain records (it has no zlib). Hit maps are mostly empty
// cells, so zlib shrinks a result file some fifty times, in a few
// milliseconds per megabyte: brax rewrites the file with every plain data
// record deflated, into a new file beside it that then replaces it
// (files/replacing_file.h: made exclusively, with the tool's file's mode). Only a regular file of
// this user's is rewritten, never one reached through a symbolic link; a file it cannot read or
// write is left as the tool wrote it.
#pragma once

#include <string>

namespace brax {

// Returns true when the file was rewritten; otherwise `problem` says why
// and the file is unchanged.
bool compress_result_file(const std::string& path, std::string& problem);

}  // namespace brax
