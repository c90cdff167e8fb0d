/*
 * Turns a preset held by a controller into a band of header controls and sends the user's choices
 * back to that controller. A pick in a dropdown or a flip of the switch starts a detached
 * controller operation; the controller's changed signal then calls refresh, which rewrites labels
 * and values from the controller's state. refresh fills values_ in the same order as the dropdown
 * rows, so a row index is enough to find the chosen value. arrange does both measuring and
 * placing, so the height reported to the parent layout comes from the same arithmetic as the child
 * positions. build has to run before refresh, and refresh has to set the texts before it calls
 * arrange, which measures them.
 */
#include "features/home/header/automation_row.h"

#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/intake/public/domain/preset_display.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/ui/preset_option_pickers.h"
#include "features/home/ui/save_location_destination.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtGui/QActionGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cmath>

namespace app::home {

using l10n::AppLocalizations;
using settings::ActivePresetController;
using settings::AudioQualityChoice;
using settings::FormatPresetExtended;

namespace {

// Height of a line of controls, and also the width of the square advanced button.
constexpr int kAutomationControlHeight = 40;
// Cap on the switch label at normal text sizes; large text ignores it and gives the label the rest
// of the line.
constexpr qreal kAutomationSwitchLabelMax = 192;
constexpr int kAutomationSwitchGap = 12;
// The thin line that sets the band off from the command bar, and the room below it.
constexpr int kAutomationTopRule = 1;
constexpr int kAutomationTopPadding = 12;

// The order from highest to lowest matters: automationVideoQualityValues sorts only when it has to
// add a height, and otherwise shows this list as it stands.
const QList<qint64>& automationFixedHeights() {
  static const QList<qint64> heights{4320, 2160, 1440, 1080, 720, 480, 360, 240, 144};
  return heights;
}

// Runs one controller operation without waiting for it; the controller reports its own state.
void automationRunOnController(QPointer<ActivePresetController> controller,
                               std::function<QCoro::Task<core::Result<void>>(ActivePresetController&)> operation) {
  if (!controller) return;
  // The coroutine lambda captures nothing and takes everything as parameters. Parameters are
  // copied into the coroutine frame, while captures would live in the temporary lambda object and
  // dangle after the first suspension. The frame also keeps `run`, with the values it captured,
  // alive until the operation ends.
  core::runDetached(
      [](QPointer<ActivePresetController> target,
         std::function<QCoro::Task<core::Result<void>>(ActivePresetController&)> run) -> QCoro::Task<> {
        // The QPointer turns null if the controller is destroyed, so it is checked again just
        // before it is dereferenced.
        if (!target) co_return;
        (void)co_await run(*target);
      }(std::move(controller), std::move(operation)),
      QStringLiteral("[Home]"));
}

// The advanced-options button: a 40 x 40 icon target.
class AutomationAdvancedButton final : public HeaderInlineControl {
 public:
  explicit AutomationAdvancedButton(core::Brand brand, QWidget* parent = nullptr) : HeaderInlineControl(brand, parent) {
    setObjectName(QStringLiteral("automationAdvanced"));
    setFixedWidth(kAutomationControlHeight);
  }

 protected:
  // The button is 40 wide and arrange makes it 40 high, so the frame box runs from 1 to 39, its
  // centre is (20, 20) and the glyph fills 10 to 30 both ways.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    paintFrame(painter, box);
    controls::paintGlyph(painter, controls::AppGlyph::settings, QRectF(box.center() - QPointF(10, 10), QSizeF(20, 20)),
                         QColor::fromRgba(theme::AppColors::roles().textSecondary));
  }
};

// Text cut to a number of lines, the last one ending in an ellipsis when more would follow.
class AutomationGuidanceText final : public QWidget {
 public:
  explicit AutomationGuidanceText(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("automationGuidance"));
  }

  // Asks for a repaint only. New text, line limit or scale can change the height needed, so the
  // caller must measure and place the widget again, as refresh does through arrange.
  void setContents(const QString& text, int maxLines, double scale) {
    text_ = text;
    maxLines_ = maxLines;
    scale_ = scale;
    setAccessibleName(text);
    update();
  }
  const QString& text() const { return text_; }

  // heightFor and paintEvent both take their lines from here, so the measured height and the drawn
  // text agree on the number of lines. No width or no text gives an empty list, and so a height of
  // 0.
  QStringList lines(qreal width) const {
    QStringList out;
    if (width <= 0 || text_.isEmpty()) return out;
    const QFont font = HeaderInlineControl::scaledFont(scale_, 400);
    QTextLayout layout(text_, font);
    QTextOption option;
    // Breaks at word boundaries where it can, and inside a word only when the word alone is wider
    // than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      // On the last permitted line everything still left is taken, not just what the layout put
      // there, so that elidedText can see whether text is cut. With a limit of 2, the first line
      // is taken as wrapped and the second gets the whole remainder, which comes back unchanged if
      // it fits.
      if (out.size() + 1 == maxLines_) {
        // simplified turns line breaks in the remainder into single spaces, since it is drawn as
        // one line.
        const QString rest = text_.mid(line.textStart()).simplified();
        out << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
        break;
      }
      out << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
  }
  // Rounds up so that the last line is not clipped: two lines at a spacing of 16.3 need 32.6 and
  // get 33.
  int heightFor(qreal width) const {
    const QFontMetricsF metrics(HeaderInlineControl::scaledFont(scale_, 400));
    return static_cast<int>(std::ceil(lines(width).size() * metrics.lineSpacing()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFont font = HeaderInlineControl::scaledFont(scale_, 400);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(theme::AppColors::roles().textSecondary));
    const QStringList shown = lines(width());
    // Centres the block of lines, so a single line sits level with the switch when the widget is
    // given the full control height.
    const qreal top = (height() - shown.size() * metrics.lineSpacing()) / 2;
    // The side is already chosen from the layout direction here. AlignAbsolute keeps Qt from
    // mirroring it a second time in a right-to-left layout.
    const Qt::Alignment align =
        Qt::AlignAbsolute | Qt::AlignVCenter | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
    for (int i = 0; i < shown.size(); ++i) {
      painter.drawText(QRectF(0, top + i * metrics.lineSpacing(), width(), metrics.lineSpacing()), align, shown[i]);
    }
  }

 private:
  QString text_;
  int maxLines_ = 2;
  double scale_ = 1.0;
};

// The switch speaks of automatic mode and the controller of manual mode, so the value is inverted
// here on the way out and again in refresh on the way back.
void automationToggle(QPointer<ActivePresetController> controller, bool automatic) {
  automationRunOnController(std::move(controller), [automatic](ActivePresetController& controller) {
    return controller.setManualMode(!automatic);
  });
}

// Sends the choice of row `index` of a dropdown to the controller.
void automationChoose(QPointer<ActivePresetController> controller, const AutomationChoiceValues& values,
                      AutomationControl control, int index) {
  if (!controller) return;
  switch (control) {
    case AutomationControl::type: {
      // Row 0 is video and row 1 is audio, the order in which refresh fills this list.
      const bool audio = index == 1;
      automationRunOnController(controller, [audio](ActivePresetController& c) { return c.setMediaType(audio); });
      break;
    }
    case AutomationControl::format: {
      if (index < 0 || index >= values.format.size()) return;
      const QString choice = values.format[index];
      // The format list mixes two kinds of entry. A choice that names a playback target goes to
      // setPlaybackTarget, and any other string is taken as a container format.
      if (const std::optional<settings::PlaybackPlatformTarget> target =
              settings::playbackTargetFromFormatChoice(choice)) {
        automationRunOnController(controller,
                                  [target](ActivePresetController& c) { return c.setPlaybackTarget(target); });
      } else {
        automationRunOnController(controller,
                                  [choice](ActivePresetController& c) { return c.setContainerFormat(choice); });
      }
      break;
    }
    case AutomationControl::quality: {
      // The working preset as it is at the moment of the choice.
      const FormatPresetExtended now = controller->state().currentConfig;
      FormatPresetExtended changed;
      // Audio and video presets have separate quality lists, so the media type decides which one
      // the index refers to. An index outside that list changes nothing.
      if (now.audioOnly) {
        if (index < 0 || index >= values.audioQuality.size()) return;
        changed = now.copyWithAudioQuality(values.audioQuality[index]);
      } else {
        if (index < 0 || index >= values.videoQuality.size()) return;
        settings::FormatPresetChanges changes;
        changes.maxResolution = values.videoQuality[index];
        changed = now.copyWith(changes);
      }
      // The whole changed preset is sent, built from the state read above, so the settings that
      // this dropdown does not touch are carried along.
      automationRunOnController(controller, [changed](ActivePresetController& c) { return c.updateConfig(changed); });
      break;
    }
    // The save location has its own widget and is not one of the dropdowns that build connects to
    // this function.
    case AutomationControl::saveLocation: break;
  }
}

// The profile dialog for a TikTok link in the field, else the advanced download defaults.
void automationOpenAdvanced(const HeaderAutomationServices& services, QWidget* context) {
  // A missing link controller counts as an empty field and leads to the download defaults.
  const QString link = services.link ? services.link->text().trimmed() : QString();
  const bool tiktok = !link.isEmpty() && core::PlatformDetector::detectPlatform(link) == core::VideoPlatform::tiktok;
  // Both conditions are needed: without an opener for the profile dialog, a TikTok link falls
  // through to the download defaults like any other.
  if (tiktok && services.openTikTokProfile) {
    core::runDetached(services.openTikTokProfile(context, link), QStringLiteral("[Home]"));
    return;
  }
  if (services.preset.openAdvancedDefaults)
    core::runDetached(services.preset.openAdvancedDefaults(context), QStringLiteral("[Home]"));
}

// Uses the same scaled font source as the controls, so layout widths follow the text scale.
qreal automationMeasureLabel(double textScale, const QString& text, int weight) {
  return QFontMetricsF(HeaderInlineControl::scaledFont(textScale, weight)).horizontalAdvance(text);
}

}  // namespace

// ---- values, labels and sizes ------------------------------------------------------------------

QString automationFormatChoice(const FormatPresetExtended& preset) {
  if (preset.playbackTarget) return QStringLiteral("platform:") + settings::name(*preset.playbackTarget);
  return preset.containerFormat;
}

// Because the current choice is added when the list lacks it, refresh can look it up and get a
// valid row. The options are read as QString, and std::get throws if one holds another type.
QStringList automationFormatValues(const FormatPresetExtended& preset) {
  QStringList values;
  for (const PresetOption& option : presetFormatOptions(preset.audioOnly)) values << std::get<QString>(option.value);
  const QString current = automationFormatChoice(preset);
  if (!values.contains(current)) values.prepend(current);
  return values;
}

// For a current height of 900 the result is 0, 4320, 2160, 1440, 1080, 900, 720 and so on down to
// 144. For 1080 or 0 the fixed list is used with only the leading 0 added.
QList<qint64> automationVideoQualityValues(qint64 current) {
  QList<qint64> heights = automationFixedHeights();
  // Zero is left out here because it is put in front below; adding it here too would list it
  // twice.
  if (current != 0 && !heights.contains(current)) {
    heights << current;
    std::sort(heights.begin(), heights.end(), std::greater<>());
  }
  heights.prepend(0);
  return heights;
}

QString automationMediaTypeLabel(bool audioOnly) {
  return audioOnly ? AppLocalizations::configDialogAudio() : AppLocalizations::configDialogVideo();
}

// A playback target gets its display name and "auto" a translated one; any other choice is shown
// in capitals, so "mp4" becomes "MP4".
QString automationFormatLabel(const QString& choice) {
  if (const std::optional<settings::PlaybackPlatformTarget> target = settings::playbackTargetFromFormatChoice(choice)) {
    return intake::PresetDisplay::playbackTargetName(*target);
  }
  if (choice == QLatin1String("auto")) return AppLocalizations::homePresetFormatAuto();
  return choice.toUpper();
}

// Zero stands for no fixed height and gets the best-quality text; 1080 becomes "1080p".
QString automationVideoQualityLabel(qint64 height) {
  if (height == 0) return AppLocalizations::homePresetBestQualityShort();
  return QString::number(height) + QLatin1Char('p');
}

// Looks the choice up among the options built for that same choice. If none matches, the label is
// made from the bitrate, with 0 when the choice has none.
QString automationAudioQualityLabel(const AudioQualityChoice& choice) {
  // The quality picker names audio choices the same way.
  for (const PresetOption& option : presetAudioQualityOptions(choice)) {
    if (option.value == PresetOptionValue(choice)) return option.label;
  }
  return QString::number(choice.bitrateKbps.value_or(0)) + QStringLiteral(" kbps");
}

// The maximum is applied last and so wins if the two limits conflict. A label of 30 with 44 extra
// makes 74, which a minimum of 96 raises to 96; a label of 180 makes 224, which a maximum of 200
// cuts to 200.
qreal inlineControlWidth(qreal labelWidth, qreal extra, qreal maximum, qreal minimum) {
  return std::min(std::max(labelWidth + extra, minimum), maximum);
}

// One control that is too tight fails the whole set, so captions appear on all controls or on
// none. A caption of 30 and a value of 36 with a reserve of 40 need 30 + 8 + 36 + 40 = 114, which
// just fits a width of 114. An empty list passes.
bool supportingLabelsFit(const QList<CaptionFit>& controls) {
  return std::all_of(controls.begin(), controls.end(), [](const CaptionFit& control) {
    return control.captionWidth + 8 + control.valueWidth + control.reserve <= control.width;
  });
}

AutomationOptionsLayout automationOptionsLayout(core::Brand brand, qreal offeredWidth, bool largeText,
                                                const std::array<qreal, 4>& labelWidths) {
  AutomationOptionsLayout layout;
  // The caller passes what is left beside the switch, which can be negative in a very small
  // window.
  const qreal w = std::max<qreal>(0, offeredWidth);
  const bool narrow = w < kAutomationNarrowBelow;
  // Large text is handled first and overrides the brand's arrangement: widths follow the labels,
  // and the controls wrap when they no longer fit.
  if (largeText) {
    layout.arrangement = AutomationArrangement::flow;
    layout.widths = {inlineControlWidth(labelWidths[0], 44, 200, 96), inlineControlWidth(labelWidths[1], 44, 240, 96),
                     inlineControlWidth(labelWidths[2], 52, 220, 104),
                     // Never wider than the room offered, even below its usual minimum.
                     std::min(inlineControlWidth(labelWidths[3], 64, 320, 120), w)};
    return layout;
  }
  if (core::brandTraits(brand).header.inlineAutomationRow && !narrow) {
    layout.arrangement = AutomationArrangement::inlineRow;
    layout.spacing = 8;
    // The 72 is what the four options cannot use: 40 for the advanced button and four gaps of 8.
    // The shares add up to 166, so a width of 570 gives a share of 3 and widths of 114, 120, 120
    // and 144, which with the 72 fill the 570 exactly.
    const qreal share = std::max<qreal>(0, w - 72) / 166;
    layout.widths = {38 * share, 40 * share, 40 * share, 48 * share};
    return layout;
  }
  // A brand with the inline row also lands here when the width is narrow, and then wraps with the
  // default spacing of 6.
  layout.arrangement = narrow ? AutomationArrangement::flow : AutomationArrangement::row;
  if (narrow) {
    // The save location takes what is left: 80 + 80 + 88, the 40 of the advanced button and four
    // gaps of 6 make 312. At 400 it gets 88. Below 368 it stays at its minimum of 56, the sum no
    // longer fits, and the flow wraps.
    layout.widths = {80, 80, 88, std::clamp<qreal>(w - 312, 56, 132)};
  } else {
    // The same sum with the wider controls: 96 + 96 + 120 + 40 + 24 = 376. At 480 the save
    // location gets 104, and from 552 on it stays at 176.
    layout.widths = {96, 96, 120, std::clamp<qreal>(w - 376, 56, 176)};
  }
  return layout;
}

// ---- dropdown ----------------------------------------------------------------------------------

AutomationDropdown::AutomationDropdown(core::Brand brand, QWidget* parent) : HeaderInlineControl(brand, parent) {
  connect(this, &QAbstractButton::clicked, this, &AutomationDropdown::openList);
}

// Both the visible text and the accessible description follow the current row. An index outside
// the list, such as -1, leaves both empty, because currentLabel falls back to an empty string.
void AutomationDropdown::setOptions(const QStringList& labels, int current) {
  labels_ = labels;
  current_ = current;
  setText(currentLabel());
  setAccessibleDescription(currentLabel());
  update();
}

void AutomationDropdown::openList() {
  // menu_ is a QPointer and becomes null once the closed list has been deleted, which is what
  // allows the next opening. An empty list opens nothing.
  if (menu_ || labels_.isEmpty()) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(objectName() + QStringLiteral("List"));
  menu->setAccessibleName(accessibleName());
  menu->setMinimumWidth(width());
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  QAction* selected = nullptr;
  for (int i = 0; i < labels_.size(); ++i) {
    QAction* action = menu->addAction(labels_[i]);
    action->setCheckable(true);
    action->setChecked(i == current_);
    // The row number travels with the action, so the handler need not match labels, which could be
    // equal.
    action->setData(i);
    group->addAction(action);
    if (i == current_) selected = action;
  }
  connect(menu, &QMenu::triggered, this, [this](QAction* action) {
    const int index = action->data().toInt();
    // The index is tested against the labels and the current row at the time of the pick.
    // setOptions may have run while the list was open, and the open menu keeps its old rows.
    if (index != current_ && index >= 0 && index < labels_.size()) Q_EMIT chosen(index);
  });
  // Deletion waits for the event loop, so a pick delivered while the list is closing still finds
  // its action alive.
  connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu_ = menu;
  QPoint anchor = mapToGlobal(QPoint(0, height() + 2));
  // Lines up the right edges in a right-to-left layout. A control 96 wide with a list 140 wide
  // moves the anchor by -44.
  if (isRightToLeft()) anchor.rx() += width() - menu->sizeHint().width();
  // Below the control, the current value highlighted: the arrow keys move on from it.
  menu->popup(anchor);
  if (selected) menu->setActiveAction(selected);
}

// Returning without the base call leaves the event accepted, so Alt+Down and F4 do not travel on
// to the parent widget.
void AutomationDropdown::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Down && event->modifiers().testFlag(Qt::AltModifier)) || event->key() == Qt::Key_F4) {
    openList();
    return;
  }
  PressableRow::keyPressEvent(event);
}

void AutomationDropdown::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  paintFrame(painter, box);
  // The order matters for the geometry: the arrow returns the right limit, the caption is held
  // within it and returns the left limit, and the value gets the space between the two.
  const qreal right = paintExpandArrow(painter, box);
  const qreal left = paintCaption(painter, box, box.left() + 10, right);
  paintValue(painter, box, left, right, currentLabel(), QColor::fromRgba(theme::AppColors::roles().text));
}

// ---- row ---------------------------------------------------------------------------------------

HeaderAutomationRow::HeaderAutomationRow(HeaderAutomationServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("headerAutomationRow"));
  // Its height follows from its width: the options wrap when they run out of room.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a parent layout would not ask heightForWidth and would give the row a height
  // that ignores wrapping.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Children first: refresh writes to them without null checks, and a change signal may call it as
  // soon as it is connected.
  build();
  if (services_.preset.controller) {
    connect(services_.preset.controller, &ActivePresetController::changed, this, &HeaderAutomationRow::refresh);
  }
  // Without a controller no signal will come, so this first call is also what gives the row its
  // texts and geometry.
  refresh();
}

// The child widgets outlive this body. The QWidget base destructor deletes them, after the row's
// own members are already gone.
HeaderAutomationRow::~HeaderAutomationRow() {
  // No recheck may run into a half-destroyed row.
  if (widgets_.saveLocation) widgets_.saveLocation->check()->dispose();
}

void HeaderAutomationRow::build() {
  const core::Brand brand = services_.preset.brand;
  widgets_.automationSwitch = new controls::BrandSwitch(
      false, [this](bool automatic) { automationToggle(services_.preset.controller, automatic); }, this);
  widgets_.automationSwitch->setObjectName(QStringLiteral("automationSwitch"));
  if (const std::optional<QRgb> colour = theme::AppColors::palette(brand).automationSwitch) {
    widgets_.automationSwitch->setActiveColor(QColor::fromRgba(*colour));
  }
  widgets_.switchLabel = new QLabel(this);
  widgets_.switchLabel->setObjectName(QStringLiteral("automationSwitchLabel"));
  widgets_.switchLabel->setCursor(Qt::PointingHandCursor);
  // A QLabel has no click signal, so eventFilter watches its mouse events and lets it act as part
  // of the switch.
  widgets_.switchLabel->installEventFilter(this);

  // This widget only holds a position and a visibility; the row draws the line itself in
  // paintEvent at the widget's geometry.
  widgets_.separator = new QWidget(this);
  widgets_.separator->setObjectName(QStringLiteral("automationSeparator"));
  widgets_.separator->setAutoFillBackground(false);

  // Created in keyboard order: switch, type, format, quality, save location, advanced.
  const std::array<QString, 3> names{QStringLiteral("automationType"), QStringLiteral("automationFormat"),
                                     QStringLiteral("automationQuality")};
  for (int i = 0; i < 3; ++i) {
    auto* dropdown = new AutomationDropdown(brand, this);
    dropdown->setObjectName(names[i]);
    // Relies on the enum values 0 to 2 matching the array slots; dropdown() makes the same cast
    // the other way.
    const auto control = static_cast<AutomationControl>(i);
    connect(dropdown, &AutomationDropdown::chosen, this,
            [this, control](int index) { automationChoose(services_.preset.controller, values_, control, index); });
    connect(dropdown, &HeaderInlineControl::focusChanged, this, [this, control](bool focused) {
      if (focused) {
        // When focus moves between two dropdowns, the gain may be reported before the loss. The
        // loss therefore clears the record only if it still names the control that lost focus.
        focus_.inlineControl = control;
      } else if (focus_.inlineControl == control) {
        focus_.inlineControl.reset();
      }
    });
    widgets_.dropdowns[i] = dropdown;
  }
  widgets_.saveLocation = new SaveLocationAction(services_.preset, this, services_.saveLocationCheck);
  connect(widgets_.saveLocation, &HeaderInlineControl::focusChanged, this,
          [this](bool focused) { focus_.location = focused; });
  // The library destination can change its label without any change to the preset, so it needs its
  // own connection to refresh.
  if (services_.preset.libraryDestination) {
    connect(services_.preset.libraryDestination.get(), &SaveLocationDestination::changed, this, &HeaderAutomationRow::refresh);
  }

  widgets_.advanced = new AutomationAdvancedButton(brand, this);
  connect(widgets_.advanced, &HeaderInlineControl::focusChanged, this,
          [this](bool focused) { focus_.advanced = focused; });
  // services_ is read at the time of the click, so a link controller set later by
  // setLinkController is the one used.
  connect(widgets_.advanced, &QAbstractButton::clicked, this, [this] { automationOpenAdvanced(services_, this); });

  widgets_.guidance = new AutomationGuidanceText(this);
}

AutomationDropdown* HeaderAutomationRow::dropdown(AutomationControl control) const {
  const int index = static_cast<int>(control);
  // saveLocation has the value 3 and is not a dropdown, so it gives null.
  return index >= 0 && index < 3 ? widgets_.dropdowns[index] : nullptr;
}

// arrange shows or hides the options together, so the first one answers for the rest. isHidden is
// used because isVisible would also be false while the row's own window is not shown.
bool HeaderAutomationRow::optionsShown() const { return !widgets_.dropdowns[0]->isHidden(); }

void HeaderAutomationRow::setLinkController(QPointer<LinkFieldController> link) { services_.link = std::move(link); }

void HeaderAutomationRow::setTextScale(double scale) {
  // A scale of zero or less is ignored, and an unchanged one avoids a full refresh.
  if (scale <= 0 || scale == textScale_) return;
  textScale_ = scale;
  refresh();
}

// Safe to repeat at any time, since it takes everything from the controller, the settings and the
// text scale. It runs on preset, library, language and text-scale changes.
void HeaderAutomationRow::refresh() {
  QPointer<ActivePresetController> controller = services_.preset.controller;
  const bool inlineRow = core::brandTraits(services_.preset.brand).header.inlineAutomationRow;
  const settings::ActivePresetState state = controller ? controller->state() : settings::ActivePresetState{};
  const FormatPresetExtended& preset = state.currentConfig;
  const bool automatic = !state.useManualMode;

  widgets_.automationSwitch->setValue(automatic);
  const QString label = inlineRow ? AppLocalizations::homeAutoStart() : AppLocalizations::homeAutomaticDownload();
  const QString tip = inlineRow ? AppLocalizations::homeAutomaticDownloadOnDescription() : label;
  // The full text goes in here, and arrange at the end of this function shortens it to the width
  // it has.
  widgets_.switchLabel->setText(label);
  widgets_.switchLabel->setFont(HeaderInlineControl::scaledFont(textScale_, 500));
  widgets_.switchLabel->setToolTip(tip);
  widgets_.automationSwitch->setToolTip(tip);
  // The switch speaks for its label: one element for assistive technology.
  widgets_.automationSwitch->setAccessibleName(label);
  widgets_.automationSwitch->setAccessibleDescription(tip);

  widgets_.dropdowns[0]->setAccessibleName(AppLocalizations::homeOptionTypeLabel());
  widgets_.dropdowns[1]->setAccessibleName(AppLocalizations::homeFormat());
  widgets_.dropdowns[2]->setAccessibleName(AppLocalizations::homeQuality());
  widgets_.advanced->setToolTip(AppLocalizations::homeAdvancedDefaultsShort());
  widgets_.advanced->setAccessibleName(AppLocalizations::homeAdvancedDefaultsShort());

  const QString typeLabel = automationMediaTypeLabel(preset.audioOnly);
  widgets_.dropdowns[0]->setOptions({automationMediaTypeLabel(false), automationMediaTypeLabel(true)},
                                    preset.audioOnly ? 1 : 0);
  widgets_.dropdowns[0]->setToolTip(typeLabel);

  // values_.format and formatLabels must keep the same order, because automationChoose uses the
  // dropdown's row number as an index into values_.format.
  values_.format = automationFormatValues(preset);
  QStringList formatLabels;
  for (const QString& value : values_.format) formatLabels << automationFormatLabel(value);
  widgets_.dropdowns[1]->setOptions(formatLabels,
                                    static_cast<int>(values_.format.indexOf(automationFormatChoice(preset))));
  widgets_.dropdowns[1]->setToolTip(AppLocalizations::homePresetFormat());

  QStringList qualityLabels;
  int qualityIndex = 0;
  // Only the list for the current media type is rebuilt; the other keeps its earlier content.
  // automationChoose makes the same distinction by the preset's media type.
  if (preset.audioOnly) {
    const AudioQualityChoice current = preset.audioQualityChoice();
    values_.audioQuality.clear();
    for (const PresetOption& option : presetAudioQualityOptions(current)) {
      values_.audioQuality << std::get<AudioQualityChoice>(option.value);
      qualityLabels << option.label;
    }
    qualityIndex = static_cast<int>(values_.audioQuality.indexOf(current));
  } else {
    values_.videoQuality = automationVideoQualityValues(preset.maxResolution);
    for (const qint64 height : values_.videoQuality) qualityLabels << automationVideoQualityLabel(height);
    qualityIndex = static_cast<int>(values_.videoQuality.indexOf(preset.maxResolution));
  }
  widgets_.dropdowns[2]->setOptions(qualityLabels, qualityIndex);
  widgets_.dropdowns[2]->setToolTip(AppLocalizations::homePresetQuality());

  for (AutomationDropdown* dropdown : widgets_.dropdowns) dropdown->setTextScale(textScale_);

  const QString folder = effectiveSaveFolder(preset, services_.preset.currentSettings().downloadPath);
  widgets_.saveLocation->setTextScale(textScale_);
  // The library's label is shown only while the preset has no save location of its own. The check
  // below still looks at the effective folder, whichever label is shown.
  std::optional<QString> destination;
  if (services_.preset.libraryDestination && !preset.saveLocation) destination = services_.preset.libraryDestination->label();
  widgets_.saveLocation->setLabel(destination.value_or(intake::PresetDisplay::popoverSaveLocation(folder)));
  widgets_.saveLocation->checkFolder(folder);

  // The cast holds because build creates this child with exactly that type. The header can only
  // name it as a QWidget, as the class is local to this source.
  static_cast<AutomationGuidanceText*>(widgets_.guidance)
      ->setContents(AppLocalizations::homeAutomaticDownloadOffDescription(), largeText() ? 3 : 2, textScale_);

  updateGeometry();
  // New labels can change widths and wrapping while the row keeps its size, and then no resize
  // event comes to place the children.
  arrange(width(), true);
  update();
}

int HeaderAutomationRow::heightForWidth(int width) const {
  // The const_cast is acceptable because a pass with `apply` off moves no child and stores no
  // layout; it only sets the arranging flag and clears it again.
  return const_cast<HeaderAutomationRow*>(this)->arrange(width, false);
}

QSize HeaderAutomationRow::sizeHint() const {
  // Before the row has a width, the hint is measured at 900.
  const int width = this->width() > 0 ? this->width() : 900;
  return {width, heightForWidth(width)};
}

QSize HeaderAutomationRow::minimumSizeHint() const { return {200, heightForWidth(std::max(200, width()))}; }

// The switch and its label come first, then either the options or the guidance text: below at
// large text sizes, beside them otherwise. The result for one line of controls is 40 for an
// inline-row brand and 53 for the others, whose rule and padding add 13.
int HeaderAutomationRow::arrange(int width, bool apply) {
  // Showing a child or changing its text can make the layout ask for the height again in the
  // middle of placing. The nested call answers with the current height instead of starting a
  // second pass.
  if (arrangement_.arranging) return height();
  arrangement_.arranging = true;
  const core::Brand brand = services_.preset.brand;
  const bool inlineRow = core::brandTraits(brand).header.inlineAutomationRow;
  const bool large = largeText();
  const bool automatic = widgets_.automationSwitch->value();
  const bool rtl = isRightToLeft();
  const int w = std::max(0, width);
  const int top = inlineRow ? 0 : kAutomationTopRule + kAutomationTopPadding;
  const auto place = [&](QWidget* child, qreal x, qreal y, qreal childWidth, qreal childHeight) {
    if (!apply) return;
    const int left = static_cast<int>(std::lround(x));
    // Both edges are rounded, not the width, so neighbours meet without gaps or overlaps from
    // rounding. With x 10.4 and width 20.3 the edges are 10 and 31, giving a width of 21.
    const int right = static_cast<int>(std::lround(x + childWidth));
    QRect box(left, static_cast<int>(std::lround(y)), std::max(0, right - left), static_cast<int>(std::lround(childHeight)));
    // Positions are worked out from left to right and mirrored only here. In a row 500 wide, a box
    // at 10 with width 21 moves to 469.
    if (rtl) box.moveLeft(w - box.left() - box.width());
    child->setGeometry(box);
  };

  // The switch section.
  const QSize switchSize = widgets_.automationSwitch->size();
  // Measures the accessible name because the label's own text may already be shortened. Measuring
  // that would keep the label from growing back when the row widens.
  const qreal labelNatural = QFontMetricsF(HeaderInlineControl::scaledFont(textScale_, 500))
                                 .horizontalAdvance(widgets_.automationSwitch->accessibleName()) +
                             2;
  const qreal labelRoom = std::max<qreal>(0, w - switchSize.width() - kAutomationSwitchGap);
  // With normal text the smallest of three limits counts: a natural width of 230 with 700 of room
  // gives 192.
  const qreal labelWidth = large ? labelRoom : std::min({labelNatural, kAutomationSwitchLabelMax, labelRoom});
  place(widgets_.automationSwitch, 0, top + (kAutomationControlHeight - switchSize.height()) / 2.0, switchSize.width(),
        switchSize.height());
  place(widgets_.switchLabel, switchSize.width() + kAutomationSwitchGap, top, labelWidth, kAutomationControlHeight);
  if (apply) {
    const QFontMetricsF metrics(widgets_.switchLabel->font());
    const QString full = widgets_.automationSwitch->accessibleName();
    const QString shown = metrics.elidedText(full, Qt::ElideRight, labelWidth);
    // The comparison avoids setting the same text again, which could set off another layout pass.
    if (widgets_.switchLabel->text() != shown && !full.isEmpty()) {
      // Keep the full text for measuring; the label shows the elided form.
      widgets_.switchLabel->setText(shown);
    }
  }
  const qreal sectionRight = switchSize.width() + kAutomationSwitchGap + labelWidth;

  auto* guidance = static_cast<AutomationGuidanceText*>(widgets_.guidance);
  const bool showOptions = automatic;
  // With automatic mode off, only inline-row brands show the guidance; for the others the switch
  // stands alone.
  const bool showGuidance = !automatic && inlineRow;
  if (apply) {
    for (AutomationDropdown* dropdown : widgets_.dropdowns) dropdown->setVisible(showOptions);
    widgets_.saveLocation->setVisible(showOptions);
    widgets_.advanced->setVisible(showOptions);
    widgets_.guidance->setVisible(showGuidance);
    widgets_.separator->setVisible(showOptions && !inlineRow && !large);
  }

  // The inline options from (x, y) in `offered` width; returns their height.
  const auto placeOptions = [&](qreal x0, qreal y0, qreal offered) -> qreal {
    const std::array<qreal, 4> labelWidths{
        automationMeasureLabel(textScale_, widgets_.dropdowns[0]->currentLabel(), 600),
        automationMeasureLabel(textScale_, widgets_.dropdowns[1]->currentLabel(), 600),
        automationMeasureLabel(textScale_, widgets_.dropdowns[2]->currentLabel(), 600),
        automationMeasureLabel(textScale_, widgets_.saveLocation->label(), 600)};
    const AutomationOptionsLayout layout = automationOptionsLayout(brand, offered, large, labelWidths);
    bool captions = false;
    // Captions are considered only for inline-row brands at normal text size. Elsewhere they are
    // cleared, so that none remains from an earlier arrangement.
    if (inlineRow && !large) {
      const std::array<QString, 4> captionTexts{AppLocalizations::homeOptionTypeLabel(), AppLocalizations::homeFormat(),
                                                AppLocalizations::homeQuality(), AppLocalizations::homeOptionSaveToLabel()};
      const std::array<QString, 4> values{widgets_.dropdowns[0]->currentLabel(), widgets_.dropdowns[1]->currentLabel(),
                                          widgets_.dropdowns[2]->currentLabel(), widgets_.saveLocation->label()};
      QList<CaptionFit> fits;
      for (int i = 0; i < 4; ++i) {
        fits << CaptionFit{layout.widths[i], i == 3 ? 38.0 : 40.0,
                           automationMeasureLabel(textScale_, captionTexts[i], 400),
                           automationMeasureLabel(textScale_, values[i], 500)};
      }
      captions = supportingLabelsFit(fits);
      if (apply) {
        for (int i = 0; i < 3; ++i)
          widgets_.dropdowns[i]->setCaption(captions ? std::optional<QString>(captionTexts[i]) : std::nullopt);
        widgets_.saveLocation->setCaption(captions ? std::optional<QString>(captionTexts[3]) : std::nullopt);
      }
    } else if (apply) {
      for (AutomationDropdown* dropdown : widgets_.dropdowns) dropdown->setCaption(std::nullopt);
      widgets_.saveLocation->setCaption(std::nullopt);
    }
    // Stored only when the children are really placed, so captionsShown and optionsLayout describe
    // the screen and not a trial measurement.
    if (apply) {
      arrangement_.captions = captions;
      arrangement_.options = layout;
    }
    const std::array<QWidget*, 5> items{widgets_.dropdowns[0], widgets_.dropdowns[1], widgets_.dropdowns[2],
                                        widgets_.saveLocation, widgets_.advanced};
    const std::array<qreal, 5> widths{layout.widths[0], layout.widths[1], layout.widths[2], layout.widths[3],
                                      static_cast<qreal>(kAutomationControlHeight)};
    qreal x = x0;
    qreal y = y0;
    for (int i = 0; i < 5; ++i) {
      // The test x > x0 keeps a control that is wider than the whole space on its line instead of
      // leaving an empty one, and 0.5 absorbs rounding. With 300 offered and widths 80, 80, 88, 56
      // and 40, the third ends at 260, the fourth would end at 322 and starts a second line, and
      // the fifth follows it. The height is then 40 + 6 + 40 = 86.
      if (layout.arrangement == AutomationArrangement::flow && x > x0 && x + widths[i] > x0 + offered + 0.5) {
        x = x0;
        y += kAutomationControlHeight + layout.spacing;
      }
      place(items[i], x, y, widths[i], kAutomationControlHeight);
      x += widths[i] + layout.spacing;
    }
    return y + kAutomationControlHeight - y0;
  };

  qreal bottom = top + kAutomationControlHeight;
  if (large) {
    if (showOptions) {
      // Large text puts the options on their own lines under the switch, with the full width. With
      // a top of 13 the switch ends at 53, the options start at 65, and one line of them gives a
      // total of 105.
      bottom += 12 + placeOptions(0, bottom + 12, w);
    } else if (showGuidance) {
      const int guidanceHeight = guidance->heightFor(w);
      place(widgets_.guidance, 0, bottom + 12, w, guidanceHeight);
      bottom += 12 + guidanceHeight;
    }
  } else if (showOptions) {
    qreal x = sectionRight + (inlineRow ? 16 : 12);
    if (!inlineRow) {
      place(widgets_.separator, x, top, 1, kAutomationControlHeight);
      x += 1 + 4;
    }
    bottom = top + std::max<qreal>(kAutomationControlHeight, placeOptions(x, top, w - x));
  } else if (showGuidance) {
    const qreal x = sectionRight + 20;
    // If the switch section leaves no room, the width is zero or negative, the text has no lines,
    // and the band keeps the plain control height.
    const int guidanceHeight = guidance->heightFor(w - x);
    const qreal band = std::max<qreal>(kAutomationControlHeight, guidanceHeight);
    // The guidance gets the whole band and centres its lines in it; only text taller than a
    // control makes the row grow.
    place(widgets_.guidance, x, top, std::max<qreal>(0, w - x), band);
    bottom = top + band;
  }
  // Every path after the flag is set must reach this line. A return added in between would leave
  // the flag on, and each later call would only answer the current height.
  arrangement_.arranging = false;
  return static_cast<int>(std::ceil(bottom));
}

void HeaderAutomationRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

void HeaderAutomationRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Every text of the row, its options' labels included, is set by refresh.
  if (event->type() == QEvent::LanguageChange) refresh();
  // A change of direction alters positions but no texts, so placing again is enough.
  if (event->type() == QEvent::LayoutDirectionChange) arrange(width(), true);
}

bool HeaderAutomationRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widgets_.switchLabel && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Acts on release and only inside the label, so dragging off before letting go cancels the
    // click.
    if (mouse->button() == Qt::LeftButton && widgets_.switchLabel->rect().contains(mouse->position().toPoint())) {
      // Asks for the opposite of the value shown but does not move the switch; that happens in
      // refresh once the controller reports the change.
      automationToggle(services_.preset.controller, !widgets_.automationSwitch->value());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void HeaderAutomationRow::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  // Only brands without the inline row draw the top rule, matching the room that arrange leaves
  // for it.
  if (!core::brandTraits(services_.preset.brand).header.inlineAutomationRow) {
    painter.fillRect(QRect(0, 0, width(), kAutomationTopRule), QColor::fromRgba(roles.border));
  }
  // Uses the geometry set by arrange, which is already mirrored for right-to-left layouts.
  if (!widgets_.separator->isHidden()) painter.fillRect(widgets_.separator->geometry(), QColor::fromRgba(roles.border));
}

}  // namespace app::home
