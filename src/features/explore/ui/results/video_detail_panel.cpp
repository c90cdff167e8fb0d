/*
 * Shows the details of one selected search result: preview, title, channel, facts and the
 * qualities on offer, between a fixed header and a download button. Data comes in through
 * setInputs(), and a changed input rebuilds the whole scrolled content instead of patching it. The
 * same rebuild runs when language, layout direction or palette change, since texts, sides and
 * colours are fixed in the widgets as they are made. User actions leave through the three
 * callbacks given to the constructor, and an empty callback is skipped. The quality section ends
 * in one state, from loading over error to cards, which is recorded beside the widgets.
 */
#include "features/explore/ui/results/video_detail_panel.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "features/explore/domain/result_text.h"
#include "features/explore/ui/results/plain_lines_label.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/controls/shimmer.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::explore {
namespace {

QString panelText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Asked for again at each paint or rebuild, not stored, so a repaint picks up the colours in force
// at that moment.
theme::AppSemanticColors panelRoles() { return theme::AppColors::roles(); }
QColor panelRole(QRgb rgba) { return QColor::fromRgba(rgba); }
// The reading side of the widget's direction, whatever the direction of the text itself: an English
// title in a right-to-left pane still starts on the right.
Qt::Alignment leadingEdge(const QWidget* widget) {
  // Qt mirrors a plain AlignLeft or AlignRight in a right-to-left widget. AlignAbsolute turns that
  // off; without it the side chosen here would be flipped back.
  return Qt::AlignAbsolute | (widget->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
}

// The brand set in the current appearance wins; without one, the brand the app runs as is used.
core::Brand panelBrand() { return theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand()); }

// A round icon button; the close of the header.
class DetailIconButton final : public QAbstractButton {
 public:
  DetailIconButton(controls::AppGlyph glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors colours = panelRoles();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Hover and keyboard focus share the faint disc, but only focus adds the 2 px ring.
    if (underMouse() || hasFocus()) {
      QColor hover = panelRole(colours.text);
      hover.setAlphaF(0.08);
      p.setPen(hasFocus() ? QPen(panelRole(colours.focus), 2) : QPen(Qt::NoPen));
      p.setBrush(hover);
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    if (glyph_ == controls::AppGlyph::none) {
      // A cross: no glyph of the set draws one.
      p.setPen(QPen(panelRole(colours.textSecondary), 1.8, Qt::SolidLine, Qt::RoundCap));
      // On the 32 px button this leaves a 10 px square in the middle, whose diagonals form the
      // cross.
      const QRectF box = QRectF(rect()).adjusted(11, 11, -11, -11);
      p.drawLine(box.topLeft(), box.bottomRight());
      p.drawLine(box.topRight(), box.bottomLeft());
    } else {
      controls::paintGlyph(p, glyph_, QRectF(rect()).adjusted(7, 7, -7, -7), panelRole(colours.textSecondary));
    }
  }

 private:
  controls::AppGlyph glyph_;
};

// The 16:9 preview: the first picture that shows, under a scrim with a play mark. A paint never
// waits on the picture.
class DetailPreview final : public QAbstractButton {
 public:
  // Either address may be empty. `source` is the picture asked for, `fallback` goes along with
  // each request for it, and an empty `duration` leaves out the badge.
  DetailPreview(controls::DownloadRowImages* images, QString source, QString fallback, QString duration,
                QWidget* parent)
      : QAbstractButton(parent),
        images_(images),
        source_(std::move(source)),
        fallback_(std::move(fallback)),
        duration_(std::move(duration)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Repaints whichever picture has arrived, as the signal's details aren't looked at;
    // paintEvent() then asks for its own picture again.
    if (images_) connect(images_, &controls::DownloadRowImages::imageReady, this, [this] { update(); });
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 9 / 16; }
  QSize sizeHint() const override { return {320, 180}; }
  controls::DownloadRowImages::Load load() const {
    // Without an image store or an address nothing will ever arrive, so this counts as failed and
    // not as loading; paintEvent() then draws the broken picture mark.
    if (!images_ || source_.isEmpty()) return controls::DownloadRowImages::Load::failed;
    // Uses the same addresses, decode size and scale as the request in paintEvent(), so the state
    // reported belongs to the picture painted.
    return images_->thumbnailLoad(source_, fallback_, VideoDetailPanel::kPreviewDecode, 1.0);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    // Ties the height to the width the layout gave: 320 px wide becomes 180 px high. The height
    // change brings another resize event, but at the same width the height comes out equal and the
    // chain ends.
    setFixedHeight(heightForWidth(width()));
  }
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors colours = panelRoles();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, 12, 12);
    p.setClipPath(clip);
    p.fillPath(clip, panelRole(colours.surface3));
    std::optional<QPixmap> picture;
    if (images_ && !source_.isEmpty())
      picture = images_->thumbnail(source_, fallback_, VideoDetailPanel::kPreviewDecode, 1.0);
    // The mark takes 28 % of the shorter side, about 50 px on a 320 by 180 preview.
    const qreal side = std::min(box.width(), box.height()) * 0.28;
    const QRectF mark(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // The null check also keeps a zero picture size out of the divisions below.
    if (picture && !picture->isNull()) {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      const QSizeF size = picture->size();
      // Fills the box and crops what sticks out, keeping proportions. A 480 by 360 picture in a
      // 320 by 180 box gives max(0.67, 0.5) = 0.67, so the part taken is 480 by 270, and 45 px are
      // cut off at the top and at the bottom.
      const qreal scale = std::max(box.width() / size.width(), box.height() / size.height());
      const QSizeF taken(box.width() / scale, box.height() / scale);
      p.drawPixmap(box, *picture,
                   QRectF((size.width() - taken.width()) / 2, (size.height() - taken.height()) / 2, taken.width(),
                          taken.height()));
      p.fillRect(box, QColor(0, 0, 0, 82));  // 32 %
      controls::paintGlyph(p, controls::AppGlyph::playCircle, mark, Qt::white);
    } else {
      // A picture still on its way shows the play mark on the plain surface; only a failed one
      // shows the broken mark.
      const bool failed = load() == controls::DownloadRowImages::Load::failed;
      controls::paintGlyph(p, failed ? controls::AppGlyph::brokenImage : controls::AppGlyph::playCircle, mark,
                           panelRole(colours.textMuted));
    }
    if (!duration_.isEmpty()) {
      QFont f = font();
      f.setPixelSize(12);
      f.setWeight(QFont::DemiBold);
      p.setFont(f);
      const QFontMetrics metrics(f);
      // The badge is 12 px wider than its text and sits 8 px from the right and bottom edges: its
      // left is moved in by text width plus 20, its top up by 30 for a height of 22.
      const QRectF badge(box.right() - metrics.horizontalAdvance(duration_) - 20, box.bottom() - 30,
                         metrics.horizontalAdvance(duration_) + 12, 22);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 200));
      p.drawRoundedRect(badge, 4, 4);
      p.setPen(Qt::white);
      p.drawText(badge, Qt::AlignCenter, duration_);
    }
    if (hasFocus()) {
      // The picture and scrim needed the rounded clip; the focus ring is drawn without it, so its
      // outer edge isn't cut.
      p.setClipping(false);
      p.setPen(QPen(panelRole(colours.focus), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 12, 12);
    }
  }

 private:
  controls::DownloadRowImages* images_;
  QString source_;
  QString fallback_;
  QString duration_;
};

}  // namespace

// One quality on offer, drawn as a card. `best` gives it the brand strip and stronger colours,
// `busy` puts a spinner where the download mark would be and makes clicks do nothing.
QualityCard::QualityCard(downloads::Quality format, bool best, FormatType type, std::function<void()> tap, bool busy,
                         QWidget* parent)
    : QAbstractButton(parent), format_(std::move(format)), best_(best), type_(type), busy_(busy) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // titleText() and detailText() read format_ and type_, which the initialiser list has already
  // filled. A card without detail is announced by its title alone, with no trailing comma.
  setAccessibleName(titleText() + (detailText().isEmpty() ? QString() : QStringLiteral(", ") + detailText()));
  setEnabled(true);
  if (busy_) {
    spinner_ = new controls::ProgressRing({16, 2.0, 1000, 270, 0}, this);
    spinner_->setFixedSize(16, 16);
  }
  connect(this, &QAbstractButton::clicked, this, [this, tap = std::move(tap)] {
    // A busy card stays enabled, so it can still take focus and keeps its normal look; this test
    // is what drops its clicks.
    if (!busy_ && tap) tap();
  });
}

QString QualityCard::titleText() const { return plainResultText(qualityCardTitle(format_), 80); }
QString QualityCard::detailText() const { return qualityCardDetail(format_, type_); }
QSize QualityCard::sizeHint() const { return {240, 52}; }

// The hover flag is kept here and needs its own update() on entering and leaving, because
// paintEvent() chooses surface and mark colour by it.
void QualityCard::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  hovered_ = true;
  update();
}

void QualityCard::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  hovered_ = false;
  update();
}

void QualityCard::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors colours = panelRoles();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half pixel inset puts the 1 px border on whole pixels, so it comes out sharp with
  // antialiasing on.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Follows the brand's control radius but stops at 10, so a brand with pill-shaped controls
  // doesn't turn the card into a pill.
  const int radius = std::min(core::BrandConfig::resolve(panelBrand()).traits().shape.controlRadius, 10);
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  p.fillPath(shape, panelRole(hovered_ ? colours.surface3 : colours.surface2));
  p.setPen(QPen(panelRole(hasFocus() ? colours.focus : colours.border), hasFocus() ? 2 : 1));
  p.drawPath(shape);
  if (best_) {
    // The strip is a plain rectangle, so it is clipped to the card's rounded corners; restore()
    // lifts that clip again before text and mark are drawn.
    p.save();
    p.setClipPath(shape);
    const QRectF bar =
        rtl ? QRectF(box.right() - 3, box.top(), 3, box.height()) : QRectF(box.left(), box.top(), 3, box.height());
    p.fillRect(bar, panelRole(theme::AppColors::palette(panelBrand()).brand));
    p.restore();
  }
  const int mark = 20;
  // The mark's side gives up 14 + 20 + 10 = 44 px. On a card 240 by 52 the text is 182 px wide
  // from x = 14, and the mark stands at x = 205, y = 16.
  QRect text = rect().adjusted(14, 6, -(14 + mark + 10), -6);
  QRect markBox(rect().right() - 14 - mark, (height() - mark) / 2, mark, mark);
  // Right to left swaps both: the mark goes to the left edge and the text keeps its 44 px free on
  // that side.
  if (rtl) {
    text = rect().adjusted(14 + mark + 10, 6, -14, -6);
    markBox.moveLeft(14);
  }
  QFont titleFont = font();
  titleFont.setPixelSize(14);
  titleFont.setWeight(QFont::DemiBold);
  QFont detailFont = font();
  detailFont.setPixelSize(12);
  const QString detail = detailText();
  const int titleHeight = QFontMetrics(titleFont).height();
  // Without a detail line the title gets the full text height and is centred in it; otherwise it
  // takes one line at the top, and the detail is placed under its bottom edge.
  const QRect titleRect = detail.isEmpty() ? text : QRect(text.left(), text.top() + 2, text.width(), titleHeight);
  p.setFont(titleFont);
  p.setPen(panelRole(best_ ? colours.text : colours.textSecondary));
  // The text is shortened by hand to the width left, since drawText() in a single line would cut
  // it off without an ellipsis.
  p.drawText(titleRect, leadingEdge(this) | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(titleFont).elidedText(titleText(), Qt::ElideRight, text.width()));
  if (!detail.isEmpty()) {
    p.setFont(detailFont);
    p.setPen(panelRole(colours.textMuted));
    p.drawText(QRect(text.left(), titleRect.bottom() + 2, text.width(), QFontMetrics(detailFont).height()),
               leadingEdge(this) | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(detailFont).elidedText(detail, Qt::ElideRight, text.width()));
  }
  if (spinner_) {
    // The place depends on the card's size and direction, so the ring is moved at paint time: 8 px
    // back from the centre of the mark's box centres the 16 px ring. The return then leaves out
    // the download mark it replaces.
    spinner_->move(markBox.center() - QPoint(8, 8));
    return;
  }
  // Being the best card comes before hover, so its mark keeps the brand colour under the mouse.
  const QRgb ink = best_      ? theme::AppColors::palette(panelBrand()).brand
                   : hovered_ ? colours.accent
                              : colours.textMuted;
  controls::paintGlyph(p, controls::AppGlyph::downloadTray, markBox, panelRole(ink));
}

// Builds the parts that stay for the panel's lifetime: header, scroll area and footer. What
// depends on the selected result lives in content_, which rebuild() makes anew. `images` is only
// kept as a pointer and handed on to the previews.
VideoDetailPanel::VideoDetailPanel(controls::DownloadRowImages* images, std::function<void()> download,
                                   std::function<void()> close, std::function<void()> preview, QWidget* parent)
    : QWidget(parent),
      images_(images),
      downloadAction_(std::move(download)),
      closeAction_(std::move(close)),
      previewAction_(std::move(preview)),
      header_(new QLabel(this)),
      close_(new DetailIconButton(controls::AppGlyph::none, this)),
      body_(new QWidget()),
      download_(new QPushButton(this)),
      footerRing_(new controls::ProgressRing({16, 2.0, 1000, 270, 0}, download_)) {
  setObjectName(QStringLiteral("video-detail-panel"));
  header_->setObjectName(QStringLiteral("video-detail-header"));
  header_->setTextFormat(Qt::PlainText);
  QFont headerFont = header_->font();
  headerFont.setPixelSize(13);
  headerFont.setWeight(QFont::DemiBold);
  header_->setFont(headerFont);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (closeAction_) closeAction_();
  });
  auto* headerRow = new QHBoxLayout();
  headerRow->setContentsMargins(16, 8, 8, 0);
  headerRow->addWidget(header_, 1);
  headerRow->addWidget(close_);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("video-detail-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // body_ was made without a parent; the scroll area takes ownership of it here.
  scroll->setWidget(body_);
  // Has to come after setWidget(), which turns the widget's background filling on. Cleared for
  // both body and viewport, the panel's own background shows through.
  body_->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  // The layout installs itself on body_, and rebuild() reaches it through body_->layout().
  new QVBoxLayout(body_);

  download_->setObjectName(QStringLiteral("video-detail-download"));
  download_->setCursor(Qt::PointingHandCursor);
  download_->setMinimumHeight(44);
  footerRing_->setFixedSize(16, 16);
  footerRing_->hide();
  connect(download_, &QPushButton::clicked, this, [this] {
    // Repeats the condition under which styleFooter() enables the button, so a click gets through
    // only with a selected result that isn't being prepared yet.
    if (inputs_ && !inputs_->preparing && downloadAction_) downloadAction_();
  });
  auto* footer = new QHBoxLayout();
  footer->setContentsMargins(16, 8, 16, 16);
  footer->addWidget(download_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(headerRow);
  layout->addWidget(scroll, 1);
  layout->addLayout(footer);
  // With no inputs yet, this sets texts and footer and leaves an empty content_.
  rebuild();
}

int VideoDetailPanel::footerRadius(core::Brand brand) {
  // The brand's field radius: nearly square, 8 where buttons are pills, else 10.
  return core::BrandConfig::resolve(brand).traits().shape.input;
}

void VideoDetailPanel::setInputs(Inputs inputs) {
  // Equal inputs keep the widgets in place. Without this test, a repeated update would throw away
  // the preview and cards, and the focus in them, for nothing.
  if (inputs_ == inputs) return;
  inputs_ = std::move(inputs);
  rebuild();
}

// With nothing selected there is no preview, which is reported as failed.
controls::DownloadRowImages::Load VideoDetailPanel::previewLoad() const {
  if (!previewPicture_) return controls::DownloadRowImages::Load::failed;
  // The cast holds because rebuild() stores nothing but a DetailPreview or null in
  // previewPicture_.
  return static_cast<const DetailPreview*>(previewPicture_)->load();
}

QString VideoDetailPanel::factsText() const { return facts_ ? facts_->text() : QString(); }

// Searches content_ and not the whole panel: after a rebuild the old content waits for its
// deferred deletion and could still hold cards.
QList<QualityCard*> VideoDetailPanel::qualityCards() const {
  return content_ ? content_->findChildren<QualityCard*>() : QList<QualityCard*>();
}

void VideoDetailPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Texts, alignments, pixmaps and style sheets were fixed when the widgets were made, so a
  // repaint alone would keep the old ones.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange ||
      event->type() == QEvent::PaletteChange) {
    rebuild();
  }
}

void VideoDetailPanel::styleFooter() {
  const theme::AppSemanticColors colours = panelRoles();
  const core::Brand brand = panelBrand();
  const QColor brandColour = panelRole(theme::AppColors::palette(brand).brand);
  // Picks readable ink by HSL lightness: above 0.6 black, else white. Pure red has 0.5 and gets
  // white.
  const QColor ink = brandColour.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
  // The arg() calls must stay in this order, as each fills the lowest numbers still open:
  // background and ink take %1 and %2, the radius %3, and the last four colours %4 to %7.
  download_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; "
                                          "font-weight: 600; padding: 0 16px; min-height: 44px; }"
                                          "QPushButton:hover { background: %4; }"
                                          "QPushButton:focus { border: 2px solid %5; }"
                                          "QPushButton:disabled { background: %6; color: %7; }")
                               .arg(brandColour.name(), ink.name())
                               .arg(footerRadius(brand))
                               .arg(brandColour.darker(115).name(), panelRole(colours.focus).name(),
                                    panelRole(colours.surface3).name(), panelRole(colours.textMuted).name()));
  const bool preparing = inputs_ && inputs_->preparing;
  download_->setEnabled(inputs_.has_value() && !preparing);
  download_->setText(panelText(preparing ? "youtubeSearch.preparing" : "youtubeSearch.download"));
  // While preparing, the icon makes room for the ring, which is a child of the button and so moves
  // in the button's coordinates.
  download_->setIcon(
      preparing ? QIcon()
                : QIcon(controls::glyphPixmap(controls::AppGlyph::downloadTray, ink, 18, devicePixelRatioF())));
  footerRing_->setVisible(preparing);
  footerRing_->move(16, (download_->height() - 16) / 2);
}

// Throws away the content and builds it again from inputs_. Header and footer are only updated,
// and that happens before the return for missing inputs, so the download button is disabled when
// nothing is selected.
void VideoDetailPanel::rebuild() {
  header_->setText(panelText("youtubeSearch.currentlySelected"));
  header_->setAlignment(leadingEdge(this) | Qt::AlignVCenter);
  close_->setToolTip(panelText("common.close"));
  close_->setAccessibleName(panelText("common.close"));
  styleFooter();

  if (content_) {
    // Out of the layout at once: the old content may not be drawn beside the new one.
    content_->hide();
    body_->layout()->removeWidget(content_);
    // Deferred, because a rebuild can be set off by a click on a card or preview inside this very
    // content, which must live until its handler has returned.
    content_->deleteLater();
  }
  content_ = new QWidget(body_);
  // These pointed into the content just given up. Cleared here, they stay null on the early return
  // below, and previewLoad() and factsText() rely on that.
  preview_ = nullptr;
  previewPicture_ = nullptr;
  facts_ = nullptr;
  qualityState_ = QualityState::none;
  body_->layout()->addWidget(content_);
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(10);
  if (!inputs_) return;
  const theme::AppSemanticColors colours = panelRoles();
  const YouTubeSearchResult& result = inputs_->result;

  // The largest picture first; when it fails, the high-quality one, else the result's own.
  const QString second = result.highQualityThumbnail().value_or(result.thumbnail.value_or(QString()));
  // Without a largest picture, `first` equals `second` and both requests name the same address.
  const QString first = result.maxResThumbnail().value_or(second);
  // An address that browserLinkOfResult() turns down becomes empty, and with an empty source the
  // preview requests nothing.
  const auto usable = [](const QString& address) { return browserLinkOfResult(address) ? address : QString(); };
  auto* preview = new DetailPreview(images_, usable(first), usable(second), result.formattedDuration(), content_);
  preview->setObjectName(QStringLiteral("video-detail-preview"));
  preview->setAccessibleName(plainResultText(result.title));
  connect(preview, &QAbstractButton::clicked, this, [this] {
    if (previewAction_) previewAction_();
  });
  preview_ = preview;
  // Must stay a DetailPreview, as previewLoad() casts it back to that type.
  previewPicture_ = preview;
  layout->addWidget(preview);

  auto* title = new PlainLinesLabel(result.title, 3, colours.text, 17, 700, content_);
  title->setObjectName(QStringLiteral("video-detail-title"));
  layout->addWidget(title);
  // Channel and views are collected first and then joined, so when one is missing no separator is
  // left over, and when both are, no empty line is added.
  QStringList channelLine;
  if (result.channel && !result.channel->isEmpty()) channelLine << *result.channel;
  if (const QString views = result.formattedViewCount(); !views.isEmpty()) channelLine << views;
  if (!channelLine.isEmpty()) {
    auto* channel =
        new PlainLinesLabel(channelLine.join(QStringLiteral(" · ")), 1, colours.textSecondary, 13, 400, content_);
    channel->setObjectName(QStringLiteral("video-detail-channel"));
    layout->addWidget(channel);
  }
  // Until the info is there, or when its line is empty, facts_ stays null and factsText() answers
  // an empty string.
  if (inputs_->info) {
    const QString line = detailFactsLine(*inputs_->info);
    if (!line.isEmpty()) {
      auto* row = new QHBoxLayout();
      auto* icon = new QLabel(content_);
      icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::errorOutline, panelRole(colours.textMuted), 16,
                                            devicePixelRatioF()));
      facts_ = new QLabel(content_);
      facts_->setObjectName(QStringLiteral("video-detail-facts"));
      facts_->setTextFormat(Qt::PlainText);
      facts_->setWordWrap(true);
      facts_->setText(line);
      facts_->setAlignment(leadingEdge(this) | Qt::AlignTop);
      // Leaves room for two wrapped lines and 2 px more; at a line spacing of 16 px that is 34 px.
      // Longer text is cut off there.
      facts_->setMaximumHeight(2 * facts_->fontMetrics().lineSpacing() + 2);
      row->addWidget(icon, 0, Qt::AlignTop);
      row->addWidget(facts_, 1);
      layout->addLayout(row);
    }
  }
  buildQualitySection(layout);
  // Takes up the height left over, so short content stays at the top instead of spreading out.
  layout->addStretch(1);
}

// Stands in for the quality cards while they load: a ring with its text, then three bars that
// shimmer together under one Shimmer.
void VideoDetailPanel::buildQualityShimmer(QVBoxLayout* layout) {
  qualityState_ = QualityState::loading;
  auto* row = new QHBoxLayout();
  auto* ring = new controls::ProgressRing({16, 2.0, 1000, 270, 0}, content_);
  ring->setFixedSize(16, 16);
  auto* label = new QLabel(panelText("youtubeSearch.loadingQuality"), content_);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(leadingEdge(this) | Qt::AlignVCenter);
  row->addWidget(ring);
  row->addWidget(label, 1);
  layout->addLayout(row);
  auto* bars = new QWidget();
  auto* barsLayout = new QVBoxLayout(bars);
  barsLayout->setContentsMargins(0, 0, 0, 0);
  barsLayout->setSpacing(8);
  for (int i = 0; i < 3; ++i) {
    auto* bar = new controls::ShimmerPlaceholder(10, 48, bars);
    // Lifts the placeholder's width limits so that the bars fill the row as cards do, while the
    // height stays fixed.
    bar->setMinimumWidth(0);
    bar->setMaximumWidth(QWIDGETSIZE_MAX);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (i == 0) {
      // The first bar has the brand's edge, as the best card will.
      auto* edge = new QWidget(bar);
      // As high as the bar's 48 px and as wide as the 3 px strip QualityCard paints.
      edge->setFixedSize(3, 48);
      edge->setStyleSheet(
          QStringLiteral("background: %1;").arg(panelRole(theme::AppColors::palette(panelBrand()).brand).name()));
    }
    barsLayout->addWidget(bar);
  }
  layout->addWidget(new controls::Shimmer(bars, std::chrono::milliseconds(1500), content_));
}

// The order of the tests decides what is shown: loading hides an earlier error or info, and an
// error hides info. Only with info and neither of the two are cards built.
void VideoDetailPanel::buildQualitySection(QVBoxLayout* layout) {
  const theme::AppSemanticColors colours = panelRoles();
  if (inputs_->loading) {
    buildQualityShimmer(layout);
    return;
  }
  // Adds a tinted message box with icon and text. It captures by reference, so it may only be
  // called while this method runs.
  const auto box = [&](const char* key, controls::AppGlyph glyph, QRgb ink, const char* name) {
    auto* frame = new QWidget(content_);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setAttribute(Qt::WA_StyledBackground);
    QColor tint = panelRole(ink);
    tint.setAlphaF(0.10);
    // The selector names the frame, so the tint doesn't spread to the icon and label inside it.
    // HexArgb is needed to carry the 10 % alpha; the default colour name would drop it and paint
    // the full colour.
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 10px; }")
                             .arg(QString::fromLatin1(name), tint.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QLabel(frame);
    icon->setPixmap(controls::glyphPixmap(glyph, panelRole(ink), 18, devicePixelRatioF()));
    auto* label = new QLabel(panelText(key), frame);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(leadingEdge(this) | Qt::AlignVCenter);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    layout->addWidget(frame);
  };
  if (inputs_->error) {
    qualityState_ = QualityState::error;
    box("youtubeSearch.qualityError", controls::AppGlyph::warning, colours.error, "video-detail-quality-error");
    return;
  }
  // Neither loading nor failed nor loaded: the section stays empty and qualityState_ keeps the
  // `none` set by rebuild().
  if (!inputs_->info) return;
  const auto heading = [&](const char* key) {
    auto* label = new QLabel(panelText(key), content_);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    label->setAlignment(leadingEdge(this) | Qt::AlignVCenter);
    layout->addWidget(label);
  };
  const DetailFormats formats = detailFormats(*inputs_->info);
  heading("youtubeSearch.availableQuality");
  const bool preparing = inputs_->preparing;
  // Cards and footer button start the same action; which format was tapped isn't passed on.
  const auto tap = [this] {
    if (downloadAction_) downloadAction_();
  };
  // The first video format gets the best mark, so this relies on the order detailFormats()
  // returns. Audio cards never get it.
  for (qsizetype i = 0; i < formats.video.size(); ++i) {
    layout->addWidget(new QualityCard(formats.video[i], i == 0, FormatType::video, tap, preparing, content_));
  }
  if (!formats.audio.isEmpty()) {
    heading("youtubeSearch.audioOnly");
    for (const downloads::Quality& format : formats.audio) {
      layout->addWidget(new QualityCard(format, false, FormatType::audio, tap, preparing, content_));
    }
  }
  // Tested after both lists, so the message stands under the quality heading, which is already in
  // the layout.
  if (formats.video.isEmpty() && formats.audio.isEmpty()) {
    qualityState_ = QualityState::noFormats;
    box("youtubeSearch.noFormats", controls::AppGlyph::errorOutline, colours.textSecondary, "video-detail-no-formats");
    return;
  }
  // One format of either kind is enough: a result with audio only also counts as `cards`.
  qualityState_ = QualityState::cards;
}

}  // namespace app::explore
