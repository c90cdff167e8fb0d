#pragma once

// The advanced download defaults: every field of the working preset in one dialog, with the
// fallback policies and a summary beside it. It holds no copy of its own: each change goes into
// the controller at once, Done keeps what is there, and every other way out puts the opening
// preset back. A flow's own preset is edited through a transient controller that stores nothing.

#include "core/config/brand_config.h"
#include "features/home/domain/language_catalogue.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace app::controls {
class FolderChooser;
}

namespace app::core {
class BinaryManager;
}

namespace app::settings {
class ActivePresetController;
}
namespace app::preferences {
class PreferenceStore;
}

namespace app::controls {
class SegmentedButton;
}

namespace app::home {

class LanguagePreferenceField;

// What the dialog uses of the application.
struct AdvancedDefaultsServices {
  // The app-wide controller: edited when no starting preset is given, and the source of the
  // manual-mode flag otherwise.
  QPointer<settings::ActivePresetController> controller;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // The watched settings; the defaults when not given.
  std::function<settings::SettingsState()> settings;
  // The tool registry whose ffmpeg availability the dialog follows while open; may be absent.
  QPointer<core::BinaryManager> tools;
  // What is known about ffmpeg when the dialog is asked for; unknown counts as unavailable.
  std::optional<bool> ffmpegKnown;
  // QFileDialog's chooser when not given.
  std::shared_ptr<controls::FolderChooser> folderChooser;
  // The Desktop folder; the XDG one when not given.
  std::function<std::optional<QString>()> desktopFolder;
  core::Brand brand = core::BrandConfig::current().brand();
};

// The wide layout (form beside the summary) from this body width on.
inline constexpr int kAdvancedDefaultsWideFrom = 760;

class B1AdvancedDownloadDefaultsDialog final : public QDialog {
  Q_OBJECT

 public:
  B1AdvancedDownloadDefaultsDialog(settings::ActivePresetController& controller, AdvancedDefaultsServices services,
                                   bool ffmpegAvailable, QWidget* parent = nullptr);
  ~B1AdvancedDownloadDefaultsDialog() override;

  bool committed() const { return committed_; }
  bool ffmpegAvailable() const { return ffmpeg_; }
  void setFfmpegAvailable(bool available);
  bool wideLayout() const { return wide_; }
  const LanguageCatalogue& languages() const { return languages_; }
  // Completes once the opening preset has been put back (and stored) after a close other than
  // Done; at once when nothing needs putting back.
  QCoro::Task<void> settled();

  void done(int result) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Controls;
  class OutputSection;
  class CodecSection;
  class SubtitleSection;
  class FallbackSection;
  class SummarySection;

  LanguagePreferenceField* languageField(const char* id, const char* label, bool audioTrack);
  void refresh();
  void applyLayout(bool wide);
  void relayoutGrids();
  void update(const std::function<settings::FormatPresetExtended(settings::FormatPresetExtended)>& change);
  void setFormat(const QString& choice);
  QCoro::Task<void> chooseLocation(QString choice);
  QCoro::Task<std::optional<QString>> pickLocation(QString start);
  QCoro::Task<void> revertToOpening();
  void followTools();
  settings::SettingsState currentSettings() const;
  std::optional<QString> desktop() const;

  settings::ActivePresetController& controller_;
  AdvancedDefaultsServices services_;
  settings::FormatPresetExtended openingConfig_;
  QString openingActiveId_;
  bool committed_ = false;
  bool ffmpeg_ = false;
  bool wide_ = true;
  LanguageCatalogue languages_;
  std::unique_ptr<Controls> c_;
  std::optional<QCoro::Task<void>> revert_;
};

// Shows the dialog over the context's window. Without `initialConfig` it edits the app-wide
// working preset; with one, a private copy that is returned on Done and never stored. Nothing
// comes back from any close but Done.
QCoro::Task<std::optional<settings::FormatPresetExtended>> showB1AdvancedDownloadDefaults(
    QWidget* context, AdvancedDefaultsServices services,
    std::optional<settings::FormatPresetExtended> initialConfig = std::nullopt);

// The preset chip's and the automation row's hook: opens the dialog on the app-wide preset and
// ignores its result (every change is already in the controller).
std::function<QCoro::Task<void>(QWidget* context)> advancedDefaultsOpener(AdvancedDefaultsServices services);

}  // namespace app::home
