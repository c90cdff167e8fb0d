/*
 * Turns a group of failed downloads and its diagnosis into the texts, buttons and links of one
 * entry. deriveFailureEntry does the work from the group's latest download; the smaller functions
 * choose the settings page, the ticket subject and the cookie match. The sign-in decision comes
 * first, because the headline, the body and the ticket subject follow from it. The code keeps no
 * state of its own.
 */
#include "features/support/ui/failure_entry.h"

#include "core/platform/platform_detector.h"
#include "core/platform/video_platform.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_classifier.h"
#include "l10n/app_localizations.h"

namespace app::support {
namespace {

using L = l10n::AppLocalizations;
using Type = support::RecommendedActionType;

// One line, whatever the stored text holds: breaks become blanks, and a very long title is cut so
// that eliding it stays cheap.
QString failureOneLine(QString text) {
  // A Windows line break becomes two blanks, since each of its characters is replaced by itself.
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  constexpr qsizetype kMaxChars = 300;
  if (text.size() > kMaxChars) text = text.left(kMaxChars) + QChar(0x2026);
  return text;
}

// The platform detected from the link wins; the stored platform text is used only when detection
// gives unknown.
QString failurePlatformLabel(const downloads::DownloadEntity& download, core::VideoPlatform detected) {
  if (detected != core::VideoPlatform::unknown) return core::displayName(detected);
  return core::VideoPlatforms::properName(download.platform, core::displayName(core::VideoPlatform::unknown));
}

}  // namespace

// List order decides, not importance: with freeDiskSpace before checkNetwork the result is the
// files page. No matching action gives nullopt, and the entry then gets no settings button.
std::optional<settings::SettingsSection> settingsSectionForRecommendedActions(
    const QList<support::RecommendedAction>& actions) {
  for (const support::RecommendedAction& action : actions) {
    switch (action.type) {
      case Type::checkNetwork:
      case Type::useVpn:
        return settings::SettingsSection::advanced;
      case Type::changeSavePath:
      case Type::freeDiskSpace:
        return settings::SettingsSection::files;
      default:
        break;
    }
  }
  return std::nullopt;
}

QString failureTicketSubject(const QString& platformLabel, const QString& headline) {
  // The comparison is case-sensitive, so a name in other letter case is still put in front. An
  // empty label counts as contained and leaves the headline alone.
  if (headline.contains(platformLabel)) return headline;
  return platformLabel + QStringLiteral(" \u2014 ") + headline;
}

bool hasStoredCookiesFor(const QStringList& cookiePlatforms, const QString& detectedPlatformName) {
  const QString wanted = detectedPlatformName.toLower();
  for (const QString& platform : cookiePlatforms)
    if (platform.toLower() == wanted) return true;
  return false;
}

FailureEntry deriveFailureEntry(const FailureGroup& group, const support::ErrorDiagnosis& diagnosis,
                                const QStringList& cookiePlatforms) {
  const downloads::DownloadEntity& latest = group.latestDownload();
  FailureEntry entry;
  entry.latestId = latest.id;
  entry.diagnosis = diagnosis;
  const core::VideoPlatform detected = core::PlatformDetector::detectPlatform(latest.url);
  const downloads::DownloadErrorCode failureCode =
      downloads::DownloadErrorCodeX::fromStoredMessage(latest.errorMessage).value_or(diagnosis.code);
  // Needs both a login page for the detected site and a failure for which the classifier offers
  // signing in.
  entry.signInOffered = core::PlatformDetector::getLoginUrl(detected).has_value() &&
                        downloads::DownloadErrorClassifier::offersSignInButton(
                            failureCode, latest.errorMessage.value_or(QString()), true);
  // For a bot wall the browser button is still offered, but the headline and body stay those of
  // the diagnosis.
  entry.needsSignIn = entry.signInOffered && failureCode != downloads::DownloadErrorCode::botWall;
  entry.platformLabel = failurePlatformLabel(latest, detected);
  const bool hasCookies = hasStoredCookiesFor(cookiePlatforms, core::name(detected));
  entry.headline = entry.needsSignIn ? L::downloadsNeedsSignInTitle(entry.platformLabel) : diagnosis.title;

  const QString title = latest.title.value_or(QString()).trimmed();
  entry.title = failureOneLine(title.isEmpty() ? latest.filename : title);
  entry.subtitle = entry.platformLabel + QStringLiteral(" · ") + failureOneLine(entry.headline);
  // A single failure gets no attempts part; two or more add the count.
  if (group.count() >= 2) entry.subtitle += QStringLiteral(" · ") + L::supportAttempts(group.count());
  if (entry.needsSignIn) {
    // Stored cookies mean the user signed in before, so the text speaks of an expired sign-in.
    entry.body = hasCookies ? L::downloadsSignInExpired(entry.platformLabel) : L::downloadsNeedsSignIn(entry.platformLabel);
  } else {
    entry.body = diagnosis.explanation;
    for (const support::RecommendedAction& action : diagnosis.actions) entry.actionLines.append(action.description);
  }

  // Taken from the diagnosis even when the sign-in text hides the action lines, so the settings
  // button can appear without them.
  entry.settingsSection = settingsSectionForRecommendedActions(diagnosis.actions);
  // The order of appending is the order on screen. newTicket is always added, so the list is never
  // empty.
  if (entry.signInOffered) entry.buttons.append(FailureButton::openBrowser);
  if (latest.canRetry()) entry.buttons.append(FailureButton::retry);
  if (entry.settingsSection) entry.buttons.append(FailureButton::openSettings);
  entry.buttons.append(FailureButton::newTicket);
  entry.browserUrl = latest.browserUrl();
  entry.ticketSubject = failureTicketSubject(entry.platformLabel, entry.headline);
  // Uses the diagnosis title rather than the headline, so the ticket names the diagnosed cause
  // even where the entry shows the sign-in text.
  entry.ticketMessage = diagnosis.title + QLatin1Char('\n') + diagnosis.explanation + QStringLiteral("\n\n") + latest.url;
  return entry;
}

QString failureButtonLabel(FailureButton button) {
  switch (button) {
    case FailureButton::openBrowser:
      return L::homeCtaOpenBrowser();
    case FailureButton::retry:
      return L::commonRetry();
    case FailureButton::openSettings:
      return L::supportOpenSettings();
    case FailureButton::newTicket:
      break;
  }
  // Reached by newTicket, and also by an enumerator that has no case above.
  return L::supportNewTicket();
}

}  // namespace app::support
