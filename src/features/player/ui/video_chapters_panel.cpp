/*
 * Lists a video's chapters as clickable rows and marks the one being played. The constructor
 * builds one row per chapter, each holding a callback that sends its start in milliseconds to
 * onSeek. In the other direction, setPositionMs() finds the chapter at a playback position and
 * updates the mark on the rows, which repaint only when it changes. The marks are kept in the rows
 * themselves, and currentRow() reads them back from there.
 */
#include "features/player/ui/video_chapters_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/player/public/playback_session.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::player {

namespace {

QColor chapterRowColour(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

// Fixed light tones, because the panel paints its own dark background; the accent is the colour
// taken from the theme.
const QColor kChapterRowLight(245, 245, 247);
const QColor kChapterRowMeta(176, 176, 186);

// One painted row of the chapters panel.
class ChapterRow final : public QWidget {
 public:
  // The row has no child widgets or layout to give it a size or a readable text, so the minimum
  // height and the accessible name are set by hand.
  ChapterRow(downloads::ChapterInfo chapter, std::function<void()> onClick, QWidget* parent)
      : QWidget(parent), chapter_(std::move(chapter)), onClick_(std::move(onClick)) {
    setObjectName(QStringLiteral("video_chapter_row"));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
    setAccessibleName(chapter_.title);
  }
  // Called on all rows at each position update, so the early return limits repainting to the rows
  // whose mark changes.
  void setCurrent(bool current) {
    if (current == current_) return;
    current_ = current;
    update();
  }
  bool isCurrent() const { return current_; }
  const downloads::ChapterInfo& chapter() const { return chapter_; }

 protected:
  // Draws the row by hand and mirrors its geometry for right to left. At a width of 300 the time
  // takes x 12 to 64 and the title starts at 72 with 216 px; mirrored, the time takes 236 to 288
  // and the title 12 to 228.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = chapterRowColour(&theme::AppSemanticColors::brandAccent);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (current_) {
      p.fillRect(rect(), QColor(28, 28, 34));
      // The bar marks the row's leading edge.
      p.fillRect(QRect(rtl ? width() - 3 : 0, 0, 3, height()), accent);
    }
    // Drawn after the highlight, so the separator also shows on the current row.
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 18));
    QFont mono = p.font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setPixelSize(12);
    mono.setBold(current_);
    p.setFont(mono);
    p.setPen(current_ ? accent : kChapterRowMeta);
    const QRect timeBox = rtl ? QRect(width() - 64, 0, 52, height()) : QRect(12, 0, 52, height());
    p.drawText(timeBox, Qt::AlignVCenter | Qt::AlignLeft, chapter_.formattedStartTime());
    QFont text = font();
    text.setPixelSize(13);
    text.setWeight(current_ ? QFont::DemiBold : QFont::Normal);
    p.setFont(text);
    p.setPen(current_ ? kChapterRowLight : kChapterRowMeta);
    // Reserves space for the play icon on the current row, so the title does not run under it: at
    // a width of 300 the title shrinks from 216 to 194 px.
    const int iconRoom = current_ ? 22 : 0;
    QRect titleBox = rtl ? QRect(12 + iconRoom, 4, width() - 64 - 20 - iconRoom, height() - 8)
                         : QRect(72, 4, width() - 72 - 12 - iconRoom, height() - 8);
    const QFontMetrics metrics(text);
    // At most two lines, cut with an ellipsis.
    QString shown = chapter_.title;
    // Measures the wrapped title first and shortens it only if it is higher than two lines. The
    // shortened text may be as long as two title widths less two average characters, which leaves
    // slack for the room word wrap loses at a line end: 216 px and 7 px characters give 418 px.
    if (metrics.boundingRect(titleBox, Qt::TextWordWrap, shown).height() > 2 * metrics.height())
      shown = metrics.elidedText(shown, Qt::ElideRight, titleBox.width() * 2 - metrics.averageCharWidth() * 2);
    // The painter mirrors a plain left alignment in right to left: the title stays beside its time.
    p.drawText(titleBox, Qt::AlignVCenter | Qt::TextWordWrap | Qt::AlignLeft, shown);
    if (current_) {
      const QRectF icon = rtl ? QRectF(8, height() / 2.0 - 7, 14, 14) : QRectF(width() - 22, height() / 2.0 - 7, 14, 14);
      paintPlayerIcon(p, PlayerIcon::play, icon, accent);
    }
  }
  // Acts on release and only if the pointer is still over the row, so a press can be called off by
  // dragging away. An empty callback is tolerated.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
  }
  // QWidget ignores presses by default, which would pass them on to the parent widgets.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  downloads::ChapterInfo chapter_;
  std::function<void()> onClick_;
  bool current_ = false;
};

}  // namespace

VideoChaptersPanel::VideoChaptersPanel(QList<downloads::ChapterInfo> chapters, std::function<void(qint64)> onSeek,
                                       std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), chapters_(std::move(chapters)) {
  setObjectName(QStringLiteral("video_chapters_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 12, 8, 12);
  heading_ = new QLabel(this);
  heading_->setObjectName(QStringLiteral("video_chapters_heading"));
  heading_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 14px;")
                              .arg(chapterRowColour(&theme::AppSemanticColors::brandAccent).name()));
  header->addWidget(heading_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("video_chapters_close"));
  close_->setFixedSize(32, 32);
  close_->setIconSize(QSize(18, 18));
  close_->setAutoRaise(true);
  // Like the list below, the button takes no focus, so key presses keep going to the player after
  // a click.
  close_->setFocusPolicy(Qt::NoFocus);
  close_->setCursor(Qt::PointingHandCursor);
  close_->setIcon(videoIcon(VideoIcon::close, kChapterRowMeta, 18));
  connect(close_, &QToolButton::clicked, this, [onClose] {
    if (onClose) onClose();
  });
  header->addWidget(close_);
  column->addLayout(header);
  auto* line = new QWidget(this);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,30);"));
  column->addWidget(line);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("video_chapters_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the list follow the viewport's width; the rows work out their title width from it and
  // there is no horizontal scroll bar.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget(scroll);
  list_->setObjectName(QStringLiteral("video_chapters_list"));
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (const downloads::ChapterInfo& chapter : chapters_) {
    // Converts seconds to whole milliseconds by rounding, so 12.3456 s becomes 12346 rather than
    // 12345.
    const qint64 start = std::llround(chapter.startTime * 1000);
    rows->addWidget(new ChapterRow(chapter, [onSeek, start] {
      if (onSeek) onSeek(start);
    }, list_));
  }
  // Takes up the spare height, so a short list stays at the top instead of being spread out.
  rows->addStretch(1);
  scroll->setWidget(list_);
  // The wheel scrolls it; a click on a chapter must leave the keyboard with the player.
  scroll->setFocusPolicy(Qt::NoFocus);
  column->addWidget(scroll, 1);
  retranslate();
}

// The chapter lookup works in seconds, so 90500 ms is passed as 90.5. If no chapter matches, every
// row loses its mark. Rows are compared by chapter value, so chapters that compare equal are
// marked together.
void VideoChaptersPanel::setPositionMs(qint64 positionMs) {
  const std::optional<downloads::ChapterInfo> current =
      PlayerChapterService::getCurrentChapter(chapters_, positionMs / 1000.0);
  for (auto* row : list_->findChildren<ChapterRow*>()) row->setCurrent(current && row->chapter() == *current);
}

// Returns plain widgets, since the row class is local to this source. The list widget must hold
// nothing but chapter rows: ChapterRow has no Q_OBJECT of its own, so findChildren matches on
// QWidget's meta-object and would take any other widget for a row.
QList<QWidget*> VideoChaptersPanel::rows() const {
  QList<QWidget*> rows;
  for (auto* row : list_->findChildren<ChapterRow*>()) rows << row;
  return rows;
}

// The rows are found in creation order, so the index is also the chapter's position in chapters_.
// It is empty until setPositionMs() has marked a row, and the first marked row wins.
std::optional<int> VideoChaptersPanel::currentRow() const {
  const QList<ChapterRow*> rows = list_->findChildren<ChapterRow*>();
  for (int i = 0; i < rows.size(); ++i)
    if (rows[i]->isCurrent()) return i;
  return std::nullopt;
}

void VideoChaptersPanel::retranslate() {
  heading_->setText(l10n::translate(QStringLiteral("player.chapters")));
  close_->setToolTip(l10n::translate(QStringLiteral("common.close")));
  close_->setAccessibleName(close_->toolTip());
}

// Only the heading and the close button hold translated text; the row titles come from the chapter
// data and stay as they are.
void VideoChaptersPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && heading_) retranslate();
}

void VideoChaptersPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(14, 14, 18, 245));
  // The thin line marks the leading edge, which is the last pixel column in right to left.
  const int x = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
  p.fillRect(QRect(x, 0, 1, height()), QColor(255, 255, 255, 30));
}

// Taps elsewhere on the panel do nothing and never toggle the controls.
void VideoChaptersPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }
// QWidget's own release handler ignores the event, and an ignored mouse event travels on to the
// parent widget.
void VideoChaptersPanel::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void VideoChaptersPanel::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace app::player
