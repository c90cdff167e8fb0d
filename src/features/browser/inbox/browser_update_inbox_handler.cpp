#include "features/browser/inbox/browser_update_inbox_handler.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "features/browser/inbox/download_inbox_claim_store.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace app::browser {
namespace {

constexpr std::size_t kRememberedIds = 128;
constexpr std::uint64_t kMaxReleaseSequence = 9007199254740991ULL;

const QRegularExpression& versionPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+(?:-[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$"));
  return pattern;
}

bool isIntegerIn(const nlohmann::ordered_json& value, std::uint64_t lowest, std::uint64_t highest) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number >= lowest && number <= highest;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= 0 && static_cast<std::uint64_t>(number) >= lowest && static_cast<std::uint64_t>(number) <= highest;
  }
  return false;
}

// The link's one "id" value, read tolerantly, when it is a valid hand-off id.
std::optional<QString> handOffId(const core::Uri& link) {
  const std::optional<QString> id = core::deepLinkHandOffId(link);
  if (!id || !DownloadInboxClaimStore::isValidHandoffId(*id)) return std::nullopt;
  return id;
}

}  // namespace

BrowserUpdateInboxHandler::BrowserUpdateInboxHandler(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

bool BrowserUpdateInboxHandler::isValidNotice(const nlohmann::ordered_json& notice, const QString& id) {
  if (!notice.is_object() || notice.size() != 5) return false;
  for (const char* key : {"v", "id", "kind", "version", "releaseSequence"}) {
    if (!notice.contains(key)) return false;
  }
  if (!isIntegerIn(notice["v"], 3, 3)) return false;
  if (!notice["id"].is_string() || QString::fromStdString(notice["id"].get<std::string>()) != id) return false;
  if (notice["kind"] != "browserUpdate") return false;
  if (!notice["version"].is_string()) return false;
  if (!versionPattern().match(QString::fromStdString(notice["version"].get<std::string>())).hasMatch()) return false;
  return isIntegerIn(notice["releaseSequence"], 1, kMaxReleaseSequence);
}

bool BrowserUpdateInboxHandler::remember(const QString& id) {
  if (processed_.contains(id)) return false;
  while (order_.size() >= kRememberedIds) {
    processed_.remove(order_.front());
    order_.pop_front();
  }
  order_.push_back(id);
  processed_.insert(id);
  return true;
}

void BrowserUpdateInboxHandler::forget(const QString& id) {
  processed_.remove(id);
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

QCoro::Task<void> BrowserUpdateInboxHandler::handle(core::Uri link) {
  const core::AppLogger& log = dependencies_.logger ? *dependencies_.logger : core::appLogger;
  const QString prefix = dependencies_.scheme + QStringLiteral("://browser-update");
  const std::optional<QString> id = handOffId(link);
  if (!id) {
    log.warning(prefix + QStringLiteral(" invalid id"));
    co_return;
  }
  if (!remember(*id)) co_return;

  std::optional<DownloadInboxClaim> claim;
  std::optional<DownloadInboxClaimStore> store;
  for (const QString& directory : dependencies_.inboxDirectories) {
    DownloadInboxClaimStore candidate(directory);
    claim = co_await candidate.claim(*id);
    if (claim) {
      store = candidate;
      break;
    }
  }
  if (!claim) {
    forget(*id);
    log.warning(prefix + QStringLiteral(" inbox file missing for ") + *id);
    co_return;
  }

  try {
    const DownloadInboxPayload payload = co_await store->read(*claim);
    if (!isValidNotice(*payload.json, *id)) {
      throw database::FormatException(QStringLiteral("browser_update_request_invalid"));
    }
    if (dependencies_.showBrowser) dependencies_.showBrowser();
    if (dependencies_.refreshInstaller) co_await dependencies_.refreshInstaller();
  } catch (const std::exception& error) {
    log.warning(prefix + QStringLiteral(" request failed for ") + *id, error);
  }
  try {
    co_await store->complete(*claim);
  } catch (const std::exception& error) {
    log.warning(prefix + QStringLiteral(" request failed for ") + *id, error);
  }
}

}  // namespace app::browser
