#pragma once
// The files of a preview are read on a pool of worker threads while the
// caller waits: the caller takes the results in file order, so what it builds
// from them is what a reading of one file after another builds.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace matching {

// What one reading may take at most: an image at the pixel bound (179
// million pixels) decoded and turned grey, one frame at a time, then prepared
// and recognised by the worker's two engines at once; the zip member and
// text bounds of the other readers lie well below it.
inline constexpr std::uint64_t kReadMemoryBound = 1ull << 30;

// The memory all readings together may take: three quarters of the machine's
// memory, or of the process's address-space limit when one is set.
std::uint64_t read_memory_budget();

// Workers for `files` files: one per core this process may run on, no more
// than the budget holds at kReadMemoryBound each, never more than the files,
// at least one.
unsigned read_workers(std::size_t files);

class ReadPool {
 public:
  // Runs job(i) for every i below count on `workers` threads, each index once,
  // started in the order of `first` (the indices listed there, then the rest
  // in increasing order), with never more than `ahead` jobs started whose
  // results the caller has not yet taken, beside the one it waits for. A job
  // that throws passes its exception to wait().
  ReadPool(std::size_t count, unsigned workers, std::function<void(std::size_t)> job, std::size_t ahead = 0,
           std::vector<std::size_t> first = {});
  // No further job starts; the running ones end; every thread is joined.
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  // Blocks until job i has run (the caller waits for 0, 1, 2... in order).
  void wait(std::size_t i);
  std::size_t threads() const { return threads_.size(); }

 private:
  void work();
  void run(std::size_t i);
  // Runs job i on this thread, the lock released meanwhile.
  void run_unlocked(std::unique_lock<std::mutex>& lk, std::size_t i);
  // The job a free worker starts now, or count_ for none (lock held).
  std::size_t pick();

  std::function<void(std::size_t)> job_;
  std::size_t count_, ahead_;
  std::mutex m_;
  std::condition_variable may_start_, finished_;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> order_;  // the start order, every index once
  std::size_t pos_ = 0;             // order_ before pos_ is started or skipped
  std::size_t started_ = 0, taken_ = 0, awaited_ = kNone;
  bool stop_ = false;
  std::vector<char> begun_, done_;
  std::vector<std::exception_ptr> failed_;
  std::vector<std::thread> threads_;
};

}  // namespace matching
