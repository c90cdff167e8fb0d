/*
 * Builds the trim row once and afterwards only changes its texts and which buttons are visible.
 * Clicks run the callbacks given at construction, and the row changes nothing about the marks
 * itself: the owner reports new ones through setMarks. That method keeps a copy of them, because
 * the mark texts mix translated words with times and must be rebuilt when the language changes.
 * Each change of text, font or style ends in keepTextsWhole, which measures the widgets again.
 */
#include "features/player/ui/video_trim_toolbar.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/formatters.h"
#include "features/player/domain/video_controls_rules.h"
#include "features/player/ui/player_icons.h"
#include "features/player/ui/video_icons.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

namespace app::player {

namespace {

const QColor kTrimBarMeta(176, 176, 186);

QToolButton* trimBarButton(const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setFixedSize(40, 40);
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  // Clicking a button leaves the keyboard focus where it was, so key handling elsewhere is not
  // interrupted.
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

VideoTrimToolbar::VideoTrimToolbar(Commands commands, QWidget* parent) : QWidget(parent), commands_(std::move(commands)) {
  setObjectName(QStringLiteral("video_trim_toolbar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // Wraps a command so that an empty one makes the click do nothing; calling an empty
  // std::function would throw. The lambda holds its own copy, so changing commands_ later would
  // not affect buttons already connected.
  const auto call = [](const std::function<void()>& command) {
    return [command] {
      if (command) command();
    };
  };
  marksScroll_ = new QScrollArea(this);
  marksScroll_->setObjectName(QStringLiteral("video_trim_marks_scroll"));
  marksScroll_->setFrameShape(QFrame::NoFrame);
  marksScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  marksScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The marks row stretches to the viewport when there is room. Once the viewport is narrower than
  // the row's minimum width, the row keeps that minimum and scrolls, with the scroll bars hidden.
  marksScroll_->setWidgetResizable(true);
  marksScroll_->viewport()->setAutoFillBackground(false);
  marks_ = new QWidget(marksScroll_);
  marks_->setObjectName(QStringLiteral("video_trim_marks"));
  auto* marksRow = new QHBoxLayout(marks_);
  marksRow->setContentsMargins(0, 0, 0, 0);
  marksRow->setSpacing(8);
  in_ = new QPushButton(marks_);
  in_->setObjectName(QStringLiteral("video_trim_in_point"));
  connect(in_, &QPushButton::clicked, this, call(commands_.onInPoint));
  auto* arrow = new QLabel(marks_);
  arrow->setObjectName(QStringLiteral("video_trim_arrow"));
  arrow->setPixmap(videoIconPixmap(VideoIcon::arrowForward, kTrimBarMeta, 16, devicePixelRatioF()));
  out_ = new QPushButton(marks_);
  out_->setObjectName(QStringLiteral("video_trim_out_point"));
  connect(out_, &QPushButton::clicked, this, call(commands_.onOutPoint));
  length_ = new QLabel(marks_);
  length_->setObjectName(QStringLiteral("video_trim_length"));
  preview_ = trimBarButton("video_trim_preview", this);
  preview_->setIcon(playerIcon(PlayerIcon::play, kTrimBarMeta, 20));
  connect(preview_, &QToolButton::clicked, this, call(commands_.onPreview));
  reset_ = trimBarButton("video_trim_reset", this);
  reset_->setIcon(playerIcon(PlayerIcon::refresh, kTrimBarMeta, 20));
  connect(reset_, &QToolButton::clicked, this, call(commands_.onReset));
  export_ = new QPushButton(this);
  export_->setObjectName(QStringLiteral("video_trim_export"));
  export_->setCursor(Qt::PointingHandCursor);
  export_->setIconSize(QSize(18, 18));  // as painted, not scaled down to the button's default
  export_->setIcon(videoIcon(VideoIcon::scissors, QColor::fromRgba(theme::AppColors::roles().onAction), 18));
  connect(export_, &QPushButton::clicked, this, call(commands_.onExport));
  for (QPushButton* button : {in_, out_, export_}) button->setFocusPolicy(Qt::NoFocus);
  marksRow->addWidget(in_);
  marksRow->addWidget(arrow);
  marksRow->addWidget(out_);
  marksRow->addWidget(length_);
  // Takes up the spare width, so the marks stay together at the left instead of spreading out.
  marksRow->addStretch(1);
  marksScroll_->setWidget(marks_);
  // The scroll area gives its widget a filled background; the row lies over the picture.
  marks_->setAutoFillBackground(false);
  // Only the scroll area has a stretch factor, so it takes the free width and is the part that
  // gives way when the row gets short.
  row->addWidget(marksScroll_, 1);
  row->addWidget(preview_);
  row->addWidget(reset_);
  row->addWidget(export_);
  // The texts come first, because setMarks ends by measuring the export button's label. The call
  // with no marks then sets the starting state: both points show "--:--".
  retranslate();
  setMarks(std::nullopt, std::nullopt);
}

void VideoTrimToolbar::setMarks(Mark start, Mark end) {
  // Kept for changeEvent, which passes them back in after a language change.
  start_ = start;
  end_ = end;
  const auto point = [](const Mark& value) {
    return value ? core::Formatters::formatDuration(*value) : QStringLiteral("--:--");
  };
  in_->setText(l10n::translate(QStringLiteral("player.trim.inPoint")) + QStringLiteral("  ") + point(start));
  out_->setText(l10n::translate(QStringLiteral("player.trim.outPoint")) + QStringLiteral("  ") + point(end));
  // No value means there is no length to show, and the label is hidden instead of keeping an
  // outdated one on screen.
  const std::optional<Micros> length = trimDuration(start, end);
  length_->setVisible(length.has_value());
  if (length) length_->setText(core::Formatters::formatDuration(*length));
  preview_->setVisible(start.has_value());
  reset_->setVisible(start.has_value() || end.has_value());
  export_->setVisible(canExportTrim(start, end));
  // Has to come last, since the new texts decide the widths.
  keepTextsWhole();
}

// The buttons never shrink below their texts: where the row is short the marks scroll, and the
// buttons at its end stay whole.
void VideoTrimToolbar::keepTextsWhole() {
  for (QWidget* item : std::initializer_list<QWidget*>{in_, out_, length_, export_}) {
    // The old minimum is cleared before the size hint is read, so a widget whose text became
    // shorter can get narrower again.
    item->setMinimumWidth(0);
    item->setMinimumWidth(item->sizeHint().width());
  }
  // Read after the minimum widths are set. The height follows the marks because the scroll area
  // would otherwise use a size of its own, and no vertical bar would reveal a cut-off row.
  marksScroll_->setFixedHeight(marks_->sizeHint().height());
}

void VideoTrimToolbar::retranslate() {
  preview_->setToolTip(l10n::translate(QStringLiteral("player.trimPreview")));
  // These buttons carry only an icon, so the tooltip text also serves as their name for screen
  // readers.
  preview_->setAccessibleName(preview_->toolTip());
  reset_->setToolTip(l10n::translate(QStringLiteral("player.trimReset")));
  reset_->setAccessibleName(reset_->toolTip());
  export_->setText(l10n::translate(QStringLiteral("player.trimExport")));
}

void VideoTrimToolbar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Change events can arrive while the constructor is still running. export_ is the last child to
  // be created, so once it is set the other widgets exist too.
  if (event->type() == QEvent::LanguageChange && export_) {
    retranslate();
    // retranslate leaves the in and out buttons alone; their words are renewed here, together with
    // the stored times, and the widths are measured again.
    setMarks(start_, end_);
  }
  // A new font or style changes the text widths but not the words, so measuring again is enough.
  if ((event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) && export_) keepTextsWhole();
}

}  // namespace app::player
