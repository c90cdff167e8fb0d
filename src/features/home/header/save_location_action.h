#pragma once

// The header's save-location control: where the next download goes, a warning while that folder
// does not exist, and the save-location edit of the working preset on activation. The existence
// check asks the file system on a small pool of its own, so that a folder on a mount that hangs
// ties up neither the UI thread nor the shared pool, and only the answer for the folder shown now
// counts.

#include "features/home/ui/command_bar_preset_chip.h"
#include "features/home/ui/pressable_row.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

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

// Follows one folder text at a time: checks it once when it changes and, while it is missing or
// its answer is still outstanding, again at every recheck tick. A folder whose answer has not come
// by the next tick counts as missing until it comes.
class SaveLocationCheck final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Runs on the check pool; saveFolderExists when not given.
    std::function<bool(const QString&)> folderExists;
    std::chrono::milliseconds recheckInterval{10000};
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

 Q_SIGNALS:
  void missingChanged(bool missing);

 private:
  void probe(const QString& folder);
  void apply(const QString& folder, bool present);
  void startTimer();
  void stopTimer();

  Options options_;
  QString probedFolder_;
  bool hasProbed_ = false;
  bool missing_ = false;
  bool disposed_ = false;
  QSet<QString> inFlight_;
  QTimer* timer_ = nullptr;
};

// The control: 40 high, one target with a hand pointer; click, Enter and Space run the
// save-location edit. The row hands it its label, caption and folder on every redraw.
class SaveLocationAction final : public PressableRow {
  Q_OBJECT

 public:
  explicit SaveLocationAction(PresetChipServices services, QWidget* parent = nullptr,
                              SaveLocationCheck::Options checkOptions = {});

  // `caption` is shown before the label in place of the icon.
  void setPresentation(const QString& label, const std::optional<QString>& caption);
  void setTextScale(double scale);
  // Hands the effective folder to the check.
  void checkFolder(const QString& folder);

  const QString& label() const { return label_; }
  const std::optional<QString>& caption() const { return caption_; }
  bool folderMissing() const { return check_->missing(); }
  SaveLocationCheck* check() const { return check_; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  void focusChanged(bool focused);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void onMissingChanged();
  void edit();

  PresetChipServices services_;
  SaveLocationCheck* check_;
  QString label_;
  std::optional<QString> caption_;
  double textScale_ = 1.0;
};

}  // namespace app::home
