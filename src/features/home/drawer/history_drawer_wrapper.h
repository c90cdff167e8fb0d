#pragma once

// The frame of the extraction history drawer: an overlay over the main window's content whose
// panel (520 wide, at the end edge) slides in over a dimmed backdrop in 280 ms and out in 220 ms.
// Escape and a click on the backdrop ask to close; once the panel has slid out the keyboard focus
// goes back to where it was when the drawer opened. The panel is built when an opening starts from
// rest and thrown away once a closing completes, so a reopen during the closing keeps its tab,
// selection and scroll, and any later opening starts fresh.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace app::home {

class ExtractionHistoryDrawer;

class HistoryDrawerWrapper final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPanelWidth = 520;
  static constexpr int kOpenMs = 280;
  static constexpr int kCloseMs = 220;
  // The backdrop's darkest opacity, reached when fully open.
  static constexpr double kBackdropOpacity = 0.24;

  using DrawerFactory = std::function<ExtractionHistoryDrawer*(QWidget* parent)>;

  enum class Phase { closed, opening, open, closing };

  // `onClose` is what Escape and the backdrop call; the owner then lowers the open flag.
  HistoryDrawerWrapper(DrawerFactory makeDrawer, std::function<void()> onClose, bool isOpen = false,
                       QWidget* parent = nullptr);
  ~HistoryDrawerWrapper() override;
  Q_DISABLE_COPY_MOVE(HistoryDrawerWrapper)

  // The owner's open flag; a change during a play turns it round where it is.
  void setOpen(bool open);
  bool isOpen() const { return open_; }
  Phase phase() const;
  // 0 (hidden) to 1 (shown), before the curve.
  double progress() const { return progress_; }
  // The panel while it is part of the window; none once a closing has completed.
  ExtractionHistoryDrawer* drawer() const { return drawer_; }
  // Where the panel is now, in this widget's coordinates.
  QRect panelGeometry() const;

  // The curved progress and what it gives the panel: its shift as a fraction of its width and
  // its opacity.
  static double curved(double progress, bool opening);
  static double slideFraction(double curvedProgress) { return 1.04 * (1.0 - curvedProgress); }
  static double fadeOpacity(double curvedProgress) { return 0.96 + 0.04 * curvedProgress; }

 Q_SIGNALS:
  void phaseChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void applyTexts();
  void play(bool forward);
  void setProgress(double progress);
  void finished();
  void placePanel();
  void ensureDrawer();
  void discardDrawer();
  void requestClose();

  DrawerFactory makeDrawer_;
  std::function<void()> onClose_;
  QVariantAnimation* animation_ = nullptr;
  ExtractionHistoryDrawer* drawer_ = nullptr;
  QGraphicsOpacityEffect* fade_ = nullptr;
  QPointer<QWidget> remembered_;
  bool open_ = false;
  bool opening_ = false;
  double progress_ = 0.0;
};

}  // namespace app::home
