#include "pictures/picture_jobs.h"

#include <sched.h>
#include <wx/log.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "terminal/progress_line.h"

namespace zemlo {

namespace {

constexpr size_t kNone = SIZE_MAX;

// State shared by the workers and the reporting thread; one mutex guards it
// all. Jobs take milliseconds, so the lock is never the bottleneck.
class PoolState {
 public:
  PoolState(std::vector<PictureJob>& jobs, uint64_t budget)
      : jobs_(jobs), outcomes_(jobs.size()), done_(jobs.size(), false), budget_(budget) {
    // The job that last wrote each path before this one.
    std::unordered_map<std::string_view, size_t> last_writer;
    previous_writer_.assign(jobs.size(), kNone);
    for (size_t index = 0; index < jobs.size(); ++index) {
      auto [it, added] = last_writer.try_emplace(jobs[index].path, index);
      if (!added) {
        previous_writer_[index] = it->second;
        it->second = index;
      }
    }
  }

  // Runs jobs on worker number `worker` (0, 1, ...) until none is left. A
  // job takes the next job in order when it fits beside those running, and
  // when `worker` is among the first budget / memory workers: the memory a
  // thread's allocator keeps for reuse after a large job stays with the few
  // threads that may run large jobs, instead of growing on every one of them.
  void work(size_t worker) {
    for (;;) {
      size_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [&] { return next_ == jobs_.size() || stopped_ || may_start(worker, next_); });
        if (stopped_) {
          // The jobs left are passed over, each done without an outcome.
          while (next_ < jobs_.size()) done_[next_++] = true;
          changed_.notify_all();
        }
        if (next_ == jobs_.size()) return;
        index = next_++;
        in_flight_ += jobs_[index].memory;
        changed_.notify_all();  // the job after it may start elsewhere
        const size_t before = previous_writer_[index];
        changed_.wait(lock, [&] { return before == kNone || done_[before]; });
      }
      PictureOutcome outcome = jobs_[index].run();
      {
        std::lock_guard lock(mutex_);
        in_flight_ -= jobs_[index].memory;
        stopped_ = stopped_ || (outcome.save_failed && stops_every_write(outcome.error));
        outcomes_[index] = std::move(outcome);
        done_[index] = true;
      }
      changed_.notify_all();
    }
  }

  // Hands each outcome to `report` in job order, as soon as it and all
  // before it are done.
  template <typename Report>
  void report_in_order(Report&& report) {
    for (size_t index = 0; index < jobs_.size(); ++index) {
      PictureOutcome outcome;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_[index]; });
        outcome = std::move(outcomes_[index]);
      }
      report(index, outcome);
    }
  }

 private:
  bool may_start(size_t worker, size_t index) const {
    const uint64_t memory = jobs_[index].memory;
    if (in_flight_ != 0 && in_flight_ + memory > budget_) return false;
    return worker == 0 || memory == 0 || worker < budget_ / memory;
  }

  std::vector<PictureJob>& jobs_;
  std::vector<PictureOutcome> outcomes_;
  std::vector<bool> done_;
  std::vector<size_t> previous_writer_;
  const uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  uint64_t in_flight_ = 0;
  bool stopped_ = false;  // a save met a full disk (or the like): start no more
};

}  // namespace

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void run_picture_jobs(std::vector<PictureJob>& jobs, ReportLog& log,
                      const PicturePoolOptions& options) {
  if (jobs.empty()) return;
  ProgressLine progress("html", options.progress && stderr_is_terminal());

  // The image library's logging switch is one process-wide flag that every
  // save turns off and back on; held off here for the whole run, the workers'
  // toggles cannot race it back on in the middle of another worker's save.
  wxLogNull quiet;
  const unsigned wanted = options.threads > 0 ? options.threads : usable_cores();
  const size_t thread_count = std::min<size_t>(wanted, jobs.size());
  PoolState state(jobs, options.memory_budget > 0 ? options.memory_budget
                                                  : thread_count * kPictureMemoryBudget);
  std::vector<std::thread> workers;
  workers.reserve(thread_count);
  for (size_t i = 0; i < thread_count; ++i) workers.emplace_back([&state, i] { state.work(i); });

  state.report_in_order([&](size_t index, const PictureOutcome& outcome) {
    if (!outcome.warning.empty()) log.warn(outcome.warning);
    if (outcome.save_failed) log.failed_to_save_picture(jobs[index].path, outcome.error);
    if (progress.enabled()) progress.show(count_of(index + 1, jobs.size(), options.what));
  });
  for (std::thread& worker : workers) worker.join();
}

}  // namespace zemlo
