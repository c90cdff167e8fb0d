/*
 * Turns backend values and device summary lines into localized sentences: a value picks a
 * catalogue key, one that isn't recognised gets a fallback sentence, and the arguments are
 * prepared here. Site labels, times, counts and the app and engine versions are wrapped in bidi
 * isolates first, so they can't upset the order of a right-to-left or mixed sentence. The
 * functions keep no state between calls.
 */
#include "features/incidents/domain/incident_texts.h"

#include "core/l10n/app_localizations_base.h"
#include "core/l10n/bidi.h"
#include "core/utils/formatters.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

namespace app::incidents {

namespace {

using l10n::NamedArgs;

QString incidentText(const char* key, NamedArgs named = {}) {
  return l10n::translate(QString::fromLatin1(key), named);
}

// Puts the brand arguments first and appends the caller's own; extra is taken by value so that its
// entries can be moved out.
NamedArgs withBrand(NamedArgs extra = {}) {
  NamedArgs named = l10n::AppLocalizationsBase::_brandArgs();
  for (auto& entry : extra) named.push_back(std::move(entry));
  return named;
}

QString siteArg(const QString& site) { return l10n::fsiIsolate(siteLabel(site)); }

}  // namespace

// Only texts that name the site or the brand receive those arguments. A cause not listed here,
// including an empty one, reads as still being looked into.
QString incidentCauseText(const QString& cause, const QString& site) {
  if (cause == QLatin1String("site_change")) return incidentText("incidents.cause.site_change", {{QStringLiteral("site"), siteArg(site)}});
  if (cause == QLatin1String("site_check"))
    return incidentText("incidents.cause.site_check", withBrand({{QStringLiteral("site"), siteArg(site)}}));
  if (cause == QLatin1String("engine_problem")) return incidentText("incidents.cause.engine_problem", withBrand());
  if (cause == QLatin1String("our_service")) return incidentText("incidents.cause.our_service");
  return incidentText("incidents.cause.still_finding");
}

// An unrecognised advice falls back to waiting for a fix, so a new backend value still yields a
// sentence.
QString incidentAdviceText(const QString& advice) {
  if (advice == QLatin1String("nothing_to_do")) return incidentText("incidents.advice.nothing_to_do");
  if (advice == QLatin1String("update_app")) return incidentText("incidents.advice.update_app", withBrand());
  if (advice == QLatin1String("try_later")) return incidentText("incidents.advice.try_later");
  return incidentText("incidents.advice.wait_for_fix");
}

QString incidentStateText(const QString& state) {
  // The state becomes part of the catalogue key, so it has to be on this list first: "fixed" gives
  // "incidents.state.fixed", while an unlisted value reads as investigating instead of looking up
  // a key that may not exist.
  static const QStringList known{QStringLiteral("testing"), QStringLiteral("rolling_out"), QStringLiteral("fixed"),
                                 QStringLiteral("cant_fix")};
  if (known.contains(state)) return l10n::translate(QStringLiteral("incidents.state.") + state);
  return incidentText("incidents.state.investigating");
}

bool hasSiteName(const QString& site) {
  // Trimming and lowering come before the comparison, so " Unknown " counts as no name too.
  const QString key = site.trimmed().toLower();
  return !(key.isEmpty() || key == QLatin1String("unknown") || key == QLatin1String("generic") || key == QLatin1String("other"));
}

QString localTime(const std::optional<QString>& isoText) {
  if (!isoText) return {};
  // A text with a UTC offset is converted to the device's zone: 10:00Z becomes 12:00 on a device
  // at UTC+2. The early returns skip the isolate marks, so an unreadable time stays truly empty.
  const QDateTime moment = QDateTime::fromString(*isoText, Qt::ISODateWithMs);
  if (!moment.isValid()) return {};
  return l10n::fsiIsolate(core::Formatters::formatTime(moment.toLocalTime()));
}

QString cardLineText(const CardLine& line) {
  // Returns none for a missing key, which lets callers tell an absent argument from one that is
  // present but empty.
  const auto arg = [&](const char* key) -> std::optional<QString> {
    const auto it = line.args.constFind(QString::fromLatin1(key));
    if (it == line.args.constEnd()) return std::nullopt;
    return *it;
  };
  switch (line.kind) {
    case CardLineKind::failedRange: {
      bool ok = false;
      const qint64 parsed = arg("count").value_or(QString()).toLongLong(&ok);
      // A missing or unparsable count is taken as 1, since the line exists because something
      // failed. "abc" gives 1 and "5" gives 5; "0" stays 0 but still gets the singular text
      // through the n <= 1 tests below.
      const qint64 n = ok ? parsed : 1;
      const QString site = arg("site").value_or(QString());
      const QString from = localTime(arg("from"));
      const QString to = localTime(arg("to"));
      const QString count = l10n::ltrIsolate(n);
      if (hasSiteName(site)) {
        if (n <= 1) return incidentText("incidents.failedOne", {{QStringLiteral("site"), siteArg(site)}, {QStringLiteral("time"), from}});
        return incidentText("incidents.failedMany", {{QStringLiteral("count"), count},
                                                     {QStringLiteral("from"), from},
                                                     {QStringLiteral("to"), to},
                                                     {QStringLiteral("site"), siteArg(site)}});
      }
      // The singular texts show one moment only, taken from "from"; "to" is used just by the
      // plural ones.
      if (n <= 1) return incidentText("incidents.failedOneNoSite", {{QStringLiteral("time"), from}});
      return incidentText("incidents.failedManyNoSite",
                          {{QStringLiteral("count"), count}, {QStringLiteral("from"), from}, {QStringLiteral("to"), to}});
    }
    case CardLineKind::botCheck:
      return incidentText("incidents.botCheck", withBrand({{QStringLiteral("site"), siteArg(arg("site").value_or(QString()))}}));
    case CardLineKind::otherSiteFinished:
      return incidentText("incidents.otherSiteFinished", {{QStringLiteral("site"), siteArg(arg("site").value_or(QString()))},
                                                          {QStringLiteral("time"), localTime(arg("at"))}});
    case CardLineKind::versions: {
      QStringList parts{incidentText("incidents.versionApp",
                                     withBrand({{QStringLiteral("version"), l10n::fsiIsolate(arg("app").value_or(QString()))}}))};
      if (const std::optional<QString> engine = arg("engine"))
        parts.append(incidentText("incidents.versionEngine", {{QStringLiteral("version"), l10n::fsiIsolate(*engine)}}));
      // The system's name goes in as it stands, without a catalogue text; an empty one is left out
      // so that no separator dangles at the end.
      if (const std::optional<QString> os = arg("os"); os && !os->isEmpty()) parts.append(*os);
      return parts.join(QStringLiteral(" \u00B7 "));
    }
    case CardLineKind::proxyInUse:
      return incidentText("incidents.proxyInUse", {{QStringLiteral("site"), siteArg(arg("site").value_or(QString()))}});
    case CardLineKind::reported:
      return incidentText("incidents.reported");
  }
  // Reached only by a kind without a case above; the caller then gets an empty line.
  return {};
}

// The old value goes through the same texts as a current one, so the wording matches what was
// shown for it. For a field other than cause or advice the old value isn't looked at and a fixed
// sentence is returned.
QString correctionOldText(const backend::IncidentCorrectionDto& correction, const QString& site) {
  if (correction.field == QLatin1String("cause")) return incidentCauseText(correction.was, site);
  if (correction.field == QLatin1String("advice")) return incidentAdviceText(correction.was);
  return incidentText("incidents.signInUnlikely");
}

}  // namespace app::incidents
