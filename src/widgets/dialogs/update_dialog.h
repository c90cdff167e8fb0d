#pragma once

// The app-update dialog. It follows the live update state through every status: it offers the
// update, shows the download's progress, offers the restart that installs it, explains refusals
// and failures with their hints, and sends the user to the brand's download page when the app
// cannot download in place. Every decision comes from updateDialogView(); this only lays it out.
// A mandatory dialog cannot be dismissed and starts its download by itself.

#include "core/update/update_dialog_model.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QHBoxLayout;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace app::core {

class AppUpdateNotifier;

struct UpdateDialogServices {
  // The current offer; the live-offer dialog closes when it goes.
  QPointer<const AppUpdateNotifier> offers;
  // The update itself; none: nothing is downloaded in the app and the website is the way.
  QPointer<AutoUpdateNotifier> updates;
  // The brand's download page; the build's brand's when empty.
  QUrl website;
  // Hands an address to the desktop's browser; false when it could not. The desktop's when empty.
  std::function<bool(const QUrl&)> openUrl;
  // Ends the app from a mandatory dialog; the tray's quit, else closing the main window, when empty.
  std::function<void()> quit;
  // Whether the running copy cannot replace itself where it is installed; the notifier's answer when empty.
  std::function<bool()> cannotReplaceItself;
  // Told of each user action ("update_now", "retry", "restart", "website", "quit"); its errors are ignored.
  std::function<void(const QString& action)> onAction;
};

class UpdateDialog final : public QDialog {
  Q_OBJECT

 public:
  UpdateDialog(UpdateDialogInputs inputs, UpdateDialogServices services, QWidget* parent = nullptr);
  ~UpdateDialog() override;
  Q_DISABLE_COPY_MOVE(UpdateDialog)

  // When the current offer says an update is available, opens the live-offer dialog over `parent`
  // (dismissed by a press outside unless the offer is mandatory); otherwise opens nothing. Returns
  // at once; the dialog deletes itself when closed. Answers the dialog, or nullptr.
  static UpdateDialog* showFromProvider(UpdateDialogServices services, QWidget* parent);

  // Makes the block placed under the versions for the offered version (the crash fixes it
  // brings); the app sets it once, none by default. A block may answer nullptr.
  using VersionBlock = std::function<QWidget*(const QString& version, QWidget* parent)>;
  static void setFixBlock(VersionBlock block);

  const UpdateDialogInputs& inputs() const { return inputs_; }
  const UpdateDialogView& view() const { return view_; }
  const UpdateDialogFlags& flags() const { return flags_; }
  // The button doing `action` as shown now, or nullptr.
  class QPushButton* button(UpdateDialogAction action) const;
  QPlainTextEdit* notesBox() const { return notes_; }
  QProgressBar* progressBar() const { return bar_; }

  // Follows a changed offer as a fresh dialog would: new inputs, flags cleared.
  void replaceInputs(UpdateDialogInputs inputs);
  // What is known of an earlier install of the offered version that did not apply.
  void setNotApplied(bool previousInstallNotApplied, bool needsApplicationsFolder);

 public Q_SLOTS:
  void reject() override;

 Q_SIGNALS:
  // What the dialog shows changed; its size may have too.
  void contentChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void build();
  void redraw();
  void rebuildButtons();
  void fitToContent();
  void fitScrollToContent();
  void onStateChanged();
  void run(const UpdateDialogButton& button);
  void startDownload(const QString& action, bool automatic, bool websiteFallback);
  void openWebsite(bool report);
  void report(const QString& action) const;
  void quitApp();
  void notice(QLabel* label, UpdateDialogRole role, const QString& text) const;

  UpdateDialogInputs inputs_;
  UpdateDialogServices services_;
  UpdateDialogFlags flags_;
  UpdateDialogView view_;
  UpdateStatus lastStatus_ = UpdateStatus::idle;
  bool autoStartScheduled_ = false;
  bool shownOnce_ = false;
  QList<UpdateDialogButton> shownButtons_;

  QScrollArea* scroll_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* currentCaption_ = nullptr;
  QLabel* currentVersion_ = nullptr;
  QLabel* latestCaption_ = nullptr;
  QLabel* latestVersion_ = nullptr;
  QVBoxLayout* fixSlot_ = nullptr;
  QFrame* divider_ = nullptr;
  QLabel* whatsNew_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QLabel* notApplied_ = nullptr;
  QLabel* move_ = nullptr;
  QWidget* progress_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QLabel* percent_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* websiteFailed_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
};

}  // namespace app::core
