/*
 * Holds the table of questions, turns ids into texts of the current language and picks the entries
 * to show. Table order is display order: each filter walks the table from the top and appends its
 * matches. A search can run directly through faqShownEntries, which translates as it goes, or
 * through FaqSearchIndex, which compares against lower-cased texts taken earlier.
 * SupportFaqFocusProvider is separate from both and just carries the id of an entry to open.
 */
#include "features/support/domain/support_faq.h"

#include "core/l10n/app_localizations_base.h"
#include "core/l10n/localization_layer.h"

namespace app::support {
namespace {

using C = FaqCategory;

// An id is also the tail of two catalogue keys, so "get4k" needs both "faq.q.get4k" and
// "faq.a.get4k". Ids must stay unique across categories, because faqEntryById stops at the first
// match.
QList<FaqEntry> faqTable() {
  const auto add = [](QList<FaqEntry>& out, C category, std::initializer_list<const char*> ids) {
    for (const char* id : ids) out.append({QString::fromLatin1(id), category});
  };
  QList<FaqEntry> all;
  add(all, C::gettingStarted, {"howToDownload", "supportedSites", "whereFilesGo", "defaultDownloadBehaviour", "whereIsHistory"});
  add(all, C::downloadProblems,
      {"failsImmediately", "everythingFails", "slowDownload", "stuckAtZero", "formatUnavailable", "signInBot", "ageRestricted",
       "geoBlocked", "cookieDbLocked", "macPythonCertificates", "completedButMissing", "audioOnlyOffered", "privateVideo", "liveStream"});
  add(all, C::qualityFormats, {"get4k", "bestQualityMissing", "bestAvailable", "mp4VsMkv", "audioVideoOutOfSync", "audioOnly", "audioLanguage"});
  add(all, C::subtitles, {"subsWithVideo", "subsOnly", "autoSubs", "subsNotAppearing"});
  add(all, C::playlists, {"wholePlaylist", "wholeChannel", "manyLinks", "skipAlreadyDownloaded", "partialPlaylist"});
  add(all, C::browser, {"browserPurpose", "browserFoundNothing", "browserLogin", "browserData", "drmSites"});
  add(all, C::files, {"openFolder", "diskFull", "orphanedFiles", "fileNaming", "deleteRemovesFile"});
  add(all, C::studio, {"studioWhatIsIt", "convertFile", "compressVideo", "extractAudioExisting", "studioNeedsFfmpeg"});
  add(all, C::network, {"limitBandwidth", "useProxy", "networkDrops"});
  add(all, C::appPrivacy,
      {"dataSent", "updateEngine", "whatIsDeno", "updateApp", "resetSettings", "moveToAnotherPc", "antivirus", "legality"});
  return all;
}

}  // namespace

// These names complete the "faq.cat." catalogue keys, for example "faq.cat.network"; renaming one
// here means renaming its key too.
QString faqCategoryName(FaqCategory category) {
  switch (category) {
    case C::gettingStarted: return QStringLiteral("gettingStarted");
    case C::downloadProblems: return QStringLiteral("downloadProblems");
    case C::qualityFormats: return QStringLiteral("qualityFormats");
    case C::subtitles: return QStringLiteral("subtitles");
    case C::playlists: return QStringLiteral("playlists");
    case C::browser: return QStringLiteral("browser");
    case C::files: return QStringLiteral("files");
    case C::studio: return QStringLiteral("studio");
    case C::network: return QStringLiteral("network");
    case C::appPrivacy: return QStringLiteral("appPrivacy");
  }
  return QStringLiteral("appPrivacy");
}

// Runs on the translated text, since the placeholder stands in the catalogue entry and not in the
// key.
QString faqBrand(QString text) { return text.replace(QStringLiteral("{app}"), l10n::AppLocalizationsBase::appName()); }

QString FaqEntry::question() const { return faqBrand(l10n::translate(QStringLiteral("faq.q.") + id)); }
QString FaqEntry::answer() const { return faqBrand(l10n::translate(QStringLiteral("faq.a.") + id)); }
QString FaqEntry::haystack() const { return (question() + QLatin1Char(' ') + answer()).toLower(); }

const QList<FaqEntry>& faqEntries() {
  // Built on the first call and unchanged afterwards, so the pointers faqEntryById hands out stay
  // valid while the program runs. It holds ids and no translated text, so a language switch does
  // not affect it.
  static const QList<FaqEntry> table = faqTable();
  return table;
}

// Gives null for an unknown id.
const FaqEntry* faqEntryById(const QString& id) {
  for (const FaqEntry& entry : faqEntries())
    if (entry.id == id) return &entry;
  return nullptr;
}

QString faqAllLabel() { return l10n::translate(QStringLiteral("faq.all")); }
QString faqCategoryLabel(FaqCategory category) { return l10n::translate(QStringLiteral("faq.cat.") + faqCategoryName(category)); }

qsizetype faqCategoryCount(FaqCategory category) {
  qsizetype count = 0;
  for (const FaqEntry& entry : faqEntries()) count += entry.category == category ? 1 : 0;
  return count;
}

// " Proxy " becomes "proxy", matching the lower-cased haystacks. A query of blanks becomes empty
// and therefore counts as no search.
QString faqEffectiveQuery(const QString& query) { return query.trimmed().toLower(); }

QList<FaqEntry> faqShownEntries(const QString& query, std::optional<FaqCategory> category) {
  const QString wanted = faqEffectiveQuery(query);
  QList<FaqEntry> shown;
  for (const FaqEntry& entry : faqEntries()) {
    // A search ignores the category: "proxy" with the studio category chosen still looks through
    // every entry. The category counts only when the query is empty.
    if (!wanted.isEmpty() ? entry.haystack().contains(wanted) : (!category || entry.category == *category)) shown.append(entry);
  }
  return shown;
}

// Position i here belongs to position i of faqEntries(); shownEntries relies on that pairing. The
// texts stay in the old language until this runs again.
void FaqSearchIndex::rebuild() {
  haystacks_.clear();
  haystacks_.reserve(faqEntries().size());
  for (const FaqEntry& entry : faqEntries()) haystacks_.append(entry.haystack());
}

QList<FaqEntry> FaqSearchIndex::shownEntries(const QString& query, std::optional<FaqCategory> category) const {
  const QString wanted = faqEffectiveQuery(query);
  const QList<FaqEntry>& entries = faqEntries();
  QList<FaqEntry> shown;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    // The bound check keeps the lookup inside the list; an entry without a stored haystack simply
    // does not match.
    const bool match = !wanted.isEmpty() ? i < haystacks_.size() && haystacks_[i].contains(wanted)
                                         : (!category || entries[i].category == *category);
    if (match) shown.append(entries[i]);
  }
  return shown;
}

SupportFaqFocusProvider& SupportFaqFocusProvider::of(QObject& owner) {
  // Looks among direct children only, so a provider owned by some nested object is not taken for
  // this owner's. A new one gets the owner as parent and is deleted with it.
  auto* found = owner.findChild<SupportFaqFocusProvider*>(QString(), Qt::FindDirectChildrenOnly);
  return found ? *found : *new SupportFaqFocusProvider(&owner);
}

void SupportFaqFocusProvider::set(std::optional<QString> id) {
  // Setting the value already held emits nothing, so asking for the same entry twice is noticed
  // again only if the value was emptied in between.
  if (id == value_) return;
  value_ = std::move(id);
  Q_EMIT changed();
}

}  // namespace app::support
