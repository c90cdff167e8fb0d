/*
 * Draws the preset chip and its popover, and runs the flows that start from them. The chip listens
 * to the preset controller and passes each refresh on to an open popover, which has no controller
 * connection of its own. Choosing a row closes the popover first and then starts that row's
 * coroutine with the chip as its context. The coroutines hold the widgets and the controller
 * through QPointer and test them again after waiting, because either can be destroyed while a
 * dialog is open.
 */
#include "features/home/ui/command_bar_preset_chip.h"

#include "core/utils/detached_task.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/intake/public/domain/preset_display.h"
#include "features/home/domain/save_location_folders.h"
#include "features/home/ui/missing_save_folder_dialog.h"
#include "features/home/ui/pressable_row.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::home {

using l10n::AppLocalizations;
using settings::ActivePresetState;
using settings::FormatPresetExtended;

namespace {

// Clears the gate on every way out of the edit.
struct PresetChipGateRelease {
  std::shared_ptr<SaveLocationGate> gate;
  ~PresetChipGateRelease() {
    if (gate) gate->busy = false;
  }
};

intake::PresetDisplayDefaults presetChipDefaults(const PresetChipServices& services) {
  return intake::PresetDisplayDefaults::fromSettings(services.currentSettings());
}

// One popover row: the label on the left, the value right-aligned and cut with an ellipsis. The
// whole row is the target; Space and Enter activate it.
class PresetChipRow final : public PressableRow {
 public:
  PresetChipRow(const QString& label, bool arrow, QWidget* parent = nullptr)
      : PressableRow(parent), label_(label), arrow_(arrow) {
    setAccessibleName(label);
    setMinimumHeight(52);
  }

  // The value is also the accessible description, so assistive tools get the text that is
  // otherwise only painted.
  void setValue(const QString& value) {
    value_ = value;
    setAccessibleDescription(value);
    update();
  }
  const QString& value() const { return value_; }

  QSize sizeHint() const override { return {308, 52}; }

 protected:
  // Lays the row out from both ends. At 308 wide the box spans 1 to 307 and the text ends at 295;
  // an arrow takes 283 to 295 and moves that end to 275. The label gets at most 168 (55 percent of
  // 306), and the value gets what is left.
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool ring = showsFocusRing();
    if (isHovered() || ring) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(roles.surface2));
      painter.drawRoundedRect(box, 8, 8);
    }
    if (ring) {
      painter.setPen(QPen(QColor::fromRgba(roles.focus), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    }
    const QFontMetrics metrics(font());
    qreal right = box.right() - 12;
    if (arrow_) {
      painter.setPen(QColor::fromRgba(roles.textSecondary));
      painter.drawText(visual(QRectF(right - 12, box.top(), 12, box.height())), Qt::AlignCenter,
                       isRightToLeft() ? QStringLiteral("\u2039") : QStringLiteral("\u203A"));
      right -= 20;
    }
    // The 4 extra pixels keep a label that fits from being elided through rounding.
    const int labelWidth = std::min(metrics.horizontalAdvance(label_) + 4, static_cast<int>(box.width() * 0.55));
    painter.setPen(QColor::fromRgba(roles.text));
    painter.drawText(visual(QRectF(box.left() + 12, box.top(), labelWidth, box.height())), leading(),
                     metrics.elidedText(label_, Qt::ElideRight, labelWidth));
    if (!value_.isEmpty()) {
      // With the widest label in a 308 row, the value starts at 1 + 12 + 168 + 12 = 193 and has
      // 102 pixels without an arrow. The width is held at zero or more for very narrow rows.
      const qreal left = box.left() + 12 + labelWidth + 12;
      const int width = std::max(0, static_cast<int>(right - left));
      // The value is elided with the metrics of the heavier font it is drawn in; the label's
      // metrics would measure it wrongly.
      QFont strong = font();
      strong.setWeight(QFont::DemiBold);
      painter.setFont(strong);
      painter.setPen(QColor::fromRgba(roles.accent));
      painter.drawText(visual(QRectF(left, box.top(), width, box.height())), trailing(),
                       QFontMetrics(strong).elidedText(value_, Qt::ElideRight, width));
    }
  }

 private:
  QString label_;
  QString value_;
  bool arrow_;
};

// Picks a folder in one of two ways, decided by a brand setting: directly through the chooser, or
// through SaveFolderPicker, which is given the chooser and the other steps as callbacks. The
// arguments are taken by value so that they live in the coroutine frame while a dialog is open.
QCoro::Task<core::Result<QString>> presetChipChooseFolder(QPointer<QWidget> context, PresetChipServices services,
                                                          QString initial) {
  std::shared_ptr<controls::FolderChooser> chooser = services.folderChooser;
  if (!chooser) chooser = std::make_shared<controls::SystemFolderChooser>();
  const QString title = AppLocalizations::homePresetSaveLocationPickerTitle();
  if (!core::BrandConfig::resolve(services.brand).retriesInterruptedAppUpdates()) {
    co_return co_await chooser->chooseFolder(context, title, initial);
  }
  SaveFolderPicker::Operations operations;
  const core::Brand brand = services.brand;
  operations.resolveDefaultFolder = services.resolvePickerDefault
                                        ? services.resolvePickerDefault
                                        : std::function<QCoro::Task<core::Result<QString>>()>(
                                              [brand]() -> QCoro::Task<core::Result<QString>> {
                                                co_return savePickerDefaultFolder(brand);
                                              });
  operations.pickFolder = [chooser, context, title](QString start) -> QCoro::Task<core::Result<QString>> {
    co_return co_await chooser->chooseFolder(context, title, start);
  };
  auto confirm = services.confirmMissingFolder;
  operations.confirmMissingFolder = [confirm, context](QString path) -> QCoro::Task<std::optional<MissingSaveFolderChoice>> {
    // With the view gone there is nothing to ask over, so the question ends without a choice.
    if (!context) co_return std::nullopt;
    if (confirm) co_return co_await confirm(context, path);
    co_return co_await showMissingSaveFolderDialog(context, path);
  };
  operations.isActive = [context] { return !context.isNull(); };
  // A folder that could not be prepared is only logged here; no message is shown to the user.
  operations.onPrepareFailed = [](const core::ExceptionPtr& error) {
    core::appLogger.warning(QStringLiteral("Could not prepare selected folder; using default picker folder"), error);
  };
  // The picker is a local of this coroutine and so lives until choose has finished. The callbacks
  // handed to it are lambda coroutines that read their captures from the closure, so the closures
  // must outlast each wait.
  const SaveFolderPicker picker(std::move(operations));
  co_return co_await picker.choose(initial);
}

}  // namespace

settings::SettingsState PresetChipServices::currentSettings() const {
  return settings ? settings() : settings::SettingsState{};
}

// Runs in stages: take the gate, remember the preset, choose a folder, check that it is writable,
// confirm that the preset is still the same, then store. Each stage that waits is followed by a
// check of the view or the controller, and leaving early stores nothing.
QCoro::Task<> editActiveDownloadLocation(QWidget* contextWidget, PresetChipServices services) {
  QPointer<QWidget> context(contextWidget);
  QPointer<settings::ActivePresetController> controller = services.controller;
  if (!controller || !services.saveLocationGate || services.saveLocationGate->busy) co_return;
  // No co_await lies between the test and this line, so a second call on the same thread finds the
  // gate busy and returns at once.
  services.saveLocationGate->busy = true;
  const PresetChipGateRelease release{services.saveLocationGate};

  // A copy, not a reference: it is compared with the controller's state after the chooser closes,
  // when that state may have changed.
  const ActivePresetState opening = controller->state();
  const FormatPresetExtended preset = opening.currentConfig;
  const QString downloadPath = services.currentSettings().downloadPath;
  // The preset's own folder wins; the download path from the settings is used when the preset has
  // none.
  const QString initial = preset.saveLocation ? *preset.saveLocation : downloadPath;

  core::Result<QString> chosenResult = co_await presetChipChooseFolder(context, services, initial);
  core::ExceptionPtr failure = chosenResult.exceptionOrNull();
  if (!failure) {
    const QString chosen = chosenResult.dataOrNull().value_or(QString());
    // An empty path counts as no choice and ends the edit without a message.
    if (!context || chosen.isEmpty()) co_return;
    const bool writable = co_await core::FileUtils::canWriteToDirectory(chosen);
    if (!context) co_return;
    if (!writable) {
      controls::AppSnackBar::error(context, AppLocalizations::errorPermission(chosen));
      co_return;
    }
    // Choosing the same folder again normally changes nothing. When the preset saves to the vault
    // it still matters, because storing the choice is what turns saveToVault off.
    if (chosen == initial && !preset.saveToVault) co_return;
    // The chooser may have stayed open long: apply only to the preset it was opened for.
    if (!controller) co_return;
    const ActivePresetState now = controller->state();
    // Only the preset's identity and its two location fields are compared. A quality changed in
    // the meantime does not cancel the edit, while a switch to another preset does.
    if (now.activePresetId != opening.activePresetId || now.currentConfig.saveLocation != preset.saveLocation ||
        now.currentConfig.saveToVault != preset.saveToVault) {
      co_return;
    }
    settings::FormatPresetChanges changes;
    changes.saveLocation = chosen;
    changes.saveToVault = false;
    // The copy starts from the current configuration, not the one remembered at the start, so
    // other fields changed while the chooser was open are kept.
    core::Result<void> stored = co_await controller->updateConfig(now.currentConfig.copyWith(changes));
    failure = stored.exceptionOrNull();
  }
  // Reached with an error from the chooser or from storing; an unwritable folder has already shown
  // its own message above.
  if (failure && context) {
    controls::AppSnackBar::error(context, AppLocalizations::commonError() + QStringLiteral(": ") +
                                              core::readableMessage(failure));
  }
}

// ---- chip -------------------------------------------------------------------------------------

CommandBarPresetChip::CommandBarPresetChip(PresetChipServices services, int height, QWidget* parent)
    : PressableRow(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("commandBarPresetChip"));
  // A control of its own in the command bar: the window's ring outlines it.
  setProperty("focusRing", true);
  setFixedHeight(height);
  setMinimumWidth(150);
  setToolTip(AppLocalizations::homePresetPopoverTitle());
  setToolTipDuration(-1);
  // Makes Qt repaint when the pointer enters or leaves, which the hover fill in paintEvent depends
  // on.
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, &CommandBarPresetChip::open);
  if (services_.controller) {
    connect(services_.controller, &settings::ActivePresetController::changed, this, &CommandBarPresetChip::refresh);
  }
  refresh();
}

CommandBarPresetChip::~CommandBarPresetChip() {
  // The popover's parent is the chip's window, so destroying the chip alone would leave it open.
  // Deletion is deferred because the popover may be handling an event at this moment.
  if (popover_) popover_->deleteLater();
}

QString CommandBarPresetChip::caption() const { return AppLocalizations::homeDownloadDefaultsLabel(); }

QString CommandBarPresetChip::mainText() const {
  if (!services_.controller) return {};
  const ActivePresetState& state = services_.controller->state();
  // Manual mode replaces the whole label, whatever the stored configuration says.
  if (state.useManualMode) return AppLocalizations::homePresetManualModeShort();
  return intake::PresetDisplay::chipLabel(state.currentConfig, AppLocalizations::homeAdvancedDefaultsAutomatic(),
                                  AppLocalizations::homePresetBestQualityShort(), presetChipDefaults(services_));
}

// The single entry point for changes: it renews the accessible texts and the button text, updates
// an open popover and repaints. paintEvent asks for the caption and main text itself, so setText
// does not decide what is drawn.
void CommandBarPresetChip::refresh() {
  setAccessibleName(caption());
  setAccessibleDescription(mainText());
  setText(mainText());
  if (popover_) popover_->refresh();
  update();
}

// The height was fixed in the constructor, so both hints return it and differ only in width.
QSize CommandBarPresetChip::sizeHint() const { return {210, height()}; }
QSize CommandBarPresetChip::minimumSizeHint() const { return {150, height()}; }

void CommandBarPresetChip::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  // A stronger border while keyboard focus is visible; the window's ring draws the outline.
  const bool focusShown = hasFocus() && controls::FocusVisible::instance().value();
  painter.setPen(QPen(QColor::fromRgba(focusShown ? roles.outline : roles.border), focusShown ? 1.5 : 1));
  painter.setBrush(QColor::fromRgba(isHovered() || isDown() ? roles.surface2 : roles.surface1));
  painter.drawRoundedRect(box, 12, 12);

  // A chip 210 wide has its box from 1 to 209 and its text from 15 to 179, 164 pixels. The 30
  // pixels kept free on the right hold the drop-down mark, which spans 188 to 198.
  const qreal left = box.left() + 14;
  const qreal right = box.right() - 30;
  const int width = std::max(0, static_cast<int>(right - left));
  const QFont small = theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::labelSmall));
  const QFontMetrics smallMetrics(small);
  QFont strong = font();
  strong.setWeight(QFont::DemiBold);
  const QFontMetrics strongMetrics(strong);
  // The two lines and the 2 pixel gap are centred as one block. In a chip 52 high with line
  // heights of 14 and 17 the block is 33, so it starts at 26 - 16.5 = 9.5.
  const qreal total = smallMetrics.height() + 2 + strongMetrics.height();
  const qreal top = box.center().y() - total / 2;
  painter.setFont(small);
  painter.setPen(QColor::fromRgba(roles.textSecondary));
  painter.drawText(visual(QRectF(left, top, width, smallMetrics.height())), leading(),
                   smallMetrics.elidedText(caption(), Qt::ElideRight, width));
  painter.setFont(strong);
  painter.setPen(QColor::fromRgba(roles.text));
  painter.drawText(visual(QRectF(left, top + smallMetrics.height() + 2, width, strongMetrics.height())), leading(), strongMetrics.elidedText(mainText(), Qt::ElideRight, width));
  // The drop-down mark.
  const QPointF tip = visual(QPointF(box.right() - 16, box.center().y() + 3));
  QPainterPath mark;
  mark.moveTo(tip.x() - 5, tip.y() - 5);
  mark.lineTo(tip);
  mark.lineTo(tip.x() + 5, tip.y() - 5);
  painter.setPen(QPen(QColor::fromRgba(roles.textSecondary), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(mark);
}

void CommandBarPresetChip::open() {
  // Not laid out yet: nothing to anchor the popover to.
  if (!isVisible() || width() <= 0 || popover_) return;
  core::runDetached(showCommandBarPresetPopover(this), QStringLiteral("[Home]"));
}

// Creates, places and shows the popover, then suspends until it reports that it closed. The
// popover deletes itself on close, so it is held through a QPointer and not owned here.
QCoro::Task<> showCommandBarPresetPopover(CommandBarPresetChip* chipWidget) {
  QPointer<CommandBarPresetChip> chip(chipWidget);
  if (!chip) co_return;
  QPointer<CommandBarPresetPopover> popover = new CommandBarPresetPopover(chip, chip->window());
  // Directly below the chip, on its leading edge, kept on the chip's screen.
  QPoint anchor = chip->mapToGlobal(QPoint(0, chip->height()));
  // Aligns the right edges in right-to-left layouts: for a chip 210 wide and a popover 340 wide
  // the anchor moves by 210 - 340 = -130.
  if (chip->isRightToLeft()) anchor.rx() += chip->width() - popover->width();
  if (const QScreen* screen = chip->screen()) {
    const QRect area = screen->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1: on a screen from 0 to 1919 the
    // largest x is 1580. The inner max keeps the upper bound from falling below the lower one when
    // the popover is wider than the screen, since std::clamp requires ordered bounds.
    anchor.setX(std::clamp(anchor.x(), area.left(), std::max(area.left(), area.right() + 1 - popover->width())));
  }
  popover->move(anchor);
  popover->show();
  // Focus starts on the current media type, so the keyboard works at once and the arrow keys move
  // on from there.
  if (QAbstractButton* selected = popover->typeToggle()->segment(popover->typeToggle()->selected())) {
    selected->setFocus(Qt::PopupFocusReason);
  }
  // closed is emitted on hiding and, failing that, from the destructor, so the wait also ends when
  // the window takes the popover down.
  co_await qCoro(popover.data(), &CommandBarPresetPopover::closed);
}

// ---- popover ----------------------------------------------------------------------------------

CommandBarPresetPopover::CommandBarPresetPopover(CommandBarPresetChip* chip, QWidget* parent)
    : QFrame(parent, Qt::Popup), chip_(chip) {
  // The popover registers itself with the chip, which stops open() from making a second one. The
  // link is cleared on closed rather than on destruction, because deletion after a close comes
  // later and the chip may be clicked again before it.
  chip->popover_ = this;
  connect(this, &CommandBarPresetPopover::closed, chip, [chip] { chip->popover_ = nullptr; });
  setObjectName(QStringLiteral("commandBarPresetPopover"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedWidth(340);
  setFrameShape(QFrame::NoFrame);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // The selector names this one object, so the border and background do not spread to the labels
  // and rows inside.
  setStyleSheet(QStringLiteral("#commandBarPresetPopover { background: %1; border: 1px solid %2; border-radius: 12px; }")
                    .arg(QColor::fromRgba(roles.surface1).name(), QColor::fromRgba(roles.border).name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 12);
  column->setSpacing(6);

  auto* title = new QLabel(AppLocalizations::homePresetPopoverTitle());
  title->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  column->addWidget(title);

  typeToggle_ = new controls::SegmentedButton;
  typeToggle_->setObjectName(QStringLiteral("typeToggle"));
  // The order is fixed by use: index 0 is video and index 1 is audio, both in the handler below
  // and in refresh().
  typeToggle_->addSegment(AppLocalizations::configDialogVideo());
  typeToggle_->addSegment(AppLocalizations::configDialogAudio());
  column->addWidget(typeToggle_);
  column->addSpacing(4);
  connect(typeToggle_, &controls::SegmentedButton::selectedChanged, this, [this](int index) {
    if (!chip_ || !chip_->services().controller) return;
    const bool audio = index == 1;
    // Selecting the type the preset already has must not start another update.
    if (chip_->services().controller->state().currentConfig.audioOnly == audio) return;
    // The popover stays open; the controller's change redraws it.
    core::runDetached(
        [](QPointer<settings::ActivePresetController> controller, bool flag) -> QCoro::Task<> {
          // The controller and the flag arrive as parameters, not captures. Parameters are copied
          // into the coroutine frame, whereas the temporary lambda is gone once this statement
          // ends.
          if (controller) (void)co_await controller->setMediaType(flag);
        }(chip_->services().controller, audio),
        QStringLiteral("[Home]"));
  });

  const auto addRow = [&](const QString& name, const QString& label, bool arrow,
                          std::function<QCoro::Task<>(CommandBarPresetChip*)> followUp) {
    // Adding the row to the layout makes it a child of the popover, and its object name is the key
    // by which row() finds it.
    auto* row = new PresetChipRow(label, arrow);
    row->setObjectName(name);
    column->addWidget(row);
    connect(row, &QAbstractButton::clicked, this, [this, followUp] { dismissThen(followUp); });
  };
  // The picker and save-location flows act on the preset as drawn when the row was chosen.
  addRow(QStringLiteral("formatRow"), AppLocalizations::homePresetFormat(), false,
         [](CommandBarPresetChip* chip) -> QCoro::Task<> {
           // A copy, because the chip and its services may be destroyed while the option picker is
           // open.
           const PresetChipServices services = chip->services();
           if (!services.controller) co_return;
           co_await editPresetContainerFormat(chip, *services.controller, services.controller->state().currentConfig,
                                              services.optionPicker);
         });
  addRow(QStringLiteral("qualityRow"), AppLocalizations::homePresetQuality(), false,
         [](CommandBarPresetChip* chip) -> QCoro::Task<> {
           const PresetChipServices services = chip->services();
           if (!services.controller) co_return;
           co_await editPresetQuality(chip, *services.controller, services.controller->state().currentConfig,
                                      services.optionPicker);
         });
  addRow(QStringLiteral("saveLocationRow"), AppLocalizations::homePresetSaveLocation(), false,
         [](CommandBarPresetChip* chip) -> QCoro::Task<> { co_await editActiveDownloadLocation(chip, chip->services()); });
  addRow(QStringLiteral("advancedRow"), AppLocalizations::configDialogAdvancedOptions(), true,
         [](CommandBarPresetChip* chip) -> QCoro::Task<> {
           if (chip->services().openAdvancedDefaults) co_await chip->services().openAdvancedDefaults(chip);
         });
  // The values are filled in before the size is computed, so the popover has its size before it is
  // placed and shown.
  refresh();
  adjustSize();
}

QAbstractButton* CommandBarPresetPopover::row(const QString& name) const { return findChild<QAbstractButton*>(name); }

QString CommandBarPresetPopover::rowValue(const QString& name) const {
  // PresetChipRow has no Q_OBJECT, so qobject_cast is not available for it. An unknown name gives
  // a null row and therefore an empty string.
  if (const auto* found = dynamic_cast<const PresetChipRow*>(row(name))) return found->value();
  return {};
}

// Redraws the controls from the controller and the settings without changing either. Without a
// chip or a controller it leaves them as they are.
void CommandBarPresetPopover::refresh() {
  if (!chip_ || !chip_->services().controller) return;
  const PresetChipServices& services = chip_->services();
  const ActivePresetState& state = services.controller->state();
  const FormatPresetExtended& preset = state.currentConfig;
  const intake::PresetDisplayDefaults defaults = presetChipDefaults(services);
  {
    // Following the controller is not a user's choice, so selectedChanged is held back while the
    // toggle is set.
    const QSignalBlocker blocker(typeToggle_);
    typeToggle_->setSelected(preset.audioOnly ? 1 : 0);
  }
  // The selected segment is inert: only the other one shows a hand.
  for (int i = 0; i < typeToggle_->count(); ++i) {
    typeToggle_->segment(i)->setCursor(i == typeToggle_->selected() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  }
  const auto setValue = [this](const QString& name, const QString& value) {
    if (auto* found = dynamic_cast<PresetChipRow*>(row(name))) found->setValue(value);
  };
  // The format row shows the preset even in manual mode; only the quality row below switches to
  // the manual mode text.
  setValue(QStringLiteral("formatRow"), intake::PresetDisplay::popoverFormat(preset, defaults, AppLocalizations::homePresetFormatAuto()));
  setValue(QStringLiteral("qualityRow"),
           state.useManualMode ? AppLocalizations::homePresetManualModeShort()
                               : intake::PresetDisplay::popoverQuality(preset, AppLocalizations::homeAdvancedDefaultsAutomatic(),
                                                               AppLocalizations::homePresetBestQualityShort(), defaults));
  const QString downloadPath = services.currentSettings().downloadPath;
  // The same fallback as in editActiveDownloadLocation, so the row names the folder that edit
  // would start from.
  const QString folder = preset.saveLocation ? *preset.saveLocation : downloadPath;
  setValue(QStringLiteral("saveLocationRow"), intake::PresetDisplay::popoverSaveLocation(folder));
}

void CommandBarPresetPopover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  // Up and Down step through the focusable children like Shift+Tab and Tab. The event is consumed
  // here and does not reach the base class.
  if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
    focusNextPrevChild(event->key() == Qt::Key_Down);
    return;
  }
  QFrame::keyPressEvent(event);
}

CommandBarPresetPopover::~CommandBarPresetPopover() { sendClosed(); }

// Hiding counts as closing, whichever way it came about: Escape, a click outside or a row being
// chosen.
void CommandBarPresetPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  sendClosed();
}

// Reached from both hideEvent and the destructor. The flag, set before the signal goes out, limits
// closed to one emission per popover, even if a slot leads back here.
void CommandBarPresetPopover::sendClosed() {
  if (closedSent_) return;
  closedSent_ = true;
  Q_EMIT closed();
}

void CommandBarPresetPopover::dismissThen(std::function<QCoro::Task<>(CommandBarPresetChip*)> followUp) {
  // Closing a visible popover hides it and so emits closed, which clears the chip's link before
  // the follow-up starts. The row coroutines capture nothing and get the chip as an argument, so
  // they do not depend on the popover staying alive.
  QPointer<CommandBarPresetChip> chip = chip_;
  // close() may be refused (a closeEvent that ignores it): then nothing follows.
  if (!close()) return;
  // Slots that run during the close may destroy or hide the chip, and a dialog needs a visible
  // context, so both are tested only now.
  if (!chip || !chip->isVisible()) return;
  // The follow-up belongs to the chip, which outlives this popover.
  core::runDetached(followUp(chip), QStringLiteral("[Home]"));
}

}  // namespace app::home
