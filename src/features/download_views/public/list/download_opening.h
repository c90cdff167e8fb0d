#pragma once

// How a request to open a download becomes the right place: the active playback overlay, the
// right panel, a full page, the desktop's default application or the file manager; and how the
// playback queue is seeded, a file revealed and shared. Every operation first resolves the file
// name inside its save folder: a name that is absolute or leaves the folder (also through a link
// on the way) is refused and logged, and nothing outside the folder is ever opened, revealed or
// shared. A missing file is checked again through the notifier and reported.

#include "features/download_views/public/list/download_action_services.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace app::download_views {

enum class GroupedItemKind;

// The file of a download inside its save folder: none when the name is blank, absolute or leaves
// the folder. Purely lexical; openers check links on the way once the file exists.
std::optional<QString> downloadFileWithinSaveFolder(const downloads::DownloadEntity& download);
// The same for a file that exists: none when it leaves the folder once links are resolved.
std::optional<QString> existingDownloadFileWithinSaveFolder(const downloads::DownloadEntity& download);

// Destinations that show the right panel: home (0), library playlists (1018) and 4 to 999.
bool destinationShowsRightPanel(int destination);

struct OpenPlayerOptions {
  std::optional<QList<downloads::DownloadEntity>> carouselDownloads;
  bool preferRightPanelPlayback = false;
  bool seedQueue = true;
};

QCoro::Task<void> openPlayerForDownload(DownloadActionContext context, downloads::DownloadEntity download,
                                        OpenPlayerOptions options = {});
void seedPlaybackQueue(const DownloadActionServices& services, const downloads::DownloadEntity& download);
QCoro::Task<void> openFileLocation(DownloadActionContext context, downloads::DownloadEntity download);
bool shouldAutoPlayDownloadInRightPanel(const downloads::DownloadEntity& download, bool fileMissing);

// Shares the download's file (resolved inside its save folder) next to `anchor`, with the link it
// came from.
QCoro::Task<void> shareDownloadWithFeedback(DownloadActionContext context, downloads::DownloadEntity download,
                                            std::optional<QRectF> anchor);
QCoro::Task<void> shareDownloadFileWithFeedback(DownloadActionContext context, QString path,
                                                std::optional<QRectF> anchor, QString link = {});
// The widget's rectangle in the coordinates of its window, which the share menu is shown over;
// none when it is not shown or not laid out.
std::optional<QRectF> shareAnchorOf(const QWidget* view);

// What opening a grouped card means.
struct GroupedCardOpenAction {
  enum class Kind { imageCarousel, videoQueue, audioQueue };
  Kind kind = Kind::videoQueue;
  downloads::DownloadEntity initial;
  QList<downloads::DownloadEntity> downloads;
  bool operator==(const GroupedCardOpenAction&) const = default;
};
// Throws std::invalid_argument for an empty list.
GroupedCardOpenAction decideGroupedCardOpenAction(const QList<downloads::DownloadEntity>& downloads, GroupedItemKind kind);

}  // namespace app::download_views
