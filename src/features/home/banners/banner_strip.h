#pragma once

// The parts the two home banners share: a rounded strip that may be tapped (click, Enter or
// Space) and may carry a thin progress line along its bottom edge, plain text cut to a number of
// lines, the status mark, and the icons of their buttons. Texts are always plain text.

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QFrame>

#include <optional>

class QAbstractButton;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace app::home {

enum class BannerIcon { update, download, clock, shield, check, install, error, announcement, info, openInNew, close, play, outgoingMail };

// The Material Icons glyph when the system font has it, else a drawn stand-in.
QPixmap bannerIconPixmap(BannerIcon icon, const QColor& colour, int size, qreal devicePixelRatio);
QIcon bannerIcon(BannerIcon icon, const QColor& colour, int size = 18);

// Buttons outside dialogs answer Space only; the banners' buttons also answer Enter.
void activateBannerButtonOnEnter(QAbstractButton* button);
// A banner's action button (icon and label) and its small close button, both answering Enter.
QPushButton* makeBannerActionButton(const QString& objectName, QWidget* parent);
QToolButton* makeBannerCloseButton(const QString& objectName, QWidget* parent);
// The close icon in `colour`, with the "Close" tooltip and accessible name of the current language.
void restyleBannerCloseButton(QToolButton* button, const QColor& colour);
// `accent` moved toward black or white, whichever reads better on `background`, just far enough
// that words in it read as body text must (4.5:1); some brands' accents are too faint on their own
// container colours.
QColor readableBannerAccent(const QColor& accent, const QColor& background);

// Plain text in at most `maxLines` lines at the widget's width, the last one cut with an ellipsis.
class BannerText final : public QWidget {
  Q_OBJECT

 public:
  explicit BannerText(const QString& objectName, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setMaxLines(int lines);
  // Lines at the trailing side of the layout instead of its leading side.
  void setAlignEnd(bool alignEnd);
  void setColour(const QColor& colour);
  void setBold(bool bold);
  // The lines drawn at the current width (for tests and the accessible description).
  QStringList shownLines() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QStringList linesFor(int width) const;

  QString text_;
  int maxLines_ = 1;
  QColor colour_;
  bool alignEnd_ = false;
};

// A 24 px status mark: an icon, or an image (the brand's logo) when one is set.
class BannerMark final : public QWidget {
  Q_OBJECT

 public:
  explicit BannerMark(QWidget* parent = nullptr);
  void setIcon(BannerIcon icon, const QColor& colour);
  void setImage(const QString& resourcePath, const QString& accessibleName);
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BannerIcon icon_ = BannerIcon::info;
  QColor colour_;
  QString image_;
};

class BannerStrip : public QFrame {
  Q_OBJECT

 public:
  explicit BannerStrip(QWidget* parent = nullptr);

  void setColours(const QColor& background, const QColor& border);
  // A tappable strip takes focus and answers a click, Enter and Space.
  void setTappable(bool tappable);
  bool isTappable() const { return tappable_; }
  // A value from 0 to 1 draws the line to that point; none with `running` animates it without a
  // value; none without `running` draws no line.
  void setProgressLine(std::optional<double> value, bool running, const QColor& colour);

 Q_SIGNALS:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QColor background_;
  QColor border_;
  QColor progressColour_;
  std::optional<double> progress_;
  bool running_ = false;
  bool tappable_ = false;
  bool pressed_ = false;
  QPointer<QVariantAnimation> sweep_;
};

}  // namespace app::home
