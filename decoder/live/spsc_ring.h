#pragma once
// A ring between one producer thread and one consumer thread, without locks: the renderer fills it and
// a device callback empties it (or the other way round for MIDI input). Neither side ever waits for the
// other or allocates; the storage is made once, before either side starts.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

template <typename T>
class spsc_ring {
 public:
  // Makes room for `capacity` items and empties the ring. Only while neither side is running.
  void reset(std::size_t capacity) {
    buf_.assign(capacity, T{});
    head_.store(0, std::memory_order_relaxed);
    tail_.store(0, std::memory_order_relaxed);
  }

  std::size_t capacity() const { return buf_.size(); }

  // Producer: items that can be written now.
  std::size_t room() const {
    return buf_.size() - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
  }

  // Consumer (or anyone, as an estimate): items waiting to be read.
  std::size_t filled() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
  }

  // Producer: writes as many of the n items as there is room for; returns how many.
  std::size_t write(const T* items, std::size_t n) {
    const std::size_t h = head_.load(std::memory_order_relaxed);
    const std::size_t t = tail_.load(std::memory_order_acquire);
    n = std::min(n, buf_.size() - (h - t));
    copy_in(h, items, n);
    head_.store(h + n, std::memory_order_release);
    return n;
  }

  // Consumer: reads up to n items; returns how many.
  std::size_t read(T* out, std::size_t n) {
    const std::size_t t = tail_.load(std::memory_order_relaxed);
    const std::size_t h = head_.load(std::memory_order_acquire);
    n = std::min(n, h - t);
    const std::size_t cap = buf_.size();
    for (std::size_t done = 0; done < n;) {
      const std::size_t at = (t + done) % cap;
      const std::size_t run = std::min(n - done, cap - at);
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(at), buf_.begin() + static_cast<std::ptrdiff_t>(at + run),
                out + done);
      done += run;
    }
    tail_.store(t + n, std::memory_order_release);
    return n;
  }

 private:
  void copy_in(std::size_t h, const T* items, std::size_t n) {
    const std::size_t cap = buf_.size();
    for (std::size_t done = 0; done < n;) {
      const std::size_t at = (h + done) % cap;
      const std::size_t run = std::min(n - done, cap - at);
      std::copy(items + done, items + done + run, buf_.begin() + static_cast<std::ptrdiff_t>(at));
      done += run;
    }
  }

  std::vector<T> buf_;
  // Items written and read since the reset; they only grow, so head - tail is the fill even across wraps.
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};
