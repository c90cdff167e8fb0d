#pragma once

// The title and the advice a failed download shows. The row, its tooltip, the item view and the
// notices all ask here, so one failure reads the same on every surface: the code picks the texts,
// and a few failures whose code alone says too little (a proxy asking for a sign-in, a transfer
// that stalled or whose connection dropped) get texts of their own.

#include "features/downloads/records/download_error_code.h"

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

struct DownloadFailureText {
  DownloadErrorCode code = DownloadErrorCode::unknown;
  QString title;
  QString hint;

  bool operator==(const DownloadFailureText&) const = default;

  // From the stored "<code>:<detail>" text; a text without a code reads as unknown.
  static DownloadFailureText of(const std::optional<QString>& storedError);
  static DownloadFailureText of(DownloadErrorCode code, const QString& detail);
  // The catalogue key segment of a refined failure ("proxySignIn", "stalled", "dropped",
  // "unsupportedPage"), or none.
  static std::optional<QString> refinement(DownloadErrorCode code, const QString& detail);
};

}  // namespace app::downloads
