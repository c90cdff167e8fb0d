#pragma once

// The small frames the shell and full-page destinations share: the page with its title bar, the
// bar itself, the chrome's arrangement of strip, rail and content, the focus holder around the
// current destination, and the area of a screen header that belongs to the window's drag region.

#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <vector>

namespace app::navigation {

// Padding every caller of DestinationPage passes: left, top, right, bottom.
inline const QMargins kDestinationPagePadding{16, 16, 16, 24};
inline constexpr int kDestinationBarHeight = 52;

// A 52-px bar: the title on one line (shortened with an ellipsis) filling the row, then the
// action controls; a rule along the bottom.
class DestinationBar final : public QWidget {
  Q_OBJECT

 public:
  DestinationBar(const QString& title, std::vector<QWidget*> actions = {}, QWidget* parent = nullptr);

  QString title() const { return title_; }
  void setTitle(const QString& title);
  // Whether the title does not fit and shows shortened.
  bool titleElided() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString title_;
  QWidget* titleLabel_ = nullptr;
};

// A full-page destination: the bar with the title and actions on top, below it the child at the
// top centre of a box at most `maxWidth` wide, inside the padding, on the page background.
class DestinationPage final : public QWidget {
  Q_OBJECT

 public:
  DestinationPage(const QString& title, QWidget* child, int maxWidth, QMargins padding = kDestinationPagePadding,
                  std::vector<QWidget*> actions = {}, QWidget* parent = nullptr);

  DestinationBar* bar() const { return bar_; }
  QWidget* child() const { return child_; }
  int maxWidth() const { return maxWidth_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void placeChild();

  DestinationBar* bar_ = nullptr;
  QWidget* body_ = nullptr;
  QPointer<QWidget> child_;
  int maxWidth_;
  QMargins padding_;
};

// The chrome: the top strip across the top, below it the rail and the content, the content taking
// the remaining width.
class ShellChromeLayout final : public QWidget {
  Q_OBJECT

 public:
  ShellChromeLayout(QWidget* topStrip, QWidget* rail, QWidget* content, QWidget* parent = nullptr);

  QWidget* topStrip() const { return topStrip_; }
  QWidget* rail() const { return rail_; }
  QWidget* content() const { return content_; }

 private:
  QWidget* topStrip_;
  QWidget* rail_;
  QWidget* content_;
};

// Holds keyboard focus for the current destination without being a Tab stop itself (the shell
// moves focus here after a switch), around a container named for the route with `label`.
class AppDestinationFocusBoundary final : public QWidget {
  Q_OBJECT

 public:
  AppDestinationFocusBoundary(const QString& label, QWidget* child, QWidget* parent = nullptr);

  QString label() const;
  void setLabel(const QString& label);
  // The named container ("app-destination-route-semantics") that holds the child.
  QWidget* semantics() const { return semantics_; }
  QWidget* child() const { return child_; }

 private:
  QWidget* semantics_ = nullptr;
  QWidget* child_ = nullptr;
};

// The part of a screen header that counts as the window's drag area; it shows its child unchanged
// (the window manager's own title bar moves the window here), or nothing without one.
class WindowDragArea final : public QWidget {
  Q_OBJECT

 public:
  explicit WindowDragArea(QWidget* child = nullptr, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 private:
  QWidget* child_ = nullptr;
};

}  // namespace app::navigation
