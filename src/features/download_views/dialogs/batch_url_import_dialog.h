#pragma once

// The batch link import: the user pastes or types links, sees how many are valid, invalid or
// repeated, sets how many downloads may run at once (written to the settings at once) and
// confirms with the distinct valid links in input order.

#include "core/links/batch_import_service.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtWidgets/QDialog>
#include <QtWidgets/QSlider>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace app::settings {
class SettingsNotifier;
}

namespace app::download_views {

class ResizableBatchUrlEditor;

// The text last edited in the batch import, kept in memory for the life of the application.
class BatchUrlDraft final {
 public:
  const QString& text() const { return text_; }
  void setText(QString text) { text_ = std::move(text); }

 private:
  QString text_;
};

// The risk scale of the concurrency selector.
struct ConcurrencyMilestone {
  int value = 1;
  QString label;
  QColor color;
  double progress = 0;
  double captionShift = 0;
};

struct ConcurrencyScale {
  QColor safe;
  QColor balanced;
  QColor risky;
  QColor highRisk;

  // From the current theme's success, warning and error roles.
  static ConcurrencyScale current();
  QList<ConcurrencyMilestone> milestones() const;
  QColor thumbColor(int value) const;
  // The colour of the track dot at fraction `t` (0 … 1).
  QColor dotColor(double t) const;
};

// A slider 1 … 9 over the risk gradient; it paints its own track, dots and thumb.
class RiskSlider final : public QSlider {
  Q_OBJECT

 public:
  explicit RiskSlider(QWidget* parent = nullptr);
  // Where value v's dot and thumb centre sit.
  QPointF centreOf(int value) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  QSize sizeHint() const override;

 private:
  int valueAt(double x) const;
  bool pressed_ = false;
};

class ConcurrencySelector final : public QWidget {
  Q_OBJECT

 public:
  explicit ConcurrencySelector(QWidget* parent = nullptr);

  // Shows `value` (1 … 9) without sending a change.
  void setValue(int value);
  int value() const;
  RiskSlider* slider() const { return slider_; }
  // Every text the selector shows, in the language now active.
  void retranslate();

 Q_SIGNALS:
  void valueChosen(int value);

 private:
  RiskSlider* slider_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* badge_ = nullptr;
  QWidget* milestones_ = nullptr;
};

class BatchUrlImportDialog final : public QDialog {
  Q_OBJECT

 public:
  // `onChanged` hears the whole text after each user edit; `settings` holds the stored maximum of
  // concurrent downloads (none: the selector shows 3 and writes nowhere).
  BatchUrlImportDialog(const QString& initialText, std::function<void(const QString&)> onChanged,
                       QPointer<settings::SettingsNotifier> settings, QWidget* parent = nullptr);
  ~BatchUrlImportDialog() override;

  // The links confirmed; none until the user confirms.
  const std::optional<QStringList>& confirmedLinks() const { return confirmed_; }
  // None while the text is blank. While a large edit is being counted: the last result read, or
  // the lines counted so far.
  const std::optional<core::BatchImportResult>& parseResult() const;
  // Lines of a large edit are being parsed away from this thread.
  bool isCounting() const { return parsing_; }

  ResizableBatchUrlEditor* editor() const { return editor_; }
  ConcurrencySelector* concurrency() const { return concurrency_; }
  QPushButton* confirmButton() const { return confirm_; }
  QLabel* statusLine() const { return status_; }
  QLabel* duplicatesLine() const { return duplicates_; }
  QWidget* statusSlot() const { return statusSlot_; }

  void confirm();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Every text the dialog shows, again at each language change.
  void retranslate();
  void reparse();
  void showParse();
  void followSettings();

  std::function<void(const QString&)> onChanged_;
  QPointer<settings::SettingsNotifier> settings_;
  // What the status line shows; the whole result is read from the lines only when asked for.
  struct ShownCounts {
    int valid = 0;
    int invalid = 0;
    int duplicates = 0;
  };
  std::optional<ShownCounts> counts_;
  mutable std::optional<core::BatchImportResult> parsed_;
  mutable bool parsedCurrent_ = false;
  std::optional<QStringList> confirmed_;
  ResizableBatchUrlEditor* editor_ = nullptr;
  ConcurrencySelector* concurrency_ = nullptr;
  QWidget* statusGap_ = nullptr;
  QWidget* statusSlot_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* duplicates_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
  bool clampWritePending_ = false;
  bool parsing_ = false;
};

// Shows the dialog modally over `context`'s window: the valid links on confirm, none on cancel.
QCoro::Task<std::optional<QStringList>> showBatchUrlImportDialog(QWidget* context, QString initialText,
                                                                 std::function<void(const QString&)> onChanged,
                                                                 QPointer<settings::SettingsNotifier> settings);

}  // namespace app::download_views
