#include "features/home/header/save_location_action.h"

#include "core/controls/app_glyphs.h"
#include "core/controls/focus_visible.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_typography.h"
#include "core/utils/detached_task.h"
#include "features/settings/presets/format_preset_extended.h"
#include "l10n/app_localizations.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QPainter>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

namespace app::home {

using l10n::AppLocalizations;

namespace {

// Checks wait on this pool, never on the shared one: a stat() on a mount that hangs holds its
// thread until the mount answers. Two threads keep one stuck folder from stalling the next check;
// the pool lives as long as the process, since a stuck thread cannot be joined at exit.
QThreadPool* saveLocationCheckPool() {
  static QThreadPool* pool = [] {
    auto* created = new QThreadPool;
    created->setMaxThreadCount(2);
    return created;
  }();
  return pool;
}

QFont saveLocationFont(double scale, int weight) {
  theme::TextStyle style{weight, 14, 1.4, true};
  QFont font = theme::AppTypography::font(style);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(14 * scale))));
  return font;
}

}  // namespace

QString effectiveSaveFolder(const settings::FormatPresetExtended& preset, const QString& downloadPath) {
  return preset.saveLocation ? *preset.saveLocation : downloadPath;
}

bool saveFolderExists(const QString& folder) {
  QString path = folder.trimmed();
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
  // stat() only: a FIFO or a device is never opened.
  return QFileInfo(path).isDir();
}

// ---- check ------------------------------------------------------------------------------------

SaveLocationCheck::SaveLocationCheck(QObject* parent) : SaveLocationCheck(Options{}, parent) {}

SaveLocationCheck::SaveLocationCheck(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.folderExists) options_.folderExists = &saveFolderExists;
}

SaveLocationCheck::~SaveLocationCheck() { dispose(); }

void SaveLocationCheck::schedule(const QString& folder) {
  if (disposed_) return;
  if (hasProbed_ && folder == probedFolder_) return;
  hasProbed_ = true;
  probedFolder_ = folder;
  stopTimer();
  probe(folder);
}

void SaveLocationCheck::recheck() {
  if (disposed_ || !hasProbed_) return;
  const QString folder = probedFolder_;
  // A whole tick without an answer: a folder that cannot be reached is no place to save to.
  if (inFlight_.contains(folder)) {
    apply(folder, false);
    return;
  }
  probe(folder);
}

void SaveLocationCheck::dispose() {
  disposed_ = true;
  stopTimer();
}

bool SaveLocationCheck::recheckRunning() const { return timer_ && timer_->isActive(); }

void SaveLocationCheck::probe(const QString& folder) {
  if (folder.trimmed().isEmpty()) {
    apply(folder, true);
    return;
  }
  // Ticks also cover an answer that does not come.
  if (!recheckRunning()) startTimer();
  if (inFlight_.contains(folder)) return;
  inFlight_.insert(folder);
  runDetached(
      [](QPointer<SaveLocationCheck> self, QString text, std::function<bool(const QString&)> exists) -> QCoro::Task<> {
        const bool present = co_await QtConcurrent::run(saveLocationCheckPool(), [exists, text] { return exists(text); });
        if (!self) co_return;
        self->inFlight_.remove(text);
        self->apply(text, present);
      }(QPointer<SaveLocationCheck>(this), folder, options_.folderExists),
      QStringLiteral("[SaveLocation]"));
}

void SaveLocationCheck::apply(const QString& folder, bool present) {
  // A late answer for a folder no longer followed is dropped.
  if (disposed_ || folder != probedFolder_) return;
  if (present) {
    stopTimer();
  } else if (!recheckRunning()) {
    startTimer();
  }
  if (missing_ == !present) return;
  missing_ = !present;
  Q_EMIT missingChanged(missing_);
}

void SaveLocationCheck::startTimer() {
  if (disposed_) return;
  if (!timer_) {
    timer_ = new QTimer(this);
    timer_->setInterval(options_.recheckInterval);
    connect(timer_, &QTimer::timeout, this, &SaveLocationCheck::recheck);
  }
  timer_->start();
}

void SaveLocationCheck::stopTimer() {
  if (timer_) timer_->stop();
}

// ---- control ----------------------------------------------------------------------------------

SaveLocationAction::SaveLocationAction(PresetChipServices services, QWidget* parent,
                                       SaveLocationCheck::Options checkOptions)
    : PressableRow(parent), services_(std::move(services)), check_(new SaveLocationCheck(std::move(checkOptions), this)) {
  setObjectName(QStringLiteral("saveLocationAction"));
  setFixedHeight(40);
  setAttribute(Qt::WA_Hover);
  setToolTipDuration(-1);
  connect(check_, &SaveLocationCheck::missingChanged, this, &SaveLocationAction::onMissingChanged);
  connect(this, &QAbstractButton::clicked, this, &SaveLocationAction::edit);
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] {
    if (hasFocus()) update();
  });
  onMissingChanged();
}

void SaveLocationAction::setPresentation(const QString& label, const std::optional<QString>& caption) {
  if (label == label_ && caption == caption_) return;
  label_ = label;
  caption_ = caption;
  setText(label);
  setAccessibleName(AppLocalizations::homePresetSaveLocation());
  setAccessibleDescription(label);
  updateGeometry();
  update();
}

void SaveLocationAction::setTextScale(double scale) {
  if (scale == textScale_) return;
  textScale_ = scale;
  updateGeometry();
  update();
}

void SaveLocationAction::checkFolder(const QString& folder) { check_->schedule(folder); }

QSize SaveLocationAction::sizeHint() const { return {160, 40}; }

void SaveLocationAction::onMissingChanged() {
  setToolTip(check_->missing() ? AppLocalizations::homeSaveLocationMissing()
                               : AppLocalizations::homePresetSaveLocation());
  update();
}

void SaveLocationAction::edit() {
  // Every brand edits the preset's folder here; the library destination choice has no place of
  // its own yet.
  runDetached(editActiveDownloadLocation(this, services_));
}

void SaveLocationAction::focusInEvent(QFocusEvent* event) {
  PressableRow::focusInEvent(event);
  update();
  Q_EMIT focusChanged(true);
}

void SaveLocationAction::focusOutEvent(QFocusEvent* event) {
  PressableRow::focusOutEvent(event);
  update();
  Q_EMIT focusChanged(false);
}

void SaveLocationAction::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  const bool missing = check_->missing();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(isHovered() || isDown() ? roles.surface2 : roles.surface1));
  painter.drawRoundedRect(box, 10, 10);
  if (showsFocusRing()) {
    painter.setPen(QPen(QColor::fromRgba(roles.focus), 2));
  } else if (missing) {
    painter.setPen(QPen(QColor::fromRgba(roles.warning), 1));
  } else {
    painter.setPen(QPen(dark ? QColor::fromRgba(theme::AppColors::palette(services_.brand).homeDarkInputBorder)
                             : QColor(0, 0, 0, 41),
                        1));
  }
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(showsFocusRing() ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, 10, 10);

  qreal left = box.left() + 12;
  qreal right = box.right() - 12;
  const QColor muted = QColor::fromRgba(roles.textMuted);
  if (services_.brand == core::Brand::pelmor) {
    controls::paintGlyph(painter, controls::AppGlyph::expandMore, visual(QRectF(right - 18, box.center().y() - 9, 18, 18)),
                         QColor::fromRgba(roles.textSecondary));
    right -= 22;
  }
  if (caption_) {
    const QFont captionFont = saveLocationFont(textScale_, 400);
    const QFontMetricsF metrics(captionFont);
    const qreal width = std::min(metrics.horizontalAdvance(*caption_) + 1, std::max<qreal>(0, right - left));
    painter.setFont(captionFont);
    painter.setPen(muted);
    painter.drawText(visual(QRectF(left, box.top(), width, box.height())), leading(),
                     metrics.elidedText(*caption_, Qt::ElideRight, width));
    left += width + 8;
  } else {
    const qreal icon = 18;
    controls::paintGlyph(painter, missing ? controls::AppGlyph::warning : controls::AppGlyph::folder,
                         visual(QRectF(left, box.center().y() - icon / 2, icon, icon)),
                         missing ? QColor::fromRgba(roles.warning) : QColor::fromRgba(roles.textSecondary));
    left += icon + 4;
  }
  const QFont valueFont = saveLocationFont(textScale_, 500);
  const QFontMetricsF metrics(valueFont);
  const qreal width = std::max<qreal>(0, right - left);
  painter.setFont(valueFont);
  painter.setPen(QColor::fromRgba(missing ? roles.warning : roles.text));
  painter.drawText(visual(QRectF(left, box.top(), width, box.height())), leading(),
                   metrics.elidedText(label_, Qt::ElideRight, width));
}

}  // namespace app::home
