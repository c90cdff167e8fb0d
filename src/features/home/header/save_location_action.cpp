/*
 * Shows the folder downloads go to and warns when it is missing, asking the file system on worker
 * threads. SaveLocationCheck follows one folder at a time: probe() asks, and apply() turns the
 * answer into missing_ and emits missingChanged() on a change. A repeating timer asks again while
 * the folder is missing or an answer is pending, and a watch on a parent folder asks again when
 * something there changes. HeaderInlineControl paints the frame, caption and value;
 * SaveLocationAction feeds folders in through checkFolder() and starts the edit on a click.
 */
#include "features/home/header/save_location_action.h"

#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/home/domain/save_location_folders.h"
#include "features/home/ui/save_location_destination.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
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

// Expands only the user's own home: "~/Videos" becomes the home path plus "/Videos", while
// "~name/Videos" stays as it is.
QString expandedSaveFolder(const QString& folder) {
  QString path = folder.trimmed();
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
  return path;
}

// The closest folder above `path` that exists now: its entries change when `path` appears, goes
// or is renamed, while the downloads written inside `path` leave it alone.
QString nearestExistingParent(const QString& path) {
  // Starts one level up even when `path` exists. For /data/a/b with only /data present it tries
  // /data/a, then returns /data; for the root itself the result is empty.
  QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (current != QLatin1String("/")) {
    current = QFileInfo(current).absolutePath();
    if (QFileInfo(current).isDir()) return current;
  }
  return QString();
}

// What one background check brings back: whether the folder is there, and which folder to watch
// for changes to it.
struct FolderAnswer {
  bool present = false;
  QString watch;
  // Set when the default folder was missing: whether making it worked.
  std::optional<bool> created;
};

// Runs on a pool thread, so `exists` and `isDefault` must not touch widgets or other state of the
// GUI thread.
FolderAnswer answerFor(const QString& text, const std::function<bool(const QString&)>& exists,
                       const std::function<bool(const QString&)>& isDefault) {
  FolderAnswer answer;
  answer.present = exists(text);
  const QString path = expandedSaveFolder(text);
  // The app's own folder is simply not made yet on a fresh home: make it instead of warning.
  if (!answer.present && isDefault && isDefault(text)) {
    answer.created = QDir().mkpath(path);
    answer.present = exists(text);
  }
  // Looked up after mkpath(), which may have made parents too, so the watch lands on the folder
  // directly above the new one.
  answer.watch = nearestExistingParent(path);
  return answer;
}

// The check of the control creates the brand's default folder unless told otherwise.
SaveLocationCheck::Options withDefaultFolder(SaveLocationCheck::Options options, core::Brand brand) {
  // A check made without this helper and without isDefaultFolder creates nothing; it just reports
  // the folder as missing.
  if (!options.isDefaultFolder) {
    options.isDefaultFolder = [brand](const QString& folder) { return isDefaultSaveFolder(folder, brand); };
  }
  return options;
}

}  // namespace

// A location set in the preset wins even when it is an empty string; the general download path
// counts only when the preset has none.
QString effectiveSaveFolder(const settings::FormatPresetExtended& preset, const QString& downloadPath) {
  return preset.saveLocation ? *preset.saveLocation : downloadPath;
}

bool saveFolderExists(const QString& folder) {
  // stat() only: a FIFO or a device is never opened.
  return QFileInfo(expandedSaveFolder(folder)).isDir();
}

// ---- check ------------------------------------------------------------------------------------

SaveLocationCheck::SaveLocationCheck(QObject* parent) : SaveLocationCheck(Options{}, parent) {}

SaveLocationCheck::SaveLocationCheck(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.folderExists) options_.folderExists = &saveFolderExists;
}

SaveLocationCheck::~SaveLocationCheck() { dispose(); }

void SaveLocationCheck::schedule(const QString& folder) {
  if (disposed_) return;
  // The same folder may be handed in again and again without a new question; later changes are
  // left to the timer and the watch.
  if (hasProbed_ && folder == probedFolder_) return;
  hasProbed_ = true;
  probedFolder_ = folder;
  // Stopped so that probe() starts it afresh and the new folder gets a full interval to answer,
  // not the rest of the old one's. missing_ keeps the old folder's state until then.
  stopTimer();
  probe(folder);
}

void SaveLocationCheck::recheck() {
  if (disposed_ || !hasProbed_) return;
  const QString folder = probedFolder_;
  // A whole tick without an answer: a folder that cannot be reached is no place to save to.
  if (inFlight_.contains(folder)) {
    // The question stays open: an answer that comes later still goes through apply() and can take
    // the warning back.
    apply(folder, false);
    return;
  }
  probe(folder);
}

// Answers still under way find disposed_ set and change nothing more; if the object is gone as
// well, their QPointer is null.
void SaveLocationCheck::dispose() {
  disposed_ = true;
  stopTimer();
  if (settle_) settle_->stop();
  watch(QString());
}

bool SaveLocationCheck::recheckRunning() const { return timer_ && timer_->isActive(); }

QString SaveLocationCheck::watchedFolder() const {
  if (!watcher_) return QString();
  const QStringList folders = watcher_->directories();
  return folders.isEmpty() ? QString() : folders.first();
}

void SaveLocationCheck::probe(const QString& folder) {
  // An empty folder means none was given, which is not the same as missing, so it counts as
  // present and drops the watch.
  if (folder.trimmed().isEmpty()) {
    watch(QString());
    apply(folder, true);
    return;
  }
  // Ticks also cover an answer that does not come.
  if (!recheckRunning()) startTimer();
  // One question per folder at a time, so a hanging mount holds one thread, not one per tick.
  // Going from A to B and back to A while A is pending simply waits for A's first answer.
  if (inFlight_.contains(folder)) return;
  inFlight_.insert(folder);
  // Everything goes in as parameters because the coroutine keeps its own copies of them; captures
  // would die with the temporary lambda while the task is still suspended.
  core::runDetached(
      [](QPointer<SaveLocationCheck> self, QString text, std::function<bool(const QString&)> exists,
         std::function<bool(const QString&)> isDefault) -> QCoro::Task<> {
        const FolderAnswer answer = co_await QtConcurrent::run(
            saveLocationCheckPool(), [exists, isDefault, text] { return answerFor(text, exists, isDefault); });
        if (!self) co_return;
        self->inFlight_.remove(text);
        // `created` is empty when no creation was tried; it then equals neither true nor false and
        // nothing is logged.
        if (answer.created == true) {
          core::appLogger.info(QStringLiteral("[SaveLocation] Created the default download folder: ") + text);
        } else if (answer.created == false) {
          core::appLogger.warning(QStringLiteral("[SaveLocation] Could not create the default download folder: ") + text);
        }
        // Watched only after an answer: the file system has just shown that it responds.
        if (!self->disposed_ && text == self->probedFolder_) self->watch(answer.watch);
        self->apply(text, answer.present);
      }(QPointer<SaveLocationCheck>(this), folder, options_.folderExists, options_.isDefaultFolder),
      QStringLiteral("[SaveLocation]"));
}

void SaveLocationCheck::watch(const QString& folder) {
  if (folder.isEmpty()) {
    if (watcher_ && !watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    return;
  }
  if (!watcher_) {
    watcher_ = new QFileSystemWatcher(this);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    // Each change restarts the single shot, so the probe runs once settleDelay has passed since
    // the last of them.
    settle_->setInterval(options_.settleDelay);
    // A burst of changes (a download's parts next to the folder) asks once.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
    // A change notice already queued can restart the timer after dispose(), hence the check here.
    connect(settle_, &QTimer::timeout, this, [this] {
      if (!disposed_ && hasProbed_) probe(probedFolder_);
    });
  }
  const QStringList watched = watcher_->directories();
  // Compares with the watcher's live list: Qt drops a watched folder that is deleted, so the next
  // answer adds a watch again even for the same path.
  if (watched == QStringList{folder}) return;
  if (!watched.isEmpty()) watcher_->removePaths(watched);
  // Without a watch the recheck ticks still cover a missing folder.
  if (!watcher_->addPath(folder)) {
    core::appLogger.debug(QStringLiteral("[SaveLocation] Cannot watch ") + folder);
  }
}

void SaveLocationCheck::apply(const QString& folder, bool present) {
  // A late answer for a folder no longer followed is dropped.
  if (disposed_ || folder != probedFolder_) return;
  // A present folder needs no ticks, since the watch reports changes around it; a missing one is
  // asked about until it turns up.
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
  // start() on a running timer begins the interval anew, so callers look at recheckRunning()
  // first; otherwise frequent probes could keep putting off the tick.
  timer_->start();
}

void SaveLocationCheck::stopTimer() {
  if (timer_) timer_->stop();
}

// ---- inline control ---------------------------------------------------------------------------

HeaderInlineControl::HeaderInlineControl(core::Brand brand, QWidget* parent) : PressableRow(parent), brand_(brand) {
  setFixedHeight(40);
  setAttribute(Qt::WA_Hover);
  setToolTipDuration(-1);
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] {
    if (hasFocus()) update();
  });
}

void HeaderInlineControl::setTextScale(double scale) {
  if (scale == textScale_) return;
  textScale_ = scale;
  updateGeometry();
  update();
}

void HeaderInlineControl::setCaption(const std::optional<QString>& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

QColor HeaderInlineControl::neutralBorder(core::Brand brand) {
  if (theme::Appearance::current().brightness == theme::Brightness::dark) {
    return QColor::fromRgba(theme::AppColors::palette(brand).homeDarkInputBorder);
  }
  // Alpha 41 of 255 is black at about 16 %.
  return QColor(0, 0, 0, 41);
}

QFont HeaderInlineControl::scaledFont(double scale, int weight) {
  QFont font = theme::AppTypography::font(theme::TextStyle{weight, 14, 1.4, true});
  // Rounded to whole pixels, so scale 1.25 gives 17.5 and then 18. The floor of 1 is there because
  // Qt rejects a pixel size of 0.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(14 * scale))));
  return font;
}

void HeaderInlineControl::paintFrame(QPainter& painter, const QRectF& box, const std::optional<QColor>& border) const {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(isHovered() || isDown() ? roles.surface2 : roles.surface1));
  painter.drawRoundedRect(box, 10, 10);
  painter.setBrush(Qt::NoBrush);
  // Inside the edge: the controls sit close together.
  if (showsFocusRing()) {
    painter.setPen(QPen(QColor::fromRgba(roles.focus), 2));
    // The 2 px pen reaches 0.5 px outside the box, just as the 1 px border does, and the extra
    // width goes inward. The ring replaces the border, so a warning border does not show while it
    // is on.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    return;
  }
  painter.setPen(QPen(border.value_or(neutralBorder(brand_)), 1));
  painter.drawRoundedRect(box, 10, 10);
}

qreal HeaderInlineControl::paintExpandArrow(QPainter& painter, const QRectF& box) const {
  controls::paintGlyph(painter, controls::AppGlyph::expandMore, visual(QRectF(box.right() - 6 - 16, box.center().y() - 8, 16, 16)),
                       QColor::fromRgba(theme::AppColors::roles().textSecondary));
  // Returns the right limit for the text: with the box ending at 200 the arrow takes 178 to 194
  // and the text must stop at 176.
  return box.right() - 6 - 16 - 2;
}

qreal HeaderInlineControl::paintCaption(QPainter& painter, const QRectF& box, qreal left, qreal right) const {
  if (!caption_) return left;
  const QFont font = scaledFont(textScale_, 400);
  const QFontMetricsF metrics(font);
  // The extra pixel keeps a caption that just fits from being elided through rounding.
  const qreal width = std::min(metrics.horizontalAdvance(*caption_) + 1, std::max<qreal>(0, right - left));
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(theme::AppColors::roles().textMuted));
  painter.drawText(visual(QRectF(left, box.top(), width, box.height())), leading(),
                   metrics.elidedText(*caption_, Qt::ElideRight, width));
  // Where the value starts. In a very narrow control this can lie beyond `right`, which
  // paintValue() turns into a width of 0.
  return left + width + 8;
}

void HeaderInlineControl::paintValue(QPainter& painter, const QRectF& box, qreal left, qreal right, const QString& text,
                                     const QColor& colour) const {
  const QFont font = scaledFont(textScale_, 500);
  const QFontMetricsF metrics(font);
  const qreal width = std::max<qreal>(0, right - left);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(visual(QRectF(left, box.top(), width, box.height())), leading(),
                   metrics.elidedText(text, Qt::ElideRight, width));
}

void HeaderInlineControl::focusInEvent(QFocusEvent* event) {
  PressableRow::focusInEvent(event);
  update();
  Q_EMIT focusChanged(true);
}

void HeaderInlineControl::focusOutEvent(QFocusEvent* event) {
  PressableRow::focusOutEvent(event);
  update();
  Q_EMIT focusChanged(false);
}

// ---- control ----------------------------------------------------------------------------------

SaveLocationAction::SaveLocationAction(PresetChipServices services, QWidget* parent,
                                       SaveLocationCheck::Options checkOptions)
    : HeaderInlineControl(services.brand, parent),
      services_(std::move(services)),
      check_(new SaveLocationCheck(withDefaultFolder(std::move(checkOptions), services_.brand), this)) {
  setObjectName(QStringLiteral("saveLocationAction"));
  connect(check_, &SaveLocationCheck::missingChanged, this, &SaveLocationAction::onMissingChanged);
  connect(this, &QAbstractButton::clicked, this, &SaveLocationAction::edit);
  // Sets the name and tooltip once up front, as missingChanged() stays silent for a folder that is
  // present from the start.
  onMissingChanged();
}

void SaveLocationAction::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  setText(label);
  // The accessible name says what the control is for, so the folder shown goes into the
  // description.
  setAccessibleDescription(label);
  updateGeometry();
  update();
}

void SaveLocationAction::checkFolder(const QString& folder) { check_->schedule(folder); }

// Does not depend on the label; a longer one is elided when painted.
QSize SaveLocationAction::sizeHint() const { return {160, 40}; }

void SaveLocationAction::changeEvent(QEvent* event) {
  HeaderInlineControl::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) onMissingChanged();
}

// Reads the state from the check instead of taking the signal's argument, so the constructor and a
// language change can call it too.
void SaveLocationAction::onMissingChanged() {
  setAccessibleName(AppLocalizations::homePresetSaveLocation());
  setToolTip(check_->missing() ? AppLocalizations::homeSaveLocationMissing() : AppLocalizations::homePresetSaveLocation());
  update();
}

void SaveLocationAction::edit() {
  // A library destination takes the place of editing the download location; the two are never
  // offered together. Either task runs on after this handler has returned.
  if (services_.libraryDestination) {
    core::runDetached(services_.libraryDestination->choose(this), QStringLiteral("[Home]"));
    return;
  }
  core::runDetached(editActiveDownloadLocation(this, services_), QStringLiteral("[Home]"));
}

void SaveLocationAction::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool missing = check_->missing();
  const QColor warning = QColor::fromRgba(roles.warning);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  paintFrame(painter, box, missing ? std::optional<QColor>(warning) : std::nullopt);

  qreal left = box.left() + 10;
  const qreal right = core::brandTraits(brand()).header.saveLocationArrow ? paintExpandArrow(painter, box) : box.right() - 8;
  // With a caption there is no icon, so a missing folder shows in the border and the value's
  // colour alone.
  if (caption()) {
    left = paintCaption(painter, box, left, right);
  } else {
    const qreal icon = 18;
    const QFontMetricsF metrics(scaledFont(textScale(), 500));
    // Too little room for even a few letters: the icon alone, centred.
    const bool iconOnly = right - left - icon - 4 < metrics.horizontalAdvance(QStringLiteral("Ab\u2026"));
    // In a 60 px control without an arrow, left is 11 and right is 51, leaving 18 px for text. If
    // the sample needs 28, the icon stands alone at (11 + 51 - 18) / 2 = 22. The max() keeps it
    // from sliding past the left padding when there is less room than the icon needs.
    const qreal iconLeft = iconOnly ? std::max(left, (left + right - icon) / 2) : left;
    controls::paintGlyph(painter, missing ? controls::AppGlyph::warning : controls::AppGlyph::folder,
                         visual(QRectF(iconLeft, box.center().y() - icon / 2, icon, icon)),
                         missing ? warning : QColor::fromRgba(roles.textSecondary));
    if (iconOnly) return;
    left += icon + 4;
  }
  paintValue(painter, box, left, right, label_, missing ? warning : QColor::fromRgba(roles.text));
}

}  // namespace app::home
