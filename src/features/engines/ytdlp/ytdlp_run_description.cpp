#include "features/engines/public/ytdlp/ytdlp_run_description.h"

#include "core/links/url_normalizer.h"
#include "core/utils/outside_json.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"

#include <QtCore/QFile>

#include <nlohmann/json.hpp>

namespace app::engines {

namespace {

QString runDescriptionText(const nlohmann::json& info, const char* key) {
  const auto found = info.find(key);
  if (found == info.end() || !found->is_string()) return {};
  return QString::fromStdString(found->get<std::string>());
}

}  // namespace

YtDlpRunDescription readRunDescription(const QString& path, const QString& link) {
  YtDlpRunDescription description;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return description;
  QByteArray text = file.readAll();
  if (!text.endsWith('\n')) return description;
  // One media, one line; a second line would be a second media the run was not asked for.
  text.chop(1);
  if (text.contains('\n')) {
    description.reading = YtDlpRunDescriptionReading::otherLink;
    return description;
  }
  const nlohmann::json info = core::readOutsideJsonOverflowsAsNull(core::outsideJsonText(text));
  if (info.is_discarded() || !info.is_object() || runDescriptionText(info, "id").isEmpty()) {
    description.reading = YtDlpRunDescriptionReading::unreadable;
    return description;
  }
  // yt-dlp keeps the link it was given as "original_url"; older releases only have the page.
  QString described = runDescriptionText(info, "original_url");
  if (described.isEmpty()) described = runDescriptionText(info, "webpage_url");
  if (described.isEmpty() || !core::UrlNormalizer::same(described, link)) {
    description.reading = YtDlpRunDescriptionReading::otherLink;
    return description;
  }
  core::Result<downloads::VideoInfo> read = YtDlpInfoReader::read(text, link);
  if (read.isFailure()) {
    description.reading = YtDlpRunDescriptionReading::unreadable;
    return description;
  }
  description.reading = YtDlpRunDescriptionReading::read;
  description.info = read.dataOrThrow();
  description.document = std::move(text);
  return description;
}

}  // namespace app::engines
