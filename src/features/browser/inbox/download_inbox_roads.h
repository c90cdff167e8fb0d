#pragma once

// The handler's roads share one claimed request: where it lies, its id, the log prefix and the
// way back to the producer. Internal to the inbox folder.

#include "core/utils/task_forward.h"
#include "features/browser/inbox/download_inbox_claim_store.h"
#include "features/browser/inbox/download_inbox_handler.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QString>

#include <memory>

namespace app::browser::inbox_roads {

struct ClaimedRequest {
  std::shared_ptr<const DownloadInboxServices> ref;
  DownloadInboxClaimStore store;
  DownloadInboxClaim claim;
  QString id;
  QString prefix;
  std::shared_ptr<const nlohmann::ordered_json> json;
};

// Writes the acknowledgement; a failure is logged and changes nothing else.
QCoro::Task<void> acknowledge(const ClaimedRequest& request, QString status, QString code);

// The older-style road; completes nothing (the caller removes the claim).
QCoro::Task<void> runLegacyRequest(ClaimedRequest request);

}  // namespace app::browser::inbox_roads
