#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QToolButton>

#include <optional>

class QPainter;
class QRectF;

namespace app::browser {

// The browser chrome's line icons, painted from the palette on a 24 x 24 grid.
enum class BrowserGlyph {
  back,
  forward,
  reload,
  stop,
  home,
  more,
  openExternal,
  fullscreenEnter,
  fullscreenExit,
  shieldSecure,
  shieldInsecure,
  globe,
  videoCamera,
  close,
  error,
  bookmark,
  bookmarkFilled,
  history,
  plus,
  search,
  chevronUp,
  chevronDown,
  trash,
  link,
  warning,
  submit,
  bookmarkList,
};

void paintBrowserGlyph(QPainter& painter, BrowserGlyph glyph, const QRectF& box, const QColor& colour);

// A square icon button of the chrome; a disabled one is drawn in the muted colour.
class BrowserIconButton final : public QToolButton {
  Q_OBJECT

 public:
  explicit BrowserIconButton(BrowserGlyph glyph, QWidget* parent = nullptr);
  void setGlyph(BrowserGlyph glyph);
  BrowserGlyph glyph() const { return glyph_; }
  void setColour(std::optional<QColor> colour);
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BrowserGlyph glyph_;
  std::optional<QColor> colour_;
};

// Title text safe to draw: direction overrides and embeddings are taken out, so a page title
// cannot turn the chip's text around.
QString plainBrowserTitle(const QString& title);

}  // namespace app::browser
