#pragma once

// The options a whole batch downloads with: media type, format or device, and quality, edited on
// a private copy through a transient controller, so the app-wide preset is never touched.

#include "features/settings/public/presets/format_preset_extended.h"

#include <QtWidgets/QDialog>

#include <memory>
#include <optional>

class QComboBox;
class QPushButton;

namespace app::settings {
class ActivePresetController;
}
namespace app::preferences {
class PreferenceStore;
}

class QFormLayout;
class QLabel;

namespace app::home {

class BatchDownloadOptionsDialog final : public QDialog {
  Q_OBJECT

 public:
  // `controller` is the dialog's own transient controller.
  explicit BatchDownloadOptionsDialog(settings::ActivePresetController& controller, QWidget* parent = nullptr);

  QComboBox* typeField() const { return type_; }
  QComboBox* formatField() const { return format_; }
  QComboBox* qualityField() const { return quality_; }
  bool applied() const { return applied_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  // Every text the dialog shows, again at each language change.
  void retranslate();

  settings::ActivePresetController& controller_;
  QComboBox* type_;
  QComboBox* format_;
  QComboBox* quality_;
  QLabel* title_;
  QFormLayout* form_;
  QPushButton* cancel_;
  QPushButton* apply_;
  bool applied_ = false;
};

// The edited preset on Apply; nothing on Cancel, Escape or a window-manager close.
QCoro::Task<std::optional<settings::FormatPresetExtended>> showBatchDownloadOptions(
    QWidget* context, std::shared_ptr<preferences::PreferenceStore> preferences, settings::FormatPresetExtended preset);

}  // namespace app::home
