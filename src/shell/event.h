#pragma once
// A thread-safe event in the manner of Python's threading.Event: the mail
// worker waits on it, the window sets and clears it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace shell {

class Event {
 public:
  explicit Event(bool set = false) : set_(set) {}
  void set() {
    {
      std::lock_guard<std::mutex> l(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> l(m_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard<std::mutex> l(m_);
    return set_;
  }
  // Waits until set; returns whether it is set (false on time-out).
  bool wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return set_; });
    return true;
  }
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, d, [&] { return set_; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_;
};

// An unbounded first-in first-out queue safe between threads.
template <class T>
class Queue {
 public:
  void put(T v) {
    std::lock_guard<std::mutex> l(m_);
    q_.push_back(std::move(v));
  }
  bool try_get(T& out) {
    std::lock_guard<std::mutex> l(m_);
    if (q_.empty()) return false;
    out = std::move(q_.front());
    q_.pop_front();
    return true;
  }
  void drain() {
    std::lock_guard<std::mutex> l(m_);
    q_.clear();
  }
  size_t size() const {
    std::lock_guard<std::mutex> l(m_);
    return q_.size();
  }

 private:
  mutable std::mutex m_;
  std::deque<T> q_;
};

}  // namespace shell
