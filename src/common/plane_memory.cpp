#include "common/plane_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "common/runtime.h"

namespace {

/// Blocks are whole multiples of this (bytes), so that blocks of similar planes fit each other.
constexpr std::size_t kBlockUnit = std::size_t{2} << 20;

/// Blocks given up and not yet taken again, with their sizes in bytes.
struct spareBlocks {
  std::mutex lock;
  std::vector<std::pair<void*, std::size_t>> blocks;
};

spareBlocks& spares() {
  static spareBlocks s;
  return s;
}

/// bytes of new memory; null when the kernel has none.
void* mapBlock(std::size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

/// The smallest spare block of at least bytes, taken from the spares; null when none is.
std::pair<void*, std::size_t> takeSpare(std::size_t bytes) {
  spareBlocks& s = spares();
  std::lock_guard<std::mutex> hold(s.lock);
  auto best = s.blocks.end();
  for (auto it = s.blocks.begin(); it != s.blocks.end(); ++it)
    if (it->second >= bytes && (best == s.blocks.end() || it->second < best->second)) best = it;
  if (best == s.blocks.end()) return {nullptr, 0};
  const std::pair<void*, std::size_t> block = *best;
  s.blocks.erase(best);
  return block;
}

/// Keeps block among the spares, the kernel free to take its pages back while it lies idle;
/// as many blocks as one analysis uses at once, the largest ones.
void giveSpare(void* block, std::size_t bytes) {
  madvise(block, bytes, MADV_FREE);
  spareBlocks& s = spares();
  std::lock_guard<std::mutex> hold(s.lock);
  s.blocks.emplace_back(block, bytes);
  std::sort(s.blocks.begin(), s.blocks.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  const std::size_t keep = static_cast<std::size_t>(defaultAnalysisThreads());
  for (std::size_t i = keep; i < s.blocks.size(); ++i)
    munmap(s.blocks[i].first, s.blocks[i].second);
  if (s.blocks.size() > keep) s.blocks.resize(keep);
}

}  // namespace

float* planeMemory::reserve(std::size_t count) {
  const std::size_t wanted = std::max<std::size_t>(count, 1) * sizeof(float);
  if (wanted <= bytes_) return static_cast<float*>(data_);
  // Not kept as a spare: the process would hold it beside the larger one.
  if (data_ != nullptr) munmap(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
  const std::size_t bytes = (wanted + kBlockUnit - 1) / kBlockUnit * kBlockUnit;
  std::pair<void*, std::size_t> block = takeSpare(bytes);
  if (block.first == nullptr) block = {mapBlock(bytes), bytes};
  if (block.first == nullptr) throw std::bad_alloc();
  data_ = block.first;
  bytes_ = block.second;
  return static_cast<float*>(data_);
}

void planeMemory::release() {
  if (data_ == nullptr) return;
  giveSpare(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
}
