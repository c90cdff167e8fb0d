#include "features/media_output/public/run/mpegts_audio_reader.h"

#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/run/mpegts_sound_scan.h"

#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <algorithm>
#include <array>
#include <limits>

namespace app::media_output {
namespace {

constexpr int kPacket = 188;
constexpr int kPatPid = 0x0000;
constexpr int kServicePid = 0x0011;
constexpr int kNullPid = 0x1fff;
constexpr int kAdtsStreamType = 0x0f;
constexpr qint64 kTicks = 90000;
constexpr qint64 kMicros = 1000000;
// An audio PES holds a few frames of at most 8 KiB each; one that runs on past this (a PES without
// a length that never ends) is no stream a muxer wrote, and is not gathered into memory.
constexpr qsizetype kPesMaxBytes = 1 << 20;
// ffprobe analyses a stream until the frames after its first last five seconds; its AAC parser has
// then read the PES after the one of that frame too. The stream's bit rate is the parser's running
// average over the frames it read. The analysis is taken to end at that frame and at the next one:
// when the two disagree, ffprobe is asked.
constexpr qint64 kAnalysedMicros = 5 * kMicros;
constexpr std::array<int, 2> kFramesBeforeAnalysis{1, 2};
constexpr std::array<qint64, 13> kSampleRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};

struct Pes {
  qint64 pts = 0;
  qint64 declared = 0;  // the payload bytes its header names; 0: unbounded
  QByteArray data;
  qint64 firstAt = 0, lastAt = 0;  // the file offsets of its first and last packets
};

struct Frame {
  int pes = 0;
  qint64 bytes = 0;
};

struct Reading {
  int pmtPid = -1;
  int audioPid = -1;
  int continuity = -1;
  bool open = false;
  Pes current;
  QList<qint64> pts;
  // Where the demuxer delivers each PES: at its last packet where its length is named, else at
  // the next one's first (or the file's end).
  QList<qint64> delivered;
  qint64 lastPesAt = 0;
  QList<Frame> frames;
  int sampleIndex = -1;
  int channels = 0;
  std::optional<QString> language;
};

qint64 rescaleToMicros(qint64 ticks) { return (ticks * kMicros + kTicks / 2) / kTicks; }

// One PAT or PMT section starting in this payload; nothing unless it is whole in it.
std::optional<QByteArray> sectionOf(const QByteArray& payload, int tableId) {
  if (payload.isEmpty()) return std::nullopt;
  const int pointer = static_cast<unsigned char>(payload[0]);
  const QByteArray section = payload.mid(1 + pointer);
  if (section.size() < 3 || static_cast<unsigned char>(section[0]) != tableId) return std::nullopt;
  const int length = ((static_cast<unsigned char>(section[1]) & 0x0f) << 8) | static_cast<unsigned char>(section[2]);
  if (length < 9 || 3 + length > section.size()) return std::nullopt;
  // The table's CRC is not checked: a damaged table reads as another layout and is refused below.
  return section.left(3 + length - 4);
}

bool readPat(Reading& r, const QByteArray& payload) {
  const std::optional<QByteArray> section = sectionOf(payload, 0x00);
  if (!section) return false;
  int pmt = -1;
  for (qsizetype at = 8; at + 4 <= section->size(); at += 4) {
    const auto* u = reinterpret_cast<const unsigned char*>(section->constData() + at);
    const int program = (u[0] << 8) | u[1];
    if (program == 0) continue;
    if (pmt >= 0) return false;
    pmt = ((u[2] & 0x1f) << 8) | u[3];
  }
  if (pmt < 0 || (r.pmtPid >= 0 && r.pmtPid != pmt)) return false;
  r.pmtPid = pmt;
  return true;
}

bool readPmt(Reading& r, const QByteArray& payload) {
  const std::optional<QByteArray> section = sectionOf(payload, 0x02);
  if (!section || section->size() < 12) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(section->constData());
  const int programInfo = ((u[10] & 0x0f) << 8) | u[11];
  qsizetype at = 12 + programInfo;
  int audio = -1;
  std::optional<QString> language;
  while (at + 5 <= section->size()) {
    const int type = u[at];
    const int pid = ((u[at + 1] & 0x1f) << 8) | u[at + 2];
    const int info = ((u[at + 3] & 0x0f) << 8) | u[at + 4];
    if (audio >= 0 || type != kAdtsStreamType) return false;
    // One language of the plain audio type may be named ("und" for none); any other descriptor
    // would show in ffprobe's answer.
    if (at + 5 + info > section->size() || !MpegTsSoundScan::plainDescriptors(u + at + 5, info, language)) return false;
    audio = pid;
    at += 5 + info;
  }
  if (at != section->size() || audio < 0) return false;
  if (r.audioPid >= 0 && (r.audioPid != audio || r.language != language)) return false;
  r.audioPid = audio;
  r.language = language;
  return true;
}

// The ADTS frames of a finished PES, which must fill it exactly.
bool closePes(Reading& r, qint64 nextAt) {
  if (!r.open) return true;
  r.open = false;
  const Pes& pes = r.current;
  r.delivered.append(pes.declared > 0 ? pes.lastAt : nextAt);
  r.lastPesAt = pes.firstAt;
  if (pes.declared > 0 && pes.data.size() != pes.declared) return false;
  if (!r.pts.isEmpty() && pes.pts <= r.pts.last()) return false;
  const int index = static_cast<int>(r.pts.size());
  r.pts.append(pes.pts);
  const auto* u = reinterpret_cast<const unsigned char*>(pes.data.constData());
  const qsizetype size = pes.data.size();
  if (size == 0) return false;
  qsizetype at = 0;
  while (at < size) {
    if (size - at < 7) return false;
    const unsigned char* h = u + at;
    if (h[0] != 0xff || (h[1] & 0xf6) != 0xf0) return false;  // sync word, MPEG layer 0
    const bool crc = (h[1] & 0x01) == 0;
    const int profile = h[2] >> 6;
    const int sampleIndex = (h[2] >> 2) & 0x0f;
    const int channels = ((h[2] & 0x01) << 2) | (h[3] >> 6);
    const qint64 length = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    const int blocks = h[6] & 0x03;
    if (profile != 1 || sampleIndex >= static_cast<int>(kSampleRates.size()) || (channels != 1 && channels != 2) ||
        blocks != 0 || length <= (crc ? 9 : 7) || length > size - at) {
      return false;
    }
    if (r.sampleIndex < 0) {
      r.sampleIndex = sampleIndex;
      r.channels = channels;
    } else if (r.sampleIndex != sampleIndex || r.channels != channels) {
      return false;
    }
    r.frames.append(Frame{index, length});
    at += length;
  }
  return true;
}

bool openPes(Reading& r, const QByteArray& payload, qint64 at) {
  if (payload.size() < 14) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(payload.constData());
  if (u[0] != 0 || u[1] != 0 || u[2] != 1 || u[3] < 0xc0 || u[3] > 0xdf) return false;
  const qint64 packetLength = (u[4] << 8) | u[5];
  // Marker bits, no scrambling; a time stamp of presentation only.
  if ((u[6] & 0xf0) != 0x80 || (u[7] >> 6) != 2) return false;
  const int headerLength = u[8];
  if (headerLength < 5 || 9 + headerLength > payload.size()) return false;
  const unsigned char* t = u + 9;
  if ((t[0] & 0xf1) != 0x21 || (t[2] & 0x01) == 0 || (t[4] & 0x01) == 0) return false;
  const qint64 pts = (qint64((t[0] >> 1) & 0x07) << 30) | (qint64(t[1]) << 22) | (qint64(t[2] >> 1) << 15) |
                     (qint64(t[3]) << 7) | qint64(t[4] >> 1);
  r.current = Pes{};
  r.current.pts = pts;
  if (packetLength > 0) {
    r.current.declared = packetLength - 3 - headerLength;
    if (r.current.declared <= 0) return false;
  }
  r.current.data = payload.mid(9 + headerLength);
  r.current.firstAt = r.current.lastAt = at;
  r.open = true;
  return true;
}

// A packet of the audio stream at file offset `at`, its payload from `offset`.
bool readSoundPacket(Reading& r, const unsigned char* p, int offset, qint64 at) {
  const bool start = (p[1] & 0x40) != 0;
  const int continuity = p[3] & 0x0f;
  if ((p[3] & 0x10) == 0) return true;
  const QByteArray payload(reinterpret_cast<const char*>(p + offset), kPacket - offset);
  if (r.continuity >= 0 && continuity != ((r.continuity + 1) & 0x0f)) return false;
  r.continuity = continuity;
  if (start) return closePes(r, at) && openPes(r, payload, at);
  if (!r.open) return false;
  if (r.current.data.size() + payload.size() > kPesMaxBytes) return false;
  r.current.data.append(payload);
  r.current.lastAt = at;
  return !(r.current.declared > 0 && r.current.data.size() > r.current.declared);
}

bool readPacket(Reading& r, const unsigned char* p, qint64 at) {
  if (p[0] != 0x47 || (p[1] & 0x80) != 0) return false;  // sync, transport error
  const bool start = (p[1] & 0x40) != 0;
  const int pid = ((p[1] & 0x1f) << 8) | p[2];
  const int scrambling = p[3] >> 6;
  const int control = (p[3] >> 4) & 0x03;
  if (scrambling != 0 || control == 0) return false;
  int offset = 4;
  if (control & 0x02) {
    offset += 1 + p[4];
    if (offset > kPacket) return false;
  }
  const bool hasPayload = (control & 0x01) != 0;
  if (pid == kNullPid || pid == kServicePid) return true;
  const QByteArray payload =
      hasPayload ? QByteArray(reinterpret_cast<const char*>(p + offset), kPacket - offset) : QByteArray();
  if (pid == kPatPid) return !start || readPat(r, payload);
  if (pid == r.pmtPid && r.pmtPid >= 0) return !start || readPmt(r, payload);
  if (pid != r.audioPid || r.audioPid < 0) return false;
  return readSoundPacket(r, p, offset, at);
}

// The running average ffmpeg's AAC parser keeps over the first `count` frames.
qint64 parserBitRate(const QList<Frame>& frames, qsizetype count, qint64 sampleRate) {
  qint64 average = 0;
  for (qsizetype i = 0; i < count; ++i) {
    const qint64 frame = frames[i].bytes * 8 * sampleRate / 1024;
    average += (frame - average) / (i + 1);
  }
  return average;
}

// How many frames the parser has read when ffprobe's analysis stops: to the end of the PES after
// the one of the frame that ends it, or all of them.
qsizetype analysedFrames(const QList<Frame>& frames, qint64 frameTicks, int before) {
  for (qsizetype k = before; k <= frames.size(); ++k) {
    if (rescaleToMicros((k - before) * frameTicks) < kAnalysedMicros) continue;
    const int next = frames[k - 1].pes + 1;
    qsizetype end = k;
    while (end < frames.size() && frames[end].pes <= next) ++end;
    return end;
  }
  return frames.size();
}

MediaOutputStream soundStream(const Reading& r, int index, qint64 bitRate) {
  MediaOutputStream stream;
  stream.index = index;
  stream.codecType = QStringLiteral("audio");
  stream.codecName = QStringLiteral("aac");
  stream.profile = QStringLiteral("LC");
  stream.codecTag = QStringLiteral("[15][0][0][0]");
  stream.channels = r.channels;
  stream.sampleRate = kSampleRates[r.sampleIndex];
  stream.channelLayout = r.channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo");
  stream.language = r.language;
  stream.bitRate = bitRate;
  stream.dispositions = QSet<QString>();
  return stream;
}

// The parser's running average over the frames of the PES delivered at or before `stop`.
qint64 bitRateDeliveredBy(const Reading& r, qint64 stop, qint64 sampleRate) {
  qsizetype count = 0;
  while (count < r.frames.size() && r.delivered[r.frames[count].pes] <= stop) ++count;
  return parserBitRate(r.frames, count, sampleRate);
}

}  // namespace

struct MpegTsSoundScan::State {
  Reading r;
};

MpegTsSoundScan::MpegTsSoundScan(int pid, std::optional<QString> language) : state_(std::make_unique<State>()) {
  state_->r.audioPid = pid;
  state_->r.language = std::move(language);
}

MpegTsSoundScan::~MpegTsSoundScan() = default;

bool MpegTsSoundScan::plainDescriptors(const unsigned char* d, int length, std::optional<QString>& language) {
  // One language of the plain audio type may be named ("und" for none); any other descriptor
  // would show in ffprobe's answer.
  if (length == 0) return true;
  if (length != 6 || d[0] != 0x0a || d[1] != 4 || d[5] != 0) return false;
  QString code;
  for (int i = 2; i < 5; ++i) {
    if (d[i] < 'a' || d[i] > 'z') return false;
    code.append(QLatin1Char(static_cast<char>(d[i])));
  }
  if (code != QLatin1String("und")) language = code;
  return true;
}

bool MpegTsSoundScan::packet(const unsigned char* p, qint64 at) {
  int offset = 4;
  if (p[3] & 0x20) offset += 1 + p[4];
  return offset <= kPacket && readSoundPacket(state_->r, p, offset, at);
}

bool MpegTsSoundScan::finish(qint64 size) {
  Reading& r = state_->r;
  return closePes(r, size) && !r.frames.isEmpty() && !r.pts.isEmpty();
}

qint64 MpegTsSoundScan::firstPts() const { return state_->r.pts.first(); }

qint64 MpegTsSoundScan::endPts() const {
  return state_->r.pts.last() + 1024 * kTicks / kSampleRates[state_->r.sampleIndex];
}

qint64 MpegTsSoundScan::lastPesAt() const { return state_->r.lastPesAt; }

std::optional<qint64> MpegTsSoundScan::bitRate(const std::vector<qint64>& videoStops) const {
  const Reading& r = state_->r;
  const qint64 sampleRate = kSampleRates[r.sampleIndex];
  const qint64 frameTicks = 1024 * kTicks / sampleRate;
  // Where the sound's own analysis ends: the packet delivering the PES the reader's count reads
  // to, or the PES of the frame after the last one analysed.
  std::vector<qint64> ownStops;
  for (const int before : kFramesBeforeAnalysis) {
    const qsizetype analysed = analysedFrames(r.frames, frameTicks, before);
    const qsizetype last = std::min(analysed, r.frames.size()) - 1;
    ownStops.push_back(analysed >= r.frames.size() ? std::numeric_limits<qint64>::max()
                                                   : r.delivered[r.frames[last].pes]);
    qsizetype ending = before;
    while (ending < r.frames.size() && rescaleToMicros((ending - before) * frameTicks) < kAnalysedMicros) ++ending;
    ownStops.push_back(ending + 1 < r.frames.size() ? r.delivered[r.frames[ending + 1].pes]
                                                    : std::numeric_limits<qint64>::max());
  }
  std::optional<qint64> rate;
  for (const qint64 videoStop : videoStops) {
    for (const qint64 own : ownStops) {
      const qint64 found = bitRateDeliveredBy(r, std::min(videoStop, own), sampleRate);
      if (rate && *rate != found) return std::nullopt;
      rate = found;
    }
  }
  if (!rate || *rate < 1) return std::nullopt;
  return rate;
}

MediaOutputStream MpegTsSoundScan::stream(int index, qint64 bitRate) const { return soundStream(state_->r, index, bitRate); }

std::optional<MediaOutputSource> mpegTsAudioSourceFromPackets(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 size = file.size();
  if (size < kPacket || size % kPacket != 0 || size > kMpegTsAudioMaxBytes) return std::nullopt;
  Reading r;
  constexpr qint64 kChunk = qint64(kPacket) * 4096;
  qint64 read = 0;
  while (read < size) {
    const QByteArray chunk = file.read(kChunk);
    if (chunk.isEmpty() || chunk.size() % kPacket != 0) return std::nullopt;
    const auto* u = reinterpret_cast<const unsigned char*>(chunk.constData());
    for (qsizetype at = 0; at < chunk.size(); at += kPacket) {
      if (!readPacket(r, u + at, read + at)) return std::nullopt;
    }
    read += chunk.size();
  }
  if (!closePes(r, size) || r.frames.isEmpty() || r.pts.isEmpty()) return std::nullopt;

  const qint64 sampleRate = kSampleRates[r.sampleIndex];
  // The last PES lasts one frame for ffprobe's estimate of the duration, rounded down to a tick.
  const qint64 frameTicks = 1024 * kTicks / sampleRate;
  const qint64 startMicros = rescaleToMicros(r.pts.first());
  const qint64 durationMicros = rescaleToMicros(r.pts.last() + frameTicks - r.pts.first());
  if (durationMicros <= 0) return std::nullopt;
  std::optional<qint64> streamBitRate;
  for (const int before : kFramesBeforeAnalysis) {
    const qint64 rate = parserBitRate(r.frames, analysedFrames(r.frames, frameTicks, before), sampleRate);
    if (streamBitRate && *streamBitRate != rate) return std::nullopt;
    streamBitRate = rate;
  }
  if (!streamBitRate || *streamBitRate < 1) return std::nullopt;

  MediaOutputSource source;
  source.path = path;
  source.formatName = QStringLiteral("mpegts");
  source.streams = {soundStream(r, 0, *streamBitRate)};
  source.startTime = static_cast<double>(startMicros) / kMicros;
  source.duration = static_cast<double>(durationMicros) / kMicros;
  source.bitRate = static_cast<qint64>(static_cast<double>(size) * 8.0 * kMicros / static_cast<double>(durationMicros));
  return source;
}

}  // namespace app::media_output
