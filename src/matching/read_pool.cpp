/*
 * Runs numbered jobs on worker threads for one waiting caller, and holds the workers back while
 * too many results are untaken. Each worker loops in work(), where pick() chooses an index and
 * run_unlocked() runs it; wait() blocks until its index is done, then frees a slot for another
 * start. One mutex guards the counters and flags and is released while a job runs. Each index is
 * to be waited for once, since every completed wait counts as a result taken.
 */
#include "matching/read_pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace matching {

std::uint64_t read_memory_budget() {
  std::uint64_t total = 0;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) total = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  for (int which : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl {};
    // A total of 0 means unknown, so the first limit found is then taken as it is.
    if (::getrlimit(which, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      total = total ? std::min<std::uint64_t>(total, rl.rlim_cur) : rl.rlim_cur;
  }
  // Dividing first keeps the product from overflowing. 8 GiB gives 6 GiB, room for six workers at
  // kReadMemoryBound.
  return total / 4 * 3;
}

unsigned read_workers(std::size_t files) {
  unsigned cores = 0;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  const std::uint64_t by_memory = read_memory_budget() / kReadMemoryBound;
  std::uint64_t n = std::min<std::uint64_t>({cores, by_memory, files});
  return static_cast<unsigned>(std::max<std::uint64_t>(n, 1));
}

ReadPool::ReadPool(std::size_t count, unsigned workers, std::function<void(std::size_t)> job, std::size_t ahead,
                   std::vector<std::size_t> first)
    : job_(std::move(job)), count_(count), begun_(count, 0), done_(count, 0), failed_(count) {
  std::vector<char> listed(count, 0);
  order_.reserve(count);
  // Indices out of range or listed twice are dropped, so order_ holds each index once.
  for (std::size_t i : first)
    if (i < count && !listed[i]) {
      listed[i] = 1;
      order_.push_back(i);
    }
  for (std::size_t i = 0; i < count; ++i)
    if (!listed[i]) order_.push_back(i);
  workers = static_cast<unsigned>(std::min<std::size_t>(std::max(workers, 1u), std::max<std::size_t>(count, 1)));
  // Finished results wait for the caller; this many keeps every worker busy
  // behind one slow file without holding the whole folder's texts.
  ahead_ = ahead ? ahead : std::size_t{4} * workers;
  // Threads start last because they use order_ and ahead_ at once.
  for (unsigned w = 0; w < workers && count > 0; ++w) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; with none at all, wait() reads in the caller's thread
    }
  }
}

ReadPool::~ReadPool() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  may_start_.notify_all();
  for (auto& t : threads_) t.join();
}

void ReadPool::run(std::size_t i) {
  try {
    job_(i);
  } catch (...) {
    // An exception leaving a thread's function would end the process.
    failed_[i] = std::current_exception();
  }
}

std::size_t ReadPool::pick() {
  // The result the caller waits for starts whatever the bound says: with
  // another start order it may come after every job the bound lets start.
  if (awaited_ < count_ && !begun_[awaited_]) return awaited_;
  while (pos_ < count_ && begun_[order_[pos_]]) ++pos_;
  if (pos_ < count_ && started_ - taken_ < ahead_) return order_[pos_];
  return count_;
}

void ReadPool::run_unlocked(std::unique_lock<std::mutex>& lk, std::size_t i) {
  // Marked before the lock is released, so no other worker picks i.
  begun_[i] = 1;
  ++started_;
  lk.unlock();
  run(i);
  lk.lock();
  done_[i] = 1;
}

void ReadPool::work() {
  std::unique_lock lk(m_);
  for (;;) {
    std::size_t i = count_;
    may_start_.wait(lk, [&] { return stop_ || started_ >= count_ || (i = pick()) < count_; });
    if (stop_ || started_ >= count_) return;
    run_unlocked(lk, i);
    finished_.notify_all();
  }
}

void ReadPool::wait(std::size_t i) {
  std::unique_lock lk(m_);
  if (threads_.empty()) {
    if (!done_[i]) run_unlocked(lk, i);
  } else {
    awaited_ = i;
    // An idle worker held back by ahead_ must wake to see awaited_.
    if (!begun_[i]) may_start_.notify_one();
    finished_.wait(lk, [&] { return done_[i] != 0; });
    awaited_ = kNone;
  }
  ++taken_;
  may_start_.notify_all();
  // The exchange empties the slot, so the pool keeps no reference to the exception.
  if (failed_[i]) std::rethrow_exception(std::exchange(failed_[i], nullptr));
}

}  // namespace matching
