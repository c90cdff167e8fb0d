#include "features/settings/ui/sections/settings_platforms_section.h"

#include "core/utils/detached_task.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_inline_dropdown.h"
#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// The colour roles of the block's own texts and icons.
enum CardColour { colourSecondary, colourAccent, colourError, colourMuted };

QColor roleColour(const SettingsLook& look, int role) {
  switch (role) {
    case colourAccent: return look.accent;
    case colourError: return look.error;
    case colourMuted: return look.muted;
    default: return look.secondary;
  }
}

QLabel* smallLine(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(13);
  label->setFont(font);
  return label;
}

QLabel* glyphLabel(int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  return label;
}

// A line of an icon and a text, indented like the card's contents.
QWidget* iconLine(QLabel* icon, QLabel* text, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* box = new QHBoxLayout(line);
  box->setContentsMargins(16, 2, 16, 2);
  box->setSpacing(8);
  box->addWidget(icon, 0, Qt::AlignTop);
  box->addWidget(text, 1);
  return line;
}

// A row of an icon, a title and a value at its end.
QWidget* valueRow(QLabel* icon, QLabel* title, QWidget* trailing, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(16, 8, 16, 8);
  box->setSpacing(12);
  box->addWidget(icon);
  title->setObjectName(QStringLiteral("settings_row_title"));
  box->addWidget(title, 1);
  if (trailing) box->addWidget(trailing);
  return row;
}

struct CookieView {
  QList<BrowserType> installed;
  std::optional<BrowserType> chosen;
};

struct CacheView {
  qint64 bytes = 0;
  int count = 0;
};

}  // namespace

std::optional<QString> browserKeyringItem(BrowserType browser) {
  switch (browser) {
    case BrowserType::chrome: return QStringLiteral("Chrome Safe Storage");
    case BrowserType::edge: return QStringLiteral("Microsoft Edge Safe Storage");
    case BrowserType::brave: return QStringLiteral("Brave Safe Storage");
    case BrowserType::opera: return QStringLiteral("Opera Safe Storage");
    case BrowserType::chromium: return QStringLiteral("Chromium Safe Storage");
    case BrowserType::vivaldi: return QStringLiteral("Vivaldi Safe Storage");
    case BrowserType::firefox: return std::nullopt;
  }
  return std::nullopt;
}

std::vector<SettingsRowDeclaration> platformsSectionRows(const SettingsRowContext& context) {
  std::vector<SettingsRowDeclaration> out;
  if (context.cookieImportAvailable) {
    out.push_back({QString::fromLatin1(rows::cookieImport), SettingsSection::advanced,
                   &AppLocalizations::cookieImportTitle, &AppLocalizations::cookieImportDescription});
  }
  if (context.analysisCacheAvailable) {
    out.push_back({QString::fromLatin1(rows::analysisCache), SettingsSection::advanced,
                   &AppLocalizations::extractionCacheTitle, &AppLocalizations::extractionCacheDescription});
  }
  return out;
}

SettingsPlatformsSection::SettingsPlatformsSection(const SettingsPageServices& services,
                                                   const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("settings_platforms_section"));
  auto* layout = new QVBoxLayout(this);
  auto line = [this](QWidget* parent, int role) {
    QLabel* label = smallLine(parent);
    coloured_.emplace_back(label, role);
    return label;
  };
  auto glyph = [this](controls::AppGlyph shape, int role, int size, QWidget* parent) {
    QLabel* label = glyphLabel(size, parent);
    glyphs_.push_back({label, {shape, role}});
    return label;
  };
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(settingsSectionTitle(&AppLocalizations::settingsSectionPlatforms, this));

  if (services_.media.cookieImport && findRow(rows, QString::fromLatin1(rows::cookieImport))) {
    auto* content = new QWidget;
    content->setObjectName(QString::fromLatin1(rows::cookieImport));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(4);
    auto* description = line(content, colourSecondary);
    description->setContentsMargins(16, 0, 16, 0);
    column->addWidget(description);
    cookies_.dropdown = new SettingsInlineDropdown(
        {AppLocalizations::cookieImportNone()}, 0,
        [this](int picked) {
          if (picked <= 0) {
            chooseBrowser(std::nullopt);
          } else if (picked - 1 < cookies_.installed.size()) {
            chooseBrowser(cookies_.installed[picked - 1]);
          }
        },
        AppLocalizations::cookieImportBrowser(), content);
    cookies_.dropdown->setObjectName(QStringLiteral("cookie_import_browser_dropdown"));
    auto* browserTitle = new QLabel(content);
    column->addWidget(valueRow(glyph(controls::AppGlyph::browser, colourMuted, 20, content), browserTitle,
                               cookies_.dropdown, content));
    cookies_.noBrowsers = line(content, colourError);
    cookies_.noBrowsers->setContentsMargins(16, 0, 16, 0);
    column->addWidget(cookies_.noBrowsers);
    cookies_.active = line(content, colourAccent);
    cookies_.active->setObjectName(QStringLiteral("cookie_import_active"));
    cookies_.activeRow =
        iconLine(glyph(controls::AppGlyph::check, colourAccent, 16, content), cookies_.active, content);
    column->addWidget(cookies_.activeRow);
    cookies_.hint = line(content, colourSecondary);
    cookies_.hint->setObjectName(QStringLiteral("cookie-import-mac-access-hint"));
    cookies_.hintRow =
        iconLine(glyph(controls::AppGlyph::errorOutline, colourSecondary, 16, content), cookies_.hint, content);
    column->addWidget(cookies_.hintRow);
    cookies_.noBrowsers->hide();
    cookies_.activeRow->hide();
    cookies_.hintRow->hide();
    l10n::retranslateOn(content, [this, description, browserTitle] {
      description->setText(AppLocalizations::cookieImportDescription());
      browserTitle->setText(AppLocalizations::cookieImportBrowser());
      cookies_.dropdown->setAccessibleName(AppLocalizations::cookieImportBrowser());
      cookies_.dropdown->setToolTip(AppLocalizations::cookieImportBrowser());
      showCookies();
    });
    layout->addSpacing(16);
    layout->addWidget(settingsCard({content}, l10n::LiveText(&AppLocalizations::cookieImportTitle)));
    reloadCookies();
  }

  if (services_.media.analysisCache && findRow(rows, QString::fromLatin1(rows::analysisCache))) {
    auto* content = new QWidget;
    content->setObjectName(QString::fromLatin1(rows::analysisCache));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(4);
    auto* description = line(content, colourSecondary);
    description->setContentsMargins(16, 0, 16, 0);
    column->addWidget(description);
    auto* sizeTitle = new QLabel(content);
    cache_.size = new QLabel(content);
    cache_.size->setObjectName(QStringLiteral("extraction_cache_size"));
    column->addWidget(
        valueRow(glyph(controls::AppGlyph::downloadTray, colourMuted, 20, content), sizeTitle, cache_.size, content));
    cache_.entries = new QLabel(content);
    cache_.entries->setObjectName(QStringLiteral("extraction_cache_entries"));
    column->addWidget(
        valueRow(glyph(controls::AppGlyph::folder, colourMuted, 20, content), cache_.entries, nullptr, content));
    cache_.clear = new QPushButton(content);
    cache_.clear->setObjectName(QStringLiteral("extraction_cache_clear"));
    cache_.clear->setEnabled(false);
    auto* clearBox = new QHBoxLayout;
    clearBox->setContentsMargins(16, 4, 16, 0);
    // At its natural size, so its icon stays beside its label in either direction.
    clearBox->addWidget(cache_.clear);
    clearBox->addStretch(1);
    column->addLayout(clearBox);
    connect(cache_.clear, &QPushButton::clicked, this, [this] { clearCache(); });
    l10n::retranslateOn(content, [this, description, sizeTitle] {
      description->setText(AppLocalizations::extractionCacheDescription());
      sizeTitle->setText(AppLocalizations::extractionCacheCacheSize());
      cache_.clear->setText(AppLocalizations::extractionCacheClearCache());
      showCache();
    });
    layout->addSpacing(16);
    layout->addWidget(settingsCard({content}, l10n::LiveText(&AppLocalizations::extractionCacheTitle)));
    reloadCache();
  }
  layout->addSpacing(16);
  applyLook();
}

void SettingsPlatformsSection::applyLook() {
  const SettingsLook look = SettingsLook::current(SettingsLook::shownBrand());
  for (const auto& [label, role] : coloured_) {
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(roleColour(look, role).name(QColor::HexArgb)));
  }
  for (const auto& [label, shape] : glyphs_) {
    label->setPixmap(controls::glyphPixmap(shape.first, roleColour(look, shape.second), label->width(), devicePixelRatioF()));
  }
  if (cache_.clear) {
    cache_.clear->setStyleSheet(
        settingsDestructiveOutlinedButtonStyle(look.error, look.muted, look.border, look.focus, look.inputRadius));
    cache_.clear->setIcon(
        QIcon(controls::glyphPixmap(controls::AppGlyph::warning, look.error, 18, devicePixelRatioF())));
  }
}

void SettingsPlatformsSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyLook();
}

void SettingsPlatformsSection::reloadCookies() {
  if (!services_.media.cookieImport) return;
  const quint64 load = ++cookies_.loads;
  core::runDetached(
      [](QPointer<SettingsPlatformsSection> self, std::shared_ptr<BrowserCookieImportService> service,
         quint64 ticket) -> QCoro::Task<void> {
        // The profile folders are looked at off the UI thread.
        const CookieView view = co_await QtConcurrent::run([service] {
          return CookieView{service->detectInstalled(), service->selectedBrowser()};
        });
        if (!self || self->cookies_.loads != ticket) co_return;
        self->cookies_.installed = view.installed;
        self->cookies_.chosen = view.chosen;
        self->cookies_.loaded = true;
        self->showCookies();
      }(this, services_.media.cookieImport, load),
      QStringLiteral("[Settings]"));
}

void SettingsPlatformsSection::showCookies() {
  if (!cookies_.dropdown) return;
  QStringList labels{AppLocalizations::cookieImportNone()};
  int current = 0;
  for (int i = 0; i < cookies_.installed.size(); ++i) {
    labels << label(cookies_.installed[i]);
    if (cookies_.chosen == cookies_.installed[i]) current = i + 1;
  }
  cookies_.dropdown->setLabels(labels);
  cookies_.dropdown->setCurrent(current);
  cookies_.noBrowsers->setText(AppLocalizations::cookieImportNoBrowsers());
  cookies_.noBrowsers->setVisible(cookies_.loaded && cookies_.installed.isEmpty());
  cookies_.activeRow->setVisible(cookies_.chosen.has_value());
  if (!cookies_.chosen) {
    cookies_.hintRow->hide();
    return;
  }
  cookies_.active->setText(AppLocalizations::cookieImportActive(label(*cookies_.chosen)));
  const std::optional<QString> item = browserKeyringItem(*cookies_.chosen);
  cookies_.hintRow->setVisible(item.has_value());
  cookies_.hint->setText(item ? AppLocalizations::cookieImportKeychainPrompt(label(*cookies_.chosen), *item)
                              : QString());
}

void SettingsPlatformsSection::chooseBrowser(std::optional<BrowserType> browser) {
  if (!services_.media.cookieImport) return;
  core::runDetached(
      [](QPointer<SettingsPlatformsSection> self, std::shared_ptr<BrowserCookieImportService> service,
         QPointer<SettingsSaveFeedback> feedback, std::optional<BrowserType> next) -> QCoro::Task<void> {
        const bool stored = co_await service->setSelectedBrowser(next);
        if (feedback) feedback->report(stored);
        // The engine reads the choice at each run; the card shows what is stored now.
        if (self) self->reloadCookies();
      }(this, services_.media.cookieImport, services_.feedback, browser),
      QStringLiteral("[Settings]"));
}

void SettingsPlatformsSection::reloadCache() {
  if (!services_.media.analysisCache) return;
  const quint64 load = ++cache_.loads;
  cache_.loaded = false;
  core::runDetached(
      [](QPointer<SettingsPlatformsSection> self, std::shared_ptr<AnalysisCacheControl> cache,
         quint64 ticket) -> QCoro::Task<void> {
        QCoro::Task<core::Result<qint64>> sizing = cache->size();
        QCoro::Task<core::Result<int>> counting = cache->entryCount();
        const core::Result<qint64> size = co_await sizing;
        const core::Result<int> count = co_await counting;
        if (!self || self->cache_.loads != ticket) co_return;
        // A failed query shows 0 and keeps the clear button off.
        self->cache_.bytes = size.isSuccess() ? size.dataOrThrow() : 0;
        self->cache_.count = count.isSuccess() ? count.dataOrThrow() : 0;
        self->cache_.loaded = true;
        self->showCache();
      }(this, services_.media.analysisCache, load),
      QStringLiteral("[Settings]"));
}

void SettingsPlatformsSection::showCache() {
  if (!cache_.size || !services_.media.analysisCache) return;
  cache_.size->setText(services_.media.analysisCache->formatSize(cache_.bytes));
  cache_.entries->setText(AppLocalizations::extractionCacheEntries(cache_.count));
  cache_.clear->setEnabled(cache_.loaded && cache_.count != 0);
}

void SettingsPlatformsSection::clearCache() {
  if (!services_.media.analysisCache) return;
  cache_.clear->setEnabled(false);
  core::runDetached(
      [](QPointer<SettingsPlatformsSection> self, std::shared_ptr<AnalysisCacheControl> cache) -> QCoro::Task<void> {
        const core::Result<void> cleared = co_await cache->clear();
        if (!self) co_return;
        // Reloaded either way: a partial clear shows what is left.
        self->reloadCache();
        if (cleared.isSuccess()) {
          controls::AppSnackBar::success(self.data(), AppLocalizations::extractionCacheCacheCleared());
        } else {
          controls::AppSnackBar::error(self.data(), AppLocalizations::errorUnexpected());
        }
      }(this, services_.media.analysisCache),
      QStringLiteral("[Settings]"));
}

}  // namespace app::settings
