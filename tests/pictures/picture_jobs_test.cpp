// The picture pool: whatever order the workers finish in, the lines come out
// in job order, and jobs writing the same file run in job order.
#include "pictures/picture_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace zemlo {
namespace {

using namespace std::chrono_literals;

TEST(PictureJobs, LinesInJobOrderAndSameFileWritersInOrder) {
  for (const unsigned threads : {1u, 2u, 8u}) {
    std::vector<PictureJob> jobs;
    std::mutex mutex;
    std::map<std::string, std::vector<int>> writes;  // path → job numbers in write order
    std::string expected;
    for (int number = 0; number < 60; ++number) {
      PictureJob job;
      job.path = "p" + std::to_string(number % 7 == 0 ? 0 : number);  // every 7th shares "p0"
      const bool fails = number % 5 == 1;
      const bool warns = number % 11 == 3;
      job.run = [&, number, fails, warns, path = job.path] {
        // Earlier jobs take longer, so with several workers they end later.
        std::this_thread::sleep_for(std::chrono::microseconds((60 - number) * 50));
        std::lock_guard lock(mutex);
        writes[path].push_back(number);
        return PictureOutcome{fails, warns ? "warning " + std::to_string(number) : ""};
      };
      if (warns) expected += "warning " + std::to_string(number) + "\n";
      if (fails) expected += "Failed to save picture: " + job.path + "\n";
      jobs.push_back(std::move(job));
    }
    std::ostringstream out;
    ReportLog log(out);
    run_picture_jobs(jobs, log, {threads, uint64_t{1} << 30, false});
    EXPECT_EQ(out.str(), expected) << threads << " threads";
    EXPECT_TRUE(log.any_failure());
    const std::vector<int> shared = writes["p0"];
    EXPECT_TRUE(std::is_sorted(shared.begin(), shared.end())) << threads << " threads";
    EXPECT_EQ(shared.size(), 9u);
  }
}

TEST(PictureJobs, JobsAboveTheBudgetRunAlone) {
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  std::vector<PictureJob> jobs;
  for (int number = 0; number < 40; ++number) {
    PictureJob job;
    job.path = "p" + std::to_string(number);
    job.memory = number % 10 == 5 ? 1000 : 10;  // budget 100: the big ones run alone
    const bool big = job.memory > 100;
    job.run = [&, big] {
      const int others = running++;
      if (big && others != 0) overlapped = true;
      std::this_thread::sleep_for(200us);
      if (big && running.load() != 1) overlapped = true;
      --running;
      return PictureOutcome{};
    };
    jobs.push_back(std::move(job));
  }
  std::ostringstream out;
  ReportLog log(out);
  run_picture_jobs(jobs, log, {8, 100, false});
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(out.str(), "");
}

// A large job runs only on the first budget / memory workers, so the memory
// an allocator keeps after it stays with those few threads.
TEST(PictureJobs, LargeJobsRunOnTheFirstWorkersOnly) {
  std::mutex mutex;
  std::map<uint64_t, std::set<std::thread::id>> threads_by_memory;
  std::vector<PictureJob> jobs;
  for (int number = 0; number < 120; ++number) {
    PictureJob job;
    job.path = "p" + std::to_string(number);
    job.memory = number % 3 == 0 ? 60 : number % 3 == 1 ? 30 : 1;  // budget 100
    job.run = [&, memory = job.memory] {
      std::this_thread::sleep_for(100us);
      std::lock_guard lock(mutex);
      threads_by_memory[memory].insert(std::this_thread::get_id());
      return PictureOutcome{};
    };
    jobs.push_back(std::move(job));
  }
  std::ostringstream out;
  ReportLog log(out);
  run_picture_jobs(jobs, log, {8, 100, false});
  EXPECT_EQ(threads_by_memory[60].size(), 1u);
  EXPECT_LE(threads_by_memory[30].size(), 3u);
  EXPECT_LE(threads_by_memory[1].size(), 8u);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zemlo
