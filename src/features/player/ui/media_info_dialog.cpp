/*
 * Builds a frameless modal card with a fixed header and a scrolling body of labelled rows that
 * show stream and file facts. The constructor lays out the frame once and connects the player's
 * signals. From then on rebuild() turns the player's current tracks and parameters plus the stored
 * file facts into groups_, and the row widgets are made from groups_ alone. Texts and colours are
 * baked into those widgets, so a language or style change has to empty groups_ before it calls
 * rebuild(), or the unchanged groups would stop the work early.
 */
#include "features/player/ui/media_info_dialog.h"

#include "features/downloads/records/download_entity.h"
#include "features/player/public/media_player.h"
#include "features/player/ui/video_icons.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::player {

using l10n::AppLocalizations;

namespace {

constexpr int kCardWidth = 460;
constexpr int kWindowMargin = 24;
constexpr double kHeightShare = 0.78;
constexpr int kLabelColumn = 100;

// Takes a pointer to a colour member, so the roles are read afresh on each call and a theme change
// needs no cached colour cleared.
QColor mediaInfoRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }
// The form with alpha keeps translucent colours translucent in the style sheet; plain RGB names
// would turn the tint and the row fill opaque.
QString mediaInfoHex(const QColor& c) { return c.name(QColor::HexArgb); }

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// section added without a title. The empty return only serves values outside the enumeration.
QString sectionTitle(MediaInfoSection section) {
  switch (section) {
    case MediaInfoSection::video: return AppLocalizations::mediaInfoVideo();
    case MediaInfoSection::audio: return AppLocalizations::mediaInfoAudio();
    case MediaInfoSection::file: return AppLocalizations::mediaInfoFile();
  }
  return {};
}

VideoIcon sectionIcon(MediaInfoSection section) {
  switch (section) {
    case MediaInfoSection::video: return VideoIcon::camera;
    case MediaInfoSection::audio: return VideoIcon::musicNote;
    case MediaInfoSection::file: return VideoIcon::document;
  }
  return VideoIcon::info;
}

// Labels are looked up at every rebuild rather than stored with the rows, which is why a language
// change has to rebuild them.
QString fieldLabel(MediaInfoField field) {
  switch (field) {
    case MediaInfoField::codec: return AppLocalizations::mediaInfoCodec();
    case MediaInfoField::resolution: return AppLocalizations::mediaInfoResolution();
    case MediaInfoField::frameRate: return AppLocalizations::mediaInfoFrameRate();
    case MediaInfoField::bitrate: return AppLocalizations::mediaInfoBitrate();
    case MediaInfoField::pixelFormat: return AppLocalizations::mediaInfoPixelFormat();
    case MediaInfoField::channels: return AppLocalizations::mediaInfoChannels();
    case MediaInfoField::sampleRate: return AppLocalizations::mediaInfoSampleRate();
    case MediaInfoField::fileName: return AppLocalizations::mediaInfoFileName();
    case MediaInfoField::fileSize: return AppLocalizations::mediaInfoFileSize();
  }
  return {};
}

// At most two lines, the rest cut with an ellipsis; line breaks of a name are shown as spaces.
class TwoLineValue final : public QLabel {
 public:
  // text() may later hold a shortened form, so the whole value is kept in full_, the tooltip and
  // the "fullText" property. Plain text format makes a file name containing markup appear
  // literally in the label.
  TwoLineValue(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    full_.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    setObjectName(QStringLiteral("media_info_value"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setToolTip(full_);
    setProperty("fullText", full_);
    QLabel::setText(full_);
  }

 protected:
  // The cut depends on the width, so it is worked out again from full_ at each resize, never from
  // the text already cut.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const QFontMetrics metrics(font());
    // The width is kept at 1 or more, so a label not laid out yet still gives the measurements a
    // usable rectangle.
    const int width = std::max(1, contentsRect().width());
    if (metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, full_).height() <= metrics.lineSpacing() * 2) {
      // A label that was cut while narrow gets its whole text back once two lines are enough.
      if (text() != full_) QLabel::setText(full_);
      return;
    }
    // The first line as it wraps, the rest of the text elided on the second.
    QString first;
    qsizetype cut = 0;
    // Finds the longest prefix that fits on one line. If not even the first character fits, cut
    // stays 0 and the whole text goes to the elided line.
    for (qsizetype i = 1; i <= full_.size(); ++i) {
      if (metrics.horizontalAdvance(full_.left(i)) > width) break;
      cut = i;
    }
    const qsizetype space = full_.left(cut).lastIndexOf(QLatin1Char(' '));
    // Moves the break back to the last space. If "My holiday vid" is all that fits of "My holiday
    // video …", the space at 10 gives cut 11 and the second line starts with "video". A name
    // without spaces is broken inside the word.
    if (space > 0 && cut < full_.size()) cut = space + 1;
    first = full_.left(cut);
    const QString second = metrics.elidedText(full_.mid(cut), Qt::ElideRight, width);
    QLabel::setText(first.trimmed() + QLatin1Char('\n') + second);
  }

 private:
  QString full_;
};

}  // namespace

// Copies the file name and size out of the record, so the record may go away while the dialog is
// open. The player is held weakly and may be null, in which case no stream facts are read.
MediaInfoDialog::MediaInfoDialog(MediaPlayer* player, const downloads::DownloadEntity& download, QWidget* parent)
    : QDialog(parent), player_(player), fileName_(download.filename), totalBytes_(download.totalBytes) {
  setObjectName(QStringLiteral("media_info_dialog"));
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Lets what lies behind the window show through outside the card's rounded corners.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new QFrame(this);
  card_->setObjectName(QStringLiteral("media_info_card"));
  outer->addWidget(card_);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 16, 12, 12);
  mark_ = new QLabel(card_);
  mark_->setObjectName(QStringLiteral("media_info_mark"));
  mark_->setFixedSize(36, 36);
  mark_->setAlignment(Qt::AlignCenter);
  header->addWidget(mark_);
  header->addSpacing(12);
  title_ = new QLabel(card_);
  title_->setObjectName(QStringLiteral("media_info_title"));
  header->addWidget(title_, 1);
  close_ = new QToolButton(card_);
  close_->setObjectName(QStringLiteral("media_info_close"));
  close_->setAutoRaise(true);
  close_->setIconSize(QSize(20, 20));
  connect(close_, &QToolButton::clicked, this, &QDialog::accept);
  header->addWidget(close_);
  column->addLayout(header);

  scroll_ = new QScrollArea(card_);
  QScrollArea* scroll = scroll_;
  scroll->setObjectName(QStringLiteral("media_info_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = new QWidget(scroll);
  body_->setObjectName(QStringLiteral("media_info_body"));
  rows_ = new QVBoxLayout(body_);
  rows_->setContentsMargins(20, 4, 20, 20);
  rows_->setSpacing(6);
  scroll->setWidget(body_);
  // Only this area stretches and scrolls; the header above it stays in place.
  column->addWidget(scroll, 1);

  if (player_) {
    connect(player_, &MediaPlayer::tracksChanged, this, &MediaInfoDialog::rebuild);
    connect(player_, &MediaPlayer::streamParametersChanged, this, &MediaInfoDialog::rebuild);
  }
  // The order matters for the last step: fitToWindow() measures the title, the styled fonts and
  // the rows, so it has to come after all three are set.
  retranslate();
  restyle();
  rebuild();
  fitToWindow();
}

// Reads groups_ and not the labels, so the value comes back whole even where its label shows it
// cut.
QString MediaInfoDialog::shownValue(MediaInfoSection section, MediaInfoField field) const {
  for (const MediaInfoGroup& group : groups_) {
    if (group.section != section) continue;
    for (const MediaInfoRow& row : group.rows) {
      if (row.field == field) return row.value;
    }
  }
  return {};
}

void MediaInfoDialog::rebuild() {
  MediaInfoSources sources;
  // Covers both a destroyed player, which the weak pointer reports as null, and one that is
  // disposed but still exists. The stream sources then keep their defaults.
  if (player_ && !player_->isDisposed()) {
    sources.videoTrack = player_->selectedVideoTrack();
    sources.audioTrack = player_->selectedAudioTrack();
    sources.parameters = player_->streamParameters();
  }
  sources.fileName = fileName_;
  sources.totalBytes = totalBytes_;
  QList<MediaInfoGroup> groups = mediaInfoGroups(sources);
  // Signals that change nothing shown leave the widgets and the scroll position alone. The count
  // check lets the first call through even when the groups are empty; after it the closing stretch
  // keeps the count above zero.
  if (groups == groups_ && rows_->count() > 0) return;
  groups_ = std::move(groups);

  // takeAt() hands over the layout item but not its widget, which still belongs to body_, so the
  // two are released separately. The stretch item has no widget.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  const QColor accent = mediaInfoRole(&theme::AppSemanticColors::brandAccent);
  for (const MediaInfoGroup& group : groups_) {
    auto* heading = new QWidget(body_);
    heading->setObjectName(QStringLiteral("media_info_section"));
    auto* line = new QHBoxLayout(heading);
    line->setContentsMargins(0, 14, 0, 4);
    line->setSpacing(8);
    auto* icon = new QLabel(heading);
    icon->setPixmap(videoIconPixmap(sectionIcon(group.section), accent, 18, devicePixelRatioF()));
    line->addWidget(icon);
    auto* name = new QLabel(sectionTitle(group.section), heading);
    name->setObjectName(QStringLiteral("media_info_section_title"));
    line->addWidget(name, 1);
    rows_->addWidget(heading);
    for (const MediaInfoRow& row : group.rows) {
      auto* tile = new QFrame(body_);
      tile->setObjectName(QStringLiteral("media_info_row"));
      auto* cells = new QHBoxLayout(tile);
      cells->setContentsMargins(12, 8, 12, 8);
      cells->setSpacing(12);
      auto* label = new QLabel(fieldLabel(row.field), tile);
      label->setObjectName(QStringLiteral("media_info_label"));
      label->setFixedWidth(kLabelColumn);
      label->setWordWrap(true);
      cells->addWidget(label, 0, Qt::AlignTop);
      cells->addWidget(new TwoLineValue(row.value, tile), 1);
      rows_->addWidget(tile);
    }
  }
  // Takes up the spare height when the body is taller than its rows, so they stay packed at the
  // top.
  rows_->addStretch(1);
}

// Covers the header and window title only; section titles and field labels get their language in
// rebuild().
void MediaInfoDialog::retranslate() {
  title_->setText(AppLocalizations::mediaInfoTitle());
  setWindowTitle(title_->text());
  const QString close = AppLocalizations::commonClose();
  close_->setToolTip(close);
  close_->setAccessibleName(close);
}

// One sheet on the card reaches its descendants by object name, so rows created by a later
// rebuild() are styled without another call. The icons are pixmaps in fixed colours and have to be
// drawn again here.
void MediaInfoDialog::restyle() {
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  const QColor surface = mediaInfoRole(dark ? &theme::AppSemanticColors::surface2 : &theme::AppSemanticColors::surface1);
  const QColor border = mediaInfoRole(&theme::AppSemanticColors::border);
  const QColor text = mediaInfoRole(&theme::AppSemanticColors::text);
  const QColor muted = mediaInfoRole(&theme::AppSemanticColors::textSecondary);
  const QColor accent = mediaInfoRole(&theme::AppSemanticColors::brandAccent);
  QColor tint = accent;
  tint.setAlphaF(0.14);
  QColor faint = text;
  faint.setAlphaF(0.05);
  mark_->setPixmap(videoIconPixmap(VideoIcon::info, accent, 22, devicePixelRatioF()));
  close_->setIcon(videoIcon(VideoIcon::close, muted, 20));
  card_->setStyleSheet(
      QStringLiteral("#media_info_card { background: %1; border: 1px solid %2; border-radius: 16px; }"
                     "#media_info_scroll, #media_info_body, #media_info_section { background: transparent; }"
                     "#media_info_mark { background: %3; border-radius: 8px; }"
                     "#media_info_title { color: %4; font-size: 18px; font-weight: 800; }"
                     "#media_info_section_title { color: %4; font-size: 14px; font-weight: 800; }"
                     "#media_info_row { background: %5; border-radius: 8px; }"
                     "#media_info_label { color: %6; }"
                     "#media_info_value { color: %4; }")
          .arg(mediaInfoHex(surface), mediaInfoHex(border), mediaInfoHex(tint), mediaInfoHex(text), mediaInfoHex(faint),
               mediaInfoHex(muted)));
}

void MediaInfoDialog::fitToWindow() {
  // At most 460 wide and 78 % of the window's height, kept 24 from its edges.
  const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  const QSize room = window ? window->size() : QSize(kCardWidth + 2 * kWindowMargin, 800);
  // The lower bounds of 200 and 160 win over the margins in a tiny window. A 1000 × 700 window
  // gives 460 wide and at most 546 high, the smaller of 546 and 652.
  const int width = std::max(200, std::min(kCardWidth, room.width() - 2 * kWindowMargin));
  const int tallest = std::max(160, std::min(int(room.height() * kHeightShare), room.height() - 2 * kWindowMargin));
  // A scroll area limits its own size hint, so that hint is replaced by the body's full height to
  // learn what the card needs without scrolling.
  const int wanted = card_->layout()->sizeHint().height() - scroll_->sizeHint().height() + body_->sizeHint().height() + 2;
  resize(width, std::min(tallest, wanted));
  // Centres the dialog on its parent's window, using the size just set; without a parent the
  // position is left to the platform.
  if (window) move(window->mapToGlobal(QPoint((room.width() - this->width()) / 2, (room.height() - height()) / 2)));
}

void MediaInfoDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (!close_) return;  // still being built
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    // The groups hold no translated labels, so they would compare equal and rebuild() would return
    // early if they were not cleared.
    groups_.clear();
    rebuild();
  }
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    restyle();
    // Section icons were painted with the old accent colour; clearing forces them to be made
    // again.
    groups_.clear();
    rebuild();
  }
}

}  // namespace app::player
