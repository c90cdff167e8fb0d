/*
 * Lays out the header, a scrolling editor area, the tool row and the convert button. selectTool
 * swaps in one editor at a time, filled from the shared configuration and writing its edits
 * straight back, so an edit outlives its editor and exportEdit has only the configuration to read.
 * ffmpegReady_ and converting_ decide together whether convert can be pressed. place sets the
 * geometry, driven by the slide animation and by the parent's resizes, which arrive through an
 * event filter. Both coroutines hold a guarded pointer across their wait, since the overlay may be
 * destroyed meanwhile.
 */
#include "features/studio/ui/quick_edit/player_edit_overlay.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/conversion_providers.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/quick_edit_rules.h"
#include "features/studio/ui/quick_edit/quick_edit_panels.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/destination_page.h"
#include "widgets/navigation/window_top_strip.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QDir>
#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QMetaMethod>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>

#include <QCoro/QCoroTask>

namespace app::studio::quick_edit {

namespace {

QString editText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

struct ToolRow {
  PlayerEditTool tool;
  controls::AppGlyph glyph;
  const char* label;
};
// The rows must stay in the order of PlayerEditTool: selectTool finds the section title by casting
// the tool to an index into this table, and matches tools_[i], filled from it in order, with row
// i. Crop has the value 1, so row 1 must be the crop row, or the title would name another tool.
constexpr ToolRow kTools[] = {
    {PlayerEditTool::trim, controls::AppGlyph::contentCut, "player.trim.title"},
    {PlayerEditTool::crop, controls::AppGlyph::cropRotate, "player.crop"},
    {PlayerEditTool::adjust, controls::AppGlyph::movieFilter, "player.adjustments"},
    {PlayerEditTool::volume, controls::AppGlyph::volumeUp, "player.volume"},
};

}  // namespace

// An icon over its label; the selected tool is tinted with the accent.
class EditToolButton final : public QAbstractButton {
 public:
  EditToolButton(controls::AppGlyph glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // underMouse() picks the icon's colour in paintEvent, and this attribute makes Qt repaint the
    // button as the pointer enters or leaves.
    setAttribute(Qt::WA_Hover);
    setFont(theme::AppTypography::font({600, 11, 1.2, true}));
    setMinimumSize(64, 52);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  bool selected() const { return selected_; }
  void setLook(const StudioLook& look) {
    look_ = look;
    update();
  }
  QSize sizeHint() const override { return {std::max(64, fontMetrics().horizontalAdvance(text()) + 16), 52}; }

 protected:
  // Focus is applied after the selection, so a focused button shows the focus ring even when
  // selected, and the accent fill still tells the selection. At the minimum height of 52 the box
  // is 50 high: the icon takes 6 to 26 from its top and the label 28 to 46, so the two do not
  // overlap.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor accent = look_.accent();
    QPen border = Qt::NoPen;
    if (selected_) {
      painter.setBrush(withAlpha(accent, 0.15));
      border = QPen(withAlpha(accent, 0.4), 1);
    } else {
      painter.setBrush(Qt::NoBrush);
    }
    if (hasFocus()) border = QPen(QColor::fromRgba(look_.roles.focus), 2);
    painter.setPen(border);
    painter.drawRoundedRect(box, 10, 10);
    const QColor ink = selected_ ? accent : underMouse() ? QColor(Qt::white) : look_.muted();
    controls::paintGlyph(painter, glyph_, QRectF(box.center().x() - 10, box.top() + 6, 20, 20), ink);
    painter.setPen(ink);
    painter.drawText(QRectF(box.left(), box.top() + 28, box.width(), 18), Qt::AlignCenter, text());
  }

 private:
  controls::AppGlyph glyph_;
  bool selected_ = false;
  StudioLook look_;
};

// The order of the steps matters: the style sheet comes after the widgets it covers, the palettes
// after the sheet, the kept trim is clamped before selectTool reads it, and the availability check
// runs last, once the convert button it updates exists.
PlayerEditOverlay::PlayerEditOverlay(PlayerEditOverlayDependencies dependencies, downloads::DownloadEntity download,
                                     QSize frame, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), download_(std::move(download)), frame_(quickEditFrame(frame)),
      onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("player_edit_overlay"));
  setAttribute(Qt::WA_StyledBackground, false);
  // Dark in every theme: the panel sits over a playing video.
  const theme::Appearance appearance = theme::Appearance::current();
  const theme::AppThemeData dark = appearance.highContrast ? theme::AppTheme::highContrastDarkTheme(deps_.brand)
                                                           : theme::AppTheme::darkTheme(deps_.brand);
  setPalette(dark.palette);
  setAutoFillBackground(false);
  look_.brand = deps_.brand;
  look_.brightness = theme::Brightness::dark;
  look_.roles = theme::AppColors::rolesFor(theme::Brightness::dark, appearance.highContrast, deps_.brand);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 0, 14, 12);
  column->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget(this);
  bar->setFixedSize(3, 18);
  bar->setAutoFillBackground(true);
  QPalette barPalette = bar->palette();
  barPalette.setColor(QPalette::Window, look_.accent());
  bar->setPalette(barPalette);
  auto* title = new QLabel(editText("player.editMode"), this);
  title->setFont(theme::AppTypography::font({700, 15, 1.2, true}));
  close_ = new StudioButton(StudioButton::Kind::icon, this);
  close_->setObjectName(QStringLiteral("player_edit_close"));
  close_->setToolTip(editText("common.close"));
  close_->setAccessibleName(editText("common.close"));
  close_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) { paintCloseShape(painter, box, colour); });
  close_->setLook(look_);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  auto* headerBox = new QWidget(this);
  headerBox->setFixedHeight(44);
  headerBox->setLayout(header);
  header->addWidget(bar);
  header->addSpacing(8);
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(close_);
  // The header is the window's caption area: dragged, it moves the window (outside fullscreen).
  auto* drag = new navigation::WindowDragArea(headerBox, this);
  caption_ = new navigation::WindowCaptionFrame(drag, {}, this);
  column->addWidget(caption_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget();
  content->setAutoFillBackground(false);
  auto* contentColumn = new QVBoxLayout(content);
  contentColumn->setContentsMargins(0, 4, 0, 4);
  contentColumn->setSpacing(10);
  sectionTitle_ = new QLabel(content);
  sectionTitle_->setObjectName(QStringLiteral("player_edit_section_title"));
  sectionTitle_->setFont(theme::AppTypography::font({700, 12, 1.2, true}));
  contentColumn->addWidget(sectionTitle_);
  // selectTool inserts its panel at index 1, between the title and this stretch; another widget
  // added ahead of the stretch would shift that place.
  contentColumn->addStretch(1);
  scroll_->setWidget(content);
  column->addWidget(scroll_, 1);

  auto* toolbar = new QHBoxLayout();
  toolbar->setSpacing(6);
  for (const ToolRow& row : kTools) {
    auto* button = new EditToolButton(row.glyph, this);
    button->setText(editText(row.label));
    button->setAccessibleName(button->text());
    button->setLook(look_);
    connect(button, &QAbstractButton::clicked, this, [this, tool = row.tool] { selectTool(tool); });
    toolbar->addWidget(button, 1);
    tools_.append(button);
  }
  column->addLayout(toolbar);
  convert_ = new StudioButton(StudioButton::Kind::filled, this);
  convert_->setObjectName(QStringLiteral("player_edit_convert"));
  convert_->setText(editText("converter.convert"));
  convert_->setFixedHeight(34);
  convert_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
    // A lightning bolt.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double w = box.width(), h = box.height();
    painter.drawPolygon(QPolygonF({box.topLeft() + QPointF(w * 0.58, 0), box.topLeft() + QPointF(w * 0.18, h * 0.58),
                                   box.topLeft() + QPointF(w * 0.48, h * 0.58), box.topLeft() + QPointF(w * 0.38, h),
                                   box.topLeft() + QPointF(w * 0.82, h * 0.38), box.topLeft() + QPointF(w * 0.52, h * 0.38)}));
    painter.restore();
  });
  convert_->setLook(look_);
  // Off until the first availability answer, so a click cannot queue a job before ffmpeg is known
  // to be there.
  convert_->setEnabled(false);
  connect(convert_, &QAbstractButton::clicked, this, [this] { core::runDetached(exportEdit(), QStringLiteral("[PlayerEdit]")); });
  column->addWidget(convert_);

  // The app's field style follows its own theme; over the video the fields stay dark. The section
  // title's colour is held here too: the sheet polishes the scroll area's content again, and each
  // change of the app's look does so once more, which hands the title the app's own palette.
  setStyleSheet(QStringLiteral("QLineEdit { background: rgba(255,255,255,0.08); color: white; border: 1px solid "
                               "rgba(255,255,255,0.25); border-radius: 6px; padding: 0 8px; }"
                               "QLineEdit:focus { border: 1px solid %1; }"
                               "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                               "QLabel#player_edit_section_title { color: %2; }")
                    .arg(look_.accent().name(), QColor::fromRgba(look_.roles.text).name()));
  // After the sheet, whose polish would otherwise undo them.
  for (QWidget* child : findChildren<QWidget*>()) child->setPalette(dark.palette);
  // The header's bar keeps the accent it was given.
  bar->setPalette(barPalette);

  // The trim kept from another video is held to this one's length before anything shows it.
  if (deps_.config && deps_.config->value().trim) {
    const std::optional<conversion::TrimRange> held =
        clampKeptTrim(deps_.config->value().trim, quickTrimMaxMs(download_.duration));
    // The configuration is shared, so it is written only when the clamp changed something. An
    // empty result goes in as clearTrim, because an empty trim alone would look like a field left
    // untouched.
    if (held != deps_.config->value().trim) {
      conversion::ConversionConfigChanges changes;
      changes.trim = held;
      changes.clearTrim = !held;
      deps_.config->set(deps_.config->value().copyWith(changes));
    }
  }

  if (QObject* source = deps_.availabilitySource) {
    // The source is a plain QObject, so the signal is looked up by its text at run time. A source
    // without it gives -1 and is left unconnected without a message. Renaming refreshAvailability
    // or moving it out of the slots would still compile, yet end this connection.
    const int signal = source->metaObject()->indexOfSignal("availabilityChanged()");
    const int slot = metaObject()->indexOfSlot("refreshAvailability()");
    if (signal >= 0 && slot >= 0) connect(source, source->metaObject()->method(signal), this, metaObject()->method(slot));
  }
  // A child gets no event when its parent is resized, so the overlay listens on the parent to
  // follow its size.
  if (parent) parent->installEventFilter(this);
  slide_ = new QVariantAnimation(this);
  slide_->setDuration(300);
  slide_->setEasingCurve(QEasingCurve::OutCubic);
  // It slides in from a little inside the edge, so that the first frame after the key shows it
  // rather than waiting for the slide's first step behind the video's frames.
  slide_->setStartValue(0.85);
  slide_->setEndValue(0.0);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    slideOffset_ = value.toDouble();
    place();
  });
  selectTool(PlayerEditTool::trim);
  // Gives the panel its geometry before the animation's first tick; slideOffset_ already holds
  // 0.85, the slide's start value, so nothing jumps.
  place();
  slide_->start();
  refreshAvailability();
}

PlayerEditOverlay::~PlayerEditOverlay() = default;

QList<QWidget*> PlayerEditOverlay::toolButtons() const {
  QList<QWidget*> out;
  for (EditToolButton* button : tools_) out.append(button);
  return out;
}
QWidget* PlayerEditOverlay::convertButton() const { return convert_; }
QWidget* PlayerEditOverlay::closeButton() const { return close_; }

void PlayerEditOverlay::refreshAvailability() { core::runDetached(checkAvailability(), QStringLiteral("[PlayerEdit]")); }

// Without a callback, ready stays false and the button stays off. The wait may outlast the
// overlay, so self is tested before a member is touched again. converting_ is part of the
// condition because an answer that arrives during an export must not switch the button back on.
QCoro::Task<void> PlayerEditOverlay::checkAvailability() {
  const QPointer<PlayerEditOverlay> self(this);
  bool ready = false;
  if (deps_.ffmpegAvailable) ready = co_await deps_.ffmpegAvailable();
  if (!self) co_return;
  ffmpegReady_ = ready;
  convert_->setEnabled(ffmpegReady_ && !converting_);
}

// Builds the editor anew on each call, also for the tool already selected, so it shows what the
// configuration holds and not what the old widgets held. Without a configuration the editors start
// from defaults and their edits go nowhere.
void PlayerEditOverlay::selectTool(PlayerEditTool tool) {
  tool_ = tool;
  for (int i = 0; i < tools_.size(); ++i) tools_[i]->setSelected(kTools[i].tool == tool);
  sectionTitle_->setText(editText(kTools[static_cast<int>(tool)].label).toUpper());
  // Deleted at once, which also takes it out of the layout. For that reason selectTool must not be
  // called from a signal or callback of the panel itself: control would return into a destroyed
  // object.
  delete panel_;
  panel_ = nullptr;
  conversion::ConversionConfigNotifier* config = deps_.config;
  const conversion::ConversionConfig now = config ? config->value() : conversion::ConversionConfig{};
  QWidget* content = scroll_->widget();
  // Reads the configuration at the moment of the edit, not the copy in now, so a change made
  // elsewhere since the panel opened is kept. It captures the notifier and not the overlay, and
  // the panels hold copies of it, so the notifier has to outlive them.
  const auto write = [config](auto edit) {
    if (!config) return;
    conversion::ConversionConfigChanges changes;
    edit(changes);
    config->set(config->value().copyWith(changes));
  };
  switch (tool) {
    case PlayerEditTool::trim:
      panel_ = new TrimPanel(download_.duration, now.trim, [write](std::optional<conversion::TrimRange> range) {
        // Value and clear flag are set as a pair, here and in the other cases: a range of 0 to
        // 30000 sets trim and leaves clearTrim false, while an empty one sets clearTrim and so
        // removes the stored trim.
        write([&](conversion::ConversionConfigChanges& c) {
          c.trim = range;
          c.clearTrim = !range;
        });
      }, look_, content);
      break;
    case PlayerEditTool::crop:
      panel_ = new CropConfigWidget(frame_, now.crop, [write](std::optional<conversion::CropConfig> crop) {
        write([&](conversion::ConversionConfigChanges& c) {
          c.crop = crop;
          c.clearCrop = !crop;
        });
      }, look_, content);
      break;
    case PlayerEditTool::adjust:
      panel_ = new BrightnessContrastPanel({now.brightness, now.contrast, now.saturation, now.gamma}, [write](PictureAdjustments a) {
        write([&](conversion::ConversionConfigChanges& c) {
          c.brightness = a.brightness;
          c.clearBrightness = !a.brightness;
          c.contrast = a.contrast;
          c.clearContrast = !a.contrast;
          c.saturation = a.saturation;
          c.clearSaturation = !a.saturation;
          c.gamma = a.gamma;
          c.clearGamma = !a.gamma;
        });
      }, look_, content);
      break;
    case PlayerEditTool::volume:
      panel_ = new VolumePanel(now.volumeDb, [write](std::optional<double> db) {
        write([&](conversion::ConversionConfigChanges& c) {
          c.volumeDb = db;
          c.clearVolumeDb = !db;
        });
      }, look_, content);
      break;
  }
  // The constructor's palette pass covered only the widgets that existed then, so each new panel
  // and its children get the dark palette here.
  panel_->setPalette(palette());
  for (QWidget* child : panel_->findChildren<QWidget*>()) child->setPalette(palette());
  static_cast<QVBoxLayout*>(content->layout())->insertWidget(1, panel_);
  // A widget added to a parent that is already on screen stays hidden until it is shown.
  panel_->show();
}

// Takes the edits from the configuration, not from the visible editor, so one job carries the
// edits of all four tools. Success closes the overlay; a failure leaves it open with the edits in
// place, and convert can be pressed again if ffmpeg is there.
QCoro::Task<void> PlayerEditOverlay::exportEdit() {
  if (converting_ || !deps_.queue || !deps_.config) co_return;
  const QPointer<PlayerEditOverlay> self(this);
  const QString input = QDir(download_.savePath).filePath(download_.filename);
  // Set before the wait, so a second call while the queue is still answering stops at the first
  // test.
  converting_ = true;
  convert_->setEnabled(false);
  const core::Result<conversion::ConversionJob> result =
      co_await deps_.queue->addToQueue(deps_.config->value(), input, QStringLiteral("Quick Edit"));
  if (!self) co_return;
  converting_ = false;
  convert_->setEnabled(ffmpegReady_);
  if (result.isSuccess()) {
    // The message comes first because onClose_ may destroy this overlay; after that call no member
    // is touched.
    controls::AppSnackBar::info(this, editText("converter.startConversion"));
    if (onClose_) onClose_();
    co_return;
  }
  const core::ExceptionPtr error = result.exceptionOrNull();
  core::appLogger.warning(QStringLiteral("[PlayerEdit] Could not queue %1: %2").arg(input, error ? error->toString() : QString()));
  QString key = QStringLiteral("errors.unexpectedError");
  // Only a refusal by the queue has texts of its own. Another kind of error, or a missing one, for
  // which the cast gives null, keeps the general text, and the log line above holds the details.
  if (const auto* refusal = dynamic_cast<const conversion::ConversionAdmissionException*>(error.get())) {
    switch (refusal->reason()) {
      case conversion::ConversionAdmissionReason::inputMissing: key = QStringLiteral("converter.errors.batchInputMissing"); break;
      case conversion::ConversionAdmissionReason::videoRequired: key = QStringLiteral("converter.errors.videoRequired"); break;
      case conversion::ConversionAdmissionReason::outputUnavailable: key = QStringLiteral("converter.errors.outputUnavailable"); break;
    }
  }
  controls::AppSnackBar::error(this, l10n::translate(key));
}

// Qt does not mirror setGeometry, so right to left is worked out by hand. For a page 1000 wide and
// a panel of 400, the offset 0.85 gives a shift of 340: x is 940 at the start of the slide and 600
// at its end, or -340 and 0 from right to left.
void PlayerEditOverlay::place() {
  QWidget* page = parentWidget();
  if (!page) return;
  const int available = page->width();
  const int width = quickEditPanelWidth(available);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Docked at the end edge, sliding in from it.
  const int shift = static_cast<int>(std::lround(width * slideOffset_));
  const int x = rtl ? -shift : available - width + shift;
  setGeometry(x, 0, width, page->height());
  raise();
  // The caption shows outside fullscreen where the panel is full width or starts a left-to-right line.
  const bool fullscreen = deps_.isFullscreen && deps_.isFullscreen();
  caption_->setFlags({!fullscreen && (width >= available || !rtl), true, false, false});
}

bool PlayerEditOverlay::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base class's result goes back, so the page still handles it.
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange)) place();
  return QWidget::eventFilter(watched, event);
}

void PlayerEditOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 235));
  // At full width no edge borders the video, so the accent line is left out. Docked, it goes on
  // the side facing the video, which is the left one in a left-to-right layout.
  const bool docked = parentWidget() && width() < parentWidget()->width();
  if (!docked) return;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  painter.fillRect(rtl ? QRect(width() - 1, 0, 1, height()) : QRect(0, 0, 1, height()), look_.accent());
}

}  // namespace app::studio::quick_edit
