#include "features/media_output/public/run/mp4_merge.h"

#include "core/files/unique_fd.h"
#include "features/media_output/public/run/mp4_tag_edit.h"
#include "features/media_output/run/mp4_boxes.h"
#include "features/media_output/run/mp4_track_writer.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::media_output {
namespace {

void mmPut16(QByteArray& out, quint16 value) {
  out.append(char(value >> 8));
  out.append(char(value));
}

void mmPut32(QByteArray& out, quint32 value) {
  out.append(char(value >> 24));
  out.append(char(value >> 16));
  out.append(char(value >> 8));
  out.append(char(value));
}

void mmPut64(QByteArray& out, quint64 value) {
  mmPut32(out, quint32(value >> 32));
  mmPut32(out, quint32(value));
}

void mmSet32(QByteArray& bytes, qint64 at, quint32 value) {
  bytes[at] = char(value >> 24);
  bytes[at + 1] = char(value >> 16);
  bytes[at + 2] = char(value >> 8);
  bytes[at + 3] = char(value);
}

void mmSet64(QByteArray& bytes, qint64 at, quint64 value) {
  mmSet32(bytes, at, quint32(value >> 32));
  mmSet32(bytes, at + 4, quint32(value));
}

QByteArray mmBox(const char* type, const QByteArray& body) {
  QByteArray box;
  box.reserve(body.size() + 8);
  mmPut32(box, quint32(body.size() + 8));
  box.append(type, 4);
  box.append(body);
  return box;
}

// A full box's version and flags word.
QByteArray mmFull(quint8 version, quint32 flags) {
  QByteArray head;
  mmPut32(head, (quint32(version) << 24) | (flags & 0xffffff));
  return head;
}

int mmCount(const QList<Mp4Box>& boxes, const char* type) {
  return int(std::count_if(boxes.begin(), boxes.end(), [type](const Mp4Box& box) { return box.type == type; }));
}

QByteArray mmWhole(const QByteArray& bytes, const Mp4Box& box) { return bytes.mid(box.at, box.end - box.at); }

bool mmReadAll(int fd, char* into, qint64 size, qint64 offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size_t(size), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= got;
    offset += got;
  }
  return true;
}

std::optional<QByteArray> mmRead(int fd, qint64 offset, qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  if (!mmReadAll(fd, bytes.data(), size, offset)) return std::nullopt;
  return bytes;
}

constexpr qsizetype kMaxSamples = qsizetype(1) << 24;
constexpr qint64 kMaxFragmentBytes = 16LL * 1024 * 1024;
constexpr qint64 kMaxIndexBytes = 64LL * 1024 * 1024;

std::optional<QString> mmEdits(const QByteArray& bytes, const Mp4Box& edts, MmTrack& track) {
  const std::optional<QList<Mp4Box>> children = mp4Children(bytes, edts.body, edts.end, true);
  if (!children) return QStringLiteral("a damaged edit list");
  const std::optional<Mp4Box> elst = mp4Only(*children, "elst");
  if (!elst || elst->end - elst->body < 8) return QStringLiteral("a damaged edit list");
  const int version = static_cast<unsigned char>(bytes.at(elst->body));
  const quint32 count = mp4Be32(bytes, elst->body + 4);
  const qint64 entry = version == 1 ? 20 : 12;
  if (version > 1 || count > 1024 || elst->body + 8 + qint64(count) * entry > elst->end) {
    return QStringLiteral("a damaged edit list");
  }
  std::vector<MmEdit> edits;
  for (quint32 i = 0; i < count; ++i) {
    const qint64 at = elst->body + 8 + qint64(i) * entry;
    MmEdit edit;
    if (version == 1) {
      edit.duration = mp4Be64(bytes, at);
      edit.mediaTime = qint64(mp4Be64(bytes, at + 8));
      edit.rate = mp4Be32(bytes, at + 16);
    } else {
      edit.duration = mp4Be32(bytes, at);
      edit.mediaTime = qint32(mp4Be32(bytes, at + 4));
      edit.rate = mp4Be32(bytes, at + 8);
    }
    if (edit.rate != 0x10000 || edit.mediaTime < -1) return QStringLiteral("an edit list with a rate or dwell");
    edits.push_back(edit);
  }
  track.edits = std::move(edits);
  return std::nullopt;
}

// The samples of a plain track's tables.
std::optional<QString> mmPlainSamples(const QByteArray& bytes, const QList<Mp4Box>& stbl, MmTrack& track) {
  const std::optional<Mp4Box> stsz = mp4Only(stbl, "stsz");
  const std::optional<Mp4Box> stts = mp4Only(stbl, "stts");
  const std::optional<Mp4Box> stsc = mp4Only(stbl, "stsc");
  const std::optional<Mp4Box> stco = mp4Only(stbl, "stco");
  const std::optional<Mp4Box> co64 = mp4Only(stbl, "co64");
  const std::optional<Mp4Box> ctts = mp4Only(stbl, "ctts");
  const std::optional<Mp4Box> stss = mp4Only(stbl, "stss");
  const QString damaged = QStringLiteral("damaged sample tables");
  if (mmCount(stbl, "stz2") > 0) return QStringLiteral("compact sample sizes");
  if (!stsz || !stts || !stsc || bool(stco) == bool(co64) || mmCount(stbl, "ctts") > 1 || mmCount(stbl, "stss") > 1) {
    return damaged;
  }
  if (stsz->end - stsz->body < 12) return damaged;
  const quint32 fixedSize = mp4Be32(bytes, stsz->body + 4);
  const qsizetype count = mp4Be32(bytes, stsz->body + 8);
  if (count > kMaxSamples || (fixedSize == 0 && stsz->body + 12 + qint64(count) * 4 > stsz->end)) return damaged;
  if (count == 0) return std::nullopt;
  std::vector<MmSample>& samples = track.samples;
  samples.resize(size_t(count));
  for (qsizetype i = 0; i < count; ++i) samples[size_t(i)].size = fixedSize ? fixedSize : mp4Be32(bytes, stsz->body + 12 + i * 4);

  // Times.
  if (stts->end - stts->body < 8) return damaged;
  const quint32 timeRuns = mp4Be32(bytes, stts->body + 4);
  if (stts->body + 8 + qint64(timeRuns) * 8 > stts->end) return damaged;
  qsizetype next = 0;
  for (quint32 r = 0; r < timeRuns; ++r) {
    const quint32 run = mp4Be32(bytes, stts->body + 8 + qint64(r) * 8);
    const quint32 delta = mp4Be32(bytes, stts->body + 12 + qint64(r) * 8);
    if (qint64(run) > count - next) return damaged;
    for (quint32 k = 0; k < run; ++k) samples[size_t(next++)].duration = delta;
  }
  if (next != count) return damaged;
  if (ctts) {
    if (ctts->end - ctts->body < 8) return damaged;
    const quint32 runs = mp4Be32(bytes, ctts->body + 4);
    if (ctts->body + 8 + qint64(runs) * 8 > ctts->end) return damaged;
    next = 0;
    for (quint32 r = 0; r < runs; ++r) {
      const quint32 run = mp4Be32(bytes, ctts->body + 8 + qint64(r) * 8);
      const qint32 offset = qint32(mp4Be32(bytes, ctts->body + 12 + qint64(r) * 8));
      if (qint64(run) > count - next) return damaged;
      for (quint32 k = 0; k < run; ++k) samples[size_t(next++)].composition = offset;
    }
    if (next != count) return damaged;
  }
  if (stss) {
    if (stss->end - stss->body < 8) return damaged;
    const quint32 syncs = mp4Be32(bytes, stss->body + 4);
    if (stss->body + 8 + qint64(syncs) * 4 > stss->end) return damaged;
    for (MmSample& sample : samples) sample.sync = false;
    for (quint32 s = 0; s < syncs; ++s) {
      const quint32 number = mp4Be32(bytes, stss->body + 8 + qint64(s) * 4);
      if (number == 0 || qint64(number) > count) return damaged;
      samples[number - 1].sync = true;
    }
  }

  // Places: chunk offsets, and how many samples each chunk holds.
  const Mp4Box& offsets = stco ? *stco : *co64;
  const qint64 width = stco ? 4 : 8;
  if (offsets.end - offsets.body < 8) return damaged;
  const quint32 chunks = mp4Be32(bytes, offsets.body + 4);
  if (offsets.body + 8 + qint64(chunks) * width > offsets.end) return damaged;
  if (stsc->end - stsc->body < 8) return damaged;
  const quint32 runs = mp4Be32(bytes, stsc->body + 4);
  if (runs == 0 || stsc->body + 8 + qint64(runs) * 12 > stsc->end) return damaged;
  next = 0;
  for (quint32 r = 0; r < runs && next < count; ++r) {
    const qint64 at = stsc->body + 8 + qint64(r) * 12;
    const quint32 firstChunk = mp4Be32(bytes, at);
    const quint32 perChunk = mp4Be32(bytes, at + 4);
    if (mp4Be32(bytes, at + 8) != 1) return QStringLiteral("several sample descriptions");
    const quint32 lastChunk = r + 1 < runs ? mp4Be32(bytes, at + 12) - 1 : chunks;
    if (firstChunk == 0 || lastChunk > chunks || lastChunk + 1 < firstChunk || perChunk == 0) return damaged;
    for (quint32 c = firstChunk; c <= lastChunk && next < count; ++c) {
      quint64 offset = stco ? mp4Be32(bytes, offsets.body + 8 + qint64(c - 1) * 4) : mp4Be64(bytes, offsets.body + 8 + qint64(c - 1) * 8);
      for (quint32 k = 0; k < perChunk && next < count; ++k) {
        MmSample& sample = samples[size_t(next++)];
        sample.offset = offset;
        offset += sample.size;
      }
    }
  }
  if (next != count) return damaged;
  for (const MmSample& sample : samples) track.decodeEnd += sample.duration;
  return std::nullopt;
}

// The samples of one fragment (`moof`, read whole into `bytes`, which starts at `moofAt` in the file).
std::optional<QString> mmFragment(const QByteArray& bytes, qint64 moofAt, MmTrack& track) {
  const QString damaged = QStringLiteral("a damaged fragment");
  if (bytes.size() < 8) return damaged;
  const std::optional<QList<Mp4Box>> children = mp4Children(bytes, 8, bytes.size(), true);
  if (!children) return damaged;
  if (mmCount(*children, "traf") != 1) return QStringLiteral("a fragment of several tracks");
  const Mp4Box traf = *mp4Only(*children, "traf");
  const std::optional<QList<Mp4Box>> parts = mp4Children(bytes, traf.body, traf.end, true);
  if (!parts) return damaged;
  const std::optional<Mp4Box> tfhd = mp4Only(*parts, "tfhd");
  if (!tfhd || tfhd->end - tfhd->body < 8) return damaged;
  const quint32 flags = mp4Be32(bytes, tfhd->body) & 0xffffff;
  if (mp4Be32(bytes, tfhd->body + 4) != track.trackId) return QStringLiteral("a fragment of another track");
  qint64 at = tfhd->body + 8;
  const auto take32 = [&](quint32& into) {
    if (at + 4 > tfhd->end) return false;
    into = mp4Be32(bytes, at);
    at += 4;
    return true;
  };
  quint64 base = quint64(moofAt);
  if (flags & 0x1) {
    if (at + 8 > tfhd->end) return damaged;
    base = mp4Be64(bytes, at);
    at += 8;
  }
  quint32 description = 1, duration = track.trexDuration, size = track.trexSize, sampleFlags = track.trexFlags;
  if ((flags & 0x2) && (!take32(description) || description != 1)) return QStringLiteral("several sample descriptions");
  if ((flags & 0x8) && !take32(duration)) return damaged;
  if ((flags & 0x10) && !take32(size)) return damaged;
  if ((flags & 0x20) && !take32(sampleFlags)) return damaged;
  track.fragmented = true;
  track.lastDefaultDuration = (flags & 0x8) || track.trex ? duration : 0;

  if (const std::optional<Mp4Box> tfdt = mp4Only(*parts, "tfdt")) {
    if (tfdt->end - tfdt->body < 8) return damaged;
    const bool wide = static_cast<unsigned char>(bytes.at(tfdt->body)) == 1;
    if (wide && tfdt->end - tfdt->body < 12) return damaged;
    const quint64 decode = wide ? mp4Be64(bytes, tfdt->body + 4) : mp4Be32(bytes, tfdt->body + 4);
    if (decode != track.decodeEnd) return QStringLiteral("fragments whose decode times leave a gap");
  }

  quint64 dataAt = base;
  for (const Mp4Box& trun : *parts) {
    if (trun.type != "trun") continue;
    if (trun.end - trun.body < 8) return damaged;
    const int version = static_cast<unsigned char>(bytes.at(trun.body));
    const quint32 runFlags = mp4Be32(bytes, trun.body) & 0xffffff;
    const quint32 count = mp4Be32(bytes, trun.body + 4);
    qint64 p = trun.body + 8;
    if (runFlags & 0x1) {
      if (p + 4 > trun.end) return damaged;
      dataAt = base + quint64(qint64(qint32(mp4Be32(bytes, p))));
      p += 4;
    }
    std::optional<quint32> firstFlags;
    if (runFlags & 0x4) {
      if (p + 4 > trun.end) return damaged;
      firstFlags = mp4Be32(bytes, p);
      p += 4;
    }
    const qint64 entry = 4 * (((runFlags & 0x100) ? 1 : 0) + ((runFlags & 0x200) ? 1 : 0) + ((runFlags & 0x400) ? 1 : 0) +
                              ((runFlags & 0x800) ? 1 : 0));
    if (p + qint64(count) * entry > trun.end || qsizetype(track.samples.size()) + qsizetype(count) > kMaxSamples) {
      return damaged;
    }
    for (quint32 i = 0; i < count; ++i) {
      MmSample sample;
      sample.duration = duration;
      sample.size = size;
      quint32 these = (i == 0 && firstFlags) ? *firstFlags : sampleFlags;
      if (runFlags & 0x100) sample.duration = mp4Be32(bytes, p), p += 4;
      if (runFlags & 0x200) sample.size = mp4Be32(bytes, p), p += 4;
      if (runFlags & 0x400) these = mp4Be32(bytes, p), p += 4;
      if (runFlags & 0x800) {
        const quint32 raw = mp4Be32(bytes, p);
        p += 4;
        if (version == 0 && raw > 0x7fffffff) return QStringLiteral("composition offsets past 31 bits");
        sample.composition = qint32(raw);
      }
      sample.sync = !(these & 0x10000);
      sample.offset = dataAt;
      dataAt += sample.size;
      track.decodeEnd += sample.duration;
      track.samples.push_back(sample);
    }
  }
  return std::nullopt;
}

// The input's one track, its tables read into samples; a reason when it is not one this merge takes.
std::optional<QString> mmReadTrack(const QString& path, MmTrack& track) {
  track.fd = core::UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status {};
  if (track.fd.get() < 0 || ::fstat(track.fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return QStringLiteral("an input that cannot be read");
  }
  track.fileSize = status.st_size;
  const int fd = track.fd.get();
  std::optional<QByteArray> moov;
  std::vector<std::pair<quint64, quint64>> media;  // the mdat bodies, in file order
  bool seenFtyp = false;
  for (qint64 at = 0; at < track.fileSize;) {
    const std::optional<QByteArray> head = mmRead(fd, at, std::min<qint64>(16, track.fileSize - at));
    if (!head || head->size() < 8) return QStringLiteral("a box cut off");
    const QByteArray type = head->mid(4, 4);
    quint64 size = mp4Be32(*head, 0);
    qint64 header = 8;
    if (size == 1) {
      if (head->size() < 16) return QStringLiteral("a box cut off");
      size = mp4Be64(*head, 8);
      header = 16;
    } else if (size == 0) {
      size = quint64(track.fileSize - at);
      track.runsToEnd = true;
    }
    if (size < quint64(header) || size > quint64(track.fileSize - at)) return QStringLiteral("a box that overruns the file");
    if (type == "moov" || type == "moof" || type == "mfra" || type == "sidx") track.indexBoxes.append({at, type});
    if (type == "moov") {
      track.moovAt = at;
      track.moovSize = qint64(size);
    }
    if (at == 0 && type != "ftyp") return QStringLiteral("no file type box first");
    if (type == "ftyp") seenFtyp = true;
    if (type == "moov") {
      if (moov || qint64(size) > kMaxIndexBytes) return QStringLiteral("an unexpected index");
      moov = mmRead(fd, at, qint64(size));
      if (!moov) return QStringLiteral("an input that cannot be read");
      if (const std::optional<QString> why = [&]() -> std::optional<QString> {
            // The index is read as soon as it is met: the fragments that follow need its defaults.
            const std::optional<QList<Mp4Box>> top = mp4Children(*moov, header, moov->size(), true);
            if (!top) return QStringLiteral("a damaged index");
            const std::optional<Mp4Box> mvhd = mp4Only(*top, "mvhd");
            if (mmCount(*top, "trak") != 1) return QStringLiteral("an input of several tracks");
            const Mp4Box trak = *mp4Only(*top, "trak");
            if (!mvhd || mvhd->end - mvhd->body < 24) return QStringLiteral("a damaged movie header");
            const bool wideMovie = static_cast<unsigned char>(moov->at(mvhd->body)) == 1;
            if (wideMovie && mvhd->end - mvhd->body < 32) return QStringLiteral("a damaged movie header");
            track.movieTimescale = mp4Be32(*moov, mvhd->body + (wideMovie ? 20 : 12));
            const std::optional<QList<Mp4Box>> trakBoxes = mp4Children(*moov, trak.body, trak.end, true);
            if (!trakBoxes) return QStringLiteral("a damaged track");
            const std::optional<Mp4Box> tkhd = mp4Only(*trakBoxes, "tkhd");
            const std::optional<Mp4Box> mdia = mp4Only(*trakBoxes, "mdia");
            if (!tkhd || !mdia || tkhd->end - tkhd->body < 84) return QStringLiteral("a damaged track");
            const bool wideTrack = static_cast<unsigned char>(moov->at(tkhd->body)) == 1;
            if (wideTrack && tkhd->end - tkhd->body < 96) return QStringLiteral("a damaged track");
            track.trackId = mp4Be32(*moov, tkhd->body + (wideTrack ? 20 : 12));
            track.tkhd = mmWhole(*moov, *tkhd);
            if (mmCount(*trakBoxes, "edts") > 1) return QStringLiteral("a damaged edit list");
            if (const std::optional<Mp4Box> edts = mp4Only(*trakBoxes, "edts")) {
              if (const std::optional<QString> why = mmEdits(*moov, *edts, track)) return why;
            }
            if (mmCount(*trakBoxes, "tref") > 0) return QStringLiteral("a track that refers to another");
            const std::optional<QList<Mp4Box>> mdiaBoxes = mp4Children(*moov, mdia->body, mdia->end, true);
            if (!mdiaBoxes) return QStringLiteral("a damaged track");
            const std::optional<Mp4Box> mdhd = mp4Only(*mdiaBoxes, "mdhd");
            const std::optional<Mp4Box> hdlr = mp4Only(*mdiaBoxes, "hdlr");
            const std::optional<Mp4Box> minf = mp4Only(*mdiaBoxes, "minf");
            if (!mdhd || !hdlr || !minf || hdlr->end - hdlr->body < 12 || mdhd->end - mdhd->body < 24) {
              return QStringLiteral("a damaged track");
            }
            const bool wideMedia = static_cast<unsigned char>(moov->at(mdhd->body)) == 1;
            if (wideMedia && mdhd->end - mdhd->body < 36) return QStringLiteral("a damaged track");
            track.timescale = mp4Be32(*moov, mdhd->body + (wideMedia ? 20 : 12));
            track.language = quint16(mp4Be32(*moov, mdhd->body + (wideMedia ? 32 : 20)) >> 16);
            if (track.timescale == 0 || track.movieTimescale == 0) return QStringLiteral("a zero timescale");
            track.hdlr = mmWhole(*moov, *hdlr);
            track.handler = moov->mid(hdlr->body + 8, 4);
            if (track.handler != "vide" && track.handler != "soun") return QStringLiteral("a track that is neither video nor sound");
            const std::optional<QList<Mp4Box>> minfBoxes = mp4Children(*moov, minf->body, minf->end, true);
            if (!minfBoxes) return QStringLiteral("a damaged track");
            const std::optional<Mp4Box> mediaHeader = mp4Only(*minfBoxes, track.handler == "vide" ? "vmhd" : "smhd");
            const std::optional<Mp4Box> dinf = mp4Only(*minfBoxes, "dinf");
            const std::optional<Mp4Box> stbl = mp4Only(*minfBoxes, "stbl");
            if (!mediaHeader || !dinf || !stbl) return QStringLiteral("a damaged track");
            track.mediaHeader = mmWhole(*moov, *mediaHeader);
            track.dinf = mmWhole(*moov, *dinf);
            const std::optional<QList<Mp4Box>> stblBoxes = mp4Children(*moov, stbl->body, stbl->end, true);
            if (!stblBoxes) return QStringLiteral("damaged sample tables");
            const std::optional<Mp4Box> stsd = mp4Only(*stblBoxes, "stsd");
            if (!stsd || stsd->end - stsd->body < 16) return QStringLiteral("damaged sample tables");
            if (mp4Be32(*moov, stsd->body + 4) != 1) return QStringLiteral("several sample descriptions");
            track.stsd = mmWhole(*moov, *stsd);
            track.sampleEntry = moov->mid(stsd->body + 12, 4);
            if (track.sampleEntry == "encv" || track.sampleEntry == "enca") return QStringLiteral("encrypted samples");
            for (const Mp4Box& box : *stblBoxes) {
              if (box.type == "sgpd" || box.type == "sbgp") track.groups.append(mmWhole(*moov, box));
            }
            if (const std::optional<QString> why = mmPlainSamples(*moov, *stblBoxes, track)) return why;
            if (const std::optional<Mp4Box> mvex = mp4Only(*top, "mvex")) {
              const std::optional<QList<Mp4Box>> mvexBoxes = mp4Children(*moov, mvex->body, mvex->end, true);
              if (!mvexBoxes) return QStringLiteral("a damaged index");
              for (const Mp4Box& trex : *mvexBoxes) {
                if (trex.type != "trex" || trex.end - trex.body < 24 || mp4Be32(*moov, trex.body + 4) != track.trackId) continue;
                if (mp4Be32(*moov, trex.body + 8) != 1) return QStringLiteral("several sample descriptions");
                track.trex = true;
                track.trexDuration = mp4Be32(*moov, trex.body + 12);
                track.trexSize = mp4Be32(*moov, trex.body + 16);
                track.trexFlags = mp4Be32(*moov, trex.body + 20);
              }
            }
            return std::nullopt;
          }()) {
        return why;
      }
    } else if (type == "moof") {
      if (!moov) return QStringLiteral("a fragment before the index");
      if (qint64(size) > kMaxFragmentBytes) return QStringLiteral("an oversized fragment");
      if (header != 8) return QStringLiteral("a damaged fragment");
      const std::optional<QByteArray> moof = mmRead(fd, at, qint64(size));
      if (!moof) return QStringLiteral("an input that cannot be read");
      if (const std::optional<QString> why = mmFragment(*moof, at, track)) return why;
    } else if (type == "mdat") {
      media.emplace_back(quint64(at + header), quint64(at) + size);
    } else if (type == "mfra" || type == "sidx" || type == "styp" || type == "free" || type == "skip" ||
               type == "ftyp" || type == "uuid" || type == "prft" || type == "emsg") {
      // Indexes and padding the samples' own tables make needless.
    }
    at += qint64(size);
  }
  if (!seenFtyp || !moov) return QStringLiteral("no index");
  if (track.samples.empty()) return QStringLiteral("a track without samples");
  // The timeline as ffmpeg reads it, which its merge keeps: a plain file's one edit is honoured,
  // a fragmented file's edits are not, and its presentation starts where its earliest composition
  // time says (the reorder delay of B-frames), as an edit of that delay writes it. A fragmented
  // track's last sample lasts what its fragment gives a sample by default.
  qint64 earliest = std::numeric_limits<qint64>::max();
  quint64 decode = 0;
  for (const MmSample& sample : track.samples) {
    earliest = std::min(earliest, qint64(decode) + sample.composition);
    decode += sample.duration;
  }
  if (earliest < 0) return QStringLiteral("composition times before the start");
  if (track.fragmented) {
    track.edits.reset();
    if (earliest > 0) track.edits = std::vector<MmEdit>{MmEdit{0, earliest, 0x10000}};
    if (track.lastDefaultDuration > 0) {
      track.decodeEnd += track.lastDefaultDuration;
      track.decodeEnd -= track.samples.back().duration;
      track.samples.back().duration = track.lastDefaultDuration;
    }
  } else if (track.edits && (track.edits->size() != 1 || track.edits->front().mediaTime < 0)) {
    return QStringLiteral("an edit list that delays or cuts the media");
  } else if (!track.edits && earliest > 0) {
    return QStringLiteral("composition times that start late without an edit list");
  }
  // Every sample lies inside one media box.
  for (const MmSample& sample : track.samples) {
    const auto box = std::upper_bound(media.begin(), media.end(), sample.offset,
                                      [](quint64 offset, const std::pair<quint64, quint64>& m) { return offset < m.first; });
    if (box == media.begin()) return QStringLiteral("a sample outside the media");
    const std::pair<quint64, quint64>& holding = *(box - 1);
    if (sample.offset + sample.size > holding.second) return QStringLiteral("a sample outside the media");
  }
  return std::nullopt;
}

// Rounded up, as the durations of a muxer's headers are: a header never ends before its media.
quint64 mmRescale(quint64 value, quint64 from, quint64 to) {
  return quint64((static_cast<unsigned __int128>(value) * to + from - 1) / from);
}

constexpr quint32 kMovieTimescale = 1000;

struct MmLayout {
  std::vector<MmChunk> chunks;
  bool wideOffsets = false;
};

// The sample tables of `track` in the output, its chunks those of `layout` for it.
QByteArray mmSampleTables(const MmTrack& track, int index, const MmLayout& layout) {
  const std::vector<MmSample>& samples = track.samples;
  QByteArray stbl = track.stsd;

  QByteArray stts = mmFull(0, 0);
  QByteArray runs;
  quint32 runCount = 0;
  for (size_t i = 0; i < samples.size();) {
    size_t j = i;
    while (j < samples.size() && samples[j].duration == samples[i].duration) ++j;
    mmPut32(runs, quint32(j - i));
    mmPut32(runs, samples[i].duration);
    ++runCount;
    i = j;
  }
  mmPut32(stts, runCount);
  stts.append(runs);
  stbl.append(mmBox("stts", stts));

  const bool composed = std::any_of(samples.begin(), samples.end(), [](const MmSample& s) { return s.composition != 0; });
  if (composed) {
    const bool negative = std::any_of(samples.begin(), samples.end(), [](const MmSample& s) { return s.composition < 0; });
    QByteArray ctts = mmFull(negative ? 1 : 0, 0);
    runs.clear();
    runCount = 0;
    for (size_t i = 0; i < samples.size();) {
      size_t j = i;
      while (j < samples.size() && samples[j].composition == samples[i].composition) ++j;
      mmPut32(runs, quint32(j - i));
      mmPut32(runs, quint32(samples[i].composition));
      ++runCount;
      i = j;
    }
    mmPut32(ctts, runCount);
    ctts.append(runs);
    stbl.append(mmBox("ctts", ctts));
  }

  if (std::any_of(samples.begin(), samples.end(), [](const MmSample& s) { return !s.sync; })) {
    QByteArray stss = mmFull(0, 0);
    QByteArray numbers;
    quint32 count = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (!samples[i].sync) continue;
      mmPut32(numbers, quint32(i + 1));
      ++count;
    }
    mmPut32(stss, count);
    stss.append(numbers);
    stbl.append(mmBox("stss", stss));
  }

  QByteArray stsc = mmFull(0, 0);
  QByteArray offsets = mmFull(0, 0);
  runs.clear();
  runCount = 0;
  quint32 chunkNumber = 0;
  qsizetype lastCount = -1;
  QByteArray offsetEntries;
  quint32 offsetCount = 0;
  for (const MmChunk& chunk : layout.chunks) {
    if (chunk.track != index) continue;
    ++chunkNumber;
    if (chunk.count != lastCount) {
      mmPut32(runs, chunkNumber);
      mmPut32(runs, quint32(chunk.count));
      mmPut32(runs, 1);
      ++runCount;
      lastCount = chunk.count;
    }
    if (layout.wideOffsets) {
      mmPut64(offsetEntries, chunk.offset);
    } else {
      mmPut32(offsetEntries, quint32(chunk.offset));
    }
    ++offsetCount;
  }
  mmPut32(stsc, runCount);
  stsc.append(runs);
  stbl.append(mmBox("stsc", stsc));

  QByteArray stsz = mmFull(0, 0);
  const bool fixed = std::all_of(samples.begin(), samples.end(), [&](const MmSample& s) { return s.size == samples.front().size; });
  mmPut32(stsz, fixed ? samples.front().size : 0);
  mmPut32(stsz, quint32(samples.size()));
  if (!fixed) {
    QByteArray sizes;
    sizes.reserve(qsizetype(samples.size()) * 4);
    for (const MmSample& sample : samples) mmPut32(sizes, sample.size);
    stsz.append(sizes);
  }
  stbl.append(mmBox("stsz", stsz));

  mmPut32(offsets, offsetCount);
  offsets.append(offsetEntries);
  stbl.append(mmBox(layout.wideOffsets ? "co64" : "stco", offsets));
  stbl.append(track.groups);
  return mmBox("stbl", stbl);
}

quint64 mmMediaDuration(const MmTrack& track) { return track.decodeEnd; }

// The output's edits in the movie timescale; an open-ended edit (the length a fragmented file's
// header cannot know yet, or the delay this merge writes for one) lasts as long as the media.
std::optional<std::vector<MmEdit>> mmOutputEdits(const MmTrack& track) {
  if (!track.edits) return std::nullopt;
  std::vector<MmEdit> edits = *track.edits;
  for (MmEdit& edit : edits) {
    if (edit.duration == 0 && edit.mediaTime >= 0 && edits.size() == 1) {
      // A reorder delay shifts the whole presentation; it lasts as long as the media.
      edit.duration = mmRescale(mmMediaDuration(track), track.timescale, kMovieTimescale);
    } else {
      edit.duration = mmRescale(edit.duration, track.movieTimescale, kMovieTimescale);
    }
  }
  return edits;
}

quint64 mmTrackDuration(const MmTrack& track) {
  if (track.headerDuration) return *track.headerDuration;
  if (const std::optional<std::vector<MmEdit>> edits = mmOutputEdits(track)) {
    quint64 total = 0;
    for (const MmEdit& edit : *edits) total += edit.duration;
    return total;
  }
  return mmRescale(mmMediaDuration(track), track.timescale, kMovieTimescale);
}

QByteArray mmTrackBox(const MmTrack& track, int index, const MmLayout& layout) {
  QByteArray tkhd = track.tkhd;
  const bool wide = static_cast<unsigned char>(tkhd.at(8)) == 1;
  const quint64 duration = mmTrackDuration(track);
  mmSet32(tkhd, 8, (quint32(wide ? 1 : 0) << 24) | 0x3);  // enabled, in the movie
  if (wide) {
    mmSet64(tkhd, 12, 0);
    mmSet64(tkhd, 20, 0);
    mmSet32(tkhd, 28, quint32(index + 1));
    mmSet64(tkhd, 36, duration);
  } else {
    mmSet32(tkhd, 12, 0);
    mmSet32(tkhd, 16, 0);
    mmSet32(tkhd, 20, quint32(index + 1));
    mmSet32(tkhd, 28, quint32(std::min<quint64>(duration, 0xffffffffu)));
  }
  QByteArray trak = tkhd;

  if (const std::optional<std::vector<MmEdit>> edits = mmOutputEdits(track)) {
    const bool wideEdits = std::any_of(edits->begin(), edits->end(), [](const MmEdit& e) {
      return e.duration > 0xffffffffu || e.mediaTime > 0x7fffffff;
    });
    QByteArray elst = mmFull(wideEdits ? 1 : 0, 0);
    mmPut32(elst, quint32(edits->size()));
    for (const MmEdit& edit : *edits) {
      if (wideEdits) {
        mmPut64(elst, edit.duration);
        mmPut64(elst, quint64(edit.mediaTime));
      } else {
        mmPut32(elst, quint32(edit.duration));
        mmPut32(elst, quint32(qint32(edit.mediaTime)));
      }
      mmPut32(elst, edit.rate);
    }
    trak.append(mmBox("edts", mmBox("elst", elst)));
  }

  const quint64 media = mmMediaDuration(track);
  const bool wideMedia = media > 0xffffffffu;
  QByteArray mdhd = mmFull(wideMedia ? 1 : 0, 0);
  if (wideMedia) {
    mmPut64(mdhd, 0);
    mmPut64(mdhd, 0);
    mmPut32(mdhd, track.timescale);
    mmPut64(mdhd, media);
  } else {
    mmPut32(mdhd, 0);
    mmPut32(mdhd, 0);
    mmPut32(mdhd, track.timescale);
    mmPut32(mdhd, quint32(media));
  }
  mmPut16(mdhd, track.language);
  mmPut16(mdhd, 0);
  const QByteArray minf = mmBox("minf", track.mediaHeader + track.dinf + mmSampleTables(track, index, layout));
  trak.append(mmBox("mdia", mmBox("mdhd", mdhd) + track.hdlr + minf));
  return mmBox("trak", trak);
}

QByteArray mmMovie(const std::vector<MmTrack>& tracks, const MmLayout& layout) {
  quint64 duration = 0;
  for (const MmTrack& track : tracks) duration = std::max(duration, mmTrackDuration(track));
  const bool wide = duration > 0xffffffffu;
  QByteArray mvhd = mmFull(wide ? 1 : 0, 0);
  if (wide) {
    mmPut64(mvhd, 0);
    mmPut64(mvhd, 0);
    mmPut32(mvhd, kMovieTimescale);
    mmPut64(mvhd, duration);
  } else {
    mmPut32(mvhd, 0);
    mmPut32(mvhd, 0);
    mmPut32(mvhd, kMovieTimescale);
    mmPut32(mvhd, quint32(duration));
  }
  mmPut32(mvhd, 0x10000);  // rate 1.0
  mmPut16(mvhd, 0x100);    // volume 1.0
  mvhd.append(QByteArray(10, '\0'));
  for (const quint32 value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) mmPut32(mvhd, value);
  mvhd.append(QByteArray(24, '\0'));
  mmPut32(mvhd, quint32(tracks.size() + 1));
  QByteArray moov = mmBox("mvhd", mvhd);
  for (size_t i = 0; i < tracks.size(); ++i) moov.append(mmTrackBox(tracks[i], int(i), layout));
  return mmBox("moov", moov);
}

QByteArray mmFileType(const std::vector<MmTrack>& tracks) {
  QByteArray ftyp("isom");
  mmPut32(ftyp, 0x200);
  ftyp.append("isomiso2");
  if (std::any_of(tracks.begin(), tracks.end(), [](const MmTrack& t) { return t.sampleEntry.startsWith("avc"); })) {
    ftyp.append("avc1");
  }
  ftyp.append("mp41");
  return mmBox("ftyp", ftyp);
}

// Runs of about a second of each track in turn, in decode order, as a muxer that interleaves by
// time would lay them out.
std::vector<MmChunk> mmChunks(const std::vector<MmTrack>& tracks) {
  std::vector<MmChunk> chunks;
  std::vector<size_t> next(tracks.size(), 0);
  std::vector<quint64> decode(tracks.size(), 0);
  for (quint64 second = 1;; ++second) {
    bool left = false;
    for (size_t t = 0; t < tracks.size(); ++t) {
      const MmTrack& track = tracks[t];
      const quint64 limit = second * track.timescale;
      MmChunk chunk{int(t), qsizetype(next[t]), 0, 0};
      while (next[t] < track.samples.size() && decode[t] < limit) {
        decode[t] += track.samples[next[t]].duration;
        ++next[t];
        ++chunk.count;
      }
      if (chunk.count > 0) chunks.push_back(chunk);
      if (next[t] < track.samples.size()) left = true;
    }
    if (!left) break;
  }
  return chunks;
}

bool mmWriteAll(int fd, const QByteArray& bytes, qint64 offset) {
  const char* from = bytes.constData();
  qint64 size = bytes.size();
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, from, size_t(size), offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    from += put;
    size -= put;
    offset += put;
  }
  return true;
}

// `length` bytes from `in` at `from` to `out` at `to`, in the kernel where it can; 0 or the errno.
int mmCopy(int in, quint64 from, int out, quint64 to, quint64 length, bool& kernel) {
  while (length > 0 && kernel) {
    loff_t inAt = loff_t(from);
    loff_t outAt = loff_t(to);
    const ssize_t copied = ::copy_file_range(in, &inAt, out, &outAt, size_t(std::min<quint64>(length, 1u << 30)), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      kernel = false;
      break;
    }
    if (copied < 0) return errno;
    if (copied == 0) return EIO;  // the input is shorter than its index says
    from += quint64(copied);
    to += quint64(copied);
    length -= quint64(copied);
  }
  QByteArray buffer;
  while (length > 0) {
    const qint64 step = qint64(std::min<quint64>(length, 1u << 20));
    if (buffer.size() < step) buffer.resize(step);
    if (!mmReadAll(in, buffer.data(), step, qint64(from))) return errno ? errno : EIO;
    if (!mmWriteAll(out, QByteArray::fromRawData(buffer.constData(), step), qint64(to))) return errno ? errno : EIO;
    from += quint64(step);
    to += quint64(step);
    length -= quint64(step);
  }
  return 0;
}

// Every input's track read; the reason, naming the input, when one is not taken.
std::optional<QString> mmReadTracks(const QStringList& inputs, std::vector<MmTrack>& tracks) {
  tracks = std::vector<MmTrack>(size_t(inputs.size()));
  if (inputs.isEmpty()) return QStringLiteral("no inputs");
  for (qsizetype i = 0; i < inputs.size(); ++i) {
    if (const std::optional<QString> why = mmReadTrack(inputs[i], tracks[size_t(i)])) {
      return QFileInfo(inputs[i]).fileName() + QStringLiteral(": ") + *why;
    }
  }
  return std::nullopt;
}

// What a merge in place appends at most: the other inputs' media is held in memory until written.
constexpr qint64 kMaxAppendedBytes = 64LL * 1024 * 1024;

}  // namespace

Mp4InPlaceMerge planMp4MergeInPlace(const QStringList& inputs, int host, const MediaTags& tags) {
  std::vector<MmTrack> tracks;
  if (host < 0 || host >= inputs.size() || inputs.size() < 2) return {std::nullopt, QStringLiteral("no input to merge into")};
  if (const std::optional<QString> why = mmReadTracks(inputs, tracks)) return {std::nullopt, *why};
  const MmTrack& base = tracks[size_t(host)];
  if (base.runsToEnd) return {std::nullopt, QStringLiteral("a box that runs to the end of the file")};
  if (base.moovSize == 0 || base.indexBoxes.isEmpty()) return {std::nullopt, QStringLiteral("no index")};

  // The host's samples stay where they are: a chunk for each stretch they fill in one piece.
  MmLayout layout;
  for (size_t s = 0; s < base.samples.size();) {
    MmChunk chunk{host, qsizetype(s), 0, base.samples[s].offset};
    for (quint64 next = chunk.offset; s < base.samples.size() && base.samples[s].offset == next; ++s) {
      next += base.samples[s].size;
      ++chunk.count;
    }
    layout.chunks.push_back(chunk);
  }
  // The others' go into one media box after the file's end, in runs of about a second.
  quint64 appended = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    if (int(t) == host) continue;
    for (const MmSample& sample : tracks[t].samples) appended += sample.size;
  }
  if (qint64(appended) > kMaxAppendedBytes) return {std::nullopt, QStringLiteral("more media to append than it holds")};
  const qint64 mdatHeader = 8;
  QByteArray tail;
  tail.reserve(qsizetype(appended) + mdatHeader);
  mmPut32(tail, quint32(appended + 8));
  tail.append("mdat");
  quint64 at = quint64(base.fileSize) + quint64(mdatHeader);
  for (MmChunk chunk : mmChunks(tracks)) {
    if (chunk.track == host) continue;
    const MmTrack& track = tracks[size_t(chunk.track)];
    chunk.offset = at;
    for (qsizetype s = chunk.first; s < chunk.first + chunk.count;) {
      // One read for each stretch the input holds in one piece.
      const quint64 from = track.samples[size_t(s)].offset;
      quint64 length = 0;
      while (s < chunk.first + chunk.count && track.samples[size_t(s)].offset == from + length) {
        length += track.samples[size_t(s++)].size;
      }
      const qsizetype put = tail.size();
      tail.resize(put + qsizetype(length));
      if (!mmReadAll(track.fd.get(), tail.data() + put, qint64(length), qint64(from))) {
        return {std::nullopt, QStringLiteral("media that cannot be read")};
      }
      at += length;
    }
    layout.chunks.push_back(chunk);
  }
  layout.wideOffsets = at > 0xffffffffu;
  const std::optional<QByteArray> moov = mp4MoovWithTags(mmMovie(tracks, layout), tags);
  if (!moov) return {std::nullopt, QStringLiteral("tags the index cannot take")};
  tail.append(*moov);

  Mp4TagEdit edit;
  edit.kind = Mp4TagEditKind::merged;
  edit.moovOffset = base.moovAt;
  edit.moovSize = base.moovSize;
  edit.fileSize = base.fileSize;
  edit.moov = std::move(tail);
  edit.freed = base.indexBoxes;
  return {std::move(edit), QString()};
}

namespace {

Mp4MergeResult mmMergeCopy(const QStringList& inputs, const QString& outputPath, const MediaTags& tags) {
  using Kind = Mp4MergeResult::Kind;
  std::vector<MmTrack> tracks;
  if (const std::optional<QString> why = mmReadTracks(inputs, tracks)) return {Kind::unsupported, *why, 0};

  bool kernel = true;
  return mmWriteMovieFile(tracks, outputPath, tags, [&](int out, const MmChunk& chunk) {
    const MmTrack& track = tracks[size_t(chunk.track)];
    quint64 to = chunk.offset;
    qsizetype s = chunk.first;
    const qsizetype end = chunk.first + chunk.count;
    while (s < end) {
      // One copy for each stretch the input holds in one piece.
      const quint64 from = track.samples[size_t(s)].offset;
      quint64 length = 0;
      while (s < end && track.samples[size_t(s)].offset == from + length) length += track.samples[size_t(s++)].size;
      if (const int error = mmCopy(track.fd.get(), from, out, to, length, kernel)) return error;
      to += length;
    }
    return 0;
  });
}

}  // namespace

std::vector<MmChunk> mmInterleavedChunks(const std::vector<MmTrack>& tracks) { return mmChunks(tracks); }

QByteArray mmFileTypeBox(const std::vector<MmTrack>& tracks) { return mmFileType(tracks); }

std::optional<QByteArray> mmIndexFor(const std::vector<MmTrack>& tracks, std::vector<MmChunk> chunks, bool wideOffsets,
                                     const MediaTags& tags) {
  MmLayout layout;
  layout.chunks = std::move(chunks);
  layout.wideOffsets = wideOffsets;
  return mp4MoovWithTags(mmMovie(tracks, layout), tags);
}

QByteArray mmFullBox(const char* type, quint8 version, quint32 flags, const QByteArray& body) {
  return mmBox(type, mmFull(version, flags) + body);
}

Mp4MergeResult mmWriteMovieFile(const std::vector<MmTrack>& tracks, const QString& outputPath, const MediaTags& tags,
                                const MmChunkWriter& writeChunk) {
  using Kind = Mp4MergeResult::Kind;
  MmLayout layout;
  layout.chunks = mmChunks(tracks);
  quint64 mediaBytes = 0;
  for (const MmTrack& track : tracks) {
    for (const MmSample& sample : track.samples) mediaBytes += sample.size;
  }
  const QByteArray ftyp = mmFileType(tracks);
  const qint64 mdatHeader = mediaBytes + 8 > 0xffffffffu ? 16 : 8;
  // The index's size depends on the width of the offsets it holds, not on their values: measured
  // first, then built again with the offsets of the final layout.
  QByteArray moov;
  for (int pass = 0;; ++pass) {
    const std::optional<QByteArray> measured = mp4MoovWithTags(mmMovie(tracks, layout), tags);
    if (!measured) return {Kind::unsupported, QStringLiteral("tags the index cannot take"), 0};
    const quint64 mediaStart = quint64(ftyp.size() + measured->size() + mdatHeader);
    const bool wide = mediaStart + mediaBytes > 0xffffffffu;
    if (wide != layout.wideOffsets && pass == 0) {
      layout.wideOffsets = wide;
      continue;
    }
    quint64 at = mediaStart;
    for (MmChunk& chunk : layout.chunks) {
      chunk.offset = at;
      const std::vector<MmSample>& samples = tracks[size_t(chunk.track)].samples;
      for (qsizetype s = chunk.first; s < chunk.first + chunk.count; ++s) at += samples[size_t(s)].size;
    }
    const std::optional<QByteArray> built = mp4MoovWithTags(mmMovie(tracks, layout), tags);
    if (!built || built->size() != measured->size() || wide != layout.wideOffsets) {
      return {Kind::unsupported, QStringLiteral("an index whose size does not settle"), 0};
    }
    moov = *built;
    break;
  }

  QByteArray head = ftyp + moov;
  if (mdatHeader == 16) {
    mmPut32(head, 1);
    head.append("mdat");
    mmPut64(head, mediaBytes + 16);
  } else {
    mmPut32(head, quint32(mediaBytes + 8));
    head.append("mdat");
  }

  const QByteArray encoded = QFile::encodeName(outputPath);
  const core::UniqueFd out(::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) return {Kind::failed, QStringLiteral("the output could not be created"), errno};
  const auto fail = [&](const QString& why, int error) {
    ::unlink(encoded.constData());
    return Mp4MergeResult{Kind::failed, why, error};
  };
  if (!mmWriteAll(out.get(), head, 0)) return fail(QStringLiteral("the index could not be written"), errno ? errno : EIO);
  for (const MmChunk& chunk : layout.chunks) {
    if (const int error = writeChunk(out.get(), chunk)) return fail(QStringLiteral("the media could not be copied"), error);
  }
  return {Kind::merged, QString(), 0};
}

namespace {

}  // namespace

Mp4MergeResult mergeMp4Tracks(const QStringList& inputs, const QString& outputPath, const MediaTags& tags) {
  return mmMergeCopy(inputs, outputPath, tags);
}

}  // namespace app::media_output
