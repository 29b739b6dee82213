// The paged container of a contour record's per-frame values: pages of a few frames, allocated
// when first written, so that a record costs what its frames need rather than the whole signal.
#ifndef HARMEX_MODEL_FRAME_WINDOW_H
#define HARMEX_MODEL_FRAME_WINDOW_H

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

/// Per-index values of one contour record (indices from 0), stored in pages of kPageSize
/// indices that are allocated when first written (zero-filled), so that a record costs what
/// its frames need rather than the whole signal. Every index of a page never written reads as
/// the zero value.
template <class T>
class frameWindow {
 public:
  static constexpr int kPageSize = 16;

  const T& operator[](int i) const {
    if (i < 0) return zero();
    const T* values = storedPage(i / kPageSize);
    return values != nullptr ? values[i % kPageSize] : zero();
  }
  /// The value at i >= 0 for writing; its page is allocated when missing.
  T& at(int i) {
    std::unique_ptr<T[]>& page = slot(i / kPageSize);
    if (!page) page.reset(new T[kPageSize]());
    return page[static_cast<size_t>(i) % kPageSize];
  }
  /// Writes v at i; a zero written where no page is stored changes nothing and allocates
  /// nothing.
  void set(int i, T v) {
    if (v != T{} || inside(i)) at(i) = v;
  }
  /// Whether index i lies in a stored page.
  bool inside(int i) const { return i >= 0 && pageStored(i / kPageSize); }
  bool pageStored(int page) const { return storedPage(page) != nullptr; }
  /// The values of page p (indices p * kPageSize ...), or nullptr when it is not stored.
  const T* storedPage(int page) const {
    if (page < base_ || page - base_ >= static_cast<int>(pages_.size())) return nullptr;
    return pages_[page - base_].get();
  }
  T* storedPage(int page) {
    return const_cast<T*>(static_cast<const frameWindow&>(*this).storedPage(page));
  }
  /// Pages firstPage()..pageCount()-1 may be stored.
  int firstPage() const { return base_; }
  int pageCount() const { return base_ + static_cast<int>(pages_.size()); }
  bool empty() const { return pages_.empty(); }
  /// Every value becomes zero; the pages stay.
  void zeroAll() {
    for (auto& page : pages_)
      if (page) std::fill(page.get(), page.get() + kPageSize, T{});
  }
  /// Frees every page.
  void release() {
    std::vector<std::unique_ptr<T[]>>().swap(pages_);
    base_ = 0;
  }
  /// Becomes a copy of other, page by page.
  void assign(const frameWindow& other) {
    release();
    base_ = other.base_;
    pages_.resize(other.pages_.size());
    for (size_t p = 0; p < pages_.size(); ++p) {
      if (!other.pages_[p]) continue;
      pages_[p].reset(new T[kPageSize]);
      std::copy(other.pages_[p].get(), other.pages_[p].get() + kPageSize, pages_[p].get());
    }
  }
  /// Exchanges page p (stored or not) with the same page of other.
  void swapPage(int page, frameWindow& other) { slot(page).swap(other.slot(page)); }
  /// Frees page p: its indices read as zero.
  void releasePage(int page) {
    if (pageStored(page)) pages_[page - base_].reset();
  }
  /// Frees the stored pages among first..last whose bytes are all zero: they read the same
  /// without storage.
  void releaseZeroPages(int first, int last) {
    for (int p = std::max(first, base_); p <= last && p < pageCount(); ++p) {
      std::unique_ptr<T[]>& page = pages_[p - base_];
      if (!page) continue;
      static const T zeros[kPageSize] = {};
      if (std::memcmp(page.get(), zeros, sizeof zeros) == 0) page.reset();
    }
  }

 private:
  static const T& zero() {
    static const T z{};
    return z;
  }
  /// The storage of page p >= 0, the table grown to include it.
  std::unique_ptr<T[]>& slot(int page) {
    if (pages_.empty()) base_ = page;
    if (page < base_) {
      std::vector<std::unique_ptr<T[]>> grown(static_cast<size_t>(base_ - page));
      grown.insert(grown.end(), std::make_move_iterator(pages_.begin()),
                   std::make_move_iterator(pages_.end()));
      pages_.swap(grown);
      base_ = page;
    }
    const size_t index = static_cast<size_t>(page - base_);
    if (index >= pages_.size()) pages_.resize(index + 1);
    return pages_[index];
  }
  /// pages_[i] holds page base_ + i: a record late in the signal stores no table for the
  /// pages before its first one.
  int base_ = 0;
  std::vector<std::unique_ptr<T[]>> pages_;
};

#endif
