/*
 * Reads a gallery download plan from JSON text, writes it back, and answers questions about the
 * item range it holds. The reader refuses the whole plan when a field that defines the download is
 * wrong, but only drops a bad speed limit or a bad receipt of a published file. It fills the plan
 * from top to bottom, and the check of the output request relies on the fields read before it. The
 * with-methods return changed copies, so a plan can be shared while a new one is derived from it.
 */
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "core/utils/outside_json.h"

#include "features/settings/public/data/proxy_credentials.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace app::engines {
namespace {

using GalleryPlanJson = nlohmann::ordered_json;

// Written by browserItemsRange and read by browserSelection; a change here makes ranges in stored
// plans unreadable.
constexpr QLatin1String kBrowserItemsPrefix{"browser-items:"};

std::string galleryPlanText(const QString& text) { return text.toStdString(); }
// get throws for a value that is not a string, so callers test is_string first.
QString galleryPlanQText(const GalleryPlanJson& json) { return QString::fromStdString(json.get<std::string>()); }

// An integer that fits an int; doubles such as 2.0 are not integers here.
std::optional<qint64> galleryPlanInteger(const GalleryPlanJson& json) {
  // nlohmann also answers is_number_integer for unsigned values, so this branch has to come first.
  // Otherwise a number above the qint64 range would be converted without the check below.
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(value);
  }
  // Reached by signed values only, such as -5; the callers apply their own lower limits.
  if (json.is_number_integer()) return json.get<std::int64_t>();
  return std::nullopt;
}

// Guards each narrowing cast to int in this file: 2147483647 passes, 2147483648 does not.
bool galleryPlanFitsInt(qint64 value) {
  return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// The container rule of a plan that converts its single TikTok selection.
bool galleryPlanOutputFits(const GalleryDownloadPlan& plan) {
  // Dereferences plan.outputRequest further down, so it may be called only once that is set. Item
  // count, range, imageOnly and audioFormat must be filled in by then too.
  if (plan.expectedItemCount != 1) return false;
  if (!plan.range || !plan.range->startsWith(QLatin1String("tiktok:"))) return false;
  if (plan.imageOnly) return false;
  const media_output::MediaOutputRequest& request = *plan.outputRequest;
  // For audio the container must equal the already normalised format: a request for "mp3" fits
  // audioFormat "mp3", while a missing audioFormat never fits.
  if (request.audioOnly) return plan.audioFormat && request.container == *plan.audioFormat;
  static const QStringList videoContainers{QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("webm"),
                                           QStringLiteral("avi"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                           QStringLiteral("flv")};
  return !plan.audioFormat && videoContainers.contains(request.container);
}

// Gives the form of the proxy that goes into the stored JSON: only the address part of the split,
// not the text held in the plan.
std::optional<QString> storedGalleryProxy(const std::optional<QString>& proxy) {
  if (!proxy) return std::nullopt;
  return settings::splitProxyPassword(*proxy).address;
}

}  // namespace

// Trims and lower-cases before the lookup, so " MP3 " gives "mp3". An unknown format gives the
// same empty result as no format; a caller that must tell them apart has to look at its input.
std::optional<QString> normalizedGalleryAudioFormat(const std::optional<QString>& format) {
  if (!format) return std::nullopt;
  const QString normalized = format->trimmed().toLower();
  static const QStringList known{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("opus"),
                                 QStringLiteral("wav"), QStringLiteral("flac")};
  if (!known.contains(normalized)) return std::nullopt;
  return normalized;
}

// The items 1, 3 and 4 give "browser-items:1,3,4". Nothing is sorted or checked here, but
// browserSelection accepts the text only when the numbers rise strictly and start at 1 or more.
QString browserItemsRange(const QList<int>& items) {
  QStringList parts;
  for (int item : items) parts << QString::number(item);
  return kBrowserItemsPrefix + parts.join(QLatin1Char(','));
}

std::optional<GalleryDownloadPlan> GalleryDownloadPlan::tryFromJsonString(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  const GalleryPlanJson json = core::readOutsideOrderedJson(galleryPlanText(*text));
  if (json.is_discarded() || !json.is_object()) return std::nullopt;

  const auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string() || kind->get<std::string>() != "gallerydl") return std::nullopt;
  const auto versionField = json.find("version");
  if (versionField == json.end()) return std::nullopt;
  const std::optional<qint64> version = galleryPlanInteger(*versionField);
  // Versions 1 to 3 are readable. The number decides below which optional fields are looked at:
  // the proxy from 2 on, the output request only in 3.
  if (!version || *version < 1 || *version > 3) return std::nullopt;

  GalleryDownloadPlan plan;
  const auto name = json.find("outputFilename");
  if (name == json.end() || !name->is_string()) return std::nullopt;
  plan.outputFilename = galleryPlanQText(*name);
  // The trimmed text is only tested; the name is kept with its spaces.
  if (plan.outputFilename.trimmed().isEmpty()) return std::nullopt;

  const auto count = json.find("expectedItemCount");
  if (count == json.end()) return std::nullopt;
  const std::optional<qint64> expected = galleryPlanInteger(*count);
  if (!expected || *expected < 1 || !galleryPlanFitsInt(*expected)) return std::nullopt;
  plan.expectedItemCount = static_cast<int>(*expected);

  // A missing range and an explicit null both leave the field empty, which is how toJsonString
  // writes a plan without one. The optional fields below follow the same rule.
  if (const auto range = json.find("range"); range != json.end() && !range->is_null()) {
    if (!range->is_string()) return std::nullopt;
    plan.range = galleryPlanQText(*range);
  }
  // Member pointers let both flags share one rule: absent or null keeps the default, and anything
  // but a boolean refuses the plan.
  for (const auto& [key, field] : {std::pair{"imageOnly", &GalleryDownloadPlan::imageOnly},
                                   std::pair{"videoOnly", &GalleryDownloadPlan::videoOnly}}) {
    const auto flag = json.find(key);
    if (flag == json.end() || flag->is_null()) continue;
    if (!flag->is_boolean()) return std::nullopt;
    plan.*field = flag->get<bool>();
  }
  if (const auto audio = json.find("audioFormat"); audio != json.end() && !audio->is_null()) {
    if (!audio->is_string()) return std::nullopt;
    plan.audioFormat = normalizedGalleryAudioFormat(galleryPlanQText(*audio));
    // Normalising returned nothing, so the format is unknown; going on would silently turn an
    // audio plan into one without conversion.
    if (!plan.audioFormat) return std::nullopt;
  }
  if (const auto bitrate = json.find("audioBitrateKbps"); bitrate != json.end() && !bitrate->is_null()) {
    const std::optional<qint64> kbps = galleryPlanInteger(*bitrate);
    if (!kbps || *kbps < 1 || !galleryPlanFitsInt(*kbps)) return std::nullopt;
    plan.audioBitrateKbps = static_cast<int>(*kbps);
  }

  // A request in a version 2 plan is ignored, and a version 3 plan whose request is missing or
  // null is still read, just without one.
  if (*version == 3) {
    const auto request = json.find("outputRequest");
    const auto schema = json.find("outputSchemaVersion");
    if (request != json.end() && !request->is_null()) {
      // The request can be interpreted only with its own schema version, which is separate from
      // the version of the plan.
      if (schema == json.end()) return std::nullopt;
      const std::optional<qint64> schemaVersion = galleryPlanInteger(*schema);
      if (!schemaVersion || !galleryPlanFitsInt(*schemaVersion)) return std::nullopt;
      const core::Result<media_output::MediaOutputRequest> read =
          media_output::MediaOutputRequest::fromJson(*request, static_cast<int>(*schemaVersion));
      if (read.isFailure()) return std::nullopt;
      plan.outputRequest = read.dataOrThrow();
      // Has to stay after the range, flags and audio format are read, since it compares the
      // request with them.
      if (!galleryPlanOutputFits(plan)) return std::nullopt;
    }
  }

  if (*version >= 2) {
    if (const auto proxy = json.find("proxyUrl"); proxy != json.end() && !proxy->is_null()) {
      if (!proxy->is_string()) return std::nullopt;
      plan.proxyUrl = galleryPlanQText(*proxy);
    }
  }
  // Lets users of the plan tell version 1, where a proxyUrl field is not even read, from later
  // versions, where an empty proxyUrl is the plan's own answer.
  plan.usesPlanProxy = *version != 1;
  if (const auto limit = json.find("speedLimitBytes"); limit != json.end()) {
    const std::optional<qint64> bytes = galleryPlanInteger(*limit);
    // Zero, negative or non-integer limits are dropped and the download stays unlimited by the
    // plan; they do not refuse it.
    if (bytes && *bytes >= 1) plan.speedLimitBytes = bytes;
  }

  if (const auto outputs = json.find("publishedOutputs"); outputs != json.end() && outputs->is_array()) {
    for (const GalleryPlanJson& element : *outputs) {
      // A broken receipt is skipped on its own, so the remaining receipts and the plan survive.
      if (!element.is_object()) continue;
      const auto file = element.find("file");
      if (file == element.end() || !file->is_string() || file->get<std::string>().empty()) continue;
      GalleryPublishedOutput receipt;
      receipt.file = galleryPlanQText(*file);
      if (const auto item = element.find("item"); item != element.end() && !item->is_null()) {
        const std::optional<qint64> number = galleryPlanInteger(*item);
        // An item number that is present but unusable drops the receipt, whereas an absent or null
        // one gives a receipt without a number.
        if (!number || !galleryPlanFitsInt(*number)) continue;
        receipt.item = static_cast<int>(*number);
      }
      const auto published = element.find("published");
      // Only a literal true counts; the writer leaves the key out for false.
      receipt.published = published != element.end() && published->is_boolean() && published->get<bool>();
      plan.publishedOutputs.append(receipt);
    }
  }
  return plan;
}

// The ordered JSON type keeps keys in the order they are assigned here, so equal plans give equal
// text.
QString GalleryDownloadPlan::toJsonString() const {
  GalleryPlanJson json = GalleryPlanJson::object();
  json["kind"] = "gallerydl";
  // Version 1 is read but not written. A plan gets 3 only when it carries an output request.
  json["version"] = outputRequest ? 3 : 2;
  json["outputFilename"] = galleryPlanText(outputFilename);
  json["range"] = range ? GalleryPlanJson(galleryPlanText(*range)) : GalleryPlanJson(nullptr);
  json["expectedItemCount"] = expectedItemCount;
  json["imageOnly"] = imageOnly;
  json["videoOnly"] = videoOnly;
  json["audioFormat"] = audioFormat ? GalleryPlanJson(galleryPlanText(*audioFormat)) : GalleryPlanJson(nullptr);
  json["audioBitrateKbps"] = audioBitrateKbps ? GalleryPlanJson(*audioBitrateKbps) : GalleryPlanJson(nullptr);
  if (outputRequest) {
    json["outputSchemaVersion"] = kOutputSchemaVersion;
    const core::Result<GalleryPlanJson> request = outputRequest->toJson(kOutputSchemaVersion);
    json["outputRequest"] = request.isSuccess() ? request.dataOrThrow() : GalleryPlanJson(nullptr);
  }
  const std::optional<QString> proxy = storedGalleryProxy(proxyUrl);
  json["proxyUrl"] = proxy ? GalleryPlanJson(galleryPlanText(*proxy)) : GalleryPlanJson(nullptr);
  if (speedLimitBytes) json["speedLimitBytes"] = *speedLimitBytes;
  if (!publishedOutputs.isEmpty()) {
    GalleryPlanJson outputs = GalleryPlanJson::array();
    for (const GalleryPublishedOutput& receipt : publishedOutputs) {
      GalleryPlanJson entry = GalleryPlanJson::object();
      entry["file"] = galleryPlanText(receipt.file);
      if (receipt.item) entry["item"] = *receipt.item;
      if (receipt.published) entry["published"] = true;
      outputs.push_back(std::move(entry));
    }
    json["publishedOutputs"] = std::move(outputs);
  }
  // Writes one compact line with non-ASCII text left as it is. The replace handler substitutes
  // invalid UTF-8, where the default handler would throw.
  return QString::fromStdString(json.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

GalleryDownloadPlan GalleryDownloadPlan::withRange(std::optional<QString> newRange) const {
  GalleryDownloadPlan copy = *this;
  copy.range = std::move(newRange);
  return copy;
}

GalleryDownloadPlan GalleryDownloadPlan::withPublishedOutputs(QList<GalleryPublishedOutput> outputs) const {
  GalleryDownloadPlan copy = *this;
  copy.publishedOutputs = std::move(outputs);
  return copy;
}

// Download 7 with "a.jpg" gives "d7_a.jpg". The name is inserted last, so a "%1" inside it is not
// taken for a placeholder.
QString GalleryDownloadPlan::outputFilenameForDownload(qint64 downloadId) const {
  return QStringLiteral("d%1_%2").arg(downloadId).arg(outputFilename);
}

// Gives the chosen item numbers, counted from 1, or nothing when the plan is no selection among
// several items. A count of 1 is therefore refused even with the range "all".
std::optional<QList<int>> GalleryDownloadPlan::browserSelection() const {
  if (expectedItemCount < 2 || expectedItemCount > kMaxBrowserItems) return std::nullopt;
  if (!range) return std::nullopt;
  QList<int> items;
  if (*range == QLatin1String("all")) {
    for (int item = 1; item <= expectedItemCount; ++item) items << item;
    return items;
  }
  if (!range->startsWith(kBrowserItemsPrefix)) return std::nullopt;
  const QStringList parts = range->mid(kBrowserItemsPrefix.size()).split(QLatin1Char(','));
  // Starting at 0 makes the comparison below refuse zero and negative numbers as well as
  // duplicates and falling order.
  int previous = 0;
  for (const QString& part : parts) {
    bool numeric = false;
    const int item = part.toInt(&numeric);
    // With five items, "browser-items:2,5" gives 2 and 5, while "2,2", "5,2" and "2,6" are refused
    // as a whole. An empty list fails too, because splitting an empty text yields one empty part.
    if (!numeric || item <= previous || item > expectedItemCount) return std::nullopt;
    items << item;
    previous = item;
  }
  if (items.isEmpty()) return std::nullopt;
  return items;
}

}  // namespace app::engines
