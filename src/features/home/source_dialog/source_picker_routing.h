#pragma once

// Which links the home screen hands to the source download dialog: a channel link opens the
// channel surface, an author link the author surface (both only when an adapter takes the link),
// and any other page that a probe reads as a fixed collection of at least 2 entries opens the
// search surface on that probed first page.

#include "core/utils/task_forward.h"
#include "features/home/source_dialog/source_download_dialog.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QWidget;

namespace app::home {

struct SourcePickerRoutingDependencies {
  SourceDialogServices services;
  SourceDialogScreens screens;
  // The user's saved TikTok download profile; none: the default outputs.
  std::function<std::optional<executions::TikTokDownloadOptions>()> savedTikTokProfile;
  // The home screen's acceptance of a submission.
  std::function<QCoro::Task<bool>(SourceBrowseDownloadSubmission)> accept;
  // Shows the dialog; none: the real one over `context`.
  std::function<QCoro::Task<void>(QWidget* context, SourceDialogRequest request)> show;
};

enum class SourcePickerRoute { none, channel, author, probe };

// From the hint alone: channel and author links, and the pages worth a probe.
SourcePickerRoute sourcePickerRouteFor(const browse::SourceInputHint& hint);
// A probed page is a collection worth picking from.
bool isPickableCollection(const browse::SourceBrowseResult& result);

// True when a dialog was shown (and has closed).
QCoro::Task<bool> openSourcePickerFor(QPointer<QWidget> context, QString link, SourcePickerRoutingDependencies deps);

}  // namespace app::home
