#pragma once

// What the placeholder row of a link being read shows before its analysis ends: the clipboard
// radar's rich preview when it is of that link, else a light preview (title, picture, uploader)
// read while the tool reads the link. The home screen gives it (the wiring, over the radar and its
// lookups); none: the row waits for the analysis.

#include "core/utils/task_forward.h"
#include "features/downloads/records/video_preview.h"

#include <QtCore/QString>

#include <optional>

namespace app::intake {

class LinkPreviews {
 public:
  virtual ~LinkPreviews() = default;

  // The radar's preview now, whatever link it is of; none: no preview.
  virtual std::optional<downloads::VideoPreview> clipboardPreview() const;
  // A light preview of `link`; none: nobody reads one, and the row waits for the analysis.
  virtual QCoro::Task<std::optional<downloads::VideoPreview>> lightPreview(QString link);

 protected:
  LinkPreviews() = default;
  LinkPreviews(const LinkPreviews&) = default;
  LinkPreviews& operator=(const LinkPreviews&) = default;
};

}  // namespace app::intake
