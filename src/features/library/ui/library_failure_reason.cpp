/*
 * Turns a failed file step into a sentence in the active language, choosing the text key by errno
 * for file-system errors and by exact message for two known application errors.
 */
#include "features/library/ui/library_failure_reason.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "features/library/data/library_import_service.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/ui/library_workspace_text.h"

#include <cerrno>

namespace app::library {

namespace {

const char* reasonKeyOfErrno(int code) {
  switch (code) {
    case ENAMETOOLONG: return "failureNameTooLong";
    case ENOSPC:
    case EDQUOT: return "failureDiskFull";
    case EACCES:
    case EPERM: return "failurePermissionDenied";
    case EROFS: return "failureReadOnly";
    case ENOENT:
    case ENOTDIR: return "failureMissing";
    default: return nullptr;
  }
}

}  // namespace

std::optional<QString> libraryKnownFailureReason(const core::Exception& error) {
  const char* key = nullptr;
  // A file-system exception is judged by its errno alone: one with an unlisted code yields no
  // reason, and its message is not compared.
  if (const auto* files = dynamic_cast<const core::FileSystemException*>(&error)) {
    key = reasonKeyOfErrno(files->errorCode());
  } else if (const auto* app = dynamic_cast<const core::AppException*>(&error)) {
    if (app->message() == QLatin1String(LibraryPathPolicy::kTooLongMessage)) key = "failureNameTooLong";
    if (app->message() == QLatin1String(LibraryImportService::kIncompleteMessage)) key = "failureIncomplete";
  }
  // An unmatched error is answered with none, so a caller can tell it from a known kind.
  if (!key) return std::nullopt;
  return _lx(key);
}

QString libraryFailureReason(const core::Exception& error) {
  return libraryKnownFailureReason(error).value_or(_lx("failureUnknown"));
}

}  // namespace app::library
