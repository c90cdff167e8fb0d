/*
 * Chooses an offer's notes for a language and judges whether its download fields can be used. Both
 * lookups go through bareLanguage(), and notesFor() falls back by asking localizedNotesFor() a
 * second time, for "en".
 */
#include "core/update/update_check_response.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace app::core {

namespace {

QString bareLanguage(const QString& locale) {
  QString language = locale.trimmed().toLower();
  // "pt_BR" and "pt-BR" are both cut at index 2 and give "pt"; a text without a separator stays
  // whole.
  const qsizetype cut = language.indexOf(QRegularExpression(QStringLiteral("[-_]")));
  if (cut >= 0) language.truncate(cut);
  return language;
}

}  // namespace

std::optional<QString> UpdateCheckResponse::localizedNotesFor(const QString& locale) const {
  const QString language = bareLanguage(locale);
  const QString changelog = changelogs.value(language);
  if (!changelog.trimmed().isEmpty()) return changelog;
  if (language == QLatin1String("en") && !release_notes.trimmed().isEmpty()) return release_notes;
  return std::nullopt;
}

std::optional<QString> UpdateCheckResponse::notesFor(const QString& locale) const {
  if (auto notes = localizedNotesFor(locale)) return notes;
  return localizedNotesFor(QStringLiteral("en"));
}

bool UpdateCheckResponse::hasValidArtifactMetadata() const {
  if (!update_available || version.trimmed().isEmpty()) return false;
  // StrictMode makes an address with illegal characters invalid instead of repairing it.
  const QUrl address(download_url.trimmed(), QUrl::StrictMode);
  if (!address.isValid() || address.scheme().toLower() != QLatin1String("https") || address.host().isEmpty()) {
    return false;
  }
  static const QRegularExpression sha256(QStringLiteral("\\A[0-9A-Fa-f]{64}\\z"));
  return sha256.match(checksum.trimmed()).hasMatch();
}

}  // namespace app::core
