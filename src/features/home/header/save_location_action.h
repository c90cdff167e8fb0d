#pragma once

// The header's save-location control: where the next download goes, a warning while that folder
// does not exist, and the save-location edit of the working preset on activation. The existence
// check asks the file system on a small pool of its own, so that a folder on a mount that hangs
// ties up neither the UI thread nor the shared pool, and only the answer for the folder shown now
// counts. The app's own default folder is made when it is missing rather than warned about.

#include "features/home/ui/command_bar_preset_chip.h"
#include "features/home/ui/pressable_row.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace app::settings {
struct FormatPresetExtended;
}

namespace app::home {

// The working preset's own save location when it has one (even an empty one), else the global
// download folder.
QString effectiveSaveFolder(const settings::FormatPresetExtended& preset, const QString& downloadPath);

// Whether a directory exists at the text; a leading "~" stands for the home folder (the settings'
// placeholder before the real Downloads folder is known). Blocks on the file system: call it off
// the UI thread.
bool saveFolderExists(const QString& folder);

// Follows one folder text at a time: checks it when it changes, whenever the folder's parent
// changes on disk (the folder appears, goes or is renamed) and, while it is missing or its answer
// is still outstanding, again at every recheck tick (for what the watch does not see, such as a
// mount). A folder whose answer has not come by the next tick counts as missing until it comes.
class SaveLocationCheck final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Runs on the check pool; saveFolderExists when not given.
    std::function<bool(const QString&)> folderExists;
    // Runs on the check pool: whether a missing folder is the app's own default, which the check
    // then creates. Nothing is created when not given.
    std::function<bool(const QString&)> isDefaultFolder;
    std::chrono::milliseconds recheckInterval{10000};
    // How long changes on disk settle before the folder is asked again.
    std::chrono::milliseconds settleDelay{200};
  };

  explicit SaveLocationCheck(QObject* parent = nullptr);
  SaveLocationCheck(Options options, QObject* parent = nullptr);
  ~SaveLocationCheck() override;

  // A text other than the one followed now restarts the cycle; the same text again does nothing.
  void schedule(const QString& folder);
  // What each recheck tick runs.
  void recheck();
  // Stops the timer and drops every answer still to come.
  void dispose();

  bool missing() const { return missing_; }
  bool hasProbed() const { return hasProbed_; }
  const QString& probedFolder() const { return probedFolder_; }
  bool recheckRunning() const;
  // An answer for this text is still outstanding.
  bool probing(const QString& folder) const { return inFlight_.contains(folder); }
  // The folder whose changes on disk lead to a new question; empty when none is watched.
  QString watchedFolder() const;

 Q_SIGNALS:
  void missingChanged(bool missing);

 private:
  void probe(const QString& folder);
  void apply(const QString& folder, bool present);
  void watch(const QString& folder);
  void startTimer();
  void stopTimer();

  Options options_;
  QString probedFolder_;
  bool hasProbed_ = false;
  bool missing_ = false;
  bool disposed_ = false;
  QSet<QString> inFlight_;
  QTimer* timer_ = nullptr;
  QFileSystemWatcher* watcher_ = nullptr;
  QTimer* settle_ = nullptr;
};

// One 40-high control of the header's automation row: a rounded box on the command bar's
// neutral border, hover fill, a 2-wide ring inside its edge while it holds focus and keyboard
// focus is visible, and an optional muted caption before its value. It reports its focus changes.
class HeaderInlineControl : public PressableRow {
  Q_OBJECT

 public:
  explicit HeaderInlineControl(core::Brand brand, QWidget* parent = nullptr);

  void setTextScale(double scale);
  double textScale() const { return textScale_; }
  void setCaption(const std::optional<QString>& caption);
  const std::optional<QString>& caption() const { return caption_; }

  // The neutral border of the command bar's controls for the current brightness.
  static QColor neutralBorder(core::Brand brand);
  // The value font at size 14 with the text scale.
  static QFont scaledFont(double scale, int weight);

 Q_SIGNALS:
  void focusChanged(bool focused);

 protected:
  core::Brand brand() const { return brand_; }
  // The box; `border` replaces the neutral border (not the focus ring).
  void paintFrame(QPainter& painter, const QRectF& box, const std::optional<QColor>& border = std::nullopt) const;
  // An expand arrow at the trailing end; returns where the text must stop.
  qreal paintExpandArrow(QPainter& painter, const QRectF& box) const;
  // The caption (when set) from `left`; returns where the value starts.
  qreal paintCaption(QPainter& painter, const QRectF& box, qreal left, qreal right) const;
  void paintValue(QPainter& painter, const QRectF& box, qreal left, qreal right, const QString& text,
                  const QColor& colour) const;

  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  core::Brand brand_;
  double textScale_ = 1.0;
  std::optional<QString> caption_;
};

// The control: one target with a hand pointer; click, Enter and Space run the save-location edit.
// The row hands it its label, caption and folder on every redraw.
class SaveLocationAction final : public HeaderInlineControl {
  Q_OBJECT

 public:
  explicit SaveLocationAction(PresetChipServices services, QWidget* parent = nullptr,
                              SaveLocationCheck::Options checkOptions = {});

  // With a caption, the caption stands before the label in place of the icon.
  void setLabel(const QString& label);
  // Hands the effective folder to the check.
  void checkFolder(const QString& folder);

  const QString& label() const { return label_; }
  bool folderMissing() const { return check_->missing(); }
  SaveLocationCheck* check() const { return check_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The name and tooltip, which say whether the folder is missing.
  void onMissingChanged();
  void edit();

  PresetChipServices services_;
  SaveLocationCheck* check_;
  QString label_;
};

}  // namespace app::home
