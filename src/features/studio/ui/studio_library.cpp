/*
 * Shows the queue's conversion jobs as a grouped, searchable list with status tabs, row buttons
 * and batch removal. The model flattens the jobs into header and job rows, the delegate paints
 * them and turns clicks into signals, and the widget answers those by acting on the queue. Changes
 * come back through the notifiers: the model updates its rows, then contentChanged makes render()
 * refresh the controls around the list. The choices and the selection are shared objects that must
 * outlive the model. Removal and deletion are coroutines that check that the widget still exists
 * before they touch it after a wait.
 */
#include "features/studio/ui/studio_library.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/domain/conversion_failure.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::studio {

using conversion::ConversionJob;
using conversion::ConversionStatus;

namespace {

// Pixel sizes shared by the size hints, the painting and the hit testing. Each button takes 32 + 4
// = 36 of the row's width.
constexpr int kHeaderHeight = 36;
constexpr int kRowHeight = 64;
constexpr int kButtonSide = 32;
constexpr int kButtonGap = 4;
constexpr int kSidePad = 12;
constexpr QLatin1String kLibraryTag{"[Studio]"};

QString libraryText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The prefix keeps headers and jobs apart in the one key space that apply() compares: a group
// labelled "42" and a job with the id "42" become different keys. As the label is part of the key,
// a renamed group counts as a new row.
QString libraryHeaderKey(const QString& label) { return QStringLiteral("h\n") + label; }
QString libraryJobKey(const QString& id) { return QStringLiteral("j\n") + id; }

QColor libraryDanger(const StudioLook& look) { return QColor::fromRgba(theme::AppColors::status(look.brightness).dangerText); }
QColor librarySuccess(const StudioLook& look) { return QColor::fromRgba(look.roles.success); }

// Sets both text roles, so it works for labels as well as for buttons; the rest of the widget's
// palette is kept.
void setLibraryColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

// Three dots in a column, scaled to the box. For the row's icon of 18 by 18 the radius is 1.8 and
// the centres lie 5.625 apart.
void paintMoreShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  const qreal r = box.width() / 10.0;
  for (int i = -1; i <= 1; ++i)
    painter.drawEllipse(QPointF(box.center().x(), box.center().y() + i * box.height() / 3.2), r, r);
  painter.restore();
}

void paintActionIcon(QPainter& painter, StudioJobAction action, const QRectF& box, const QColor& colour) {
  switch (action) {
    case StudioJobAction::play: controls::paintGlyph(painter, controls::AppGlyph::playCircle, box, colour); return;
    case StudioJobAction::openFolder:
    case StudioJobAction::reveal: controls::paintGlyph(painter, controls::AppGlyph::folder, box, colour); return;
    case StudioJobAction::retry: controls::paintGlyph(painter, controls::AppGlyph::refresh, box, colour); return;
    case StudioJobAction::cancel: paintCloseShape(painter, box, colour); return;
    case StudioJobAction::remove: paintCloseShape(painter, box, colour); return;
    case StudioJobAction::deleteFile: paintCloseShape(painter, box, colour); return;
  }
}

// One status tab: its label and count, the current one tinted in the accent.
class StatusTab final : public QAbstractButton {
 public:
  StatusTab(StudioStatusFilter filter, QWidget* parent) : QAbstractButton(parent), filter_(filter) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setProperty("focusRingRadius", 999);
    setObjectName(QStringLiteral("studio_library_tab_") + QString::number(int(filter)));
  }
  StudioStatusFilter filter() const { return filter_; }
  // The composed text serves painting, measuring and the accessible name alike. A new count can
  // change the width, so the layout is told as well.
  void set(const QString& label, int count, const StudioLook& look) {
    label_ = label;
    count_ = count;
    look_ = look;
    setText(label + QLatin1Char(' ') + QString::number(count));
    setAccessibleName(text());
    updateGeometry();
    update();
  }
  // Measured in bold even for a tab that is not current, so the tabs do not shift when another one
  // becomes checked.
  QSize sizeHint() const override {
    QFont bold = font();
    bold.setBold(true);
    return {QFontMetrics(bold).horizontalAdvance(text()) + 28, 34};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = look_.accent();
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(accent, 0.12));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0, height() / 2.0);
    }
    QFont f = font();
    f.setBold(isChecked());
    painter.setFont(f);
    painter.setPen(isChecked() ? accent : QColor::fromRgba(look_.roles.text));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
  void keyPressEvent(QKeyEvent* event) override {
    // A plain QAbstractButton reacts to Space but not to Enter, so Enter is turned into a click
    // here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

 private:
  StudioStatusFilter filter_;
  QString label_;
  int count_ = 0;
  StudioLook look_;
};

}  // namespace

// ---- model ----

StudioLibraryModel::StudioLibraryModel(conversion::ConversionQueueNotifier& queue, StudioLibraryChoices& choices,
                                       StudioSelectionNotifier& selection, QObject* parent)
    : QAbstractListModel(parent), queue_(&queue), choices_(choices), selection_(selection),
      now_([] { return QDateTime::currentDateTime(); }) {
  // A change of the queue or the choices rebuilds the rows, while a change of one job or of the
  // selection just repaints the rows concerned.
  connect(&queue, &conversion::ConversionQueueNotifier::changed, this, &StudioLibraryModel::refresh);
  connect(&queue, &conversion::ConversionQueueNotifier::jobChanged, this, &StudioLibraryModel::onJobChanged);
  connect(&choices, &StudioLibraryChoices::changed, this, &StudioLibraryModel::refresh);
  connect(&selection, &StudioSelectionNotifier::changed, this, &StudioLibraryModel::onSelectionChanged);
  // Taken before later changes arrive, since onSelectionChanged() compares against it to find the
  // rows to repaint.
  shownSelection_ = selection.state();
  refresh();
}

// Gives a shared empty list when the queue pointer is null, so callers can go on by reference
// without a check.
const QList<ConversionJob>& StudioLibraryModel::jobs() const {
  static const QList<ConversionJob> none;
  return queue_ ? queue_->jobs() : none;
}

bool StudioLibraryModel::hasJobs() const { return !jobs().isEmpty(); }

// The clock is handed to the grouping on each build, so a new one takes effect through an
// immediate rebuild.
void StudioLibraryModel::setClock(std::function<QDateTime()> now) {
  now_ = std::move(now);
  refresh();
}

int StudioLibraryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

// An entry without a job id is a header; this is the one mark that tells the two kinds of row
// apart.
bool StudioLibraryModel::isHeader(int row) const {
  return row >= 0 && row < entries_.size() && entries_[row].jobId.isEmpty();
}

// The position was noted at the last build and the queue may have moved since, so the id is
// compared again before use. A header, a stale position or a bad row gives null. The pointer goes
// into the queue's own list and must not be kept across a change of the queue.
const ConversionJob* StudioLibraryModel::jobAt(int row) const {
  if (row < 0 || row >= entries_.size() || entries_[row].jobId.isEmpty()) return nullptr;
  const qsizetype at = queueIndex_.value(entries_[row].jobId, -1);
  const QList<ConversionJob>& list = jobs();
  if (at < 0 || at >= list.size() || list[at].id != entries_[row].jobId) return nullptr;
  return &list[at];
}

QModelIndex StudioLibraryModel::indexOfJob(const QString& id) const {
  const int row = rowOfJob_.value(id, -1);
  return row < 0 ? QModelIndex() : index(row);
}

// Collects the ids in the order shown, after search, tab and grouping. Unfinished jobs are left
// out because the check box does not select them.
QStringList StudioLibraryModel::visibleFinishedIds() const {
  QStringList ids;
  const QList<ConversionJob>& list = jobs();
  for (const StudioJobGroup& group : groups_)
    for (const qsizetype at : group.jobs)
      if (at < list.size() && studioJobFinished(list[at])) ids.append(list[at].id);
  return ids;
}

// Headers stay enabled but cannot be selected.
Qt::ItemFlags StudioLibraryModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return isHeader(index.row()) ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant StudioLibraryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= entries_.size()) return {};
  const Entry& entry = entries_[index.row()];
  if (entry.jobId.isEmpty()) {
    switch (role) {
      case Qt::DisplayRole: return entry.label;
      case Qt::AccessibleTextRole: return entry.label + QLatin1Char(' ') + QString::number(entry.count);
      case HeaderRole: return true;
      case CountRole: return entry.count;
      default: return {};
    }
  }
  const ConversionJob* job = jobAt(index.row());
  // The job may have left the queue while its row is still here, for instance while a rebuild is
  // removing rows; the row then has no data.
  if (!job) return {};
  switch (role) {
    case Qt::DisplayRole: return job->outputFilename;
    case Qt::AccessibleTextRole: return job->outputFilename;
    case Qt::ToolTipRole: return job->outputFilename;
    case JobIdRole: return job->id;
    case HeaderRole: return false;
    case SelectedRole: return selection_.state().contains(job->id);
    default: return {};
  }
}

// Gives the search texts in the order of the queue, one per job, so position i in the result
// belongs to list[i]. The cached texts are reused as long as the id and both file names match;
// with 200 jobs and one renamed, 199 are kept and one is made anew.
const QList<StudioSearchText>& StudioLibraryModel::searchTexts(const QList<ConversionJob>& list) {
  const auto fits = [](const CachedSearchText& cached, const ConversionJob& job) {
    return cached.jobId == job.id && cached.output == job.outputFilename && cached.input == job.inputFilename;
  };
  // The common case while typing: same jobs, same names. The loop stops at the first mismatch, and
  // with none the texts of the last call are returned as they are.
  bool current = searchCache_.size() == list.size();
  for (qsizetype i = 0; current && i < list.size(); ++i) current = fits(searchCache_[i], list[i]);
  if (current) return searchTexts_;
  // The queue moved or a job's names changed: what still fits is kept, the rest lower-cased again.
  QHash<QString, qsizetype> cachedAt;
  cachedAt.reserve(searchCache_.size());
  for (qsizetype i = 0; i < searchCache_.size(); ++i) cachedAt.insert(searchCache_[i].jobId, i);
  QList<CachedSearchText> next;
  next.reserve(list.size());
  for (const ConversionJob& job : list) {
    const qsizetype at = cachedAt.value(job.id, -1);
    if (at >= 0 && fits(searchCache_[at], job)) {
      next.append(searchCache_[at]);
    } else {
      next.append({job.id, job.outputFilename, job.inputFilename, studioSearchTextOf(job)});
    }
  }
  searchCache_ = std::move(next);
  // The plain list of texts is rebuilt beside the cache, so the two keep the same length and
  // order.
  searchTexts_.clear();
  searchTexts_.reserve(searchCache_.size());
  for (const CachedSearchText& cached : std::as_const(searchCache_)) searchTexts_.append(cached.text);
  return searchTexts_;
}

// Builds the wanted rows without changing the shown ones; apply() does that afterwards. It does
// refresh the groups, the job count and the id-to-position table, which hold positions in the
// queue's list and so are right only until the queue changes.
QList<StudioLibraryModel::Entry> StudioLibraryModel::buildEntries() {
  const QList<ConversionJob>& list = jobs();
  queueIndex_.clear();
  queueIndex_.reserve(list.size());
  for (qsizetype i = 0; i < list.size(); ++i) queueIndex_.insert(list[i].id, i);
  const QString query = studioSearchQuery(choices_.search());
  // Without a query the search texts are not prepared at all; an empty list is passed instead.
  static const QList<StudioSearchText> noTexts;
  groups_ = studioGroupsFor(list, query.isEmpty() ? noTexts : searchTexts(list), query, choices_.statusFilter(),
                            choices_.groupBy(), now_());
  QList<Entry> next;
  // One row per header plus one per job: two groups with three jobs and one job need 2 + 4 = 6
  // rows, of which 4 count as visible jobs.
  qsizetype rows = groups_.size();
  for (const StudioJobGroup& group : groups_) rows += group.jobs.size();
  next.reserve(rows);
  visibleJobs_ = 0;
  for (const StudioJobGroup& group : groups_) {
    next.append({libraryHeaderKey(group.label), {}, group.label, int(group.jobs.size())});
    for (const qsizetype at : group.jobs) next.append({libraryJobKey(list[at].id), list[at].id, {}, 0});
    visibleJobs_ += int(group.jobs.size());
  }
  return next;
}

// The signal goes out even when the rows come out the same, because the tab counts and the texts
// around the list may still have changed.
void StudioLibraryModel::refresh() {
  apply(buildEntries());
  Q_EMIT contentChanged();
}

namespace {

// Past this many separate runs of rows leaving or coming, one layout change is cheaper for the
// view (and for the list of rows) than a removal or insertion signal per run.
constexpr int kLibraryMaxRowRuns = 16;

}  // namespace

// Moves the shown rows to the wanted ones with as few signals as it can. Entries are matched by
// key, so keys have to be unique within a list. If the surviving rows keep their order and the
// changes fall into few runs, rows are removed and inserted in place; otherwise the whole list
// changes in one layout change.
void StudioLibraryModel::apply(QList<Entry> next) {
  QHash<QString, int> oldRow;
  oldRow.reserve(entries_.size());
  for (int i = 0; i < entries_.size(); ++i) oldRow.insert(entries_[i].key, i);
  QSet<QString> nextKeys;
  nextKeys.reserve(next.size());
  // The surviving rows keep their order if their old positions rise along the new list. From A, B
  // to B, A the positions read 1, 0, so the order is new.
  bool sameOrder = true;
  int last = -1;
  for (const Entry& entry : next) {
    nextKeys.insert(entry.key);
    const int at = oldRow.value(entry.key, -1);
    if (at < 0) continue;
    if (at < last) sameOrder = false;
    last = at;
  }
  if (sameOrder) {
    // Counts unbroken runs, not rows: from H, a, b, c to H, a, d the pair b, c is one run leaving
    // and d one run coming, so 2. Both loops stop as soon as the limit is passed.
    int runs = 0;
    for (int i = 0; i < entries_.size() && runs <= kLibraryMaxRowRuns; ++i)
      if (!nextKeys.contains(entries_[i].key) && (i == 0 || nextKeys.contains(entries_[i - 1].key))) ++runs;
    for (int j = 0; j < next.size() && runs <= kLibraryMaxRowRuns; ++j)
      if (!oldRow.contains(next[j].key) && (j == 0 || oldRow.contains(next[j - 1].key))) ++runs;
    sameOrder = runs <= kLibraryMaxRowRuns;
  }
  if (sameOrder) {
    applyInPlace(next, oldRow, nextKeys);
  } else {
    // A new order, or rows leaving and coming all over the list (a search, a tab): the rows
    // change as one layout change that keeps the view's current row.
    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QHash<QString, int> nextRow;
    nextRow.reserve(next.size());
    for (int i = 0; i < next.size(); ++i) nextRow.insert(next[i].key, i);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
      const int row = old.row() < entries_.size() ? nextRow.value(entries_[old.row()].key, -1) : -1;
      after.append(row < 0 ? QModelIndex() : index(row));
    }
    entries_ = std::move(next);
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
  }
  // Built from the final rows, and before refresh() sends contentChanged, so lookups by job id in
  // its handlers give current rows.
  rowOfJob_.clear();
  rowOfJob_.reserve(entries_.size());
  for (int i = 0; i < entries_.size(); ++i)
    if (!entries_[i].jobId.isEmpty()) rowOfJob_.insert(entries_[i].jobId, i);
}

// Needs the surviving rows to be in the same order in both lists, which apply() has checked. Once
// the leaving rows are gone, a mismatch at a position can then mean just one thing: new rows
// belong there.
void StudioLibraryModel::applyInPlace(QList<Entry>& next, const QHash<QString, int>& oldRow, const QSet<QString>& nextKeys) {
  // Rows that left go first, back to front; then the new rows come in, front to back.
  for (int i = int(entries_.size()) - 1; i >= 0;) {
    if (nextKeys.contains(entries_[i].key)) {
      --i;
      continue;
    }
    // Widens the run towards the front, so neighbours leave under one signal. Working from the
    // back keeps the row numbers still to be visited valid. From H, a, b, c with b and c leaving,
    // rows 2 to 3 go in one step and the loop goes on at row 1.
    int first = i;
    while (first > 0 && !nextKeys.contains(entries_[first - 1].key)) --first;
    beginRemoveRows({}, first, i);
    entries_.remove(first, i - first + 1);
    endRemoveRows();
    i = first - 1;
  }
  for (int j = 0; j < next.size();) {
    if (j < entries_.size() && entries_[j].key == next[j].key) {
      ++j;
      continue;
    }
    // The run ends at the next row that was there before. The row at j is itself new, so the run
    // holds at least one row and the loop moves on.
    int end = j;
    while (end < next.size() && !oldRow.contains(next[end].key)) ++end;
    beginInsertRows({}, j, end - 1);
    // One move of the rows after the run, whatever its length.
    entries_.insert(j, end - j, Entry{});
    // Filled between the begin and end signals, so the view does not get to read the empty
    // placeholders.
    for (int k = j; k < end; ++k) entries_[k] = std::move(next[k]);
    endInsertRows();
    j = end;
  }
  // By now both lists have the same length and keys. A header's count is not part of its key, so a
  // changed count has to be copied and announced separately.
  for (int i = 0; i < next.size(); ++i) {
    if (entries_[i].jobId.isEmpty() && next[i].count != entries_[i].count) {
      entries_[i].count = next[i].count;
      Q_EMIT dataChanged(index(i), index(i));
    }
  }
}

// Repaints the one row and leaves grouping and order alone. A job hidden by the search or the tab
// has no row and is ignored.
void StudioLibraryModel::onJobChanged(const QString& id) {
  const int row = rowOfJob_.value(id, -1);
  if (row >= 0) Q_EMIT dataChanged(index(row), index(row));
}

void StudioLibraryModel::onSelectionChanged() {
  const QSet<QString>& now = selection_.state();
  // The ids found in just one of the two sets: from {a, b} to {b, c} the rows of a and c are
  // repainted and b is left alone.
  for (const QString& id : (now - shownSelection_) + (shownSelection_ - now)) {
    const int row = rowOfJob_.value(id, -1);
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
  }
  shownSelection_ = now;
  // No rows have moved, but the batch bar and its texts depend on the selection, so the widget has
  // to render again.
  Q_EMIT contentChanged();
}

// ---- the painted rows ----

void paintStudioStatusMark(QPainter& painter, const QRectF& square, ConversionStatus status, const StudioLook& look,
                           qreal radius, qreal iconSize) {
  QColor colour;
  controls::AppGlyph glyph = controls::AppGlyph::none;
  switch (status) {
    case ConversionStatus::queued:
      colour = look.accent();
      glyph = controls::AppGlyph::timer;
      break;
    case ConversionStatus::probing:
    case ConversionStatus::converting:
    case ConversionStatus::paused:
      colour = look.accent();
      glyph = controls::AppGlyph::refresh;
      break;
    case ConversionStatus::completed:
      colour = librarySuccess(look);
      glyph = controls::AppGlyph::check;
      break;
    case ConversionStatus::failed:
      colour = libraryDanger(look);
      glyph = controls::AppGlyph::errorOutline;
      break;
    case ConversionStatus::cancelled: colour = withAlpha(QColor::fromRgba(look.roles.text), 0.4); break;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(colour, 0.12));
  painter.drawRoundedRect(square, radius, radius);
  const QRectF icon(square.center().x() - iconSize / 2, square.center().y() - iconSize / 2, iconSize, iconSize);
  // Cancelled has no glyph of its own and is drawn as the closing cross.
  if (glyph == controls::AppGlyph::none) {
    paintCloseShape(painter, icon, colour);
  } else {
    controls::paintGlyph(painter, glyph, icon, colour);
  }
  painter.restore();
}

StudioLibraryDelegate::StudioLibraryDelegate(StudioLibraryModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// Headers and job rows differ in height, which is why the list must not treat its items as
// uniform.
QSize StudioLibraryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {option.rect.width(), model_.isHeader(index.row()) ? kHeaderHeight : kRowHeight};
}

// The one source of the button places, for painting and for hit testing. The rects are for left to
// right; paint() mirrors the rects and editorEvent() mirrors the point.
QList<QRect> StudioLibraryDelegate::buttonRects(const QRect& rowRect, int count) const {
  QList<QRect> rects;
  // Placed from the right edge inwards and prepended, so the result reads left to right. In a row
  // from 0 to 399 two buttons span 320 to 351 and 356 to 387, with the gap of 4 between them.
  int right = rowRect.right() - kSidePad;
  for (int i = 0; i < count; ++i) {
    rects.prepend(QRect(right - kButtonSide + 1, rowRect.center().y() - kButtonSide / 2, kButtonSide, kButtonSide));
    right -= kButtonSide + kButtonGap;
  }
  return rects;
}

// The second line of a row: sizes and change for a finished job, percentage and speed for a
// running one, the reason for a failed one. Optional parts are added only when they are present
// and not empty, so no separator is left dangling.
QString StudioLibraryDelegate::metaText(const ConversionJob& job) const {
  const QString dot = QStringLiteral("  \u00B7  ");
  switch (job.status) {
    case ConversionStatus::completed: {
      QString text = job.inputSizeLabel() + QStringLiteral(" \u2192 ") + job.outputSizeLabel();
      const QString change = conversion::conversionSizeChangeText(job);
      if (!change.isEmpty()) text += dot + change;
      return text;
    }
    case ConversionStatus::queued: return libraryText("converter.status.queued");
    case ConversionStatus::probing: return libraryText("studioLibrarySurface.statusPreparing");
    case ConversionStatus::converting: {
      QString text = job.progressPercent();
      if (job.speed && !job.speed->isEmpty()) text += dot + *job.speed;
      return text;
    }
    case ConversionStatus::failed: {
      QString text = libraryText("converter.status.failed");
      if (job.errorMessage && !job.errorMessage->isEmpty())
        text += QStringLiteral(": ") + conversion::conversionFailureText(*job.errorMessage);
      return text;
    }
    case ConversionStatus::cancelled:
    case ConversionStatus::paused: return libraryText("converter.status.cancelled");
  }
  return {};
}

QColor StudioLibraryDelegate::metaColour(const ConversionJob& job) const {
  if (job.status == ConversionStatus::completed) return librarySuccess(look_);
  if (job.status == ConversionStatus::failed) return libraryDanger(look_);
  return look_.muted();
}

namespace {

// One line of plain text: line breaks and bidi controls of a file name do not shape the row.
QString libraryOneLine(QString text) {
  for (QChar& c : text)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029)) c = QLatin1Char(' ');
  return text;
}

}  // namespace

void StudioLibraryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect rect = option.rect;
  const bool rtl = option.direction == Qt::RightToLeft;
  if (model_.isHeader(index.row())) {
    QFont font = option.font;
    font.setBold(true);
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(look_.muted());
    const QString label = index.data(Qt::DisplayRole).toString().toUpper();
    const QString text = label + QStringLiteral("  ") + QString::number(index.data(StudioLibraryModel::CountRole).toInt());
    // The side is given as absolute, so the painter does not flip it a second time for right to
    // left.
    painter->drawText(rect.adjusted(kSidePad, 0, -kSidePad, 0),
                      Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft), text);
    painter->restore();
    return;
  }
  const ConversionJob* job = model_.jobAt(index.row());
  // The queue no longer has this job at the noted place; the row stays blank. The early return has
  // to restore the painter like the normal end.
  if (!job) {
    painter->restore();
    return;
  }
  const bool selected = index.data(StudioLibraryModel::SelectedRole).toBool();
  const QColor accent = look_.accent();
  const QRectF box = QRectF(rect).adjusted(4, 2, -4, -2);
  if (selected) {
    painter->setPen(QPen(accent, 1));
    painter->setBrush(withAlpha(accent, 0.10));
    painter->drawRoundedRect(box, 10, 10);
  } else if (option.state & QStyle::State_MouseOver) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(QColor::fromRgba(look_.roles.text), 0.04));
    painter->drawRoundedRect(box, 10, 10);
  }
  // The ring needs both the row's focus and the shared focus-visible state, so having focus is not
  // enough on its own.
  const bool focused = (option.state & QStyle::State_HasFocus) && controls::FocusVisible::instance().value();
  if (focused) controls::paintFocusRing(*painter, box, 10, QColor::fromRgba(look_.roles.focus), controls::kStrokeInside);

  // Mirrored as a whole for right to left: the rects are laid out left to right, then flipped.
  const auto place = [&](QRect r) {
    // Flips a rect about the middle of the row. In a row from 0 to 399 a button at 356 to 387
    // moves to 399 - 387 = 12, up to 43.
    if (!rtl) return r;
    return QRect(rect.left() + rect.right() - r.right(), r.top(), r.width(), r.height());
  };
  int x = rect.left() + kSidePad;
  // The columns follow from one another: in a row starting at 0 the check box spans 12 to 31, the
  // status mark 43 to 72, and the text starts at 84.
  const QRect check(x, rect.center().y() - 10, 20, 20);
  // The check box of an unfinished job is drawn faint, matching editorEvent(), which does not
  // toggle it.
  const bool finished = studioJobFinished(*job);
  paintCheckBoxShape(*painter, place(check), finished ? accent : withAlpha(look_.muted(), 0.4), selected);
  x = check.right() + 12;
  const QRect dot(x, rect.center().y() - 15, 30, 30);
  paintStudioStatusMark(*painter, place(dot), job->status, look_, 9, 16);
  x = dot.right() + 12;

  const QList<StudioJobAction> buttons = studioRowButtons(*job);
  const bool more = !studioRowMenu(*job).isEmpty();
  // The menu button counts as one more place after the action buttons. hitAt() has to count in the
  // same way, or clicks would land on a neighbour.
  const int buttonCount = int(buttons.size()) + (more ? 1 : 0);
  const QList<QRect> rects = buttonRects(rect, buttonCount);
  for (int i = 0; i < rects.size(); ++i) {
    const QRectF icon = QRectF(place(rects[i])).adjusted(7, 7, -7, -7);
    if (i < buttons.size()) {
      const StudioJobAction action = buttons[i];
      const bool strong = action == StudioJobAction::play || action == StudioJobAction::retry;
      paintActionIcon(*painter, action, icon, strong ? accent : look_.muted());
    } else {
      paintMoreShape(*painter, icon, look_.muted());
    }
  }
  // The text ends 8 pixels before the first button. In a row 400 wide with two buttons that is 320
  // - 8 = 312, so the text from 84 gets 228; in a very narrow row the width is held at 0.
  const int textRight = rects.isEmpty() ? rect.right() - kSidePad : rects.first().left() - 8;
  const QRect nameRect(x, rect.top() + 12, std::max(0, textRight - x), 20);
  const QRect metaRect(x, rect.top() + 34, std::max(0, textRight - x), 18);
  QFont nameFont = option.font;
  nameFont.setWeight(QFont::DemiBold);
  painter->setFont(nameFont);
  painter->setPen(QColor::fromRgba(look_.roles.text));
  // The rects are mirrored already: the side is absolute, not flipped again by the painter.
  const Qt::Alignment side = Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
  painter->drawText(place(nameRect), side,
                    QFontMetrics(nameFont).elidedText(libraryOneLine(job->outputFilename), Qt::ElideRight, nameRect.width()));
  QFont metaFont = option.font;
  metaFont.setPixelSize(12);
  if (job->status == ConversionStatus::completed) metaFont.setWeight(QFont::DemiBold);
  painter->setFont(metaFont);
  painter->setPen(metaColour(*job));
  painter->drawText(place(metaRect), side,
                    QFontMetrics(metaFont).elidedText(libraryOneLine(metaText(*job)), Qt::ElideRight, metaRect.width()));
  painter->restore();
}

// Expects the point in left-to-right coordinates, already mirrored by the caller if need be. It
// builds the same buttons from the same job as paint(), so what is seen is what is hit.
StudioLibraryHit StudioLibraryDelegate::hitAt(const QRect& rowRect, const ConversionJob& job, const QPoint& point) const {
  // Four pixels larger on each side than the painted box: 28 instead of 20, starting at 8 instead
  // of 12.
  const QRect check(rowRect.left() + kSidePad - 4, rowRect.center().y() - 14, 28, 28);
  if (check.contains(point)) return {StudioLibraryHit::Kind::checkbox};
  const QList<StudioJobAction> buttons = studioRowButtons(job);
  const bool more = !studioRowMenu(job).isEmpty();
  const QList<QRect> rects = buttonRects(rowRect, int(buttons.size()) + (more ? 1 : 0));
  for (int i = 0; i < rects.size(); ++i) {
    if (!rects[i].contains(point)) continue;
    // Places below the number of buttons are actions; the one beyond them is the menu button.
    if (i < buttons.size()) return {StudioLibraryHit::Kind::button, buttons[i]};
    return {StudioLibraryHit::Kind::more};
  }
  return {};
}

// Acts on the release of the left button and reports by signal. Returning true marks the click as
// handled; a click beside the controls returns false and is left to the view.
bool StudioLibraryDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const ConversionJob* job = model_.jobAt(index.row());
  if (!job) return false;
  QPoint point = mouse->position().toPoint();
  // The point is mirrored instead of the rects. In a row from 0 to 399 a click at 20 becomes 379,
  // which falls into the button laid out at 356 to 387.
  if (option.direction == Qt::RightToLeft) point.setX(option.rect.left() + option.rect.right() - point.x());
  const StudioLibraryHit hit = hitAt(option.rect, *job, point);
  // Copied before the signals, because a handler may change the queue and leave the job pointer
  // dangling.
  const QString id = job->id;
  switch (hit.kind) {
    case StudioLibraryHit::Kind::checkbox:
      // A click on the box of an unfinished job is consumed but toggles nothing.
      if (studioJobFinished(*job)) Q_EMIT checkboxToggled(id);
      return true;
    case StudioLibraryHit::Kind::button: Q_EMIT actionRequested(id, hit.action); return true;
    case StudioLibraryHit::Kind::more: Q_EMIT moreRequested(id, mouse->globalPosition().toPoint()); return true;
    case StudioLibraryHit::Kind::none: return false;
  }
  return false;
}

// Catches these keys before the list view gives them its own meaning. Without a current row, and
// for other keys, the view's handling applies.
void StudioLibraryList::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  if (current.isValid()) {
    if (event->key() == Qt::Key_Space) {
      Q_EMIT toggleRequested(current);
      return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      Q_EMIT activateRequested(current);
      return;
    }
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
      Q_EMIT menuRequested(current);
      return;
    }
  }
  QListView::keyPressEvent(event);
}

// ---- the library ----

StudioLibrary::StudioLibrary(StudioLibraryDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("studio_library_view"));
  look_ = StudioLook::current(deps_.brand);
  // The model fills its rows in its constructor, before contentChanged is connected below; the
  // first render() therefore comes from retranslate() at the end of this constructor.
  model_ = new StudioLibraryModel(*deps_.queue, *deps_.choices, *deps_.selection, this);
  delegate_ = new StudioLibraryDelegate(*model_, this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 12, 16, 12);
  root->setSpacing(10);

  auto* tabsScroll = new QScrollArea(this);
  tabsScroll->setFrameShape(QFrame::NoFrame);
  tabsScroll->setWidgetResizable(true);
  tabsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tabsScroll->setFixedHeight(40);
  tabs_ = new QWidget(tabsScroll);
  tabs_->setObjectName(QStringLiteral("studio_library_tabs"));
  tabsLayout_ = new QHBoxLayout(tabs_);
  tabsLayout_->setContentsMargins(2, 2, 2, 2);
  tabsLayout_->setSpacing(6);
  // The stretch stays last: renderTabs() inserts the tabs at 0, 1, 2 and so on ahead of it, which
  // keeps them together at the leading edge.
  tabsLayout_->addStretch(1);
  tabsScroll->setWidget(tabs_);
  root->addWidget(tabsScroll);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(8);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("studio_library_search"));
  search_->setClearButtonEnabled(true);
  // The field shows the query that still narrows the list when the library comes back.
  search_->setText(deps_.choices->search());
  // Connected after the text is set, so showing the stored query again does not write it back and
  // set off a rebuild.
  connect(search_, &QLineEdit::textChanged, deps_.choices, &StudioLibraryChoices::setSearch);
  toolbar->addWidget(search_, 1);
  groupBy_ = new QToolButton(this);
  groupBy_->setObjectName(QStringLiteral("studio_library_group_by"));
  groupBy_->setPopupMode(QToolButton::InstantPopup);
  groupBy_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  groupBy_->setMenu(new QMenu(groupBy_));
  toolbar->addWidget(groupBy_);
  root->addLayout(toolbar);

  batchBar_ = new QWidget(this);
  batchBar_->setObjectName(QStringLiteral("studio_library_batch_bar"));
  auto* bar = new QHBoxLayout(batchBar_);
  bar->setContentsMargins(12, 4, 8, 4);
  batchCount_ = new QLabel(batchBar_);
  bar->addWidget(batchCount_);
  selectAll_ = new StudioButton(StudioButton::Kind::text, batchBar_);
  selectAll_->setObjectName(QStringLiteral("studio_library_select_all"));
  bar->addWidget(selectAll_);
  bar->addStretch(1);
  remove_ = new StudioButton(StudioButton::Kind::text, batchBar_);
  remove_->setObjectName(QStringLiteral("studio_library_remove"));
  bar->addWidget(remove_);
  delete_ = new StudioButton(StudioButton::Kind::text, batchBar_);
  delete_->setObjectName(QStringLiteral("studio_library_delete"));
  bar->addWidget(delete_);
  root->addWidget(batchBar_);

  content_ = new QStackedWidget(this);
  list_ = new StudioLibraryList(content_);
  list_->setObjectName(QStringLiteral("studio_library_list"));
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  list_->setUniformItemSizes(false);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  // The view's own selection is off; selected jobs are kept as ids in the shared selection and
  // reach the painter through SelectedRole.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setProperty("focusRing", false);
  content_->addWidget(list_);
  empty_ = new QWidget(content_);
  empty_->setObjectName(QStringLiteral("studio_library_empty"));
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->addStretch(1);
  emptyTitle_ = new QLabel(empty_);
  emptyTitle_->setAlignment(Qt::AlignCenter);
  QFont titleFont = emptyTitle_->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(18);
  emptyTitle_->setFont(titleFont);
  emptyBody_ = new QLabel(empty_);
  emptyBody_->setAlignment(Qt::AlignCenter);
  emptyBody_->setWordWrap(true);
  emptyLayout->addWidget(emptyTitle_);
  emptyLayout->addWidget(emptyBody_);
  emptyLayout->addStretch(1);
  content_->addWidget(empty_);
  noMatches_ = new QLabel(content_);
  noMatches_->setObjectName(QStringLiteral("studio_library_no_matches"));
  noMatches_->setAlignment(Qt::AlignCenter);
  noMatches_->setWordWrap(true);
  QFont meta = theme::AppTypography::font(theme::AppTypography::metadata());
  meta.setPixelSize(16);
  noMatches_->setFont(meta);
  content_->addWidget(noMatches_);
  root->addWidget(content_, 1);

  connect(model_, &StudioLibraryModel::contentChanged, this, &StudioLibrary::render);
  connect(delegate_, &StudioLibraryDelegate::checkboxToggled, deps_.selection, &StudioSelectionNotifier::toggle);
  connect(delegate_, &StudioLibraryDelegate::actionRequested, this, &StudioLibrary::runAction);
  connect(delegate_, &StudioLibraryDelegate::moreRequested, this, &StudioLibrary::openMenu);
  connect(list_, &StudioLibraryList::toggleRequested, this, [this](const QModelIndex& index) {
    const ConversionJob* job = model_->jobAt(index.row());
    // The same rule as for the mouse: headers and unfinished jobs are not selected.
    if (job && studioJobFinished(*job)) deps_.selection->toggle(job->id);
  });
  connect(list_, &StudioLibraryList::activateRequested, this, [this](const QModelIndex& index) {
    const ConversionJob* job = model_->jobAt(index.row());
    if (!job) return;
    QList<StudioJobAction> buttons = studioRowButtons(*job);
    // Without a play handler, Enter takes the next button: for play and openFolder it opens the
    // folder instead of doing nothing.
    if (!deps_.play) buttons.removeAll(StudioJobAction::play);
    if (!buttons.isEmpty()) runAction(job->id, buttons.first());
  });
  connect(list_, &StudioLibraryList::menuRequested, this, [this](const QModelIndex& index) {
    const ConversionJob* job = model_->jobAt(index.row());
    // A key press has no mouse position, so the menu opens at the middle of the row, converted
    // from viewport to screen coordinates.
    if (job) openMenu(job->id, list_->viewport()->mapToGlobal(list_->visualRect(index).center()));
  });
  connect(selectAll_, &QAbstractButton::clicked, this, [this] {
    // Works on the finished jobs on show. If these are selected already, the button clears the
    // whole selection; otherwise it selects them.
    const QStringList visible = model_->visibleFinishedIds();
    if (studioAllSelected(visible, deps_.selection->state())) {
      deps_.selection->clear();
    } else {
      deps_.selection->selectAll(visible);
    }
  });
  connect(remove_, &QAbstractButton::clicked, this, [this] { core::runDetached(removeSelected(), kLibraryTag); });
  connect(delete_, &QAbstractButton::clicked, this, [this] { core::runDetached(deleteSelected(), kLibraryTag); });

  // Needs the widgets above, and creates the tabs through renderTabs() before the texts are set.
  setLook(look_);
  // The model built its rows in the language shown now: only the texts around them are set.
  retranslate(false);
}

StudioLibrary::~StudioLibrary() = default;

QWidget* StudioLibrary::content() const { return content_->currentWidget(); }
QWidget* StudioLibrary::noMatchesView() const { return noMatches_; }

QList<QAbstractButton*> StudioLibrary::statusTabs() const {
  QList<QAbstractButton*> tabs;
  // Just direct children are taken, so buttons inside other widgets do not count as tabs; they are
  // then ordered by where the layout has put them.
  for (QAbstractButton* tab : tabs_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) tabs.append(tab);
  std::sort(tabs.begin(), tabs.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
  return tabs;
}

QAbstractButton* StudioLibrary::groupButton() const { return groupBy_; }
QAbstractButton* StudioLibrary::selectAllButton() const { return selectAll_; }
QAbstractButton* StudioLibrary::removeButton() const { return remove_; }
QAbstractButton* StudioLibrary::deleteButton() const { return delete_; }

// Passes the look on to the delegate and the controls. The label colours and the tone of the
// delete button are derived from it, so they are worked out again for each new look.
void StudioLibrary::setLook(const StudioLook& look) {
  look_ = look;
  delegate_->setLook(look);
  for (StudioButton* button : {selectAll_, remove_}) button->setLook(look);
  delete_->setLook(look);
  delete_->setTone(libraryDanger(look));
  setLibraryColour(emptyTitle_, QColor::fromRgba(look.roles.text));
  setLibraryColour(emptyBody_, look.muted());
  const QColor noMatches = look.dark() ? QColor::fromRgba(theme::AppColors::palette(look.brand).darkMetaText)
                                       : QColor::fromRgba(theme::AppTheme::themeFor(look.brightness, false, look.brand)
                                                              .scheme.onSurfaceVariant);
  setLibraryColour(noMatches_, noMatches);
  setLibraryColour(batchCount_, QColor::fromRgba(look.roles.text));
  list_->viewport()->update();
  renderTabs();
}

void StudioLibrary::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate(true);
}

// Called with true on a language change and with false at construction. Both ways end in render():
// directly, or through the model's refresh and its contentChanged signal.
void StudioLibrary::retranslate(bool rebuildRows) {
  remove_->setText(libraryText("converter.jobActions.remove"));
  delete_->setText(libraryText("studioLibrarySurface.deleteFiles"));
  emptyTitle_->setText(libraryText("studioLibrarySurface.noFilesTitle"));
  emptyBody_->setText(libraryText("studioLibrarySurface.noFilesSubtitle"));
  noMatches_->setText(libraryText("studioLibrarySurface.noMatches"));
  QMenu* menu = groupBy_->menu();
  // Clearing deletes the old entries together with their connections, so repeated calls do not
  // pile up handlers.
  menu->clear();
  for (const StudioGroupBy choice : {StudioGroupBy::tool, StudioGroupBy::date, StudioGroupBy::type}) {
    QAction* action = menu->addAction(
        l10n::translate(QStringLiteral("studioLibrarySurface.groupBy"), {{QStringLiteral("group"), studioGroupByLabel(choice)}}));
    action->setData(int(choice));
    connect(action, &QAction::triggered, deps_.choices, [this, choice] { deps_.choices->setGroupBy(choice); });
  }
  // Group labels are translated texts: the rows are built again in the new language.
  if (rebuildRows) {
    model_->refresh();
  } else {
    render();
  }
}

void StudioLibrary::renderTabs() {
  // Counted over the whole queue, so the tab numbers do not depend on the search.
  const StudioStatusCounts counts = studioStatusCounts(model_->jobs());
  const QList<StudioStatusFilter> wanted = studioStatusTabs(counts);
  // The tab widgets are rebuilt only when the set of tabs changes. A mere change of counts keeps
  // them, and with them the keyboard focus.
  if (wanted != shownTabs_) {
    QWidget* focused = focusWidget();
    std::optional<StudioStatusFilter> focusedFilter;
    for (QAbstractButton* tab : statusTabs()) {
      // The filter is noted before the tab is deleted, so the focus can move to the new tab for
      // the same filter. The cast relies on tabs_ having no direct button children other than
      // StatusTab.
      if (tab == focused) focusedFilter = static_cast<StatusTab*>(tab)->filter();
      delete tab;
    }
    int at = 0;
    for (const StudioStatusFilter filter : wanted) {
      auto* tab = new StatusTab(filter, tabs_);
      connect(tab, &QAbstractButton::clicked, this, [this, filter] {
        deps_.choices->setStatusFilter(filter);
        deps_.selection->clear();
        // A click on the current tab unchecks it, as it is a checkable button. This call checks it
        // again even when the filter and the selection did not change and so caused no render.
        renderTabs();
      });
      tabsLayout_->insertWidget(at++, tab);
      if (focusedFilter == filter) tab->setFocus();
    }
    shownTabs_ = wanted;
  }
  // Runs after a rebuild and without one: it sets the check marks, labels, counts and look of the
  // tabs now present.
  for (QAbstractButton* button : statusTabs()) {
    auto* tab = static_cast<StatusTab*>(button);
    tab->setChecked(tab->filter() == deps_.choices->statusFilter());
    tab->set(studioStatusFilterLabel(tab->filter()), counts.of(tab->filter()), look_);
  }
}

// Brings everything around the rows in line with the queue, the choices and the selection. It
// changes none of these, so it can be called as often as needed.
void StudioLibrary::render() {
  renderTabs();
  search_->setPlaceholderText(l10n::translate(QStringLiteral("studioLibrarySurface.searchFiles"),
                                              {{QStringLiteral("count"), QString::number(model_->jobs().size())}}));
  groupBy_->setText(l10n::translate(QStringLiteral("studioLibrarySurface.groupBy"),
                                    {{QStringLiteral("group"), studioGroupByLabel(deps_.choices->groupBy())}}));
  groupBy_->setAccessibleName(groupBy_->text());
  const QSet<QString>& selection = deps_.selection->state();
  batchBar_->setVisible(!selection.isEmpty());
  batchCount_->setText(l10n::translate(QStringLiteral("youtubePlaylist.selectedCount"),
                                       {{QStringLiteral("count"), QString::number(selection.size())}}));
  selectAll_->setText(studioAllSelected(model_->visibleFinishedIds(), selection) ? libraryText("youtubePlaylist.deselectAll")
                                                                                 : libraryText("youtubePlaylist.selectAll"));
  // An empty queue gets the empty page, jobs that are all filtered out get the no-matches text,
  // and otherwise the list is shown.
  QWidget* shown = !model_->hasJobs() ? empty_ : model_->visibleJobCount() == 0 ? static_cast<QWidget*>(noMatches_) : list_;
  if (content_->currentWidget() != shown) {
    // Asked before the switch, because the old page is hidden by it and loses the focus; the
    // search field then takes it over.
    const bool hadFocus = content_->currentWidget() && content_->currentWidget()->hasFocus();
    content_->setCurrentWidget(shown);
    if (hadFocus) search_->setFocus();
  }
}

// The common end of row buttons, the Enter key and the menu. The job is looked up again by id, so
// an action for a job that has left the queue meanwhile does nothing.
void StudioLibrary::runAction(const QString& id, StudioJobAction action) {
  conversion::ConversionQueueNotifier* queue = deps_.queue;
  const std::optional<ConversionJob> job = queue->job(id);
  if (!job) return;
  switch (action) {
    case StudioJobAction::play:
      if (deps_.play) deps_.play(this, *job);
      return;
    case StudioJobAction::openFolder:
    case StudioJobAction::reveal: {
      const core::Result<void> shown = queue->revealOutputFile(id);
      if (shown.isFailure()) core::appLogger.warning(kLibraryTag + QStringLiteral(" reveal failed for ") + id);
      return;
    }
    case StudioJobAction::retry: {
      // The pointer and the id are passed as arguments, which the coroutine copies into its own
      // frame. Captures would live in the temporary lambda and be gone after the first suspension.
      // The guard turns null if the queue is destroyed first.
      QPointer<conversion::ConversionQueueNotifier> guard(queue);
      core::runDetached(
          [](QPointer<conversion::ConversionQueueNotifier> queue, QString id) -> QCoro::Task<void> {
            if (!queue) co_return;
            const core::Result<void> retried = co_await queue->retryJob(id);
            if (retried.isFailure()) core::appLogger.warning(kLibraryTag + QStringLiteral(" retry refused for ") + id);
          }(guard, id),
          kLibraryTag);
      return;
    }
    case StudioJobAction::cancel: core::runDetached(queue->cancelJob(id), kLibraryTag); return;
    case StudioJobAction::remove: core::runDetached(removeOne(id, false), kLibraryTag); return;
    case StudioJobAction::deleteFile: core::runDetached(removeOne(id, true), kLibraryTag); return;
  }
}

// Builds a menu that owns itself and is deleted when it closes. Its entries carry the id, not the
// job, since the queue can change while the menu is open.
void StudioLibrary::openMenu(const QString& id, QPoint globalPos) {
  const std::optional<ConversionJob> job = deps_.queue->job(id);
  if (!job) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("studio_library_row_menu"));
  // From the keyboard the menu also holds the row's buttons, which a key cannot reach otherwise.
  QList<StudioJobAction> actions = studioRowButtons(*job);
  // Leaves out what could not be done: without a play handler the entry would have no effect.
  if (!deps_.play) actions.removeAll(StudioJobAction::play);
  // openFolder and reveal do the same in runAction(), so reveal is dropped when openFolder is
  // already listed.
  for (const StudioJobAction action : studioRowMenu(*job))
    if (!(action == StudioJobAction::reveal && actions.contains(StudioJobAction::openFolder))) actions.append(action);
  for (const StudioJobAction action : actions) {
    QAction* item = menu->addAction(studioJobActionLabel(action));
    item->setData(int(action));
    connect(item, &QAction::triggered, this, [this, id, action] { runAction(id, action); });
  }
  // popup() returns at once, unlike exec(), so the code here does not wait for a choice.
  menu->popup(globalPos);
}

// Removes one job, with its file on request; just the file deletion asks first. The id is taken by
// value because the coroutine outlives the call. The guards cover the widget and the queue going
// away during the waits.
QCoro::Task<void> StudioLibrary::removeOne(QString id, bool deleteFile) {
  QPointer<StudioLibrary> self(this);
  QPointer<conversion::ConversionQueueNotifier> queue(deps_.queue);
  if (deleteFile) {
    const std::optional<bool> confirmed = co_await confirmDelete(1);
    // Only a clear yes goes on: both a no and a missing answer end here without a message.
    if (!self || !queue || confirmed != true) co_return;
  }
  const bool done = deleteFile ? co_await queue->deleteJobFile(id) : co_await queue->removeJob(id);
  if (!self) co_return;
  // A job that was not removed stays selected; the message is shown either way, with 1 or 0 done
  // out of 1.
  if (done) deps_.selection->removeAll({id});
  showHistoryResult(deleteFile, done ? 1 : 0, 1);
}

// Works on a copy of the selected ids, since the selection may change during the wait. It does not
// ask first, as it leaves the files to the other path.
QCoro::Task<void> StudioLibrary::removeSelected() {
  QPointer<StudioLibrary> self(this);
  QPointer<conversion::ConversionQueueNotifier> queue(deps_.queue);
  const QStringList ids(deps_.selection->state().begin(), deps_.selection->state().end());
  if (ids.isEmpty()) co_return;
  const QStringList done = co_await queue->removeJobs(ids);
  if (!self) co_return;
  // Deselects just the jobs the queue reports as removed; the rest stay selected and can be tried
  // again.
  deps_.selection->removeAll(done);
  showHistoryResult(false, int(done.size()), int(ids.size()));
}

QCoro::Task<void> StudioLibrary::deleteSelected() {
  QPointer<StudioLibrary> self(this);
  QPointer<conversion::ConversionQueueNotifier> queue(deps_.queue);
  // Copied before the question, so the number confirmed and the files deleted belong to the same
  // set even if the selection changes while the dialog is open.
  const QStringList ids(deps_.selection->state().begin(), deps_.selection->state().end());
  if (ids.isEmpty()) co_return;
  const std::optional<bool> confirmed = co_await confirmDelete(int(ids.size()));
  if (!self || !queue || confirmed != true) co_return;
  const QStringList done = co_await queue->deleteJobsFiles(ids);
  if (!self) co_return;
  deps_.selection->removeAll(done);
  showHistoryResult(true, int(done.size()), int(ids.size()));
}

// done can be smaller than requested; the text and the choice between success and warning come
// from studioHistoryResult().
void StudioLibrary::showHistoryResult(bool deletedFiles, int done, int requested) {
  const StudioHistoryResult result = studioHistoryResult(deletedFiles, done, requested);
  if (result.success) {
    controls::AppSnackBar::success(this, result.text);
  } else {
    controls::AppSnackBar::warning(this, result.text);
  }
}

// Gives true for yes, false for no or a dismissed dialog, and nothing if the dialog was destroyed
// before it answered. Callers go on only for true.
QCoro::Task<std::optional<bool>> StudioLibrary::confirmDelete(int count) {
  // A handler supplied with the dependencies replaces the built-in dialog completely.
  if (deps_.confirmDelete) co_return co_await deps_.confirmDelete(this, count);
  QPointer<QDialog> dialog = new QDialog(window());
  dialog->setObjectName(QStringLiteral("studio_library_confirm_delete"));
  // Deleted after its answer: a dialog deleted on close would never report it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  const QString countText = QString::number(count);
  dialog->setWindowTitle(count == 1 ? libraryText("studioLibrarySurface.deleteOneTitle")
                                    : l10n::translate(QStringLiteral("studioLibrarySurface.deleteManyTitle"),
                                                      {{QStringLiteral("count"), countText}}));
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(dialog->windowTitle(), dialog);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(18);
  title->setFont(titleFont);
  layout->addWidget(title);
  auto* body = new QLabel(count == 1 ? libraryText("studioLibrarySurface.deleteOneBody")
                                     : l10n::translate(QStringLiteral("studioLibrarySurface.deleteManyBody"),
                                                       {{QStringLiteral("count"), countText}}),
                          dialog);
  body->setWordWrap(true);
  layout->addWidget(body);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new StudioButton(StudioButton::Kind::text, dialog);
  cancel->setObjectName(QStringLiteral("studio_library_confirm_cancel"));
  cancel->setText(libraryText("common.cancel"));
  cancel->setLook(look_);
  auto* confirm = new StudioButton(StudioButton::Kind::filled, dialog);
  confirm->setObjectName(QStringLiteral("studio_library_confirm_delete_button"));
  confirm->setText(libraryText("common.delete"));
  confirm->setLook(look_);
  confirm->setTone(QColor::fromRgba(look_.roles.error));
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  layout->addLayout(buttons);
  connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QAbstractButton::clicked, dialog, &QDialog::accept);
  dialog->setModal(true);
  // open() does not block; the answer comes with the finished signal awaited below. The focus
  // starts on Cancel, so a Space pressed at once does not confirm.
  dialog->open();
  cancel->setFocus();
  const int code = co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog belongs to the window and may be destroyed with it during the wait, as may this
  // widget. From here on the code uses just the dialog and the code, no member.
  if (!dialog) co_return std::nullopt;
  // Deleted later, not at once, because the coroutine may be running from within the dialog's own
  // finished signal.
  dialog->deleteLater();
  co_return code == QDialog::Accepted ? std::optional<bool>(true) : std::optional<bool>(false);
}

}  // namespace app::studio
