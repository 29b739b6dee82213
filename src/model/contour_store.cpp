// The contour store: the paged records' runs of stored frames, and the removal of a contour,
// which moves every later one down a record.
#include "model/contour_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/pitch.h"

namespace {

constexpr int kPage = frameWindow<int>::kPageSize;

/// Runs of frames [0, numFrame) over whole pages p (of kPage frames), firstPage <= p <
/// endPage, with stored(p).
template <class Stored>
std::vector<frameSpan> pageRuns(int firstPage, int endPage, int numFrame, Stored stored) {
  std::vector<frameSpan> runs;
  for (int p = std::max(firstPage, 0); p < endPage; ++p) {
    if (!stored(p)) continue;
    const int first = p * kPage;
    if (first >= numFrame) break;
    const int end = std::min(first + kPage, numFrame);
    if (!runs.empty() && runs.back().end == first)
      runs.back().end = end;
    else
      runs.push_back({first, end});
  }
  return runs;
}

/// The frame runs of the pages where either lag window is stored.
std::vector<frameSpan> lagRuns(const frameWindow<int>& a, const frameWindow<int>& b, int numFrame) {
  return pageRuns(std::min(a.firstPage(), b.firstPage()), std::max(a.pageCount(), b.pageCount()),
                  numFrame, [&](int p) { return a.pageStored(p) || b.pageStored(p); });
}

}  // namespace

// Reliable flags are stored at frame + 1: frame page p holds flags of reliable pages p and p + 1.
std::vector<frameSpan> contour::storedRuns(int numFrame) const {
  const int firstPage = std::min({pitch.firstPage(), prevPitch.firstPage(),
                                  reliable.firstPage() - 1, masks.pages().firstPage()});
  const int endPage = std::max(
      {pitch.pageCount(), prevPitch.pageCount(), reliable.pageCount(), masks.pages().pageCount()});
  return pageRuns(firstPage, endPage, numFrame, [this](int p) {
    return pitch.pageStored(p) || prevPitch.pageStored(p) || reliable.pageStored(p) ||
           reliable.pageStored(p + 1) || masks.pages().pageStored(p);
  });
}

void contour::release() {
  pitch.release();
  prevPitch.release();
  reliable.release();
  masks.release();
}

void contour::releaseZeroPages(int first, int end) {
  if (end <= first) return;
  const int firstPage = first / kPage;
  const int lastPage = (end - 1) / kPage;
  pitch.releaseZeroPages(firstPage, lastPage);
  prevPitch.releaseZeroPages(firstPage, lastPage);
  reliable.releaseZeroPages(firstPage, lastPage + 1);
  masks.pages().releaseZeroPages(firstPage, lastPage);
}

void pitchMask::deleteContour(int k) { contours[k].release(); }

void pitchMask::ensureContourRecords(int count) {
  while (static_cast<int>(contours.size()) < count) contours.push_back(contour{});
}

// Removing contour k moves every later contour down one record, with these rules per frame:
// the receiving record takes the lag of the moving one and, where that lag is not 0, its mask
// row; where only the receiving record had a lag its row becomes 0; where neither had one the
// receiving record keeps its row. It keeps its prevPitch and reliable flags too, and the last
// record keeps all its contents.
//
// Records take pages over instead of copying them: record j - 1 takes record j's lag table and
// its voiced mask pages, and record j keeps, at the frames where its own lag is 0, its own mask
// rows: the only part of it the next step reads besides its lags, which it then finds in
// record j - 1. Only pages where the moving record's lag changes within the page need rows
// exchanged. The last move copies, as the last record stays as it is.
void pitchMask::removeContour(int k) {
  const int last = numContour - 1;
  for (int j = k + 1; j <= last; ++j) {
    contour& to = contours[j - 1];
    contour& from = contours[j];
    to.startFrame = from.startFrame;
    to.endFrame = from.endFrame;
    if (j == last) {
      copyLastContour(to, from, j == k + 1 ? to.pitch : contours[j - 2].pitch);
    } else {
      std::swap(to.pitch, from.pitch);
      takeOverContour(to, from, j == k + 1 ? from.pitch : contours[j - 2].pitch);
    }
  }
  numContour = numContour - 1;
}

// The moved record's lags are already in `to`; the receiving record's lags are `toLags`.
void pitchMask::takeOverContour(contour& to, contour& from, const frameWindow<int>& toLags) {
  const frameWindow<int>& lags = to.pitch;
  frameWindow<maskRow>& toRows = to.masks.pages();
  frameWindow<maskRow>& fromRows = from.masks.pages();
  const size_t rowBytes = sizeof(float) * static_cast<size_t>(nChan);
  for (const frameSpan& run : lagRuns(lags, toLags, numFrame)) {
    for (int p = run.first / kPage; p * kPage < run.end; ++p) {
      const int* moving = lags.storedPage(p);
      const int* staying = toLags.storedPage(p);
      if (moving == nullptr) {
        clearVoicedRows(toRows, p, staying);
      } else if (std::all_of(moving, moving + kPage, [](int lag) { return lag > 0; })) {
        toRows.swapPage(p, fromRows);
      } else {
        exchangeUnvoicedRows(toRows, fromRows, p, moving, staying, rowBytes);
      }
      to.prevPitch.releaseZeroPages(p, p);
      to.reliable.releaseZeroPages(p, p + 1);
    }
  }
}

// Rows of the page where `lags` (stored) are not 0 become 0; a page left all 0 is freed.
void pitchMask::clearVoicedRows(frameWindow<maskRow>& rows, int page, const int* lags) {
  maskRow* values = rows.storedPage(page);
  if (values == nullptr) return;
  if (std::all_of(lags, lags + kPage, [](int lag) { return lag > 0; })) {
    rows.releasePage(page);
    return;
  }
  for (int i = 0; i < kPage; ++i)
    if (lags[i] > 0) std::fill(values[i].v, values[i].v + nChan, 0.0f);
  rows.releaseZeroPages(page, page);
}

// The mask rows of one page where the moving lags (stored) are partly 0. With most frames
// voiced the pages change hands and the unvoiced rows go back: `from` keeps its rows there and
// `to` gets its own, 0 where it had a lag. Otherwise the pages stay and the voiced rows are
// copied over. Pages left all 0 are freed.
void pitchMask::exchangeUnvoicedRows(frameWindow<maskRow>& to, frameWindow<maskRow>& from, int page,
                                     const int* moving, const int* staying, size_t rowBytes) {
  const int voiced =
      static_cast<int>(std::count_if(moving, moving + kPage, [](int lag) { return lag > 0; }));
  const bool exchange = 2 * voiced > kPage;
  if (exchange) to.swapPage(page, from);
  if (to.storedPage(page) == nullptr && from.storedPage(page) == nullptr) return;
  maskRow* a = &to.at(page * kPage);
  maskRow* b = &from.at(page * kPage);
  for (int i = 0; i < kPage; ++i) {
    if (moving[i] > 0) {
      if (!exchange) std::memcpy(a[i].v, b[i].v, rowBytes);
      continue;
    }
    if (exchange) std::swap_ranges(a[i].v, a[i].v + nChan, b[i].v);
    if (staying != nullptr && staying[i] > 0) std::memset(a[i].v, 0, rowBytes);
  }
  to.releaseZeroPages(page, page);
  from.releaseZeroPages(page, page);
}

// The plain copy of the last record into the one before, whose own lags are `toLags` (they may
// be its own window, which is replaced only at the end).
void pitchMask::copyLastContour(contour& to, const contour& from, const frameWindow<int>& toLags) {
  for (const frameSpan& run : lagRuns(from.pitch, toLags, numFrame)) {
    for (int i = run.first; i < run.end; ++i) {
      if (from.pitch[i] > 0) {
        float* row = to.masks.row(i);
        const float* source = from.masks[i];
        for (int c = 0; c < nChan; ++c) row[c] = source[c];
      } else if (toLags[i] > 0) {
        to.masks.clearRow(i, nChan);
      }
    }
    to.prevPitch.releaseZeroPages(run.first / kPage, (run.end - 1) / kPage);
    to.reliable.releaseZeroPages(run.first / kPage, (run.end - 1) / kPage + 1);
    to.masks.pages().releaseZeroPages(run.first / kPage, (run.end - 1) / kPage);
  }
  to.pitch.assign(from.pitch);
}
