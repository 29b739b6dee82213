// Memory for the large planes a run fills afresh again and again (the unit probabilities of
// every segment, of every in-memory analysis). Memory the kernel hands out is touched for the
// first time page by page, each touch a fault that maps and zeroes a page: about a tenth of a
// run's time for a plane of a few hundred MB. So a plane's memory is kept for the next plane,
// and memory a plane gives up is kept by the process for the next one that asks (a few
// blocks, which the kernel may take back while they lie idle). (Huge pages, one fault per
// 2 MB, cost more than they save on machines that zero or compact them on the fault.)
#ifndef HARMEX_COMMON_PLANE_MEMORY_H
#define HARMEX_COMMON_PLANE_MEMORY_H

#include <cstddef>

class planeMemory {
 public:
  planeMemory() = default;
  planeMemory(const planeMemory&) = delete;
  planeMemory& operator=(const planeMemory&) = delete;
  ~planeMemory() { release(); }

  /// At least count floats, holding whatever an earlier use left there: the memory held
  /// already when it is large enough, else (the memory held given back to the kernel) the
  /// smallest spare block that is, else new memory. Memory that cannot be had throws
  /// std::bad_alloc.
  float* reserve(std::size_t count);
  /// Gives the memory up to the process's spare blocks.
  void release();

  /// Bytes of the memory held (0 when none).
  std::size_t bytes() const { return bytes_; }

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

#endif
