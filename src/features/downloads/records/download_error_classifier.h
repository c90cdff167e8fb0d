#pragma once

// Turns the text of a failure (a tool's error line, an exception's text, a stored detail, a
// prefixed failure of the native engine) into one DownloadErrorCode, and answers the narrower
// questions the failure screens ask (expired sign-in, members only, missing PO token, whether to
// offer a sign-in). Pure and stateless: whoever asks, one text gives one code.

#include "features/downloads/records/download_error_code.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::core {
class Exception;
}  // namespace app::core

namespace app::downloads {

struct DownloadErrorClassifier final {
  DownloadErrorClassifier() = delete;

  // The code of a failure text; unknown when nothing matches (also for an empty text).
  static DownloadErrorCode classifyMessage(const QString& text);
  // The code of an exception value: a file-system error by its errno first, otherwise by its text
  // form. A null pointer is unknown.
  static DownloadErrorCode classify(const core::Exception& error);
  static DownloadErrorCode classify(const std::shared_ptr<const core::Exception>& error);

  // The part of a tool's whole output that explains its failure: the last "ERROR:" record (with
  // its predecessor or ffmpeg's last words where they explain it), else the whole output; quoted
  // paths and links are blanked out.
  static QString failureLineOf(const QString& output);

  // diskFull, permissionDenied or pathNotFound for a file-system error text, else nothing.
  static std::optional<DownloadErrorCode> fileSystemCodeFromMessage(const QString& text);
  // The code of an OS error number; the Windows numbering only when `windows` is true.
  static std::optional<DownloadErrorCode> fileSystemErrorCodeFor(std::optional<qint64> osErrorCode,
                                                                  std::optional<bool> windows = std::nullopt);

  // Each lower-cases its text itself.
  // The server sent its headers and then no data (classified networkTimeout).
  static bool isStalledTransfer(const QString& text);
  // What a stalled transfer stores as its detail in place of the tool's words, which speak of a
  // missing partial file and name the user's folder.
  static QString stalledTransferDetail();
  // The server answered with an empty body (classified serverError).
  static bool isEmptyAnswer(const QString& text);
  // What an empty answer stores as its detail in place of the tool's words about a missing
  // partial file in the user's folder.
  static QString emptyAnswerDetail();
  // The server closed the connection partway through a body (classified networkTimeout, or
  // connectionRefused for a reset); a transient failure worth retrying.
  static bool isDroppedConnection(const QString& text);
  // A proxy asked for credentials (classified connectionRefused, never a site sign-in).
  static bool isProxyAuthRequired(const QString& text);
  static bool isYouTubeSessionExpired(const QString& text);
  static bool isMembershipRequired(const QString& text);
  static bool isPotRequiredWithoutProvider(const QString& text);
  // "This video is not available" without any word that explains it: a transient server problem.
  static bool isAmbiguousYoutubeUnavailable(const QString& text);

  // `canSignIn`: a sign-in page is known for the link.
  static bool shouldOfferLogin(DownloadErrorCode code, const QString& text, bool canSignIn);
  static bool offersSignInButton(DownloadErrorCode code, const QString& text, bool canSignIn);
  static bool isAuthResolvableAfterLogin(DownloadErrorCode code, const QString& text);
};

}  // namespace app::downloads
