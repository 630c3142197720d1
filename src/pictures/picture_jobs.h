// Drawing and saving the report's pictures on every core.
//
// The pictures of a report are independent of one another, so they are made
// on a pool of worker threads. What the command prints stays exactly as a
// single thread would print it: every job's outcome is reported in job order,
// however the jobs finish. Two jobs that write the same file run one after the
// other in job order, so the later one's picture is the one left, as it would
// be with one thread.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reportfolder/report_log.h"

namespace zemlo {

// What making one picture came to.
struct PictureOutcome {
  bool save_failed = false;  // "Failed to save picture: <path>"
  std::string warning;       // a line that is not a failure (a skipped picture), or ""
  int error = 0;             // errno of the failed save; 0 when it had none
};

// What saving with `save` (true when the picture was saved) came to, with
// the system's reason for a failure.
template <typename Save>
PictureOutcome save_outcome(Save&& save) {
  errno = 0;
  const bool saved = save();
  return PictureOutcome{!saved, {}, saved ? 0 : errno};
}

struct PictureJob {
  std::string path;  // the file the job writes
  // Bytes the job holds at its peak. Jobs run together only while their sum
  // stays within the pool's budget, and only on the first budget / memory
  // workers; a job larger than the budget runs alone.
  uint64_t memory = 0;
  std::function<PictureOutcome()> run;
};

// What one picture being made may hold; the pictures being made together
// may hold this much per worker thread (PicturePoolOptions::memory_budget).
// Pictures of maps up to side 256 (each about 2.5 MiB with its block's
// counters) then run on every core; larger ones run fewer at a time, so that
// the report's memory stays within this per core whatever the size of its
// maps (bench/report/memory.sh measures it).
constexpr uint64_t kPictureMemoryBudget = uint64_t{6} << 20;

struct PicturePoolOptions {
  unsigned threads = 0;  // 0: one per core this process may use
  // What the pictures being made may hold at once; 0: kPictureMemoryBudget
  // per thread.
  uint64_t memory_budget = 0;
  bool progress = true;  // the progress line, when standard error is a terminal
  // What the progress line counts: "html: 12 of 400 <what>".
  const char* what = "pictures";
};

// The number of cores this process may run on.
unsigned usable_cores();

// Runs `jobs` and reports their outcomes to `log` in order. After a job
// fails to save its picture for a reason that stops every write (a full
// disk), no further job is started.
void run_picture_jobs(std::vector<PictureJob>& jobs, ReportLog& log,
                      const PicturePoolOptions& options = {});

}  // namespace zemlo
