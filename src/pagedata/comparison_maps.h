// The maps of a matched block laid out alike in both files, so that the
// comparison pages can subtract them cell by cell.
//
// Two runs of one loop rarely touch the same chunks of memory, and a map
// holds only the chunks its run touched, at the granularity at which they
// fit its side: the before and after maps of one access width then differ
// in edge lists or cell size, and cell (i, j) is not the same memory in
// both. Where they differ, both are added into hit tables (as merge adds
// its inputs) and laid out again over the union of their chunks at the
// finest granularity at which that union fits, one layout for both.
#pragma once

#include <filesystem>

#include "compare/diff_output.h"
#include "model/result_file.h"
#include "reportfolder/report_log.h"

namespace zemlo {

// For every matched block of `view` with such a pair of maps, writes
// `folder`/before/block-<rank>.js and `folder`/after/block-<rank>.js (rank:
// the block's place in diff's order, from 1), each a maps file as html
// writes them (page_data.h) holding that file's re-laid maps, one per
// access width that needed it. Access widths with two maps in a block, and
// maps that are not laid out by address, are left as they are.
void write_relaid_pairs(const ResultFile& before, const ResultFile& after, const DiffView& view,
                        const std::filesystem::path& folder, ReportLog& log);

}  // namespace zemlo
