#pragma once

// The card every status view of the right panel shows: an optional 16:9 thumbnail, an icon with
// a title, a muted subtitle, an optional thin progress bar (moving without a value when asked to
// show progress it does not have) and a wrapping row of action buttons. A primary button is
// filled in the accent colours, any other outlined; a destructive one is drawn in the error
// colour. Buttons are never disabled. Texts are plain text: titles and hints may hold remote words.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QTimer;

namespace app::controls {
class AppCachedImage;
}

namespace app::download_views {

struct StatusCardAction {
  // A name for tests and accessibility ("cancel", "retry"); stable across redraws.
  QString id;
  QString iconName;  // Material icon name
  QString label;
  bool primary = false;
  bool destructive = false;
  std::function<void()> run;
};

struct StatusCardContent {
  QString iconName;  // Material icon name, or a name of the download row icons
  QColor iconColour;
  QString title;
  QString subtitle;
  std::optional<QString> thumbnail;
  std::optional<QString> fallbackThumbnail;
  // 0..1; values outside are clamped, NaN counts as none.
  std::optional<double> progress;
  bool alwaysShowProgress = false;
  QList<StatusCardAction> actions;
};

class StatusActionButton final : public QPushButton {
  Q_OBJECT

 public:
  StatusActionButton(const StatusCardAction& action, QWidget* parent = nullptr);
  void setAction(const StatusCardAction& action);
  const StatusCardAction& action() const { return action_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The label's width in the font the button has now.
  void fitToLabel();

  StatusCardAction action_;
};

// The 4 px bar: a value, or a band that moves while there is none.
class StatusProgressBar final : public QWidget {
  Q_OBJECT

 public:
  explicit StatusProgressBar(QWidget* parent = nullptr);
  void setProgress(std::optional<double> fraction);
  std::optional<double> progress() const { return fraction_; }
  bool indeterminate() const { return !fraction_.has_value(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void syncTimer();

  std::optional<double> fraction_;
  QTimer* timer_ = nullptr;
  int phase_ = 0;
};

class StatusCard final : public QWidget {
  Q_OBJECT

 public:
  explicit StatusCard(const StatusCardContent& content, QWidget* parent = nullptr);

  // Applies new content in place; the buttons are made again only when their ids change.
  void setContent(const StatusCardContent& content);
  const StatusCardContent& content() const { return content_; }

  QString title() const { return content_.title; }
  QString subtitle() const { return content_.subtitle; }
  bool progressShown() const;
  StatusProgressBar* progressBar() const { return progress_; }
  QList<StatusActionButton*> buttons() const { return buttons_; }
  StatusActionButton* button(const QString& id) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyThumbnail();
  void applyTexts();
  void rebuildButtons();

  StatusCardContent content_;
  controls::AppCachedImage* thumb_ = nullptr;
  QString thumbSource_;
  QWidget* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  StatusProgressBar* progress_ = nullptr;
  QWidget* actions_ = nullptr;
  QList<StatusActionButton*> buttons_;
};

}  // namespace app::download_views
