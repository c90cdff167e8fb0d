#include "features/media_output/run/mp4_index_reader.h"

#include "core/files/unique_fd.h"
#include "features/media_output/plan/media_output_plan.h"
#include "features/media_output/plan/media_probe_model.h"

#include <QtCore/QFile>
#include <QtCore/QHash>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::downloads {
namespace {

struct MirBox {
  QByteArray type;
  qint64 body = 0;  // where the body starts
  qint64 end = 0;
};

quint32 mirBe32(const QByteArray& bytes, qint64 at) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
  return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

quint64 mirBe64(const QByteArray& bytes, qint64 at) { return (quint64(mirBe32(bytes, at)) << 32) | mirBe32(bytes, at + 4); }

// The boxes that tile `bytes[from, to)`; nothing when they do not.
std::optional<QList<MirBox>> mirChildren(const QByteArray& bytes, qint64 from, qint64 to) {
  QList<MirBox> boxes;
  for (qint64 at = from; at < to;) {
    if (to - at < 8) return std::nullopt;
    quint64 size = mirBe32(bytes, at);
    qint64 header = 8;
    if (size == 1) {
      if (to - at < 16) return std::nullopt;
      size = mirBe64(bytes, at + 8);
      header = 16;
    }
    if (size < quint64(header) || size > quint64(to - at)) return std::nullopt;
    boxes.append({bytes.mid(at + 4, 4), at + header, at + qint64(size)});
    at += qint64(size);
  }
  return boxes;
}

std::optional<MirBox> mirOnly(const QByteArray& bytes, const MirBox& parent, const char* type) {
  const std::optional<QList<MirBox>> children = mirChildren(bytes, parent.body, parent.end);
  if (!children) return std::nullopt;
  std::optional<MirBox> found;
  for (const MirBox& child : *children) {
    if (child.type != type) continue;
    if (found) return std::nullopt;
    found = child;
  }
  return found;
}

// Timescale and duration of a movie or media header (versions 0 and 1); nothing for a zero scale.
std::optional<double> mirHeaderSeconds(const QByteArray& bytes, const MirBox& box) {
  const qint64 length = box.end - box.body;
  if (length < 4) return std::nullopt;
  const int version = static_cast<unsigned char>(bytes.at(box.body));
  quint32 scale = 0;
  quint64 duration = 0;
  if (version == 1 && length >= 32) {
    scale = mirBe32(bytes, box.body + 20);
    duration = mirBe64(bytes, box.body + 24);
  } else if (version == 0 && length >= 20) {
    scale = mirBe32(bytes, box.body + 12);
    duration = mirBe32(bytes, box.body + 16);
  } else {
    return std::nullopt;
  }
  if (scale == 0) return std::nullopt;
  return double(duration) / double(scale);
}

std::optional<Mp4IndexTrack> mirTrack(const QByteArray& bytes, const MirBox& trak) {
  Mp4IndexTrack track;
  const std::optional<MirBox> tkhd = mirOnly(bytes, trak, "tkhd");
  const std::optional<MirBox> mdia = mirOnly(bytes, trak, "mdia");
  if (!tkhd || !mdia) return std::nullopt;
  const int version = tkhd->end - tkhd->body >= 1 ? static_cast<unsigned char>(bytes.at(tkhd->body)) : -1;
  const qint64 matrix = tkhd->body + (version == 1 ? 52 : 40);
  if ((version != 0 && version != 1) || tkhd->end < matrix + 36 + 8) return std::nullopt;
  // a, b, u, c, d, v, x, y, w: the identity is 1, 0, 0, 0, 1, 0, 0, 0, 1 (16.16, 2.30 for u v w).
  static constexpr quint32 identity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i) {
    if (mirBe32(bytes, matrix + 4 * i) != identity[i]) track.identityMatrix = false;
  }
  track.width = double(mirBe32(bytes, matrix + 36)) / 65536.0;
  track.height = double(mirBe32(bytes, matrix + 40)) / 65536.0;

  const std::optional<MirBox> mdhd = mirOnly(bytes, *mdia, "mdhd");
  const std::optional<MirBox> hdlr = mirOnly(bytes, *mdia, "hdlr");
  const std::optional<MirBox> minf = mirOnly(bytes, *mdia, "minf");
  if (!mdhd || !hdlr || !minf || hdlr->end - hdlr->body < 12) return std::nullopt;
  const std::optional<double> seconds = mirHeaderSeconds(bytes, *mdhd);
  if (!seconds) return std::nullopt;
  track.duration = *seconds;
  track.handler = bytes.mid(hdlr->body + 8, 4);
  const std::optional<MirBox> stbl = mirOnly(bytes, *minf, "stbl");
  if (!stbl) return std::nullopt;
  const std::optional<MirBox> stsd = mirOnly(bytes, *stbl, "stsd");
  if (!stsd || stsd->end - stsd->body < 16 || mirBe32(bytes, stsd->body + 4) < 1) return std::nullopt;
  track.sampleEntry = bytes.mid(stsd->body + 12, 4);
  const std::optional<MirBox> stsz = mirOnly(bytes, *stbl, "stsz");
  const std::optional<MirBox> stz2 = mirOnly(bytes, *stbl, "stz2");
  const std::optional<MirBox>& sizes = stsz ? stsz : stz2;
  if (!sizes || (stsz && stz2) || sizes->end - sizes->body < 12) return std::nullopt;
  track.samples = mirBe32(bytes, sizes->body + 8);
  return track;
}

std::optional<QByteArray> mirRead(int fd, qint64 offset, qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 done = 0; done < size;) {
    const ssize_t got = ::pread(fd, bytes.data() + done, size_t(size - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += got;
  }
  return bytes;
}

// The sample description types ffmpeg's MP4 muxer writes for a copied codec.
bool mirEntryHolds(const QByteArray& entry, const QString& codec) {
  static const QHash<QString, QList<QByteArray>> entries{
      {QStringLiteral("h264"), {"avc1", "avc3"}}, {QStringLiteral("hevc"), {"hvc1", "hev1"}},
      {QStringLiteral("av1"), {"av01"}},          {QStringLiteral("vp9"), {"vp09"}},
      {QStringLiteral("aac"), {"mp4a"}},          {QStringLiteral("mp3"), {"mp4a", ".mp3"}},
      {QStringLiteral("opus"), {"Opus"}},         {QStringLiteral("flac"), {"fLaC"}},
      {QStringLiteral("ac3"), {"ac-3"}},          {QStringLiteral("eac3"), {"ec-3"}},
      {QStringLiteral("alac"), {"alac"}},
  };
  return entries.value(codec).contains(entry);
}

}  // namespace

std::optional<Mp4Index> readMp4Index(const QString& path) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const qint64 fileSize = status.st_size;
  Mp4Index index;
  std::optional<QByteArray> moov;
  for (qint64 at = 0; at < fileSize;) {
    const std::optional<QByteArray> header = mirRead(fd.get(), at, std::min<qint64>(16, fileSize - at));
    if (!header || header->size() < 8) return std::nullopt;
    quint64 size = mirBe32(*header, 0);
    qint64 headerSize = 8;
    if (size == 1) {
      if (header->size() < 16) return std::nullopt;
      size = mirBe64(*header, 8);
      headerSize = 16;
    }
    if (size < quint64(headerSize) || size > quint64(fileSize - at)) return std::nullopt;
    const QByteArray type = header->mid(4, 4);
    if (type == "moof" || type == "mfra" || type == "sidx") return std::nullopt;
    if (type == "ftyp" && size >= 16) index.majorBrand = header->mid(8, 4);
    if (type == "moov") {
      if (moov || qint64(size) > kMp4IndexMaxBytes) return std::nullopt;
      moov = mirRead(fd.get(), at, qint64(size));
      if (!moov) return std::nullopt;
    }
    at += qint64(size);
  }
  if (!moov) return std::nullopt;
  const MirBox whole{"moov", 8, moov->size()};
  if (mirBe32(*moov, 0) == 1) return std::nullopt;  // a moov with a 64-bit size is past any limit here
  const std::optional<QList<MirBox>> children = mirChildren(*moov, whole.body, whole.end);
  if (!children) return std::nullopt;
  bool movieHeader = false;
  for (const MirBox& child : *children) {
    if (child.type == "mvex") return std::nullopt;
    if (child.type == "mvhd") {
      const std::optional<double> seconds = mirHeaderSeconds(*moov, child);
      if (movieHeader || !seconds) return std::nullopt;
      movieHeader = true;
      index.duration = *seconds;
    } else if (child.type == "trak") {
      const std::optional<Mp4IndexTrack> track = mirTrack(*moov, child);
      if (!track) return std::nullopt;
      index.tracks.append(*track);
    }
  }
  if (!movieHeader) return std::nullopt;
  return index;
}

std::optional<MediaOutputSource> mp4CopyReadBack(const MediaOutputPlan& plan, const QString& outputPath) {
  if ((plan.container != QLatin1String("mp4") && plan.container != QLatin1String("m4a")) || !plan.chapters.isEmpty() ||
      plan.playbackTuple || plan.mappings.isEmpty()) {
    return std::nullopt;
  }
  for (const MediaOutputMapping& mapping : plan.mappings) {
    if (!mapping.copies() || !mapping.stream.isPrimaryMedia()) return std::nullopt;
  }
  const std::optional<Mp4Index> index = readMp4Index(outputPath);
  if (!index || index->tracks.size() != plan.mappings.size() || !std::isfinite(index->duration) || index->duration <= 0) {
    return std::nullopt;
  }
  MediaOutputSource output;
  output.path = outputPath;
  output.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
  if (index->majorBrand) output.majorBrand = QString::fromLatin1(*index->majorBrand);
  output.duration = index->duration;
  for (qsizetype i = 0; i < plan.mappings.size(); ++i) {
    const MediaOutputStream& input = plan.mappings.at(i).stream;
    const Mp4IndexTrack& track = index->tracks.at(i);
    const bool video = input.codecType == QLatin1String("video");
    if (track.handler != (video ? "vide" : "soun") || (!video && input.codecType != QLatin1String("audio")) ||
        !mirEntryHolds(track.sampleEntry, input.codecName) || !track.identityMatrix || input.rotation != 0) {
      return std::nullopt;
    }
    if (video && (!input.width || !input.height || std::lround(track.width) != *input.width ||
                  std::lround(track.height) != *input.height)) {
      return std::nullopt;
    }
    MediaOutputStream stream = input;
    stream.index = int(i);
    stream.frameCount = track.samples;
    stream.bitRate.reset();
    output.streams.append(stream);
  }
  return output;
}

}  // namespace app::downloads
