#pragma once

// The app-update offer. Installing comes with the update service; until then the offer says that
// a new version is available.

#include <functional>

class QDialog;
class QString;
class QWidget;

namespace app::core {

class AppUpdateNotifier;

class UpdateDialog final {
 public:
  UpdateDialog() = delete;

  // When the notifier's answer says an update is available, opens the offer over `parent`;
  // otherwise does nothing. Returns at once: the dialog is window-modal and deletes itself when
  // closed. Answers the dialog, or nullptr when none was opened.
  static QDialog* showFromProvider(const AppUpdateNotifier& updates, QWidget* parent);

  // Makes the block placed under the offer's text for the offered version (the crash fixes it
  // brings); the app sets it once, none by default. A block may answer nullptr.
  using VersionBlock = std::function<QWidget*(const QString& version, QWidget* parent)>;
  static void setFixBlock(VersionBlock block);
};

}  // namespace app::core
