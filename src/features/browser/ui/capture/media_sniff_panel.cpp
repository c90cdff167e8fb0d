#include "features/browser/ui/capture/media_sniff_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/ui/capture/media_sniff_thumbnails.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace app::browser {
namespace {

QString sniffPanelText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

QString rowKey(const UnifiedMediaItem& row) { return row.pageUrl.value_or(row.url); }

// The panel's own symbols: a padlock for protected media, a camera for the panel itself.
class PanelSymbol final : public QWidget {
 public:
  PanelSymbol(bool lock, int size, QWidget* parent) : QWidget(parent), lock_(lock) { setFixedSize(size, size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::AppSemanticColors colours = theme::AppColors::roles();
    const QColor ink = QColor::fromRgba(lock_ ? colours.warning : colours.accent);
    if (!lock_) {
      paintBrowserGlyph(p, BrowserGlyph::videoCamera, QRectF(rect()), ink);
      return;
    }
    const qreal w = width();
    p.setPen(QPen(ink, w * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(w * 0.3, w * 0.12, w * 0.4, w * 0.46), 0, 180 * 16);
    p.drawLine(QPointF(w * 0.3, w * 0.35), QPointF(w * 0.3, w * 0.45));
    p.drawLine(QPointF(w * 0.7, w * 0.35), QPointF(w * 0.7, w * 0.45));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(w * 0.2, w * 0.45, w * 0.6, w * 0.42), w * 0.08, w * 0.08);
  }

 private:
  bool lock_;
};

QLabel* centredLabel(QWidget* parent, bool bold) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  if (bold) {
    QFont font = theme::AppTypography::scaled(label->font(), 1.1);
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

}  // namespace

MediaSniffPanel::MediaSniffPanel(BrowserMediaCapture& capture, MediaSniffPanelActions actions, QWidget* parent)
    : QWidget(parent), capture_(capture), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("media_sniff_panel"));
  setAttribute(Qt::WA_StyledBackground);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  pages_.stack = new QStackedWidget(this);
  box->addWidget(pages_.stack);

  pages_.drm = new QWidget(pages_.stack);
  pages_.drm->setObjectName(QStringLiteral("media_sniff_drm"));
  auto* drmBox = new QVBoxLayout(pages_.drm);
  drmBox->setContentsMargins(24, 8, 8, 24);
  pages_.drmClose = new BrowserIconButton(BrowserGlyph::close, pages_.drm);
  pages_.drmClose->setObjectName(QStringLiteral("media_sniff_drm_close"));
  drmBox->addWidget(pages_.drmClose, 0, Qt::AlignRight | Qt::AlignTop);
  drmBox->addStretch();
  drmBox->addWidget(new PanelSymbol(true, 48, pages_.drm), 0, Qt::AlignHCenter);
  pages_.drmTitle = centredLabel(pages_.drm, true);
  pages_.drmMessage = centredLabel(pages_.drm, false);
  drmBox->addWidget(pages_.drmTitle);
  drmBox->addWidget(pages_.drmMessage);
  drmBox->addStretch();

  pages_.scanning = new QWidget(pages_.stack);
  pages_.scanning->setObjectName(QStringLiteral("media_sniff_scanning"));
  auto* scanBox = new QVBoxLayout(pages_.scanning);
  scanBox->setContentsMargins(24, 8, 8, 24);
  pages_.scanningClose = new BrowserIconButton(BrowserGlyph::close, pages_.scanning);
  pages_.scanningClose->setObjectName(QStringLiteral("media_sniff_scanning_close"));
  scanBox->addWidget(pages_.scanningClose, 0, Qt::AlignRight | Qt::AlignTop);
  scanBox->addStretch();
  scanBox->addWidget(new PanelSymbol(false, 44, pages_.scanning), 0, Qt::AlignHCenter);
  pages_.scanningText = centredLabel(pages_.scanning, true);
  pages_.scanningTip = centredLabel(pages_.scanning, false);
  scanBox->addWidget(pages_.scanningText);
  scanBox->addWidget(pages_.scanningTip);
  scanBox->addStretch();

  pages_.list = new QWidget(pages_.stack);
  pages_.list->setObjectName(QStringLiteral("media_sniff_list"));
  auto* listBox = new QVBoxLayout(pages_.list);
  listBox->setContentsMargins(0, 8, 0, 8);
  listBox->setSpacing(4);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(12, 0, 8, 0);
  header->addWidget(new PanelSymbol(false, 20, pages_.list));
  header_.title = new QLabel(pages_.list);
  header_.title->setTextFormat(Qt::PlainText);
  QFont bold = header_.title->font();
  bold.setBold(true);
  header_.title->setFont(bold);
  header->addWidget(header_.title, 1);
  header_.pill = new QLabel(pages_.list);
  header_.pill->setObjectName(QStringLiteral("media_sniff_count_pill"));
  header_.pill->setAlignment(Qt::AlignCenter);
  header_.pill->setMinimumWidth(24);
  header_.pill->setFont(bold);
  header->addWidget(header_.pill);
  header_.close = new BrowserIconButton(BrowserGlyph::close, pages_.list);
  header_.close->setObjectName(QStringLiteral("media_sniff_close"));
  header->addWidget(header_.close);
  listBox->addLayout(header);
  header_.status = new QLabel(pages_.list);
  header_.status->setTextFormat(Qt::PlainText);
  header_.status->setContentsMargins(12, 0, 12, 0);
  listBox->addWidget(header_.status);
  list_ = new QListView(pages_.list);
  list_->setObjectName(QStringLiteral("media_sniff_rows"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setUniformItemSizes(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMouseTracking(true);
  // Cards take the panel's width; nothing scrolls sideways.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  model_ = new MediaSniffRowModel(list_);
  delegate_ = new MediaSniffRowDelegate(list_);
  thumbnails_ = new MediaSniffThumbnails(this);
  delegate_->setThumbnails(thumbnails_);
  // A decoded picture makes its cards taller.
  connect(thumbnails_, &MediaSniffThumbnails::ready, this, [this](const QUrl& url) {
    for (int i = 0; i < model_->rows().size(); ++i) {
      if (MediaSniffThumbnails::thumbnailUrl(model_->rows().at(i)) == url) Q_EMIT delegate_->sizeHintChanged(model_->index(i));
    }
  });
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  list_->installEventFilter(this);
  listBox->addWidget(list_, 1);
  auto* footer = new QVBoxLayout();
  footer->setContentsMargins(12, 4, 12, 0);
  downloadAll_ = new QPushButton(pages_.list);
  downloadAll_->setObjectName(QStringLiteral("media_sniff_download_all"));
  downloadAll_->setCursor(Qt::PointingHandCursor);
  footer->addWidget(downloadAll_);
  count_ = new QLabel(pages_.list);
  count_->setObjectName(QStringLiteral("media_sniff_count"));
  count_->setTextFormat(Qt::PlainText);
  count_->setAlignment(Qt::AlignCenter);
  footer->addWidget(count_);
  listBox->addLayout(footer);

  pages_.stack->addWidget(pages_.drm);
  pages_.stack->addWidget(pages_.scanning);
  pages_.stack->addWidget(pages_.list);

  retarget_.timer = new QTimer(this);
  retarget_.timer->setSingleShot(true);
  retarget_.timer->setInterval(1000);
  connect(retarget_.timer, &QTimer::timeout, this, [this] {
    retarget_.retargetedKeys.clear();
    rebuild();
  });
  for (BrowserIconButton* close : {header_.close, pages_.drmClose, pages_.scanningClose})
    connect(close, &QAbstractButton::clicked, this, [this] { capture_.setPanelOpen(false); });
  connect(downloadAll_, &QPushButton::clicked, this, [this] {
    if (actions_.downloadAll) actions_.downloadAll(model_->rows());
  });
  connect(delegate_, &MediaSniffRowDelegate::actionTriggered, this, &MediaSniffPanel::trigger);
  connect(&capture_, &BrowserMediaCapture::changed, this, &MediaSniffPanel::rebuild);
  connect(&capture_, &BrowserMediaCapture::rowsChanged, this, &MediaSniffPanel::rebuild);
  retranslate();
  rebuild();
}

MediaSniffPanel::~MediaSniffPanel() { retarget_.timer->stop(); }

bool MediaSniffPanel::isRetargeted(const UnifiedMediaItem& row) const {
  return retarget_.retargetedKeys.contains(rowKey(row));
}

QList<MediaRowStatus> MediaSniffPanel::statusesFor(const QList<UnifiedMediaItem>& rows) const {
  QList<MediaRowStatus> statuses;
  statuses.reserve(rows.size());
  for (const UnifiedMediaItem& row : rows) {
    MediaRowStatus status;
    if (actions_.matchDownload) status.download = actions_.matchDownload(row);
    if (actions_.isAnalysing) status.analysing = actions_.isAnalysing(row);
    status.retargeted = isRetargeted(row);
    statuses.append(status);
  }
  return statuses;
}

void MediaSniffPanel::trackShownRows(const QList<UnifiedMediaItem>& rows) {
  const bool first = !retarget_.hasTracked;
  retarget_.hasTracked = true;
  QSet<QString> keys;
  for (const UnifiedMediaItem& row : rows) keys.insert(rowKey(row));
  for (auto it = retarget_.shownKeys.begin(); it != retarget_.shownKeys.end();)
    it = keys.contains(*it) ? std::next(it) : retarget_.shownKeys.erase(it);
  for (auto it = retarget_.retargetedKeys.begin(); it != retarget_.retargetedKeys.end();)
    it = keys.contains(*it) ? std::next(it) : retarget_.retargetedKeys.erase(it);
  QSet<QString> added;
  for (const QString& key : keys) {
    if (!retarget_.shownKeys.contains(key)) added.insert(key);
  }
  retarget_.shownKeys.unite(added);
  if (first || added.isEmpty()) return;
  // Rows that turn up under the pointer hold their buttons back a moment, so a click meant for
  // another row does not land on them.
  retarget_.retargetedKeys.unite(added);
  retarget_.timer->start();
}

void MediaSniffPanel::rebuild() {
  if (!capture_.panelOpen()) {
    view_ = View::closed;
    retarget_.hasTracked = false;
    retarget_.shownKeys.clear();
    retarget_.retargetedKeys.clear();
    retarget_.timer->stop();
    hide();
    return;
  }
  show();
  if (capture_.drmDetected()) {
    view_ = View::drm;
    pages_.stack->setCurrentWidget(pages_.drm);
    return;
  }
  const QList<UnifiedMediaItem> rows = capture_.shownRows();
  trackShownRows(rows);
  model_->setRows(rows, statusesFor(rows));
  if (rows.isEmpty()) {
    view_ = View::scanning;
    pages_.stack->setCurrentWidget(pages_.scanning);
    return;
  }
  view_ = View::list;
  pages_.stack->setCurrentWidget(pages_.list);
  const QString count = QString::number(rows.size());
  header_.pill->setText(count);
  header_.pill->setAccessibleName(l10n::translate(QStringLiteral("browser.mediaSniffCount"), {}, {count}));
  count_->setText(l10n::translate(QStringLiteral("browser.mediaSniffCount"), {}, {count}));
  bool anyRetargeted = false;
  for (const UnifiedMediaItem& row : rows) anyRetargeted = anyRetargeted || isRetargeted(row);
  downloadAll_->setVisible(rows.size() >= 2);
  downloadAll_->setEnabled(!anyRetargeted);
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  // A style sheet is parsed and the pill polished again on every set: only a new theme sets it.
  const QString pillStyle =
      QStringLiteral("QLabel#media_sniff_count_pill { background: %1; color: %2; border-radius: 9px; padding: 1px 7px; }")
          .arg(QColor::fromRgba(colours.accentContainer).name(), QColor::fromRgba(colours.onAccentContainer).name());
  if (header_.pill->styleSheet() != pillStyle) header_.pill->setStyleSheet(pillStyle);
}

void MediaSniffPanel::refreshDownloads() {
  if (view_ != View::list) return;
  model_->setRows(model_->rows(), statusesFor(model_->rows()));
}

void MediaSniffPanel::trigger(int row, MediaRowAction action) {
  if (row < 0 || row >= model_->rows().size()) return;
  const UnifiedMediaItem item = model_->rows().at(row);
  const MediaRowStatus& status = model_->status(row);
  const qint64 id = status.download ? status.download->id : 0;
  switch (action) {
    case MediaRowAction::download:
    case MediaRowAction::downloadAgain:
      if (!isRetargeted(item) && actions_.downloadRow) actions_.downloadRow(item);
      break;
    case MediaRowAction::play:
      if (actions_.play) actions_.play(id);
      break;
    case MediaRowAction::reveal:
      if (actions_.reveal) actions_.reveal(id);
      break;
    case MediaRowAction::retry:
      if (actions_.retry) actions_.retry(id);
      break;
    case MediaRowAction::none: break;
  }
}

bool MediaSniffPanel::eventFilter(QObject* watched, QEvent* event) {
  // Enter or Space on a row runs its first button.
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = list_->currentIndex();
    if (current.isValid() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)) {
      trigger(current.row(), MediaSniffRowDelegate::primaryAction(model_->status(current.row())));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MediaSniffPanel::retranslate() {
  pages_.drmTitle->setText(sniffPanelText("browser.drmTitle"));
  pages_.drmMessage->setText(sniffPanelText("browser.drmMessage"));
  pages_.scanningText->setText(sniffPanelText("browser.mediaSniffEnabled"));
  pages_.scanningTip->setText(sniffPanelText("browser.mediaSniffFeedTip"));
  header_.title->setText(sniffPanelText("browser.mediaSniffTitle"));
  header_.status->setText(sniffPanelText("browser.mediaSniffEnabled"));
  for (BrowserIconButton* close : {header_.close, pages_.drmClose, pages_.scanningClose}) {
    close->setToolTip(sniffPanelText("common.close"));
    close->setAccessibleName(close->toolTip());
  }
  downloadAll_->setText(sniffPanelText("browser.mediaSniffDownloadAll"));
  list_->setAccessibleName(sniffPanelText("browser.mediaSniffTitle"));
  if (view_ == View::list) rebuild();
  list_->viewport()->update();
}

void MediaSniffPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace app::browser
