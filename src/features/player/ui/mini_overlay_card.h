#pragma once

// What the two floating mini player cards share: they sit in the main window anchored by their
// bottom-right corner at a remembered distance from the window's right and bottom edges, follow
// the window's size (pulled back inside it, 20 from every edge where there is room), move with a
// drag that starts anywhere outside their controls, grow in from that corner, and read their
// player through guarded reads that give defaults once the player is disposed underneath them.

#include "core/config/brand_config.h"

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPropertyAnimation;
class QVariantAnimation;
class QToolButton;

namespace app::player {

class MediaPlayer;
class MiniPlayerPositionService;

// The offset (from the right and bottom edges) clamped to 20 .. side − card − 20, never below 20;
// NaN goes to 20.
QPointF clampMiniCardOffset(QPointF offset, QSizeF window, QSizeF card);
// The card's rectangle in a window of `window` for an offset and a card size.
QRectF miniCardRect(QPointF offset, QSizeF window, QSizeF card);

// A text of the catalogue; the brand a card draws (the running one unless given).
QString miniCardText(const char* key);
core::Brand miniCardBrand(const std::optional<core::Brand>& brand);

// Guarded reads: zero, false once the player is gone.
qint64 miniSafePosition(const std::shared_ptr<MediaPlayer>& player);
qint64 miniSafeDuration(const std::shared_ptr<MediaPlayer>& player);
bool miniSafePlaying(const std::shared_ptr<MediaPlayer>& player);

// The pointer on the card: a press, the move it turns into, and whether it is over the card.
struct MiniCardPointer {
  QPointF pressOffset;
  QPointF pressGlobal;
  bool pressed = false;
  bool dragging = false;
  bool hovered = false;
  bool entered = false;
};

class MiniOverlayCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMargin = 20;

  MiniOverlayCard(std::shared_ptr<MediaPlayer> player, MiniPlayerPositionService* positions, int entranceMs,
                  QWidget* parent);
  ~MiniOverlayCard() override;

  const std::shared_ptr<MediaPlayer>& player() const { return player_; }
  // The stored offset from the window's right and bottom edges.
  QPointF offset() const { return offset_; }
  bool isDragging() const { return pointer_.dragging; }
  bool isHovered() const { return pointer_.hovered; }
  // The card's size for the window size of the last layout.
  QSizeF shownSize() const { return cardSize(windowSize()); }
  QSizeF windowSize() const;
  // Places the card from the window's size now (also what a window resize does).
  void relayout();
  // The geometry the card settles at (the animation's end while one runs).
  QRect targetGeometry() const { return target_; }
  // A size change on its way (200 ms; a window resize changed the card's size).
  bool isResizeAnimating() const;
  // The rising entrance: a picture of the card in its place while it runs; none once it ended.
  QVariantAnimation* entrance() const { return entrance_; }
  // Toggles play and pause through the guard.
  void togglePlayPause();
  // Seeks through the guard.
  void seekTo(qint64 positionMs);

  // Test hooks for what a drag does, in window pixels.
  void beginMove();
  void moveBy(QPointF delta);
  void endMove();

 protected:
  virtual QSizeF cardSize(QSizeF window) const = 0;
  // True where a press starts a move of the card.
  virtual bool startsMove(QWidget* child) const;
  virtual void hoverChanged() {}
  virtual void playingChanged() {}
  // After the first frame: where the card was left, once.
  virtual void loadSavedGeometry();
  void setOffset(QPointF offset);
  // The entrance rises by 15 % of the card's height, fades in and grows from 85 % about the
  // bottom-right corner, instead of only growing from that corner.
  void setRisingEntrance(bool rising) { risingEntrance_ = rising; }
  MiniPlayerPositionService* positions() const { return positions_; }
  // A 30 × 30 translucent icon button of the top bar.
  QToolButton* miniIconButton(const QString& objectName, std::function<void()> action);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyGeometry(bool animate);
  void placeAt(QSizeF size);
  void startRisingEntrance();
  void placeEntrance(double progress);
  void endEntrance();

  std::shared_ptr<MediaPlayer> player_;
  MiniPlayerPositionService* positions_ = nullptr;
  QPointer<QWidget> host_;
  QPointF offset_{kMargin, kMargin};
  MiniCardPointer pointer_;
  bool savedLoaded_ = false;
  int entranceMs_ = 250;
  QRect target_;
  QPropertyAnimation* geometryAnimation_ = nullptr;
  QVariantAnimation* sizeAnimation_ = nullptr;
  QSizeF animatedSize_;
  bool risingEntrance_ = false;
  QVariantAnimation* entrance_ = nullptr;
  QPointer<QWidget> entrancePicture_;
  QMetaObject::Connection playingConnection_;
};

}  // namespace app::player
