/*
 * Works out where a conversion's output goes, by string and path work alone, without looking at
 * the disk. planOutputTarget makes the first candidate from a usable custom name, or else from the
 * input's stem and a tag, with the extension chosen by the configuration. numberedOutputTarget
 * derives the later candidates, and outputTargetKey turns any of them into the form in which two
 * targets are compared. Nothing here checks whether a name is taken, so that is up to the caller.
 */
#include "features/conversion/queue/conversion_output_targets.h"

#include "features/conversion/public/domain/output_format.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace app::conversion {

// A relative path is resolved against the process's working directory, so its key changes with
// that directory. Dot segments are folded textually, without following links: "/out/a/../Clip.MP4"
// gives "/out/clip.mp4". Use the key for comparing only, since its lower-casing can name a
// different file on a case-sensitive disk.
QString outputTargetKey(const QString& path) {
  return QDir::cleanPath(QDir::current().absoluteFilePath(path)).toLower();
}

QString normalizeSplitOutputPath(const QString& path) {
  const QFileInfo info(path);
  // Only the last extension goes: "/out/clip.mp4" becomes "/out/clip", and a path without one
  // comes back unchanged.
  if (info.suffix().isEmpty()) return path;
  return QDir(info.path()).filePath(info.completeBaseName());
}

std::optional<QString> cleanCustomOutputName(const std::optional<QString>& customName) {
  if (!customName) return std::nullopt;
  QString name = customName->trimmed();
  if (name.isEmpty()) return std::nullopt;
  static const QRegularExpression unsafe(QStringLiteral(R"([<>:"/\\|?*])"));
  static const QRegularExpression trailingDots(QStringLiteral(R"(\.+$)"));
  // Replacing the slashes keeps the name a single path component; otherwise QDir::filePath could
  // take it for an absolute path and leave the chosen folder.
  name.replace(unsafe, QStringLiteral("_"));
  name.remove(trailingDots);
  // A name of dots only would leave nothing (or a hidden "." entry): the generated name serves.
  if (name.isEmpty()) return std::nullopt;
  return name;
}

QString outputExtensionFor(const ConversionConfig& config) {
  if (config.extractThumbnail) {
    return config.framesImageExt == QStringLiteral("png") ? QStringLiteral("png") : QStringLiteral("jpg");
  }
  if (config.extractSubtitles) return QStringLiteral("srt");
  return extension(config.outputFormat);
}

// The order of the tests is part of the naming: a job that both trims and crops is tagged
// "trimmed".
QString outputTagFor(const ConversionConfig& config) {
  if (config.extractThumbnail) {
    // Fractions are cut off, so 12.9 seconds gives "thumb_12s".
    const qint64 seconds = static_cast<qint64>(config.thumbnailTimestamp.value_or(0.0));
    return QStringLiteral("thumb_%1s").arg(seconds);
  }
  if (config.extractSubtitles) return QStringLiteral("subtitles_%1").arg(config.subtitleTrackIndex.value_or(0));
  if (config.concatFiles && !config.concatFiles->isEmpty()) return QStringLiteral("merged");
  if (config.trim) return QStringLiteral("trimmed");
  if (config.stabilize) return QStringLiteral("stabilized");
  if (config.denoise) return QStringLiteral("denoised");
  if (config.rotate) return QStringLiteral("rotated");
  if (config.crop) return QStringLiteral("cropped");
  if (config.removeAudio) return QStringLiteral("noaudio");
  if (config.watermarkPath) return QStringLiteral("watermarked");
  if (config.subtitlePath) return QStringLiteral("subtitled");
  if (config.colorEffect) return QStringLiteral("graded");
  if (config.hdrToSdr) return QStringLiteral("sdr");
  if (config.deinterlace) return QStringLiteral("deinterlaced");
  if (config.reverse) return QStringLiteral("reversed");
  if (config.sharpen) return QStringLiteral("sharpened");
  if (config.negate) return QStringLiteral("inverted");
  if (config.volumeDb) return QStringLiteral("volume");
  if (config.audioEqPreset) return QStringLiteral("eq");
  if (config.audioCompressor) return QStringLiteral("compressed");
  if (config.letterbox) return QStringLiteral("letterbox");
  if (config.loopCount) return QStringLiteral("loop%1x").arg(*config.loopCount);
  // The dot is replaced so that a layout such as "5.1" gives "5_1" and cannot be read as the start
  // of an extension.
  if (config.channelLayout) return QString(*config.channelLayout).replace(QLatin1Char('.'), QLatin1Char('_'));
  if (!config.brightness && !config.contrast) return QStringLiteral("converted");
  return QStringLiteral("adjusted");
}

QString numberedOutputTarget(const QString& path, bool isDirectory, qint64 number) {
  const QFileInfo info(path);
  const QString name = info.fileName();
  QString stem = name;
  QString ext;
  if (!isDirectory) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension: ".env" with 2 becomes ".env_2", while "a.tar.gz"
    // becomes "a.tar_2.gz".
    if (dot > 0) {
      stem = name.left(dot);
      ext = name.mid(dot);
    }
  }
  return QDir(info.path()).filePath(QStringLiteral("%1_%2%3").arg(stem).arg(number).arg(ext));
}

OutputTargetPlan planOutputTarget(const QString& inputPath, const ConversionConfig& config,
                                  const std::optional<QString>& customName, const std::optional<QString>& outputDir,
                                  const std::optional<QString>& suffix) {
  const QFileInfo input(inputPath);
  const QDir folder(outputDir && !outputDir->isEmpty() ? *outputDir : input.path());
  const QString stem = input.completeBaseName();
  const QString ext = outputExtensionFor(config);
  const bool extraction = config.extractThumbnail || config.extractSubtitles;
  // Extraction beats a split interval, as it yields one file and not a folder.
  const bool split = config.splitInterval.has_value() && !extraction;

  if (const std::optional<QString> name = cleanCustomOutputName(customName)) {
    if (split) return {folder.filePath(*name), true};
    return {folder.filePath(*name + QLatin1Char('.') + ext), false};
  }
  if (split) {
    const QString kind = config.splitAsFrames ? QStringLiteral("frames") : QStringLiteral("segments");
    return {folder.filePath(stem + QLatin1Char('_') + kind), true};
  }
  // The suffix replaces only this generated tag; custom names and split folders ignore it.
  const QString tag = suffix && !suffix->isEmpty() ? *suffix : outputTagFor(config);
  return {folder.filePath(stem + QLatin1Char('_') + tag + QLatin1Char('.') + ext), false};
}

}  // namespace app::conversion
