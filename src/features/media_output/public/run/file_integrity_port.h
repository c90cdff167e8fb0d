#pragma once
// What the download repository calls of the check of delivered files.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_error_code.h"

#include <QtCore/QString>

#include <optional>

// In the namespace of the repository's other ports, which name this interface beside them.
namespace app::media_output::ports {

// What a check of a delivered file found. A definite failure fails the download with the
// result's code and message; any other invalid result is only logged by its caller.
struct FileIntegrityResult {
  bool valid = true;
  bool definite = false;
  std::optional<downloads::DownloadErrorCode> code;
  std::optional<QString> message;

  bool operator==(const FileIntegrityResult&) const = default;
  bool isDefiniteFailure() const { return !valid && definite; }
};

// Verification of finished files.
class FileIntegrityService {
public:
  virtual ~FileIntegrityService() = default;
  // A missing or empty file fails definitely; media files must open as media. None: nothing could
  // be said (treated as valid).
  virtual QCoro::Task<std::optional<FileIntegrityResult>> verifyFile(QString path, bool expectAudio,
                                                                     bool requireVideoStream = true) = 0;
};

}  // namespace app::media_output::ports
