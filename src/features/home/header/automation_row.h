#pragma once

// The header's bottom band: the automatic-download switch (the working preset's manual-mode flag,
// inverted) and, while automatic download is on, inline controls for media type, format, quality
// and save location plus the advanced-options button. The row keeps no copy of the preset: every
// choice goes into the active preset controller at once, and the row redraws from the controller.

#include "core/config/brand_config.h"
#include "features/home/header/save_location_action.h"
#include "features/home/ui/command_bar_preset_chip.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <optional>

class QLabel;

namespace app::controls {
class BrandSwitch;
}

namespace app::home {

class LinkFieldController;

// ---- values, labels and sizes ------------------------------------------------------------------

// The current format choice: "platform:<name>" for a playback target, else the container.
QString automationFormatChoice(const settings::FormatPresetExtended& preset);
// The preset's format list; a choice missing from it goes in front.
QStringList automationFormatValues(const settings::FormatPresetExtended& preset);
// 0 (best) and the fixed heights from highest to lowest; a height missing from them is sorted in.
QList<qint64> automationVideoQualityValues(qint64 current);
QString automationMediaTypeLabel(bool audioOnly);
QString automationFormatLabel(const QString& choice);
QString automationVideoQualityLabel(qint64 height);
QString automationAudioQualityLabel(const settings::AudioQualityChoice& choice);

// Text that scales a size of 1 to at least this counts as large.
inline constexpr double kAutomationLargeTextScale = 1.5;
// Offered widths below this are narrow.
inline constexpr int kAutomationNarrowBelow = 480;

enum class AutomationControl { type = 0, format = 1, quality = 2, saveLocation = 3 };

// The label width plus `extra`, kept within [minimum, maximum].
qreal inlineControlWidth(qreal labelWidth, qreal extra, qreal maximum, qreal minimum);

// One control's caption check: caption width + 8 + value width + reserve must fit the width.
struct CaptionFit {
  qreal width = 0;
  qreal reserve = 0;
  qreal captionWidth = 0;
  qreal valueWidth = 0;
};
bool supportingLabelsFit(const QList<CaptionFit>& controls);

enum class AutomationArrangement { flow, row, inlineRow };

struct AutomationOptionsLayout {
  AutomationArrangement arrangement = AutomationArrangement::row;
  // Type, format, quality, save location.
  std::array<qreal, 4> widths{};
  // Between controls (and runs of the flow).
  qreal spacing = 6;
};

// Sizes of the four controls for an offered width. `labelWidths` are the current values' labels
// measured at size 14, weight 600 with the text scale; only large text reads them.
AutomationOptionsLayout automationOptionsLayout(core::Brand brand, qreal offeredWidth, bool largeText,
                                                const std::array<qreal, 4>& labelWidths);

// ---- controls ----------------------------------------------------------------------------------

// An inline dropdown: the current value's label (after an optional muted caption) and an expand
// arrow. Click, Enter, Space, Alt+Down or F4 open the list under it; choosing the current value,
// or closing the list, does nothing.
class AutomationDropdown final : public HeaderInlineControl {
  Q_OBJECT

 public:
  explicit AutomationDropdown(core::Brand brand, QWidget* parent = nullptr);

  void setOptions(const QStringList& labels, int current);

  const QStringList& options() const { return labels_; }
  int currentIndex() const { return current_; }
  QString currentLabel() const { return labels_.value(current_); }
  // The open list, or none.
  QMenu* menu() const { return menu_; }
  void openList();

  QSize sizeHint() const override { return {96, 40}; }

 Q_SIGNALS:
  // A value other than the current one was chosen.
  void chosen(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QStringList labels_;
  int current_ = -1;
  QPointer<QMenu> menu_;
};

// What the row uses of the application.
struct HeaderAutomationServices {
  // The controller, the watched settings (download folder, defaults), the folder chooser and its
  // gate, the brand and the advanced download defaults opener.
  PresetChipServices preset;
  // The header's link field: the advanced button opens the profile dialog for its link's site.
  QPointer<LinkFieldController> link;
  // The download profile dialog for a TikTok link; until there is one, every link opens the
  // advanced download defaults.
  std::function<QCoro::Task<void>(QWidget* context, QString link)> openTikTokProfile;
  // How the save-location control asks the file system; the real folder check when not given.
  SaveLocationCheck::Options saveLocationCheck;
};

// The row's children, made once in keyboard order.
struct AutomationRowWidgets {
  controls::BrandSwitch* automationSwitch = nullptr;
  QLabel* switchLabel = nullptr;
  QWidget* separator = nullptr;
  std::array<AutomationDropdown*, 3> dropdowns{};
  SaveLocationAction* saveLocation = nullptr;
  HeaderInlineControl* advanced = nullptr;
  QWidget* guidance = nullptr;
};

// Which of the row's controls holds keyboard focus.
struct AutomationRowFocus {
  std::optional<AutomationControl> inlineControl;
  bool advanced = false;
  bool location = false;
};

// The values behind the dropdowns' rows as last drawn: a choice's index picks one of them.
struct AutomationChoiceValues {
  QStringList format;
  QList<qint64> videoQuality;
  QList<settings::AudioQualityChoice> audioQuality;
};

// How the options were last placed.
struct AutomationRowArrangement {
  AutomationOptionsLayout options;
  bool captions = false;
  // Inside arrange: a nested measure answers the current height.
  bool arranging = false;
};

class HeaderAutomationRow final : public QWidget {
  Q_OBJECT

 public:
  explicit HeaderAutomationRow(HeaderAutomationServices services, QWidget* parent = nullptr);
  ~HeaderAutomationRow() override;

  // The link field the header shows now.
  void setLinkController(QPointer<LinkFieldController> link);
  // The text scaling factor of the header (1 = normal).
  void setTextScale(double scale);
  double textScale() const { return textScale_; }
  bool largeText() const { return textScale_ >= kAutomationLargeTextScale; }

  controls::BrandSwitch* automationSwitch() const { return widgets_.automationSwitch; }
  QLabel* switchLabel() const { return widgets_.switchLabel; }
  AutomationDropdown* dropdown(AutomationControl control) const;
  SaveLocationAction* saveLocation() const { return widgets_.saveLocation; }
  QAbstractButton* advancedButton() const { return widgets_.advanced; }
  QWidget* guidance() const { return widgets_.guidance; }
  bool optionsShown() const;
  bool captionsShown() const { return arrangement_.captions; }
  // Which dropdown holds keyboard focus, if any.
  std::optional<AutomationControl> focusedInlineControl() const { return focus_.inlineControl; }
  bool isAdvancedActionFocused() const { return focus_.advanced; }
  bool isLocationActionFocused() const { return focus_.location; }
  const AutomationOptionsLayout& optionsLayout() const { return arrangement_.options; }
  const HeaderAutomationServices& services() const { return services_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 public Q_SLOTS:
  // Redraws from the controller and the settings; call it when the settings change.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  // Places every child for `width`; with `apply` off only measures. Returns the height.
  int arrange(int width, bool apply);

  HeaderAutomationServices services_;
  double textScale_ = 1.0;
  AutomationRowWidgets widgets_;
  AutomationRowFocus focus_;
  AutomationChoiceValues values_;
  AutomationRowArrangement arrangement_;
};

}  // namespace app::home
