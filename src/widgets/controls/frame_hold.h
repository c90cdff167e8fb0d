#pragma once

// Keeps a window from painting for a short while. A change that runs through a few event loop
// turns (a start that writes a row and lists it) would otherwise be painted half-done at its
// first turn, and the half-done frame would delay the rest by a whole paint. While held, the
// repaint requests Qt sends to the window are kept back; when the hold ends, or at the latest when
// its limit passes, one request goes out and the window paints everything that changed at once.

#include <QtCore/QPointer>

#include <chrono>

class QWidget;

namespace app::core {

class FrameHoldFilter;

class FrameHold final {
 public:
  FrameHold() = default;
  // Holds the window of `widget` until release() or `limit`, whichever comes first.
  FrameHold(QWidget* widget, std::chrono::milliseconds limit);
  ~FrameHold();
  FrameHold(FrameHold&& other) noexcept;
  FrameHold& operator=(FrameHold&& other) noexcept;
  FrameHold(const FrameHold&) = delete;
  FrameHold& operator=(const FrameHold&) = delete;

  // Ends the hold; a repaint kept back meanwhile is requested now.
  void release();
  bool isHeld() const;

 private:
  QPointer<FrameHoldFilter> filter_;
};

}  // namespace app::core
