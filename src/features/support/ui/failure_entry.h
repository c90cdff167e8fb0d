#pragma once

// What the Problems tab shows for one failure group, and which buttons it offers: derived from the
// group's latest download, its diagnosis, whether the site has a sign-in page and whether cookies
// of the site are stored. The card of three brands and the flat row of the fourth show the same.

#include "features/support/domain/error_diagnostics.h"
#include "features/settings/public/ui/settings_section.h"
#include "features/support/domain/support_report.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::support {

enum class FailureButton { openBrowser, retry, openSettings, newTicket };

// What a point of an entry hits.
struct FailureHit {
  enum class Kind { none, button, toggle, dismiss };
  Kind kind = Kind::none;
  FailureButton button = FailureButton::newTicket;
  bool operator==(const FailureHit&) const = default;
};

// The first action that points at a settings page decides: network actions lead to the advanced
// page, folder and disk actions to the files page.
std::optional<settings::SettingsSection> settingsSectionForRecommendedActions(
    const QList<support::RecommendedAction>& actions);

// The headline alone when it names the site already, else "<site> — <headline>".
QString failureTicketSubject(const QString& platformLabel, const QString& headline);

// The stored platform texts (any case) that hold cookies.
bool hasStoredCookiesFor(const QStringList& cookiePlatforms, const QString& detectedPlatformName);

struct FailureEntry {
  qint64 latestId = 0;
  QString title;     // one line: the trimmed title, else the file name
  QString subtitle;  // "<site> · <headline>[ · <n> attempts]"
  QString headline;
  QString body;
  // Descriptions of the recommended actions; empty while the sign-in texts stand instead.
  QStringList actionLines;
  QString platformLabel;
  bool signInOffered = false;
  bool needsSignIn = false;
  QList<FailureButton> buttons;
  std::optional<settings::SettingsSection> settingsSection;
  // The trimmed source link, else the trimmed link; empty opens nothing.
  QString browserUrl;
  QString ticketSubject;
  // The diagnosis's title and explanation, an empty line, the link.
  QString ticketMessage;
  support::ErrorDiagnosis diagnosis;
};

// `cookiePlatforms`: the platform texts of the stored cookies (empty while they load).
FailureEntry deriveFailureEntry(const FailureGroup& group, const support::ErrorDiagnosis& diagnosis,
                                const QStringList& cookiePlatforms);

// The button texts of an entry, in button order.
QString failureButtonLabel(FailureButton button);

}  // namespace app::support
