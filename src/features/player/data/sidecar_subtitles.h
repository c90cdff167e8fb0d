#pragma once

// The subtitle files that lie beside a video: "<video name>[.<anything>].<language>.<srt|vtt|ass|ssa>"
// in the video's own folder. The folder is listed off the UI thread, without its subfolders; only
// regular files count (links are skipped); the newest scan of a scanner wins and an older one ends
// without effect.

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace app::player {

struct ExternalSubtitle {
  QString path;
  QString languageCode;  // as written in the name; empty when it has none
  QString label;         // the language's English name, else the code in upper case, else "Subtitle"
  QString extension;     // as written, without the dot
  bool operator==(const ExternalSubtitle&) const = default;
};

// The English name of one of the app's fifteen languages by its lower-cased code, or none.
std::optional<QString> subtitleLanguageName(const QString& code);

// The entry a file of `folder` named `fileName` makes for a video named `videoBaseName` (without its
// extension), or none when it is not such a subtitle file. The prefix is compared exactly.
std::optional<ExternalSubtitle> sidecarSubtitleFor(const QString& folder, const QString& fileName, const QString& videoBaseName);

struct SidecarListing {
  std::optional<QList<ExternalSubtitle>> subtitles;  // none when stopped or failed
  QString error;                                     // why the folder could not be listed
};

// Lists `folder` in the order the system returns its entries, asking `stillWanted` before each one.
SidecarListing listSidecarSubtitles(const QString& folder, const QString& videoBaseName,
                                    const std::function<bool()>& stillWanted);

class SidecarSubtitleScanner final {
 public:
  SidecarSubtitleScanner();
  ~SidecarSubtitleScanner();
  SidecarSubtitleScanner(const SidecarSubtitleScanner&) = delete;
  SidecarSubtitleScanner& operator=(const SidecarSubtitleScanner&) = delete;

  // The files beside `videoPath` for the name `videoBaseName`; none when a newer scan began or the
  // scanner went meanwhile (nothing is to change then), or the folder could not be listed (logged).
  QCoro::Task<std::optional<QList<ExternalSubtitle>>> scan(QString videoPath, QString videoBaseName);

 private:
  // Raised by every scan; the scanner's end sets it past any scan.
  std::shared_ptr<std::atomic<quint64>> generation_;
};

}  // namespace app::player
