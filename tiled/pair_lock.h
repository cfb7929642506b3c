// The two whole-buffer locks every tiled combination holds for its whole walk: the source for
// reading, then the destination for writing, released in that same order.
#pragma once

#include "services/frame.h"

namespace matte::tiled {

class PairLock {
 public:
  PairLock() = default;
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;
  ~PairLock() { release(); }  // members alone would release the destination first

  // Takes both locks; on a failure releases what it took, reports (function, lock failure) and
  // returns false.
  bool acquire(BufferHandle source, BufferHandle destination, int function) noexcept {
    if (!source_.acquire(source, LOCK_READ)) {
      report_failure(function, DETAIL_LOCK_FAILURE);
      return false;
    }
    if (!destination_.acquire(destination, LOCK_READWRITE)) {
      source_.release();
      report_failure(function, DETAIL_LOCK_FAILURE);
      return false;
    }
    return true;
  }
  void release() noexcept {
    source_.release();
    destination_.release();
  }

 private:
  BufferLock source_;
  BufferLock destination_;
};

}  // namespace matte::tiled
