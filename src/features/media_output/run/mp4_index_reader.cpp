#include "features/media_output/public/run/mp4_index_reader.h"

#include "core/files/unique_fd.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/run/mp4_boxes.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::media_output {
namespace {

std::optional<Mp4Box> mirOnly(const QByteArray& bytes, const Mp4Box& parent, const char* type) {
  const std::optional<QList<Mp4Box>> children = mp4Children(bytes, parent.body, parent.end);
  return children ? mp4Only(*children, type) : std::nullopt;
}

// Timescale and duration of a movie or media header (versions 0 and 1); nothing for a zero scale.
std::optional<double> mirHeaderSeconds(const QByteArray& bytes, const Mp4Box& box) {
  const qint64 length = box.end - box.body;
  if (length < 4) return std::nullopt;
  const int version = static_cast<unsigned char>(bytes.at(box.body));
  quint32 scale = 0;
  quint64 duration = 0;
  if (version == 1 && length >= 32) {
    scale = mp4Be32(bytes, box.body + 20);
    duration = mp4Be64(bytes, box.body + 24);
  } else if (version == 0 && length >= 20) {
    scale = mp4Be32(bytes, box.body + 12);
    duration = mp4Be32(bytes, box.body + 16);
  } else {
    return std::nullopt;
  }
  if (scale == 0) return std::nullopt;
  return double(duration) / double(scale);
}

std::optional<Mp4IndexTrack> mirTrack(const QByteArray& bytes, const Mp4Box& trak) {
  Mp4IndexTrack track;
  const std::optional<Mp4Box> tkhd = mirOnly(bytes, trak, "tkhd");
  const std::optional<Mp4Box> mdia = mirOnly(bytes, trak, "mdia");
  if (!tkhd || !mdia) return std::nullopt;
  const int version = tkhd->end - tkhd->body >= 1 ? static_cast<unsigned char>(bytes.at(tkhd->body)) : -1;
  const qint64 matrix = tkhd->body + (version == 1 ? 52 : 40);
  if ((version != 0 && version != 1) || tkhd->end < matrix + 36 + 8) return std::nullopt;
  // a, b, u, c, d, v, x, y, w: the identity is 1, 0, 0, 0, 1, 0, 0, 0, 1 (16.16, 2.30 for u v w).
  static constexpr quint32 identity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i) {
    if (mp4Be32(bytes, matrix + 4 * i) != identity[i]) track.identityMatrix = false;
  }
  track.width = double(mp4Be32(bytes, matrix + 36)) / 65536.0;
  track.height = double(mp4Be32(bytes, matrix + 40)) / 65536.0;

  const std::optional<Mp4Box> mdhd = mirOnly(bytes, *mdia, "mdhd");
  const std::optional<Mp4Box> hdlr = mirOnly(bytes, *mdia, "hdlr");
  const std::optional<Mp4Box> minf = mirOnly(bytes, *mdia, "minf");
  if (!mdhd || !hdlr || !minf || hdlr->end - hdlr->body < 12) return std::nullopt;
  const std::optional<double> seconds = mirHeaderSeconds(bytes, *mdhd);
  if (!seconds) return std::nullopt;
  track.duration = *seconds;
  track.handler = bytes.mid(hdlr->body + 8, 4);
  const std::optional<Mp4Box> stbl = mirOnly(bytes, *minf, "stbl");
  if (!stbl) return std::nullopt;
  const std::optional<Mp4Box> stsd = mirOnly(bytes, *stbl, "stsd");
  if (!stsd || stsd->end - stsd->body < 16 || mp4Be32(bytes, stsd->body + 4) < 1) return std::nullopt;
  track.sampleEntry = bytes.mid(stsd->body + 12, 4);
  const std::optional<Mp4Box> stsz = mirOnly(bytes, *stbl, "stsz");
  const std::optional<Mp4Box> stz2 = mirOnly(bytes, *stbl, "stz2");
  const std::optional<Mp4Box>& sizes = stsz ? stsz : stz2;
  if (!sizes || (stsz && stz2) || sizes->end - sizes->body < 12) return std::nullopt;
  track.samples = mp4Be32(bytes, sizes->body + 8);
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

// The top-level boxes of a plain file: its brand and its one `moov`, read whole.
struct MirFile {
  std::optional<QByteArray> majorBrand;
  std::optional<QByteArray> moov;
  qint64 size = 0;
};

// A top-level box as the walk over a file meets it: where it starts, its whole size and its
// header's.
struct MirTopBox {
  QByteArray type;
  QByteArray head;  // the box's first bytes as read for its header (at most 16)
  qint64 at = 0;
  qint64 size = 0;
  qint64 header = 0;
};

// Walks the top-level boxes of a regular file (a link is not followed), handing each to `visit`
// with the open descriptor; `fileSize` is set before the first. False when a header is cut off or
// overruns the file, or when `visit` refuses a box.
bool mirWalkTop(const QString& path, qint64& fileSize, const std::function<bool(int fd, const MirTopBox&)>& visit) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  fileSize = status.st_size;
  for (qint64 at = 0; at < fileSize;) {
    const std::optional<QByteArray> header = mirRead(fd.get(), at, std::min<qint64>(16, fileSize - at));
    if (!header || header->size() < 8) return false;
    MirTopBox box;
    box.head = *header;
    box.type = header->mid(4, 4);
    box.at = at;
    quint64 size = mp4Be32(*header, 0);
    box.header = 8;
    if (size == 1) {
      if (header->size() < 16) return false;
      size = mp4Be64(*header, 8);
      box.header = 16;
    }
    if (size < quint64(box.header) || size > quint64(fileSize - at)) return false;
    box.size = qint64(size);
    if (!visit(fd.get(), box)) return false;
    at += box.size;
  }
  return true;
}

std::optional<MirFile> mirLoad(const QString& path) {
  MirFile file;
  const bool walked = mirWalkTop(path, file.size, [&file](int fd, const MirTopBox& box) {
    if (box.type == "moof" || box.type == "mfra" || box.type == "sidx") return false;
    if (box.type == "ftyp" && box.size >= 16) file.majorBrand = box.head.mid(8, 4);
    if (box.type == "moov") {
      if (file.moov || box.size > kMp4IndexMaxBytes) return false;
      file.moov = mirRead(fd, box.at, box.size);
      if (!file.moov) return false;
    }
    return true;
  });
  if (!walked) return std::nullopt;
  return file;
}

}  // namespace

std::optional<Mp4Index> readMp4Index(const QString& path) {
  const std::optional<MirFile> file = mirLoad(path);
  if (!file) return std::nullopt;
  Mp4Index index;
  index.majorBrand = file->majorBrand;
  const std::optional<QByteArray>& moov = file->moov;
  if (!moov) return std::nullopt;
  const Mp4Box whole{.type = "moov", .at = 0, .body = 8, .end = moov->size()};
  if (mp4Be32(*moov, 0) == 1) return std::nullopt;  // a moov with a 64-bit size is past any limit here
  const std::optional<QList<Mp4Box>> children = mp4Children(*moov, whole.body, whole.end);
  if (!children) return std::nullopt;
  bool movieHeader = false;
  for (const Mp4Box& child : *children) {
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

}  // namespace app::media_output

namespace app::media_output {
namespace {

quint16 misBe16(const QByteArray& bytes, qint64 at) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
  return quint16((u[0] << 8) | u[1]);
}

// Bits of an H.264 parameter set, its emulation prevention bytes taken out.
class MisBits {
 public:
  explicit MisBits(const QByteArray& nal) {
    int zeros = 0;
    for (qint64 i = 1; i < nal.size(); ++i) {
      const auto byte = static_cast<unsigned char>(nal.at(i));
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      data_.append(char(byte));
      zeros = byte == 0 ? zeros + 1 : 0;
    }
  }
  quint32 bits(int count) {
    quint32 value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= data_.size() * 8) {
        failed_ = true;
        return 0;
      }
      value = (value << 1) | ((static_cast<unsigned char>(data_.at(at_ / 8)) >> (7 - at_ % 8)) & 1U);
      ++at_;
    }
    return value;
  }
  quint32 ue() {
    int zeros = 0;
    while (bits(1) == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : ((1U << zeros) - 1) + bits(zeros);
  }
  void se() { static_cast<void>(ue()); }
  bool failed() const { return failed_; }

 private:
  QByteArray data_;
  qint64 at_ = 0;
  bool failed_ = false;
};

struct MisSps {
  int profile = 0;
  int constraints = 0;
  int level = 0;
  int width = 0;
  int height = 0;
};

// A sequence parameter set of 8-bit 4:2:0 progressive limited-range video without scaling lists
// or left or top cropping; nothing for any other.
std::optional<MisSps> misSequenceParameters(const QByteArray& nal) {
  if (nal.size() < 4 || (static_cast<unsigned char>(nal.at(0)) & 0x1F) != 7) return std::nullopt;
  MisBits bits(nal);
  MisSps sps;
  sps.profile = int(bits.bits(8));
  sps.constraints = int(bits.bits(8));
  sps.level = int(bits.bits(8));
  bits.ue();
  if (sps.profile == 100) {
    if (bits.ue() != 1 || bits.ue() != 0 || bits.ue() != 0) return std::nullopt;
    bits.bits(1);
    if (bits.bits(1) != 0) return std::nullopt;
  } else if (sps.profile != 66 && sps.profile != 77) {
    return std::nullopt;
  }
  bits.ue();
  const quint32 order = bits.ue();
  if (order == 0) {
    bits.ue();
  } else if (order == 1) {
    bits.bits(1);
    bits.se();
    bits.se();
    const quint32 cycle = bits.ue();
    if (cycle > 255) return std::nullopt;
    for (quint32 i = 0; i < cycle; ++i) bits.se();
  } else if (order != 2) {
    return std::nullopt;
  }
  bits.ue();
  bits.bits(1);
  const quint32 widthMbs = bits.ue() + 1;
  const quint32 heightMbs = bits.ue() + 1;
  if (bits.bits(1) != 1) return std::nullopt;  // fields
  bits.bits(1);
  quint32 cropRight = 0;
  quint32 cropBottom = 0;
  if (bits.bits(1) == 1) {
    if (bits.ue() != 0) return std::nullopt;
    cropRight = bits.ue();
    if (bits.ue() != 0) return std::nullopt;
    cropBottom = bits.ue();
  }
  if (bits.bits(1) == 1) {
    if (bits.bits(1) == 1 && bits.bits(8) == 255) bits.bits(32);
    if (bits.bits(1) == 1) bits.bits(1);
    if (bits.bits(1) == 1) {
      bits.bits(3);
      if (bits.bits(1) != 0) return std::nullopt;  // full range
    }
  }
  if (bits.failed() || widthMbs > 1024 || heightMbs > 1024 || cropRight > 8 || cropBottom > 8) return std::nullopt;
  sps.width = int(widthMbs * 16 - 2 * cropRight);
  sps.height = int(heightMbs * 16 - 2 * cropBottom);
  return sps;
}

// The length of an MPEG-4 descriptor at `at`, which moves past it.
std::optional<qint64> misDescriptorLength(const QByteArray& bytes, qint64& at, qint64 end) {
  qint64 length = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return std::nullopt;
    const auto byte = static_cast<unsigned char>(bytes.at(at++));
    length = (length << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return length <= end - at ? std::optional(length) : std::nullopt;
  }
  return std::nullopt;
}

// The AAC decoder configuration of an `esds` body: the audio specific config bytes.
std::optional<QByteArray> misAacConfig(const QByteArray& bytes, const Mp4Box& esds) {
  qint64 at = esds.body + 4;
  if (at >= esds.end || bytes.at(at++) != 0x03) return std::nullopt;
  const std::optional<qint64> es = misDescriptorLength(bytes, at, esds.end);
  if (!es || *es < 3) return std::nullopt;
  const qint64 esEnd = at + *es;
  const auto flags = static_cast<unsigned char>(bytes.at(at + 2));
  at += 3;
  if ((flags & 0xE0) != 0) return std::nullopt;
  if (at >= esEnd || bytes.at(at++) != 0x04) return std::nullopt;
  const std::optional<qint64> config = misDescriptorLength(bytes, at, esEnd);
  if (!config || *config < 13 || bytes.at(at) != 0x40) return std::nullopt;
  const qint64 configEnd = at + *config;
  at += 13;
  if (at >= configEnd || bytes.at(at++) != 0x05) return std::nullopt;
  const std::optional<qint64> specific = misDescriptorLength(bytes, at, configEnd);
  if (!specific) return std::nullopt;
  return bytes.mid(at, *specific);
}

struct MisAac {
  qint64 sampleRate = 0;
  int channels = 0;
};

// AAC-LC, 1024 samples a frame, mono or stereo, whose config leaves no room for spectral band
// replication the decoder would find only in the stream: either it says so (the form ffmpeg's
// encoder writes), or its rate is above what such a stream's core runs at.
std::optional<MisAac> misAacLc(const QByteArray& config) {
  static constexpr qint64 rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  if (config.size() != 2 && config.size() != 5) return std::nullopt;
  const quint32 head = misBe16(config, 0);
  const quint32 type = head >> 11;
  const quint32 rate = (head >> 7) & 0xF;
  const quint32 channels = (head >> 3) & 0xF;
  if (type != 2 || rate >= 12 || (channels != 1 && channels != 2) || (head & 0x7) != 0) return std::nullopt;
  MisAac aac{rates[rate], int(channels)};
  if (config.size() == 2) return aac.sampleRate > 24000 ? std::optional(aac) : std::nullopt;
  const quint32 tail = (quint32(misBe16(config, 2)) << 8) | static_cast<unsigned char>(config.at(4));
  // sync extension 0x2b7, object type 5, no replication, then nothing
  if (tail != (0x2B7U << 13 | 5U << 8)) return std::nullopt;
  return aac;
}

qint64 misRescale(qint64 value, qint64 multiplier, qint64 divisor) {
  const __int128 product = __int128(value) * multiplier;
  return qint64((product + divisor / 2) / divisor);
}

std::optional<QList<Mp4Box>> misOnlyKinds(const QByteArray& bytes, const Mp4Box& parent, qint64 from,
                                          std::initializer_list<const char*> allowed) {
  std::optional<QList<Mp4Box>> children = mp4Children(bytes, from, parent.end);
  if (!children) return std::nullopt;
  for (const Mp4Box& child : *children) {
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* type) { return child.type == type; }))
      return std::nullopt;
  }
  return children;
}

struct MisTrack {
  MediaOutputStream stream;
  qint64 timescale = 0;
  qint64 duration = 0;  // the stream's duration in its own time scale
  qint64 dataSize = 0;
  // The media time of its one edit, when it has one.
  std::optional<qint64> editStart;
  qint64 editDuration = 0;  // in the movie's time scale
  std::optional<qint64> firstCompositionOffset;
  qint64 firstSampleDuration = 0;
};

// The index of a fragmented file (`fragmented`) describes no samples: its tables are empty, its
// durations are nought and its fragments hold the samples; what those give is left to the caller.
std::optional<MisTrack> misTrack(const QByteArray& moov, const Mp4Box& trak, bool fragmented = false) {
  const std::optional<QList<Mp4Box>> parts = misOnlyKinds(moov, trak, trak.body, {"tkhd", "edts", "mdia"});
  if (!parts) return std::nullopt;
  const std::optional<Mp4Box> tkhd = mp4Only(*parts, "tkhd");
  const std::optional<Mp4Box> mdia = mp4Only(*parts, "mdia");
  if (!tkhd || !mdia || tkhd->end - tkhd->body < 4) return std::nullopt;
  const std::optional<Mp4IndexTrack> indexed = mirTrack(moov, trak);
  if (!indexed || !indexed->identityMatrix) return std::nullopt;
  MisTrack track;
  MediaOutputStream& stream = track.stream;
  QSet<QString> dispositions;
  if ((static_cast<unsigned char>(moov.at(tkhd->body + 3)) & 0x1) != 0) dispositions.insert(QStringLiteral("default"));
  stream.dispositions = dispositions;

  if (const std::optional<Mp4Box> edts = mp4Only(*parts, "edts")) {
    const std::optional<QList<Mp4Box>> lists = misOnlyKinds(moov, *edts, edts->body, {"elst"});
    if (!lists || lists->size() != 1) return std::nullopt;
    const Mp4Box& elst = lists->first();
    if (elst.end - elst.body < 8 || mp4Be32(moov, elst.body + 4) != 1) return std::nullopt;
    const int version = static_cast<unsigned char>(moov.at(elst.body));
    const qint64 entry = elst.body + 8;
    qint64 rateAt = 0;
    if (version == 1 && elst.end - entry >= 20) {
      track.editDuration = qint64(mp4Be64(moov, entry));
      track.editStart = qint64(mp4Be64(moov, entry + 8));
      rateAt = entry + 16;
    } else if (version == 0 && elst.end - entry >= 12) {
      track.editDuration = mp4Be32(moov, entry);
      track.editStart = qint32(mp4Be32(moov, entry + 4));
      rateAt = entry + 8;
    } else {
      return std::nullopt;
    }
    if (mp4Be32(moov, rateAt) != 0x10000 || *track.editStart < 0 || (track.editDuration <= 0 && !fragmented) ||
        track.editDuration > (qint64(1) << 40)) {
      return std::nullopt;
    }
  }

  const std::optional<QList<Mp4Box>> media = misOnlyKinds(moov, *mdia, mdia->body, {"mdhd", "hdlr", "minf"});
  if (!media) return std::nullopt;
  const std::optional<Mp4Box> mdhd = mp4Only(*media, "mdhd");
  const std::optional<Mp4Box> hdlr = mp4Only(*media, "hdlr");
  const std::optional<Mp4Box> minf = mp4Only(*media, "minf");
  if (!mdhd || !hdlr || !minf || hdlr->end - hdlr->body < 24 || mdhd->end - mdhd->body < 22) return std::nullopt;
  const int mdhdVersion = static_cast<unsigned char>(moov.at(mdhd->body));
  qint64 languageAt = 0;
  if (mdhdVersion == 1 && mdhd->end - mdhd->body >= 34) {
    track.timescale = mp4Be32(moov, mdhd->body + 20);
    track.duration = qint64(mp4Be64(moov, mdhd->body + 24));
    languageAt = mdhd->body + 32;
  } else if (mdhdVersion == 0 && mdhd->end - mdhd->body >= 22) {
    track.timescale = mp4Be32(moov, mdhd->body + 12);
    track.duration = mp4Be32(moov, mdhd->body + 16);
    languageAt = mdhd->body + 20;
  } else {
    return std::nullopt;
  }
  if (track.timescale <= 0 || track.duration < 0 || track.duration > (qint64(1) << 50)) return std::nullopt;
  if (fragmented && (track.duration != 0 || track.timescale > 0x7FFFFFFF)) return std::nullopt;
  const quint16 language = misBe16(moov, languageAt);
  if (language < 0x400 || language == 0x7FFF) return std::nullopt;
  QString code;
  for (int shift : {10, 5, 0}) {
    const int letter = ((language >> shift) & 0x1F) + 0x60;
    if (letter < 'a' || letter > 'z') return std::nullopt;
    code.append(QChar(letter));
  }
  if (code != QLatin1String("und")) stream.language = code;
  // The handler's name up to its first NUL; ffprobe's "handler_name".
  const QByteArray name = moov.mid(hdlr->body + 24, hdlr->end - hdlr->body - 24);
  const QString handlerName = QString::fromUtf8(name.left(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0')));
  static const QStringList defaults{QString(), QStringLiteral("VideoHandler"), QStringLiteral("SoundHandler"),
                                    QStringLiteral("SubtitleHandler")};
  if (!defaults.contains(handlerName)) stream.title = handlerName;
  const QByteArray handler = moov.mid(hdlr->body + 8, 4);
  const bool video = handler == "vide";
  if (!video && handler != "soun") return std::nullopt;

  const std::optional<QList<Mp4Box>> info = misOnlyKinds(moov, *minf, minf->body, {"vmhd", "smhd", "dinf", "stbl"});
  if (!info) return std::nullopt;
  const std::optional<Mp4Box> stbl = mp4Only(*info, "stbl");
  if (!stbl) return std::nullopt;
  const std::optional<QList<Mp4Box>> tables =
      misOnlyKinds(moov, *stbl, stbl->body,
                   {"stsd", "stts", "stsc", "stsz", "stco", "co64", "stss", "ctts", "sdtp", "sgpd", "sbgp", "cslg"});
  if (!tables) return std::nullopt;
  const std::optional<Mp4Box> stsd = mp4Only(*tables, "stsd");
  const std::optional<Mp4Box> stts = mp4Only(*tables, "stts");
  const std::optional<Mp4Box> stsz = mp4Only(*tables, "stsz");
  if (!stsd || !stts || !stsz || stsd->end - stsd->body < 16 || mp4Be32(moov, stsd->body + 4) != 1) return std::nullopt;

  qint64 samples = 0;
  qint64 sampleTime = 0;
  quint32 timeEntries = 0;
  quint32 lastCount = 0;
  qint64 leadingBytes = 0;  // of the first 16 samples
  if (fragmented) {
    for (const Mp4Box& table : *tables) {
      if (table.type == "stsd") continue;
      const qint64 countAt = table.body + (table.type == "stsz" ? 8 : 4);
      if (table.type != "stts" && table.type != "stsc" && table.type != "stsz" && table.type != "stco")
        return std::nullopt;
      if (table.end - table.body < countAt - table.body + 4 || mp4Be32(moov, countAt) != 0) return std::nullopt;
      if (table.type == "stsz" && mp4Be32(moov, table.body + 4) != 0) return std::nullopt;
    }
  } else {
    // Sample times: their count and sum, each entry as the demuxer takes it.
    if (stts->end - stts->body < 8) return std::nullopt;
    timeEntries = mp4Be32(moov, stts->body + 4);
    if (timeEntries == 0 || qint64(timeEntries) > (stts->end - stts->body - 8) / 8) return std::nullopt;
    for (quint32 i = 0; i < timeEntries; ++i) {
      const quint32 count = mp4Be32(moov, stts->body + 8 + 8 * i);
      const quint32 delta = mp4Be32(moov, stts->body + 12 + 8 * i);
      if (count == 0 || delta == 0 || delta > 0x7FFFFFFF) return std::nullopt;
      samples += count;
      sampleTime += qint64(count) * delta;
      if (i == 0) track.firstSampleDuration = delta;
    }
    // A last sample much longer than the rest is shortened by the demuxer; such a table is left to it.
    lastCount = mp4Be32(moov, stts->body + 8 + 8 * (timeEntries - 1));
    const quint32 lastDelta = mp4Be32(moov, stts->body + 12 + 8 * (timeEntries - 1));
    if (timeEntries > 1 && lastCount == 1 && samples > 100 && qint64(lastDelta / 10) > sampleTime / samples)
      return std::nullopt;
    if (samples > 0x7FFFFFFF || sampleTime <= 0) return std::nullopt;

    if (stsz->end - stsz->body < 12 || mp4Be32(moov, stsz->body + 4) != 0) return std::nullopt;
    const quint32 sizes = mp4Be32(moov, stsz->body + 8);
    if (qint64(sizes) != samples || qint64(sizes) > (stsz->end - stsz->body - 12) / 4) return std::nullopt;
    for (quint32 i = 0; i < sizes; ++i) {
      const quint32 size = mp4Be32(moov, stsz->body + 12 + 4 * i);
      track.dataSize += size;
      if (i < 16) leadingBytes += size;
    }

    if (const std::optional<Mp4Box> ctts = mp4Only(*tables, "ctts")) {
      if (ctts->end - ctts->body < 16 || mp4Be32(moov, ctts->body + 4) == 0) return std::nullopt;
      track.firstCompositionOffset = qint32(mp4Be32(moov, ctts->body + 12));
    }

    stream.frameCount = samples;
  }
  const Mp4Box entry{.type = moov.mid(stsd->body + 12, 4), .at = stsd->body + 8, .body = stsd->body + 16,
                     .end = stsd->body + 8 + mp4Be32(moov, stsd->body + 8)};
  if (entry.end > stsd->end || entry.end <= entry.body) return std::nullopt;
  if (video) {
    if (entry.type != "avc1" || entry.end - entry.body < 78) return std::nullopt;
    const std::optional<QList<Mp4Box>> extras =
        misOnlyKinds(moov, entry, entry.body + 78, {"avcC", "btrt", "pasp", "colr"});
    if (!extras) return std::nullopt;
    const std::optional<Mp4Box> avcc = mp4Only(*extras, "avcC");
    if (!avcc || avcc->end - avcc->body < 8 || moov.at(avcc->body) != 1) return std::nullopt;
    if (const std::optional<Mp4Box> colr = mp4Only(*extras, "colr")) {
      // Only a colour description that says limited range.
      if (colr->end - colr->body != 11 || moov.mid(colr->body, 4) != "nclx" ||
          (static_cast<unsigned char>(moov.at(colr->body + 10)) & 0x80) != 0) {
        return std::nullopt;
      }
    }
    if ((static_cast<unsigned char>(moov.at(avcc->body + 5)) & 0x1F) != 1) return std::nullopt;
    const qint64 spsLength = misBe16(moov, avcc->body + 6);
    if (avcc->body + 8 + spsLength > avcc->end) return std::nullopt;
    const std::optional<MisSps> sps = misSequenceParameters(moov.mid(avcc->body + 8, spsLength));
    const int storedWidth = misBe16(moov, entry.body + 24);
    const int storedHeight = misBe16(moov, entry.body + 26);
    if (!sps || sps->width != storedWidth || sps->height != storedHeight) return std::nullopt;
    if (sps->profile != static_cast<unsigned char>(moov.at(avcc->body + 1)) ||
        sps->level != static_cast<unsigned char>(moov.at(avcc->body + 3))) {
      return std::nullopt;
    }
    if (sps->profile != 100 && sps->level == 11 && (sps->constraints & 0x10) != 0) return std::nullopt;  // level 1b
    stream.codecType = QStringLiteral("video");
    stream.codecName = QStringLiteral("h264");
    stream.codecTag = QStringLiteral("avc1");
    stream.profile = sps->profile == 100              ? QStringLiteral("High")
                     : sps->profile == 77             ? QStringLiteral("Main")
                     : (sps->constraints & 0x40) != 0 ? QStringLiteral("Constrained Baseline")
                                                      : QStringLiteral("Baseline");
    stream.level = sps->level;
    stream.pixFmt = QStringLiteral("yuv420p");
    stream.width = sps->width;
    stream.height = sps->height;
    if (fragmented) {
      // Both rates come from the fragments.
    } else {
      // Both rates as the demuxer sets them: the average over all samples, the base rate from a
      // table of one duration (a different last sample aside).
      const qint64 divisor = std::gcd(track.timescale * samples, sampleTime);
      if ((track.timescale * samples) / divisor > 0x7FFFFFFF || sampleTime / divisor > 0x7FFFFFFF) return std::nullopt;
      stream.avgFrameRate = double((track.timescale * samples) / divisor) / double(sampleTime / divisor);
      if (timeEntries != 1 && !(timeEntries == 2 && lastCount == 1)) {
        // Without one duration in its table the base rate is left to the probe's reading of the
        // first packets, which finds the duration they share when they all have one and at least
        // 16 of them fit well within what it reads (5 MB, 5 s).
        const quint32 firstCount = mp4Be32(moov, stts->body + 8);
        if (firstCount < 16 || qint64(firstCount) * track.firstSampleDuration < 5 * track.timescale ||
            leadingBytes > 2'500'000) {
          return std::nullopt;
        }
      }
      const qint64 base = std::gcd(track.timescale, track.firstSampleDuration);
      stream.rFrameRate = double(track.timescale / base) / double(track.firstSampleDuration / base);
    }
  } else {
    if (entry.type != "mp4a" || entry.end - entry.body < 28 || misBe16(moov, entry.body + 8) != 0) return std::nullopt;
    const std::optional<QList<Mp4Box>> extras = misOnlyKinds(moov, entry, entry.body + 28, {"esds", "btrt"});
    if (!extras) return std::nullopt;
    const std::optional<Mp4Box> esds = mp4Only(*extras, "esds");
    if (!esds) return std::nullopt;
    const std::optional<QByteArray> config = misAacConfig(moov, *esds);
    const std::optional<MisAac> aac = config ? misAacLc(*config) : std::nullopt;
    if (!aac) return std::nullopt;
    stream.codecType = QStringLiteral("audio");
    stream.codecName = QStringLiteral("aac");
    stream.codecTag = QStringLiteral("mp4a");
    stream.profile = QStringLiteral("LC");
    stream.sampleRate = aac->sampleRate;
    stream.channels = aac->channels;
    stream.channelLayout = aac->channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo");
    if (track.firstCompositionOffset) return std::nullopt;
  }
  if (fragmented) return track;
  // The first sample is presented at 0: at the start of its one edit, or with no edit and no
  // composition offset.
  if (track.editStart) {
    const qint64 presented = video ? track.firstCompositionOffset.value_or(0) : 0;
    if (video ? *track.editStart != presented : *track.editStart % track.firstSampleDuration != 0) return std::nullopt;
  } else if (track.firstCompositionOffset) {
    return std::nullopt;
  }
  track.duration = std::min(track.duration, sampleTime);
  return track;
}

// The text items of an `ilst` as the demuxer names them; nothing when an item is one it reads
// otherwise or twice.
std::optional<MediaTags> misItems(const QByteArray& moov, const Mp4Box& ilst) {
  static const QHash<QByteArray, QString> keys{{QByteArray("\xa9nam", 4), QStringLiteral("title")},
                                               {QByteArray("\xa9"
                                                           "ART",
                                                           4),
                                                QStringLiteral("artist")},
                                               {QByteArray("aART", 4), QStringLiteral("album_artist")},
                                               {QByteArray("\xa9"
                                                           "alb",
                                                           4),
                                                QStringLiteral("album")},
                                               {QByteArray("\xa9"
                                                           "day",
                                                           4),
                                                QStringLiteral("date")},
                                               {QByteArray("\xa9"
                                                           "gen",
                                                           4),
                                                QStringLiteral("genre")},
                                               {QByteArray("\xa9"
                                                           "cmt",
                                                           4),
                                                QStringLiteral("comment")},
                                               {QByteArray("\xa9too", 4), QStringLiteral("encoder")}};
  const std::optional<QList<Mp4Box>> items = mp4Children(moov, ilst.body, ilst.end);
  if (!items) return std::nullopt;
  MediaTags tags;
  QSet<QString> seen;
  for (const Mp4Box& item : *items) {
    const auto key = keys.constFind(item.type);
    if (key == keys.constEnd() || seen.contains(*key)) return std::nullopt;
    seen.insert(*key);
    const std::optional<QList<Mp4Box>> data = misOnlyKinds(moov, item, item.body, {"data"});
    if (!data || data->size() != 1) return std::nullopt;
    const Mp4Box& value = data->first();
    if (value.end - value.body < 8 || mp4Be32(moov, value.body) != 1 || mp4Be32(moov, value.body + 4) != 0)
      return std::nullopt;
    QByteArray text = moov.mid(value.body + 8, value.end - value.body - 8);
    if (text.contains('\0')) text.truncate(text.indexOf('\0'));
    if (*key != QLatin1String("encoder")) tags.emplace_back(*key, QString::fromUtf8(text));
  }
  return tags;
}

// The text tags of a movie's `udta` into `source`; false where it holds anything else.
bool misUserTags(const QByteArray& moov, const Mp4Box& udta, MediaOutputSource& source) {
  const std::optional<QList<Mp4Box>> user = misOnlyKinds(moov, udta, udta.body, {"meta"});
  if (!user || user->size() > 1) return false;
  for (const Mp4Box& meta : *user) {
    const std::optional<QList<Mp4Box>> parts = misOnlyKinds(moov, meta, meta.body + 4, {"hdlr", "ilst", "free"});
    if (!parts || meta.end - meta.body < 4) return false;
    const std::optional<Mp4Box> handler = mp4Only(*parts, "hdlr");
    const std::optional<Mp4Box> ilst = mp4Only(*parts, "ilst");
    if (!handler || handler->end - handler->body < 12 || moov.mid(handler->body + 8, 4) != "mdir") return false;
    if (!ilst) continue;
    std::optional<MediaTags> tags = misItems(moov, *ilst);
    if (!tags) return false;
    source.tags = std::move(*tags);
  }
  return true;
}

// A top-level box of a fragmented file: where it lies and, for the few the index needs, its bytes.
struct MisTopBox {
  QByteArray type;
  qint64 at = 0;
  qint64 size = 0;
  qint64 header = 0;
  QByteArray bytes;  // the whole box, header included; empty for media data
};

// A whole box read into `bytes` (its header included), seen as a box of its own.
Mp4Box misWhole(const MisTopBox& box) { return {.type = box.type, .at = 0, .body = box.header, .end = box.size}; }

qint64 misRescaleNearest(qint64 value, qint64 multiplier, qint64 divisor) {
  return value < 0 ? -misRescale(-value, multiplier, divisor) : misRescale(value, multiplier, divisor);
}

// The top-level boxes of a file made of an `ftyp`, a `moov` and then segments of optional `styp`,
// `sidx`, `moof` and `mdat` boxes, with the bytes of every box but the media. `tail` is the file's
// last four bytes, which the demuxer takes for the size of a fragment index at the end.
std::optional<QList<MisTopBox>> misTopBoxes(const QString& path, qint64& fileSize, quint32& tail) {
  QList<MisTopBox> boxes;
  qint64 indexBytes = 0;
  bool tailRead = false;
  const bool walked = mirWalkTop(path, fileSize, [&](int fd, const MirTopBox& top) {
    if (boxes.size() > 1'000'000) return false;
    MisTopBox box;
    box.type = top.type;
    box.at = top.at;
    box.size = top.size;
    box.header = top.header;
    const bool media = box.type == "mdat";
    const bool expected = boxes.isEmpty()     ? box.type == "ftyp"
                          : boxes.size() == 1 ? box.type == "moov"
                                              : media || box.type == "styp" || box.type == "sidx" || box.type == "moof";
    if (!expected) return false;
    if (!media && box.type != "styp") {
      indexBytes += box.size;
      if (box.size > 16 * 1024 * 1024 || indexBytes > kMp4IndexMaxBytes) return false;
      std::optional<QByteArray> bytes = mirRead(fd, box.at, box.size);
      if (!bytes) return false;
      box.bytes = std::move(*bytes);
    }
    // The last box ends the file: its last four bytes are the tail.
    if (box.at + box.size == fileSize && fileSize >= 4) {
      const std::optional<QByteArray> last = mirRead(fd, fileSize - 4, 4);
      if (!last) return false;
      tail = mp4Be32(*last, 0);
      tailRead = true;
    }
    boxes.append(std::move(box));
    return true;
  });
  if (!walked || !tailRead) return std::nullopt;
  return boxes;
}

struct MisSample {
  qint64 duration = 0;
  qint64 size = 0;
  qint64 compositionOffset = 0;
};

// One segment: its index, its fragment's samples and their decode start.
struct MisSegment {
  qint64 earliest = 0;  // the index's earliest presentation time
  qint64 length = 0;    // the index's duration
  qint64 decodeStart = 0;
  QList<MisSample> samples;
  qint64 end = 0;  // where the segment's media data end
};

// The segment index of `box` for `trackId` in `timescale`, when it points at exactly the one
// fragment and media box that follow it (`referenced` bytes).
std::optional<MisSegment> misSegmentIndex(const MisTopBox& box, quint32 trackId, qint64 timescale, qint64 referenced) {
  const QByteArray& b = box.bytes;
  const qint64 body = box.header;
  if (b.size() - body < 12) return std::nullopt;
  const int version = static_cast<unsigned char>(b.at(body));
  if ((version != 0 && version != 1) || mp4Be32(b, body + 4) != trackId || mp4Be32(b, body + 8) != timescale)
    return std::nullopt;
  MisSegment segment;
  qint64 at = body + 12;
  qint64 firstOffset = 0;
  if (b.size() - at < (version == 0 ? 8 : 16)) return std::nullopt;
  if (version == 0) {
    segment.earliest = mp4Be32(b, at);
    firstOffset = mp4Be32(b, at + 4);
    at += 8;
  } else {
    segment.earliest = qint64(mp4Be64(b, at));
    firstOffset = qint64(mp4Be64(b, at + 8));
    at += 16;
  }
  if (b.size() - at != 4 + 12 || misBe16(b, at + 2) != 1 || firstOffset != 0) return std::nullopt;
  const quint32 reference = mp4Be32(b, at + 4);
  if ((reference & 0x80000000U) != 0 || qint64(reference) != referenced || segment.earliest < 0 ||
      segment.earliest > (qint64(1) << 50)) {
    return std::nullopt;
  }
  segment.length = mp4Be32(b, at + 8);
  return segment;
}

// The samples of a fragment (one track's `traf` of `tfhd`, `tfdt` and one `trun` whose data are
// exactly those of `mdat`) into `segment`.
bool misFragment(const MisTopBox& moof, const MisTopBox& mdat, quint32 trackId, quint32 defaultDuration,
                 quint32 defaultSize, MisSegment& segment) {
  const QByteArray& b = moof.bytes;
  const std::optional<QList<Mp4Box>> parts = misOnlyKinds(b, misWhole(moof), moof.header, {"mfhd", "traf"});
  if (!parts || parts->size() != 2) return false;
  const std::optional<Mp4Box> traf = mp4Only(*parts, "traf");
  if (!traf || !mp4Only(*parts, "mfhd")) return false;
  const std::optional<QList<Mp4Box>> boxes = misOnlyKinds(b, *traf, traf->body, {"tfhd", "tfdt", "trun"});
  if (!boxes || boxes->size() != 3) return false;
  const std::optional<Mp4Box> tfhd = mp4Only(*boxes, "tfhd");
  const std::optional<Mp4Box> tfdt = mp4Only(*boxes, "tfdt");
  const std::optional<Mp4Box> trun = mp4Only(*boxes, "trun");
  if (!tfhd || !tfdt || !trun) return false;

  // Defaults relative to the fragment's own start; no explicit base offset.
  if (tfhd->end - tfhd->body < 8) return false;
  const quint32 headerFlags = mp4Be32(b, tfhd->body) & 0xFFFFFF;
  if ((headerFlags & ~quint32(0x2 | 0x8 | 0x10 | 0x20 | 0x20000)) != 0 || (headerFlags & 0x20000) == 0 ||
      mp4Be32(b, tfhd->body + 4) != trackId) {
    return false;
  }
  qint64 at = tfhd->body + 8;
  const auto field = [&](quint32 flag, quint32& value) {
    if ((headerFlags & flag) == 0) return true;
    if (tfhd->end - at < 4) return false;
    value = mp4Be32(b, at);
    at += 4;
    return true;
  };
  quint32 description = 1;
  quint32 unusedFlags = 0;
  if (!field(0x2, description) || !field(0x8, defaultDuration) || !field(0x10, defaultSize) ||
      !field(0x20, unusedFlags) || at != tfhd->end || description != 1) {
    return false;
  }

  if (tfdt->end - tfdt->body < 8) return false;
  const int timeVersion = static_cast<unsigned char>(b.at(tfdt->body));
  if (timeVersion == 1 && tfdt->end - tfdt->body == 12) {
    segment.decodeStart = qint64(mp4Be64(b, tfdt->body + 4));
  } else if (timeVersion == 0 && tfdt->end - tfdt->body == 8) {
    segment.decodeStart = mp4Be32(b, tfdt->body + 4);
  } else {
    return false;
  }
  if (segment.decodeStart < 0 || segment.decodeStart > (qint64(1) << 50)) return false;

  if (trun->end - trun->body < 12) return false;
  const quint32 runFlags = mp4Be32(b, trun->body) & 0xFFFFFF;
  if ((runFlags & ~quint32(0x1 | 0x4 | 0x100 | 0x200 | 0x400 | 0x800)) != 0 || (runFlags & 0x1) == 0) return false;
  const quint32 count = mp4Be32(b, trun->body + 4);
  const qint64 dataOffset = qint32(mp4Be32(b, trun->body + 8));
  at = trun->body + 12 + ((runFlags & 0x4) != 0 ? 4 : 0);
  const int entrySize = 4 * std::popcount(runFlags & 0xF00);
  if (count == 0 || (trun->end - at) != qint64(count) * entrySize) return false;
  // The samples fill the media box that follows, from its first byte to its last.
  if (moof.at + dataOffset != mdat.at + mdat.header || mdat.at != moof.at + moof.size) return false;
  qint64 bytes = 0;
  const auto word = [&b, &at] {
    const quint32 value = mp4Be32(b, at);
    at += 4;
    return value;
  };
  for (quint32 i = 0; i < count; ++i) {
    MisSample sample{defaultDuration, defaultSize, 0};
    if ((runFlags & 0x100) != 0) sample.duration = word();
    if ((runFlags & 0x200) != 0) sample.size = word();
    if ((runFlags & 0x400) != 0) at += 4;
    if ((runFlags & 0x800) != 0) sample.compositionOffset = qint32(word());
    if (sample.duration <= 0 || sample.duration > 0x7FFFFFFF) return false;
    bytes += sample.size;
    segment.samples.append(sample);
  }
  segment.end = mdat.at + mdat.size;
  return bytes == mdat.size - mdat.header;
}

// What ffprobe says of a fragmented MP4 or M4A of one track whose every fragment has a segment
// index before it, as a segmented stream's segments joined in order make it. The demuxer reads
// the fragments up to the index that reaches the file's end: those give the average frame rate and
// the stream's bit rate, and that index gives the duration.
std::optional<MediaOutputSource> misFragmentedSource(const QString& path) {
  qint64 fileSize = 0;
  quint32 tail = 0;
  const std::optional<QList<MisTopBox>> top = misTopBoxes(path, fileSize, tail);
  if (!top || top->size() < 5) return std::nullopt;
  const MisTopBox& ftyp = top->at(0);
  if (ftyp.size < 16) return std::nullopt;
  const QByteArray brand = ftyp.bytes.mid(ftyp.header, 4);
  for (const char byte : brand) {
    if (byte < 0x20 || byte > 0x7E) return std::nullopt;
  }
  if (brand == "qt  ") return std::nullopt;
  const QByteArray& moov = top->at(1).bytes;
  const Mp4Box whole = misWhole(top->at(1));
  const std::optional<QList<Mp4Box>> children =
      misOnlyKinds(moov, whole, whole.body, {"mvhd", "trak", "mvex", "udta", "iods"});
  if (!children) return std::nullopt;
  const std::optional<Mp4Box> mvhd = mp4Only(*children, "mvhd");
  const std::optional<Mp4Box> trak = mp4Only(*children, "trak");
  const std::optional<Mp4Box> mvex = mp4Only(*children, "mvex");
  if (!mvhd || !trak || !mvex || mvhd->end - mvhd->body < 20) return std::nullopt;
  // A movie header that gives a duration would set the file's duration itself.
  const int movieVersion = static_cast<unsigned char>(moov.at(mvhd->body));
  if (movieVersion == 1 ? (mvhd->end - mvhd->body < 32 || mp4Be64(moov, mvhd->body + 24) != 0)
                        : (movieVersion != 0 || mp4Be32(moov, mvhd->body + 16) != 0)) {
    return std::nullopt;
  }

  const std::optional<MisTrack> track = misTrack(moov, *trak, true);
  if (!track) return std::nullopt;
  const std::optional<Mp4Box> tkhd = mirOnly(moov, *trak, "tkhd");
  if (!tkhd) return std::nullopt;
  const int headerVersion = static_cast<unsigned char>(moov.at(tkhd->body));
  const quint32 trackId = mp4Be32(moov, tkhd->body + (headerVersion == 1 ? 20 : 12));
  const std::optional<QList<Mp4Box>> extends = misOnlyKinds(moov, *mvex, mvex->body, {"trex"});
  if (!extends || extends->size() != 1) return std::nullopt;
  const Mp4Box& trex = extends->first();
  if (trex.end - trex.body != 24 || mp4Be32(moov, trex.body + 4) != trackId || mp4Be32(moov, trex.body + 8) != 1)
    return std::nullopt;
  const quint32 defaultDuration = mp4Be32(moov, trex.body + 12);
  const quint32 defaultSize = mp4Be32(moov, trex.body + 16);
  const qint64 timescale = track->timescale;

  // The segments in order: [styp] sidx moof mdat, each index naming its fragment and media.
  QList<MisSegment> segments;
  // The demuxer's reading of the file's top level stops after the box with which it has seen the
  // index, some media and either an index reaching the end or the end itself. An earlier index
  // that ends where a fragment index of the size the file's last four bytes give would begin
  // would count as reaching the end too: such a file is left to the probe.
  qsizetype readFragments = -1;
  bool seenMedia = false;
  for (qsizetype i = 2; i < top->size();) {
    if (top->at(i).type == "styp") ++i;
    if (i + 2 >= top->size() || top->at(i).type != "sidx" || top->at(i + 1).type != "moof" ||
        top->at(i + 2).type != "mdat")
      return std::nullopt;
    const MisTopBox& sidx = top->at(i);
    const MisTopBox& moof = top->at(i + 1);
    const MisTopBox& mdat = top->at(i + 2);
    std::optional<MisSegment> segment = misSegmentIndex(sidx, trackId, timescale, moof.size + mdat.size);
    if (!segment || !misFragment(moof, mdat, trackId, defaultDuration, defaultSize, *segment)) return std::nullopt;
    if (segment->end != fileSize && segment->end == fileSize - qint64(tail)) return std::nullopt;
    if (readFragments < 0 && seenMedia && segment->end == fileSize) readFragments = segments.size();
    seenMedia = true;
    segments.append(std::move(*segment));
    i += 3;
  }
  if (segments.isEmpty()) return std::nullopt;
  if (readFragments < 0) readFragments = segments.size();
  // Each fragment starts where the one before it ended, as its index says.
  qint64 next = segments.first().decodeStart;
  for (const MisSegment& segment : segments) {
    qint64 length = 0;
    for (const MisSample& sample : segment.samples) length += sample.duration;
    if (segment.decodeStart != next || segment.earliest != segment.decodeStart || segment.length != length)
      return std::nullopt;
    next = segment.decodeStart + length;
  }
  const qint64 duration = segments.last().earliest + segments.last().length;
  if (duration <= 0 || duration > (qint64(1) << 50)) return std::nullopt;

  MediaOutputSource source;
  source.path = path;
  source.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
  source.majorBrand = QString::fromLatin1(brand);
  for (const Mp4Box& child : *children) {
    if (child.type == "udta" && !misUserTags(moov, child, source)) return std::nullopt;
  }
  MediaOutputStream stream = track->stream;
  const bool video = stream.codecType == QLatin1String("video");
  qint64 dataSize = 0;
  qint64 frames = 0;
  qint64 frameTime = 0;
  for (qsizetype k = 0; k < readFragments; ++k) {
    for (const MisSample& sample : segments.at(k).samples) {
      dataSize += sample.size;
      ++frames;
      frameTime += sample.duration;
    }
  }
  stream.bitRate = misRescale(dataSize, timescale * 8, duration);
  if (*stream.bitRate < 1) stream.bitRate.reset();

  // The first packet's time, its one edit's media time taken off.
  const QList<MisSample>& first = segments.first().samples;
  const qint64 firstDecode = segments.first().decodeStart - track->editStart.value_or(0);
  qint64 start = firstDecode;
  if (video) {
    start += first.first().compositionOffset;
    qint64 decode = firstDecode;
    for (const MisSample& sample : first) {
      if (decode + sample.compositionOffset < start) return std::nullopt;
      decode += sample.duration;
    }
    if (frames == 0 || frameTime <= 0) return std::nullopt;
    const qint64 divisor = std::gcd(timescale * frames, frameTime);
    if ((timescale * frames) / divisor > 0x7FFFFFFF || frameTime / divisor > 0x7FFFFFFF) return std::nullopt;
    stream.avgFrameRate = double((timescale * frames) / divisor) / double(frameTime / divisor);
    // The base rate is the probe's, from the gaps between the first packets it reads: one shared
    // duration when enough of them have it well within what it reads (5 MB, 5 s).
    qint64 run = 0;
    qint64 leadingBytes = 0;
    const qint64 shared = first.first().duration;
    bool ended = false;
    for (qsizetype k = 0; k < segments.size() && !ended; ++k) {
      for (const MisSample& sample : segments.at(k).samples) {
        if (run < 16) leadingBytes += sample.size;
        ended = sample.duration != shared;
        if (ended) break;
        ++run;
      }
    }
    if (run < 16 || run * shared < 5 * timescale || leadingBytes > 2'500'000 || shared <= timescale / 500)
      return std::nullopt;
    const qint64 base = std::gcd(timescale, shared);
    stream.rFrameRate = double(timescale / base) / double(shared / base);
  } else {
    for (const MisSample& sample : first) {
      if (sample.compositionOffset != 0) return std::nullopt;
    }
  }
  stream.index = 0;
  source.streams.append(stream);

  const qint64 durationUs = misRescale(duration, 1000000, timescale);
  const qint64 startUs = misRescaleNearest(start, 1000000, timescale);
  char text[64];
  std::snprintf(text, sizeof text, "%f", double(durationUs) * (1.0 / 1000000.0));
  source.duration = QString::fromLatin1(text).toDouble();
  std::snprintf(text, sizeof text, "%f", double(startUs) * (1.0 / 1000000.0));
  source.startTime = QString::fromLatin1(text).toDouble();
  if (durationUs <= 0) return std::nullopt;
  const double bitRate = double(fileSize) * 8.0 * 1000000.0 / double(durationUs);
  if (bitRate >= 1 && bitRate <= 9.0e18) source.bitRate = qint64(bitRate);
  return source;
}

}  // namespace

std::optional<MediaOutputSource> mp4SourceFromIndex(const QString& path) {
  const std::optional<MirFile> file = mirLoad(path);
  if (!file) return misFragmentedSource(path);
  if (!file || !file->moov || !file->majorBrand || mp4Be32(*file->moov, 0) == 1) return std::nullopt;
  const QByteArray& moov = *file->moov;
  for (const char byte : *file->majorBrand) {
    if (byte < 0x20 || byte > 0x7E) return std::nullopt;
  }
  if (*file->majorBrand == "qt  ") return std::nullopt;
  const Mp4Box whole{.type = "moov", .at = 0, .body = 8, .end = moov.size()};
  const std::optional<QList<Mp4Box>> children = misOnlyKinds(moov, whole, whole.body, {"mvhd", "trak", "udta", "iods"});
  if (!children) return std::nullopt;
  const std::optional<Mp4Box> mvhd = mp4Only(*children, "mvhd");
  if (!mvhd || mvhd->end - mvhd->body < 20) return std::nullopt;
  const int version = static_cast<unsigned char>(moov.at(mvhd->body));
  qint64 scale = 0;
  qint64 length = 0;
  if (version == 1 && mvhd->end - mvhd->body >= 32) {
    scale = mp4Be32(moov, mvhd->body + 20);
    length = qint64(mp4Be64(moov, mvhd->body + 24));
  } else if (version == 0) {
    scale = mp4Be32(moov, mvhd->body + 12);
    length = mp4Be32(moov, mvhd->body + 16);
  } else {
    return std::nullopt;
  }
  if (scale <= 0 || length <= 0 || length > (qint64(1) << 50)) return std::nullopt;

  MediaOutputSource source;
  source.path = path;
  source.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
  source.majorBrand = QString::fromLatin1(*file->majorBrand);
  for (const Mp4Box& child : *children) {
    if (child.type == "udta") {
      if (!misUserTags(moov, child, source)) return std::nullopt;
    } else if (child.type == "trak") {
      const std::optional<MisTrack> track = misTrack(moov, child);
      if (!track) return std::nullopt;
      MediaOutputStream stream = track->stream;
      stream.index = int(source.streams.size());
      // The rate over the samples' own length, edits aside, as the demuxer reckons it.
      if (track->duration > 0)
        stream.bitRate = qint64((__int128(track->dataSize) * 8 * track->timescale) / track->duration);
      if (stream.bitRate && *stream.bitRate < 1) stream.bitRate.reset();
      source.streams.append(stream);
    }
  }
  if (source.streams.isEmpty() || source.streams.size() > 2) return std::nullopt;
  const qint64 durationUs = misRescale(length, 1000000, scale);
  char text[64];
  std::snprintf(text, sizeof text, "%f", double(durationUs) * (1.0 / 1000000.0));
  source.duration = QString::fromLatin1(text).toDouble();
  source.startTime = 0.0;
  const double bitRate = double(file->size) * 8.0 * 1000000.0 / double(durationUs);
  if (bitRate >= 1 && bitRate <= 9.0e18) source.bitRate = qint64(bitRate);
  return source;
}

}  // namespace app::media_output
