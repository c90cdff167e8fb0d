#pragma once

// The header's primary button: a fill in the brand's download colour with an icon (a spinner
// while busy) and a one-line label cut with an ellipsis. A label of a new kind cross-fades over
// 150 ms; a new text of the same kind (another count) replaces the old one at once. Busy, the
// button keeps its look but ignores clicks and keys.

#include "features/home/header/header_glyphs.h"

#include <QtWidgets/QAbstractButton>

#include <functional>

class QVariantAnimation;

namespace app::core {
enum class Brand;
}

namespace app::home {

struct HeaderDownloadButtonContent {
  QString label;
  // What kind of label it is; a change of kind cross-fades.
  QString identity;
  HeaderGlyph icon = HeaderGlyph::download;
  bool busy = false;

  bool operator==(const HeaderDownloadButtonContent&) const = default;
};

class HeaderDownloadButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit HeaderDownloadButton(core::Brand brand, QWidget* parent = nullptr);

  void setBrand(core::Brand brand);
  void setTextScale(double scale);
  void setContent(const HeaderDownloadButtonContent& content);
  const HeaderDownloadButtonContent& content() const { return content_; }
  // Runs on activation while not busy.
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // A cross-fade is under way.
  bool isFading() const;
  // The label as drawn now (elided to the button's width).
  QString shownLabel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Where one content's icon (or spinner) and label go.
  struct ContentLayout {
    QFont font;
    QString label;
    QRectF iconBox;
    QRectF textBox;
  };
  ContentLayout layoutContent(const HeaderDownloadButtonContent& content) const;
  void paintContent(QPainter& painter, const HeaderDownloadButtonContent& content, qreal opacity);
  void syncSpinner();

  core::Brand brand_;
  double textScale_ = 1.0;
  HeaderDownloadButtonContent content_;
  HeaderDownloadButtonContent previous_;
  std::function<void()> action_;
  QVariantAnimation* fade_;
  QVariantAnimation* spin_;
  double fadeValue_ = 1.0;
  double spinAngle_ = 0;
};

}  // namespace app::home
