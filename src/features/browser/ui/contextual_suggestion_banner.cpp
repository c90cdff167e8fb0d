/*
 * Holds the download suggestion for the active page and shows it as a banner with an accept and a
 * dismiss button. Finishing a page sets or clears the suggestion, and a change is announced by
 * signal. Accepting or dismissing marks the page as handled, so it is not suggested again while
 * the object lives. The banner does not touch that state itself: it is given a suggestion to show
 * and reports clicks through its own signals.
 */
#include "features/browser/ui/contextual_suggestion_banner.h"

#include "core/links/deep_links.h"
#include "core/links/uri.h"
#include "features/browser/ui/browser_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace app::browser {

using L = l10n::AppLocalizations;

BrowserSuggestions::BrowserSuggestions(core::Brand brand, QObject* parent) : QObject(parent), brand_(brand) {}

void BrowserSuggestions::set(std::optional<DownloadSuggestion> next) {
  // An equal suggestion sends no signal, so a reload of the same page does not disturb listeners.
  if (next == suggestion_) return;
  suggestion_ = std::move(next);
  Q_EMIT changed();
}

void BrowserSuggestions::onActivePageFinished(const QString& url) {
  set(handled_.contains(url) ? std::nullopt : ContextualSuggestionService::analyze(url));
}

void BrowserSuggestions::clear() { set(std::nullopt); }

void BrowserSuggestions::accept(const QString& pageUrl) {
  if (!suggestion_) return;
  // A copy, because clearing the suggestion below destroys the original before the request is
  // built.
  const QString url = suggestion_->url;
  handled_.insert(pageUrl.isEmpty() ? url : pageUrl);
  set(std::nullopt);
  // Called last, when the page is already marked and the suggestion cleared, so a callback that
  // looks at this object finds it settled.
  if (onAccept_) onAccept_(requestFor(brand_, url));
}

void BrowserSuggestions::dismiss(const QString& pageUrl) {
  if (!suggestion_) return;
  // The page address is the key that onActivePageFinished() looks up; the suggestion's own address
  // is used only when no page address is given.
  handled_.insert(pageUrl.isEmpty() ? suggestion_->url : pageUrl);
  set(std::nullopt);
}

// Builds a download link with the brand's scheme and parses it back, so the request takes the same
// form as one read from a link.
core::WebsiteDownloadDeepLinkRequest BrowserSuggestions::requestFor(core::Brand brand, const QString& url) {
  const core::Uri link = core::Uri::fromParts(core::BrandConfig::resolve(brand).urlScheme(), QStringLiteral("download"),
                                              QString(), core::buildQuery({{QStringLiteral("url"), url}}));
  return core::WebsiteDownloadDeepLinkRequest::fromUri(link);
}

ContextualSuggestionBanner::ContextualSuggestionBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("contextualSuggestionBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 6, 4);
  row->setSpacing(8);
  icon_ = new QLabel(this);
  icon_->setFixedSize(18, 18);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("contextualSuggestionLabel"));
  text_->setTextFormat(Qt::PlainText);
  // The label takes what the buttons leave and is cut to it, never the other way round.
  text_->setMinimumWidth(1);
  text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The label gets its real width from the layout, after the text was set, so the text is cut anew
  // on each resize.
  text_->installEventFilter(this);
  accept_ = new QPushButton(this);
  accept_->setObjectName(QStringLiteral("contextualSuggestionAccept"));
  accept_->setFlat(true);
  accept_->setCursor(Qt::PointingHandCursor);
  dismiss_ = new BrowserIconButton(BrowserGlyph::close, this);
  dismiss_->setObjectName(QStringLiteral("contextualSuggestionDismiss"));
  row->addWidget(icon_);
  row->addWidget(text_, 1);
  row->addWidget(accept_);
  row->addWidget(dismiss_);
  connect(accept_, &QPushButton::clicked, this, &ContextualSuggestionBanner::accepted);
  connect(dismiss_, &QToolButton::clicked, this, &ContextualSuggestionBanner::dismissed);
  tint_ = new QVariantAnimation(this);
  tint_->setDuration(200);
  tint_->setStartValue(0);
  tint_->setEndValue(30);
  connect(tint_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  setVisible(false);
  retranslate();
}

QString ContextualSuggestionBanner::labelKey(SuggestionType type) {
  switch (type) {
    case SuggestionType::youtubePlaylist: return QStringLiteral("browser.suggestionPlaylist");
    case SuggestionType::youtubeChannel: return QStringLiteral("browser.suggestionChannel");
    case SuggestionType::vimeoShowcase: return QStringLiteral("browser.suggestionShowcase");
    case SuggestionType::genericSeries: break;
  }
  return QStringLiteral("browser.suggestionSeries");
}

void ContextualSuggestionBanner::setSuggestion(const std::optional<DownloadSuggestion>& suggestion) {
  // Compared before the member is overwritten. The same suggestion set again does not replay the
  // tint, but one that returns after being cleared does.
  const bool arrived = suggestion && suggestion != suggestion_;
  suggestion_ = suggestion;
  retranslate();
  setVisible(suggestion_.has_value());
  if (arrived) {
    tint_->stop();
    tint_->start();
  }
}

QString ContextualSuggestionBanner::shownLabel() const { return text_->text(); }

// Rebuilds the texts and the icon from the current suggestion. It serves palette changes as well,
// because the accent colour is fixed in the pixmap. elide() comes last, as it works from the new
// label_.
void ContextualSuggestionBanner::retranslate() {
  label_.clear();
  if (suggestion_) {
    switch (suggestion_->type) {
      case SuggestionType::youtubePlaylist: label_ = L::browserSuggestionPlaylist(); break;
      case SuggestionType::youtubeChannel: label_ = L::browserSuggestionChannel(); break;
      case SuggestionType::vimeoShowcase: label_ = L::browserSuggestionShowcase(); break;
      case SuggestionType::genericSeries: label_ = L::browserSuggestionSeries(); break;
    }
  }
  accept_->setText(L::browserSuggestionDownloadAll());
  dismiss_->setToolTip(L::browserSuggestionDismiss());
  dismiss_->setAccessibleName(L::browserSuggestionDismiss());
  icon_->setPixmap(controls::glyphPixmap(controls::AppGlyph::playlist, QColor::fromRgba(theme::AppColors::roles().accent),
                                         18, devicePixelRatioF()));
  elide();
}

void ContextualSuggestionBanner::elide() {
  const int room = qMax(0, text_->width());
  // Cut from the full label_, not from the shown text, so a wider banner gets the lost words back.
  // The tooltip and accessible name keep the full text.
  text_->setText(text_->fontMetrics().elidedText(label_, Qt::ElideRight, room));
  text_->setToolTip(label_);
  text_->setAccessibleName(label_);
}

bool ContextualSuggestionBanner::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_ && event->type() == QEvent::Resize) elide();
  // The event is passed on, so the label still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void ContextualSuggestionBanner::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A change event can arrive before the constructor has made the label, hence the null test.
  if (event->type() == QEvent::LanguageChange && text_ != nullptr) retranslate();
  else if (event->type() == QEvent::PaletteChange && text_ != nullptr) retranslate();
}

void ContextualSuggestionBanner::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  QColor tint = QColor::fromRgba(theme::AppColors::roles().accent);
  // The alpha climbs from 0 to 30 of 255 while the animation runs. At rest the end value is used
  // directly, so the tint does not depend on the animation having run.
  tint.setAlpha(tint_->state() == QAbstractAnimation::Running ? tint_->currentValue().toInt() : 30);
  painter.fillRect(rect(), tint);
  QWidget::paintEvent(event);
}

}  // namespace app::browser
