#include "features/media_output/public/run/mpegts_remux.h"

#include "core/files/unique_fd.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/media_output/public/run/media_output_service.h"
#include "features/media_output/run/mp4_track_writer.h"
#include "features/media_output/run/mpegts_sound_scan.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::media_output {
namespace {

constexpr qint64 kTsPacket = 188;
constexpr qint64 kTsTicks = 90000;
constexpr int kTsH264 = 0x1b;
constexpr int kTsAdts = 0x0f;
// A stream whose time stamps leap further than this between two units was cut or spliced: its
// timeline is ffmpeg's to mend.
constexpr qint64 kTsMaxStep = 10 * kTsTicks;
constexpr qint64 kTsMaxPesBytes = 64LL * 1024 * 1024;
constexpr std::array<int, 13> kTsSampleRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};

void tsPut16(QByteArray& out, quint32 value) {
  out.append(char(value >> 8));
  out.append(char(value));
}

void tsPut32(QByteArray& out, quint32 value) {
  tsPut16(out, value >> 16);
  tsPut16(out, value);
}

QByteArray tsBox(const char* type, const QByteArray& body) {
  QByteArray box;
  tsPut32(box, quint32(body.size() + 8));
  box.append(type, 4);
  return box + body;
}

struct TsMap {
  const uchar* data = nullptr;
  size_t size = 0;
  TsMap() = default;
  TsMap(const TsMap&) = delete;
  TsMap& operator=(const TsMap&) = delete;
  ~TsMap() {
    if (data) ::munmap(const_cast<uchar*>(data), size);
  }
};

struct TsPes {
  qint64 firstPacket = 0;
  qint64 packets = 1;
  qint64 pts = 0;
  qint64 dts = 0;
  int skip = 0;           // the PES header's bytes
  qint64 declared = 0;    // the bytes its length field names; 0: unbounded
};

struct TsSampleRef {
  int pes = 0;
  int offset = 0;  // in the PES's payload
  int length = 0;
  // A picture's NAL units: `nalCount` entries of the stream's `nals` from `firstNal`.
  int firstNal = 0;
  int nalCount = 0;
};

// A NAL unit of a picture: where it starts in its PES's payload and its length.
struct TsNal {
  quint32 offset = 0;
  quint32 length = 0;
};

struct TsStream {
  int pid = 0;
  int type = 0;
  int continuity = -1;
  std::vector<TsPes> pes;
  std::vector<TsSampleRef> refs;
  std::vector<TsNal> nals;
  // The payload of the PES being gathered, kept for the next one.
  std::vector<uchar> gathered;
  bool open = false;
  std::vector<qint64> pts, dts;  // 90 kHz, one a sample
  std::vector<bool> sync;
  std::vector<quint32> sizes;
  QByteArray sps, pps;
  int profile = -1, rateIndex = -1, channels = -1;
};

struct TsFile {
  TsMap map;
  std::vector<TsStream> streams;  // the program's, in its order
  qint64 start = 0;               // the earliest first time stamp of its streams
};

bool tsPacketPayload(const uchar* p, qint64& at) {
  const int control = (p[3] >> 4) & 3;
  at = 4;
  if (control & 2) at = 5 + p[4];
  return (control & 1) && at < kTsPacket;
}

qint64 tsTime(const uchar* t) {
  return (qint64(t[0] & 0x0e) << 29) | (qint64(t[1]) << 22) | (qint64(t[2] & 0xfe) << 14) | (qint64(t[3]) << 7) |
         (qint64(t[4]) >> 1);
}

#if defined(__x86_64__)
// The loop of `tsStartCode` below thirty-two places at a time, on a processor with AVX2: the first
// "00 00 01" from `q` on, or `end` with `q` left where fewer than 34 bytes are left.
__attribute__((target("avx2"))) const uchar* tsStartCodeWide(const uchar*& q, const uchar* end) {
  const __m256i zero = _mm256_setzero_si256();
  for (; q + 34 <= end; q += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    unsigned pairs = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, zero))) &
                     unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(next, zero)));
    for (; pairs != 0; pairs &= pairs - 1) {
      const uchar* at = q + __builtin_ctz(pairs);
      if (at[2] == 1) return at;
    }
  }
  return end;
}

// Asked at the first scan, not at the library's load.
bool tsWide() {
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return wide;
}
#endif

// The first "00 00 01" at or after `p`, one byte earlier where a zero leads it; `end` if none.
const uchar* tsStartCode(const uchar* begin, const uchar* p, const uchar* end) {
  const uchar* found = end;
  const uchar* q = p;
#if defined(__x86_64__)
  if (tsWide()) found = tsStartCodeWide(q, end);
#endif
#if defined(__SSE2__)
  // Sixteen places at a time: the pairs of zero bytes among them, each then checked for its 1
  // (coded pictures hold single zeros often, pairs seldom).
  const __m128i zero = _mm_setzero_si128();
  for (; q + 18 <= end && found == end; q += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    unsigned pairs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, zero))) &
                     unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(next, zero)));
    for (; pairs != 0; pairs &= pairs - 1) {
      const uchar* at = q + __builtin_ctz(pairs);
      if (at[2] == 1) {
        found = at;
        break;
      }
    }
  }
#endif
  // The rest byte by byte, past the places a byte rules out: a third byte above 1 rules out the
  // three before it, a second byte not zero the two.
  while (found == end && q + 3 <= end) {
    if (q[2] > 1) {
      q += 3;
    } else if (q[1] != 0) {
      q += 2;
    } else if (q[0] != 0 || q[2] != 1) {
      ++q;
    } else {
      found = q;
    }
  }
  if (begin < found && found < end && found[-1] == 0) --found;
  return found;
}

// The NAL units of an Annex B payload as an MP4 muxer cuts them.
template <typename Each>
void tsNalUnits(const uchar* data, qint64 size, Each each) {
  const uchar* end = data + size;
  const uchar* start = tsStartCode(data, data, end);
  for (;;) {
    while (start < end && !*(start++)) {
    }
    if (start == end) break;
    const uchar* nalEnd = tsStartCode(data, start, end);
    each(start, qint64(nalEnd - start));
    start = nalEnd;
  }
}

QByteArray tsUnescape(const uchar* data, qint64 size) {
  QByteArray out;
  out.reserve(size);
  int zeros = 0;
  for (qint64 i = 0; i < size; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.append(char(data[i]));
  }
  return out;
}

struct TsBits {
  const QByteArray& bytes;
  qint64 bit = 0;
  bool over = false;
  quint32 read(int count) {
    quint32 value = 0;
    for (int i = 0; i < count; ++i) {
      if (bit >= qint64(bytes.size()) * 8) {
        over = true;
        return 0;
      }
      value = (value << 1) | ((quint8(bytes[bit / 8]) >> (7 - bit % 8)) & 1);
      ++bit;
    }
    return value;
  }
  quint32 ue() {
    int zeros = 0;
    while (!over && read(1) == 0 && zeros < 32) ++zeros;
    if (zeros >= 32) over = true;
    return over ? 0 : ((1u << zeros) - 1 + read(zeros));
  }
  qint32 se() {
    const quint32 v = ue();
    return (v & 1) ? qint32((v + 1) / 2) : -qint32(v / 2);
  }
};

struct TsPicture {
  int width = 0;
  int height = 0;
  int chroma = 1;
  int lumaDepth = 8;
  int chromaDepth = 8;
  int profile = 0;
  int constraints = 0;  // constraint_set0..5, the first in the high bit
  int level = 0;
  bool frameOnly = true;
  // From the VUI, where the SPS has one that reads whole up to its timing.
  bool vuiRead = false;
  bool fullRange = false;
  quint32 unitsInTick = 0;  // 0: no timing
  quint32 timeScale = 0;
};

// The picture an SPS describes: its size after cropping and its sampling.
std::optional<TsPicture> tsPictureOf(const QByteArray& sps) {
  const QByteArray rbsp = tsUnescape(reinterpret_cast<const uchar*>(sps.constData()) + 1, sps.size() - 1);
  TsBits bits{rbsp};
  const quint32 profile = bits.read(8);
  const int constraints = int(bits.read(8));
  const int level = int(bits.read(8));
  bits.ue();
  int chroma = 1;
  int lumaDepth = 8, chromaDepth = 8;
  bool separate = false;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    chroma = int(bits.ue());
    if (chroma == 3) separate = bits.read(1);
    lumaDepth = int(bits.ue()) + 8;
    chromaDepth = int(bits.ue()) + 8;
    bits.read(1);
    if (bits.read(1)) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
        if (!bits.read(1)) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
          if (next != 0) next = (last + bits.se() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  bits.ue();
  const quint32 pocType = bits.ue();
  if (pocType == 0) {
    bits.ue();
  } else if (pocType == 1) {
    bits.read(1);
    bits.se();
    bits.se();
    const quint32 cycle = bits.ue();
    if (cycle > 255) return std::nullopt;
    for (quint32 i = 0; i < cycle; ++i) bits.se();
  }
  bits.ue();
  bits.read(1);
  const quint32 widthMbs = bits.ue() + 1;
  const quint32 heightUnits = bits.ue() + 1;
  const bool frameOnly = bits.read(1);
  if (!frameOnly) bits.read(1);
  bits.read(1);
  quint32 left = 0, right = 0, top = 0, bottom = 0;
  if (bits.read(1)) {
    left = bits.ue();
    right = bits.ue();
    top = bits.ue();
    bottom = bits.ue();
  }
  if (bits.over || widthMbs > 1024 || heightUnits > 1024) return std::nullopt;
  const int arrayType = separate ? 0 : chroma;
  const int cropX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
  const int cropY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (frameOnly ? 1 : 2);
  const int width = int(widthMbs * 16) - cropX * int(left + right);
  const int height = int(heightUnits * 16 * (frameOnly ? 1 : 2)) - cropY * int(top + bottom);
  if (width <= 0 || height <= 0 || chroma > 3 || lumaDepth > 14 || chromaDepth > 14) return std::nullopt;
  TsPicture picture{width, height, chroma, lumaDepth, chromaDepth, int(profile), constraints, level, frameOnly};
  if (bits.read(1)) {  // the VUI, as far as its timing
    if (bits.read(1) && bits.read(8) == 255) bits.read(32);
    if (bits.read(1)) bits.read(1);
    bool fullRange = false;
    if (bits.read(1)) {
      bits.read(3);
      fullRange = bits.read(1);
      if (bits.read(1)) bits.read(24);
    }
    if (bits.read(1)) {
      bits.ue();
      bits.ue();
    }
    quint32 units = 0, scale = 0;
    if (bits.read(1)) {
      units = bits.read(32);
      scale = bits.read(32);
    }
    if (!bits.over) {
      picture.vuiRead = true;
      picture.fullRange = fullRange;
      picture.unitsInTick = units;
      picture.timeScale = scale;
    }
  } else if (!bits.over) {
    picture.vuiRead = true;
  }
  return picture;
}

// Whether an SEI NAL unit holds a recovery point (which would make its picture a key frame).
bool tsRecoveryPoint(const uchar* nal, qint64 size) {
  const QByteArray rbsp = tsUnescape(nal + 1, size - 1);
  qint64 at = 0;
  while (at + 2 <= rbsp.size()) {
    int type = 0, length = 0;
    while (at < rbsp.size() && quint8(rbsp[at]) == 0xff) type += 255, ++at;
    if (at >= rbsp.size()) break;
    type += quint8(rbsp[at++]);
    while (at < rbsp.size() && quint8(rbsp[at]) == 0xff) length += 255, ++at;
    if (at >= rbsp.size()) break;
    length += quint8(rbsp[at++]);
    if (type == 6) return true;
    at += length;
    if (at < rbsp.size() && quint8(rbsp[at]) == 0x80) break;
  }
  return false;
}

std::optional<QString> tsVideoUnit(TsStream& stream, int pesIndex, const uchar* data, qint64 payloadSize) {
  if (payloadSize < 4 || !(data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1)))) {
    return QStringLiteral("a video PES that does not start with a NAL unit");
  }
  qint64 size = 0;
  int pictures = 0, units = 0;
  bool idr = false, recovery = false;
  std::optional<QString> why;
  const size_t firstNal = stream.nals.size();
  tsNalUnits(data, payloadSize, [&](const uchar* nal, qint64 length) {
    size += 4 + length;
    const int index = units++;
    stream.nals.push_back({quint32(nal - data), quint32(length)});
    if (length == 0 || why) return;
    const int type = nal[0] & 0x1f;
    if (type == 9 && index != 0) why = QStringLiteral("several access units in one PES");
    if (type == 7 || type == 8) {
      QByteArray& kept = type == 7 ? stream.sps : stream.pps;
      if (kept.isEmpty()) kept = QByteArray(reinterpret_cast<const char*>(nal), length);
      if (kept.size() != length || std::memcmp(kept.constData(), nal, size_t(length)) != 0) {
        why = QStringLiteral("parameter sets that change");
      }
    }
    if (type == 6 && tsRecoveryPoint(nal, length)) recovery = true;
    if (type == 1 || type == 5) {
      if (length < 2) {
        why = QStringLiteral("a damaged slice");
        return;
      }
      if (nal[1] & 0x80) ++pictures;
      if (type == 5) idr = true;
    }
  });
  if (why) return why;
  if (pictures != 1) return QStringLiteral("an access unit split over PES or several in one");
  if (recovery && !idr) return QStringLiteral("a recovery point");
  if (size > 0xffffffffLL) return QStringLiteral("an oversized access unit");
  const TsPes& pes = stream.pes[size_t(pesIndex)];
  stream.refs.push_back({pesIndex, 0, int(payloadSize), int(firstNal), int(stream.nals.size() - firstNal)});
  stream.pts.push_back(pes.pts);
  stream.dts.push_back(pes.dts);
  stream.sync.push_back(idr);
  stream.sizes.push_back(quint32(size));
  return std::nullopt;
}

// To the nearest, halves away from zero.
qint64 tsRound(__int128 numerator, __int128 denominator) {
  return qint64(numerator >= 0 ? (numerator + denominator / 2) / denominator : -((-numerator + denominator / 2) / denominator));
}

// The time of the frame after one at `time` (90 kHz) in a PES that names only its first frame's:
// a frame later, kept on the frame grid the way ffmpeg's demuxer keeps it, so that rounding
// does not drift over the frames.
qint64 tsNextFrameTime(qint64 time, qint64 rate) {
  const qint64 m = 1024 * kTsTicks;
  if (m % rate == 0) return time + m / rate;
  const qint64 old = tsRound(__int128(time) * rate, __int128(m));
  const qint64 oldTime = tsRound(__int128(old) * m, rate);
  return tsRound(__int128(old + 1) * m, rate) + (time - oldTime);
}

std::optional<QString> tsAudioUnits(TsStream& stream, int pesIndex, const uchar* p, qint64 payloadSize) {
  const TsPes& pes = stream.pes[size_t(pesIndex)];
  qint64 at = 0;
  qint64 time = pes.pts;
  bool first = true;
  while (at < payloadSize) {
    if (payloadSize - at < 7) return QStringLiteral("an AAC frame split over PES");
    const uchar* h = p + at;
    if (h[0] != 0xff || (h[1] & 0xf6) != 0xf0) return QStringLiteral("damaged ADTS headers");
    const int header = (h[1] & 1) ? 7 : 9;
    const int profile = h[2] >> 6;
    const int rateIndex = (h[2] >> 2) & 0xf;
    const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
    const qint64 length = (qint64(h[3] & 3) << 11) | (qint64(h[4]) << 3) | (h[5] >> 5);
    if ((h[6] & 3) != 0) return QStringLiteral("several raw blocks in an ADTS frame");
    if (rateIndex >= int(kTsSampleRates.size()) || channels == 0) return QStringLiteral("an AAC layout the header cannot tell");
    if (length <= header || at + length > payloadSize) return QStringLiteral("an AAC frame split over PES");
    if (stream.profile < 0) {
      stream.profile = profile;
      stream.rateIndex = rateIndex;
      stream.channels = channels;
    } else if (stream.profile != profile || stream.rateIndex != rateIndex || stream.channels != channels) {
      return QStringLiteral("an AAC layout that changes");
    }
    if (!first) time = tsNextFrameTime(time, kTsSampleRates[size_t(rateIndex)]);
    first = false;
    stream.refs.push_back({pesIndex, int(at + header), int(length - header), 0, 0});
    stream.pts.push_back(time);
    stream.dts.push_back(time);
    stream.sync.push_back(true);
    stream.sizes.push_back(quint32(length - header));
    at += length;
  }
  return std::nullopt;
}

// One program table section whole in one packet's payload.
std::optional<QByteArray> tsSection(const uchar* p, qint64 at, int tableId) {
  if (!(p[1] & 0x40) || at >= kTsPacket) return std::nullopt;
  const qint64 from = at + 1 + p[at];
  if (from + 3 > kTsPacket || p[from] != tableId) return std::nullopt;
  const qint64 length = ((p[from + 1] & 0x0f) << 8) | p[from + 2];
  if (from + 3 + length > kTsPacket || length < 9) return std::nullopt;
  return QByteArray(reinterpret_cast<const char*>(p + from), 3 + length - 4);  // without the CRC
}

// The PES `stream` gathered whole: its units read from the payload its length names (a bounded
// PES may carry stuffing after it).
std::optional<QString> tsClosePes(TsStream& stream) {
  if (!stream.open) return std::nullopt;
  stream.open = false;
  const int index = int(stream.pes.size() - 1);
  const TsPes& pes = stream.pes.back();
  qint64 size = qint64(stream.gathered.size());
  if (pes.declared > 0) {
    const qint64 named = pes.declared + 6 - pes.skip;
    if (size < named) return QStringLiteral("a PES cut short");
    size = named;
  }
  return stream.type == kTsH264 ? tsVideoUnit(stream, index, stream.gathered.data(), size)
                                : tsAudioUnits(stream, index, stream.gathered.data(), size);
}

// The packets of an MPEG-TS file read in order into `file`'s streams, whole packets at a time, so
// that a file can be read in one go or as it grows.
struct TsScan {
  int pmtPid = -1;
  QByteArray programTable;
  // The stream of each of the 8192 packet ids, looked up for every packet.
  std::vector<int> byPid = std::vector<int>(0x2000, -1);
  // Told of each PES gathered whole and read into its units, while its payload is still there.
  std::function<std::optional<QString>(TsStream&)> closed;

  std::optional<QString> close(TsStream& stream) {
    const bool wasOpen = stream.open;
    if (std::optional<QString> why = tsClosePes(stream)) return why;
    return wasOpen && closed ? closed(stream) : std::nullopt;
  }

  // The packet at `p`, the file's packet number `i`.
  std::optional<QString> packet(TsFile& file, const uchar* p, qint64 i) {
    if (p[0] != 0x47 || (p[1] & 0x80)) return QStringLiteral("damaged packets");
    const int pid = ((p[1] & 0x1f) << 8) | p[2];
    if (pid == 0x1fff) return std::nullopt;
    if (p[3] & 0xc0) return QStringLiteral("scrambled packets");
    if (((p[3] >> 4) & 3) == 0) return QStringLiteral("damaged packets");
    qint64 at = 0;
    const bool payload = tsPacketPayload(p, at);
    if (((p[3] >> 4) & 2) && p[4] > 183) return QStringLiteral("damaged packets");
    if (pid == 0) {
      const std::optional<QByteArray> pat = payload ? tsSection(p, at, 0) : std::nullopt;
      if (!pat) {
        if (payload && (p[1] & 0x40)) return QStringLiteral("a program table over several packets");
        return std::nullopt;
      }
      if (pat->size() != 8 + 4) return QStringLiteral("several programs");
      const auto* s = reinterpret_cast<const uchar*>(pat->constData());
      const int pmt = ((s[10] & 0x1f) << 8) | s[11];
      if (pmtPid >= 0 && pmt != pmtPid) return QStringLiteral("a program table that changes");
      pmtPid = pmt;
      return std::nullopt;
    }
    if (pid == pmtPid) {
      const std::optional<QByteArray> pmt = payload ? tsSection(p, at, 2) : std::nullopt;
      if (!pmt) {
        if (payload && (p[1] & 0x40)) return QStringLiteral("a program table over several packets");
        return std::nullopt;
      }
      if (!programTable.isEmpty()) {
        if (*pmt != programTable) return QStringLiteral("a program table that changes");
        return std::nullopt;
      }
      programTable = *pmt;
      const auto* s = reinterpret_cast<const uchar*>(pmt->constData());
      qint64 o = 12 + (((s[10] & 0x0f) << 8) | s[11]);
      while (o + 5 <= pmt->size()) {
        const int type = s[o];
        const int streamPid = ((s[o + 1] & 0x1f) << 8) | s[o + 2];
        o += 5 + (((s[o + 3] & 0x0f) << 8) | s[o + 4]);
        if (type != kTsH264 && type != kTsAdts) return QStringLiteral("a stream that is neither H.264 nor ADTS AAC");
        byPid[size_t(streamPid)] = int(file.streams.size());
        file.streams.push_back(TsStream{});
        file.streams.back().pid = streamPid;
        file.streams.back().type = type;
      }
      if (file.streams.empty()) return QStringLiteral("a program without streams");
      return std::nullopt;
    }
    const int found = byPid[size_t(pid)];
    if (found < 0) return std::nullopt;
    TsStream& stream = file.streams[size_t(found)];
    if (((p[3] >> 4) & 2) && p[4] > 0 && (p[5] & 0x80)) return QStringLiteral("a discontinuity");
    if (!payload) return std::nullopt;
    const int continuity = p[3] & 0x0f;
    if (stream.continuity >= 0 && continuity != ((stream.continuity + 1) & 0x0f)) {
      return QStringLiteral("a gap in a stream's packets");
    }
    stream.continuity = continuity;
    if (p[1] & 0x40) {
      const uchar* h = p + at;
      const qint64 room = kTsPacket - at;
      if (room < 9 || h[0] != 0 || h[1] != 0 || h[2] != 1) return QStringLiteral("a damaged PES header");
      if ((h[6] & 0xc0) != 0x80) return QStringLiteral("a damaged PES header");
      if (h[6] & 0x30) return QStringLiteral("scrambled packets");
      const int flags = h[7] >> 6;
      const int headerBytes = 9 + h[8];
      if (headerBytes > room || (flags & 2) == 0 || flags == 1) return QStringLiteral("a PES without a time stamp");
      TsPes pes;
      pes.firstPacket = i;
      pes.pts = tsTime(h + 9);
      pes.dts = flags == 3 ? tsTime(h + 14) : pes.pts;
      pes.skip = headerBytes;
      pes.declared = (qint64(h[4]) << 8) | h[5];
      if (std::optional<QString> why = close(stream)) return why;
      stream.pes.push_back(pes);
      stream.gathered.clear();
      stream.open = true;
      if (headerBytes < room) stream.gathered.insert(stream.gathered.end(), h + headerBytes, p + kTsPacket);
    } else if (stream.open) {
      ++stream.pes.back().packets;
      if (qint64(stream.gathered.size()) + kTsPacket > kTsMaxPesBytes) return QStringLiteral("an oversized PES");
      stream.gathered.insert(stream.gathered.end(), p + at, p + kTsPacket);
    }
    return std::nullopt;
  }

  // The file ended: its last PES closed and its streams checked whole.
  std::optional<QString> finish(TsFile& file) {
    if (file.streams.empty()) return QStringLiteral("no program");
    for (TsStream& stream : file.streams) {
      if (stream.pes.empty()) return QStringLiteral("a stream without media");
      if (std::optional<QString> why = close(stream)) return why;
      stream.gathered = std::vector<uchar>();
      if (stream.type == kTsH264 && (stream.sps.isEmpty() || stream.pps.isEmpty()))
        return QStringLiteral("no parameter sets");
      if (stream.sizes.size() < 2) return QStringLiteral("a stream of one unit");
      for (size_t k = 1; k < stream.dts.size(); ++k) {
        const qint64 step = stream.dts[k] - stream.dts[k - 1];
        if (step <= 0 || step > kTsMaxStep) return QStringLiteral("time stamps that wrap, jump or go back");
      }
      if (*std::min_element(stream.pts.begin(), stream.pts.end()) != stream.pts.front()) {
        return QStringLiteral("a stream that starts after its first unit");
      }
    }
    file.start = file.streams.front().pts.front();
    for (const TsStream& stream : file.streams) file.start = std::min(file.start, stream.pts.front());
    return std::nullopt;
  }
};

std::optional<QString> tsRead(const QString& path, TsFile& file) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return QStringLiteral("an input that cannot be read");
  if (info.st_size < kTsPacket || info.st_size % kTsPacket != 0)
    return QStringLiteral("a size that is no whole number of packets");
  // Mapped whole at once: the file was just written and is in the page cache.
  void* mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (mapped == MAP_FAILED) return QStringLiteral("an input that cannot be read");
  file.map.data = static_cast<const uchar*>(mapped);
  file.map.size = size_t(info.st_size);
  ::madvise(mapped, file.map.size, MADV_SEQUENTIAL);
  TsScan scan;
  const qint64 packets = info.st_size / kTsPacket;
  for (qint64 i = 0; i < packets; ++i) {
    if (std::optional<QString> why = scan.packet(file, file.map.data + i * kTsPacket, i)) return why;
  }
  return scan.finish(file);
}

qint64 tsRescale(qint64 value, qint64 to, qint64 from) {
  // To the nearest, halves away from zero.
  const __int128 scaled = __int128(value) * to;
  return qint64(scaled >= 0 ? (scaled + from / 2) / from : -((-scaled + from / 2) / from));
}

quint64 tsCeil(qint64 value, qint64 to, qint64 from) { return quint64((__int128(value) * to + from - 1) / from); }

QByteArray tsSampleDescription(const TsStream& stream, int trackId, const TsPicture& picture) {
  const int width = picture.width, height = picture.height;
  QByteArray entry(6, '\0');
  tsPut16(entry, 1);
  if (stream.type == kTsH264) {
    entry.append(QByteArray(16, '\0'));
    tsPut16(entry, quint32(width));
    tsPut16(entry, quint32(height));
    tsPut32(entry, 0x00480000);
    tsPut32(entry, 0x00480000);
    tsPut32(entry, 0);
    tsPut16(entry, 1);
    entry.append(QByteArray(32, '\0'));
    tsPut16(entry, 0x18);
    tsPut16(entry, 0xffff);
    QByteArray avcc;
    avcc.append(char(1));
    avcc.append(stream.sps.mid(1, 3));
    avcc.append(char(0xff));
    avcc.append(char(0xe1));
    tsPut16(avcc, quint32(stream.sps.size()));
    avcc.append(stream.sps);
    avcc.append(char(1));
    tsPut16(avcc, quint32(stream.pps.size()));
    avcc.append(stream.pps);
    const int profile = quint8(stream.sps.at(1));
    if (profile != 66 && profile != 77 && profile != 88) {
      avcc.append(char(0xfc | picture.chroma));
      avcc.append(char(0xf8 | (picture.lumaDepth - 8)));
      avcc.append(char(0xf8 | (picture.chromaDepth - 8)));
      avcc.append(char(0));
    }
    entry.append(tsBox("avcC", avcc));
    return mmFullBox("stsd", 0, 0, QByteArray("\0\0\0\1", 4) + tsBox("avc1", entry));
  }
  const int rate = kTsSampleRates[size_t(stream.rateIndex)];
  tsPut32(entry, 0);
  tsPut32(entry, 0);
  tsPut16(entry, quint32(stream.channels == 7 ? 8 : stream.channels));
  tsPut16(entry, 16);
  tsPut32(entry, 0);
  tsPut32(entry, quint32(rate) << 16);
  const quint32 config = (quint32(stream.profile + 1) << 11) | (quint32(stream.rateIndex) << 7) | (quint32(stream.channels) << 3);
  const auto descriptor = [](int tag, const QByteArray& body) {
    QByteArray d;
    d.append(char(tag));
    d.append("\x80\x80\x80", 3);
    d.append(char(body.size()));
    return d + body;
  };
  QByteArray specific;
  tsPut16(specific, config);
  QByteArray decoder;
  decoder.append(char(0x40));
  decoder.append(char(0x15));
  decoder.append(QByteArray(3, '\0'));
  tsPut32(decoder, 0);
  tsPut32(decoder, 0);
  decoder.append(descriptor(5, specific));
  QByteArray es;
  tsPut16(es, quint32(trackId));
  es.append(char(0));
  es.append(descriptor(4, decoder));
  es.append(descriptor(6, QByteArray(1, char(2))));
  entry.append(mmFullBox("esds", 0, 0, descriptor(3, es)));
  return mmFullBox("stsd", 0, 0, QByteArray("\0\0\0\1", 4) + tsBox("mp4a", entry));
}

std::optional<QString> tsTrack(const TsFile& file, const TsStream& stream, int trackId, MmTrack& track) {
  const bool video = stream.type == kTsH264;
  const qint64 timescale = video ? kTsTicks : kTsSampleRates[size_t(stream.rateIndex)];
  const size_t count = stream.sizes.size();
  std::vector<qint64> dts(count), pts(count);
  for (size_t i = 0; i < count; ++i) {
    dts[i] = tsRescale(stream.dts[i] - file.start, timescale, kTsTicks);
    pts[i] = tsRescale(stream.pts[i] - file.start, timescale, kTsTicks);
  }
  track.timescale = quint32(timescale);
  track.movieTimescale = 1000;
  track.samples.resize(count);
  qint64 endPts = 0;
  quint64 total = 0;
  for (size_t i = 0; i < count; ++i) {
    MmSample& sample = track.samples[i];
    qint64 duration = 0;
    if (i + 1 < count) {
      duration = dts[i + 1] - dts[i];
    } else if (video) {
      duration = dts[i] - dts[i - 1];
    } else {
      duration = tsRescale(1024 * kTsTicks / timescale, timescale, kTsTicks);
    }
    if (duration <= 0 || duration > 0xffffffffLL) return QStringLiteral("time stamps the index cannot hold");
    const qint64 composition = pts[i] - dts[i];
    if (composition < 0 || composition > 0x7fffffff) return QStringLiteral("a picture shown before it is decoded");
    sample.size = stream.sizes[i];
    sample.duration = quint32(duration);
    sample.composition = qint32(composition);
    sample.sync = stream.sync[i];
    endPts = std::max(endPts, pts[i] + duration);
    total += quint64(duration);
  }
  track.decodeEnd = total;
  // The edits ffmpeg's muxer writes: an empty one for a late start, then the media from its
  // first picture.
  const qint64 first = pts.front();
  const qint64 delay = first * 1000 / timescale;
  const quint64 length = tsCeil(endPts - first, 1000, timescale);
  if (delay > 0) {
    track.edits = std::vector<MmEdit>{MmEdit{quint64(delay), -1, 0x10000}, MmEdit{length, pts.front() - dts.front(), 0x10000}};
  } else {
    track.edits = std::vector<MmEdit>{MmEdit{length, std::max<qint64>(-dts.front(), 0), 0x10000}};
  }
  track.headerDuration = tsCeil(endPts, 1000, timescale);

  TsPicture picture;
  if (video) {
    const std::optional<TsPicture> read = tsPictureOf(stream.sps);
    if (!read) return QStringLiteral("a sequence parameter set that cannot be read");
    picture = *read;
  }
  const int width = video ? picture.width : 0, height = video ? picture.height : 0;
  track.handler = video ? "vide" : "soun";
  track.sampleEntry = video ? "avc1" : "mp4a";
  QByteArray tkhd;
  tsPut32(tkhd, 0);  // creation, modification, id and duration: set by the writer
  tsPut32(tkhd, 0);
  tsPut32(tkhd, quint32(trackId));
  tsPut32(tkhd, 0);
  tsPut32(tkhd, 0);
  tkhd.append(QByteArray(8, '\0'));
  tsPut16(tkhd, 0);
  tsPut16(tkhd, video ? 0 : 1);
  tsPut16(tkhd, video ? 0 : 0x100);
  tsPut16(tkhd, 0);
  for (const quint32 value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) tsPut32(tkhd, value);
  tsPut32(tkhd, quint32(width) << 16);
  tsPut32(tkhd, quint32(height) << 16);
  track.tkhd = mmFullBox("tkhd", 0, 3, tkhd);
  QByteArray hdlr(4, '\0');
  hdlr.append(track.handler);
  hdlr.append(QByteArray(12, '\0'));
  hdlr.append(video ? QByteArray("VideoHandler", 13) : QByteArray("SoundHandler", 13));
  track.hdlr = mmFullBox("hdlr", 0, 0, hdlr);
  track.mediaHeader = video ? mmFullBox("vmhd", 0, 1, QByteArray(8, '\0')) : mmFullBox("smhd", 0, 0, QByteArray(4, '\0'));
  track.dinf = tsBox("dinf", mmFullBox("dref", 0, 0, QByteArray("\0\0\0\1", 4) + mmFullBox("url ", 0, 1, {})));
  track.stsd = tsSampleDescription(stream, trackId, picture);
  if (!video) {
    // AAC's one frame of pre-roll, as ffmpeg's muxer marks it.
    QByteArray group("roll");
    tsPut32(group, 2);
    tsPut32(group, 1);
    tsPut16(group, 0xffff);
    QByteArray samples("roll");
    tsPut32(samples, 1);
    tsPut32(samples, quint32(count));
    tsPut32(samples, 1);
    track.groups = mmFullBox("sgpd", 1, 0, group) + mmFullBox("sbgp", 0, 0, samples);
  }
  return std::nullopt;
}

// Reads one PES's payload forward from the mapped file, packet by packet of its stream, without
// gathering it: the bytes asked for are copied straight to where they go.
struct TsCursor {
  int pes = -1;
  qint64 packet = 0;     // the packet being read
  qint64 packetAt = 0;   // its payload's first byte not yet passed
  quint64 position = 0;  // the payload offset of that byte

  void open(const TsFile& file, const TsStream& stream, int index) {
    const TsPes& at = stream.pes[size_t(index)];
    pes = index;
    packet = at.firstPacket;
    position = 0;
    const uchar* p = file.map.data + packet * kTsPacket;
    qint64 from = 0;
    tsPacketPayload(p, from);
    packetAt = from + at.skip;
    if (packetAt >= kTsPacket) next(file, stream);
  }
  // The next payload packet of the stream; false past the file's end.
  bool next(const TsFile& file, const TsStream& stream) {
    for (++packet; quint64(packet + 1) * kTsPacket <= file.map.size; ++packet) {
      const uchar* p = file.map.data + packet * kTsPacket;
      if ((((p[1] & 0x1f) << 8) | p[2]) != stream.pid) continue;
      qint64 from = 0;
      if (!tsPacketPayload(p, from)) continue;
      packetAt = from;
      return true;
    }
    packetAt = kTsPacket;
    return false;
  }
  // `length` bytes from payload offset `offset` (at or after the cursor) copied to `into`.
  bool copy(const TsFile& file, const TsStream& stream, quint32 offset, quint32 length, char* into) {
    if (offset < position) return false;
    quint64 skip = offset - position;
    quint64 left = length;
    while (skip > 0 || left > 0) {
      if (packetAt >= kTsPacket && !next(file, stream)) return false;
      const uchar* p = file.map.data + packet * kTsPacket;
      const quint64 room = quint64(kTsPacket - packetAt);
      if (skip >= room) {
        skip -= room;
        position += room;
        packetAt = kTsPacket;
        continue;
      }
      packetAt += qint64(skip);
      position += skip;
      skip = 0;
      const quint64 take = std::min<quint64>(left, quint64(kTsPacket - packetAt));
      std::memcpy(into, p + packetAt, size_t(take));
      into += take;
      left -= take;
      packetAt += qint64(take);
      position += take;
    }
    return true;
  }
};

bool tsWriteAll(int fd, const char* from, qint64 size, quint64 offset) {
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, from, size_t(size), off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    from += put;
    size -= put;
    offset += quint64(put);
  }
  return true;
}

// Writes `chunk`'s samples of `stream` at `chunk.offset` of `out`: 0 or the errno. The run is
// copied from the mapped input into one buffer kept for the next run (the NAL units
// length-prefixed, the AAC frames bare, each byte copied once), then written in one call.
int tsWriteChunk(const TsFile& file, const TsStream& stream, TsCursor& cursor, std::vector<char>& run, int out,
                 const MmChunk& chunk) {
  qint64 bytes = 0;
  for (qsizetype s = chunk.first; s < chunk.first + chunk.count; ++s) bytes += stream.sizes[size_t(s)];
  if (qint64(run.size()) < bytes) run.resize(size_t(bytes));
  char* into = run.data();
  for (qsizetype s = chunk.first; s < chunk.first + chunk.count; ++s) {
    const TsSampleRef& ref = stream.refs[size_t(s)];
    if (cursor.pes != ref.pes) cursor.open(file, stream, ref.pes);
    char* const before = into;
    if (stream.type == kTsH264) {
      for (int n = ref.firstNal; n < ref.firstNal + ref.nalCount; ++n) {
        const TsNal& nal = stream.nals[size_t(n)];
        const quint32 length = nal.length;
        *into++ = char(length >> 24);
        *into++ = char(length >> 16);
        *into++ = char(length >> 8);
        *into++ = char(length);
        if (!cursor.copy(file, stream, nal.offset, nal.length, into)) return EIO;
        into += length;
      }
    } else {
      if (!cursor.copy(file, stream, quint32(ref.offset), quint32(ref.length), into)) return EIO;
      into += ref.length;
    }
    if (into - before != qint64(stream.sizes[size_t(s)])) return EIO;  // the input changed under the remux
  }
  return tsWriteAll(out, run.data(), into - run.data(), chunk.offset) ? 0 : (errno ? errno : EIO);
}

// The frame steps (90 kHz) of the constant rates a demuxer settles on exactly, whatever frames it
// analysed: a step it measures the same at every frame, a rate it names as it stands.
struct TsFrameRate {
  qint64 step;
  qint64 num;
  qint64 den;
};
constexpr std::array<TsFrameRate, 8> kTsFrameRates{{{7500, 12, 1}, {6000, 15, 1}, {3750, 24, 1}, {3600, 25, 1},
                                                    {3003, 30000, 1001}, {3000, 30, 1}, {1800, 50, 1}, {1500, 60, 1}}};

// The profile's name as ffprobe prints it, for the 8-bit 4:2:0 profiles.
std::optional<QString> tsProfileName(const TsPicture& picture) {
  switch (picture.profile) {
    case 66: return (picture.constraints & 0x40) ? QStringLiteral("Constrained Baseline") : QStringLiteral("Baseline");
    case 77: return QStringLiteral("Main");
    case 88: return QStringLiteral("Extended");
    case 100: return QStringLiteral("High");
    default: return std::nullopt;
  }
}

constexpr qint64 kTsMicros = 1000000;
// A probe of MPEG-TS analyses up to seven seconds of a stream for its rates, and reads its
// duration from the PES that start in the last 250,000 bytes.
constexpr qint64 kTsAnalysedTicks = 8 * kTsTicks;
constexpr qint64 kTsDurationTail = 250000;
// A probe's analysis of the streams' codecs and rates: it ends once a stream's analysed frames last
// this long, or once it has read this many bytes.
constexpr qint64 kTsProbeAnalysedTicks = 5 * kTsTicks;
constexpr qint64 kTsProbeBytes = 5000000;
qint64 tsMicros(qint64 ticks) { return tsRescale(ticks, kTsMicros, kTsTicks); }

}  // namespace

namespace {

// The inputs of a remux: each file read once, and for each output track its file and stream.
struct TsInputs {
  std::vector<std::unique_ptr<TsFile>> files;
  std::vector<std::pair<int, int>> picked;  // file, stream; -1 for a track taken from elsewhere
};

// Reads the inputs of `sources` from `from` on and builds their tracks in `tracks`.
std::optional<Mp4MergeResult> tsReadInputs(const QList<MpegTsTrackSource>& sources, qsizetype from, TsInputs& inputs,
                                           std::vector<MmTrack>& tracks) {
  using Kind = Mp4MergeResult::Kind;
  QHash<QString, int> fileOf;
  inputs.picked.assign(size_t(from), std::pair{-1, -1});
  for (qsizetype t = from; t < sources.size(); ++t) {
    const MpegTsTrackSource& source = sources[t];
    auto known = fileOf.constFind(source.path);
    if (known == fileOf.constEnd()) {
      inputs.files.push_back(std::make_unique<TsFile>());
      if (const std::optional<QString> why = tsRead(source.path, *inputs.files.back())) {
        return Mp4MergeResult{Kind::unsupported, QFileInfo(source.path).fileName() + QStringLiteral(": ") + *why, 0};
      }
      known = fileOf.insert(source.path, int(inputs.files.size() - 1));
    }
    const TsFile& file = *inputs.files[size_t(*known)];
    if (source.stream < 0 || size_t(source.stream) >= file.streams.size()) {
      return Mp4MergeResult{Kind::unsupported, QStringLiteral("a stream the input does not hold"), 0};
    }
    if (std::find(inputs.picked.begin(), inputs.picked.end(), std::pair{*known, source.stream}) != inputs.picked.end()) {
      return Mp4MergeResult{Kind::unsupported, QStringLiteral("a stream taken twice"), 0};
    }
    inputs.picked.emplace_back(*known, source.stream);
  }
  tracks.resize(inputs.picked.size());
  for (size_t t = size_t(from); t < inputs.picked.size(); ++t) {
    const TsFile& file = *inputs.files[size_t(inputs.picked[t].first)];
    if (const std::optional<QString> why = tsTrack(file, file.streams[size_t(inputs.picked[t].second)], int(t + 1), tracks[t])) {
      return Mp4MergeResult{Kind::unsupported, QFileInfo(sources[qsizetype(t)].path).fileName() + QStringLiteral(": ") + *why, 0};
    }
  }
  return std::nullopt;
}

// The packets at a file's start its program table is looked for in.
constexpr qint64 kTsStartPackets = 512;

// Whether the packets at the start of a file, `read` bytes of them, list one H.264 stream alone
// in their program table (or, `withSound`, one listed before one ADTS AAC stream); nothing while
// they are too few to tell.
std::optional<bool> tsStartHoldsOneVideoStream(const uchar* data, qint64 read, bool withSound = false) {
  int pmtPid = -1;
  for (qint64 at = 0; at + kTsPacket <= read; at += kTsPacket) {
    const uchar* p = data + at;
    if (p[0] != 0x47) return false;
    const int pid = ((p[1] & 0x1f) << 8) | p[2];
    qint64 payload = 0;
    if (!tsPacketPayload(p, payload) || (pid != 0 && pid != pmtPid)) continue;
    const std::optional<QByteArray> section = tsSection(p, payload, pid == 0 ? 0 : 2);
    if (!section) continue;
    const auto* t = reinterpret_cast<const uchar*>(section->constData());
    if (pid == 0) {
      if (section->size() != 8 + 4) return false;
      pmtPid = ((t[10] & 0x1f) << 8) | t[11];
      continue;
    }
    const qint64 o = 12 + (((t[10] & 0x0f) << 8) | t[11]);
    if (o + 5 > section->size() || t[o] != kTsH264) return false;
    const qint64 next = o + 5 + (((t[o + 3] & 0x0f) << 8) | t[o + 4]);
    if (next == section->size()) return true;
    return withSound && next + 5 <= section->size() && t[next] == kTsAdts &&
           next + 5 + (((t[next + 3] & 0x0f) << 8) | t[next + 4]) == section->size();
  }
  if (read >= kTsStartPackets * kTsPacket) return false;
  return std::nullopt;
}

// Whether the program table near the start of the file at `path` lists one H.264 stream alone:
// anything else (another container, sound, both in one file) is told before the file is mapped.
bool tsHoldsOneVideoStream(const QString& path) {
  const core::UniqueFd in(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  std::vector<uchar> start(size_t(kTsPacket * kTsStartPackets));
  const ssize_t read = ::pread(in.get(), start.data(), start.size(), 0);
  if (read < kTsPacket) return false;
  return tsStartHoldsOneVideoStream(start.data(), read).value_or(false);
}

// The boxes between the file type and the media: a free box and a 32-bit media box header, or a
// 64-bit header in their place once the media outgrow 32 bits.
constexpr qint64 kHeadBoxes = 16;

}  // namespace

class MpegTsVideoHead {
 public:
  MpegTsVideoHead() = default;
  MpegTsVideoHead(const MpegTsVideoHead&) = delete;
  MpegTsVideoHead& operator=(const MpegTsVideoHead&) = delete;
  ~MpegTsVideoHead() {
    if (!headPath.isEmpty() && !kept) ::unlink(QFile::encodeName(headPath).constData());
  }

  QString mark;      // the video file's when it was read
  QString headPath;  // set once the file there is this head's own
  core::UniqueFd fd;
  std::vector<MmTrack> tracks;  // the video's alone
  std::vector<MmChunk> chunks;  // its runs, at their offsets in the head's file
  quint64 end = 0;              // the offset after the video's media
  bool kept = false;            // moved to an output
};

bool mpegTsHoldsOneVideoStream(const QString& path) { return tsHoldsOneVideoStream(path); }

std::shared_ptr<MpegTsVideoHead> writeMpegTsVideoHead(const QString& videoPath, const QString& headPath,
                                                      const std::function<bool()>& stopped) {
  const QString mark = mediaSourceMark(videoPath);
  if (mark.isEmpty()) return nullptr;
  if (!tsHoldsOneVideoStream(videoPath)) return nullptr;
  TsFile file;
  if (tsRead(videoPath, file) || file.streams.size() != 1 || file.streams.front().type != kTsH264) return nullptr;
  auto head = std::make_shared<MpegTsVideoHead>();
  head->tracks.resize(1);
  if (tsTrack(file, file.streams.front(), 1, head->tracks.front())) return nullptr;
  head->fd = core::UniqueFd(::open(QFile::encodeName(headPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (head->fd.get() < 0) return nullptr;
  head->headPath = headPath;
  quint64 at = quint64(mmFileTypeBox(head->tracks).size() + kHeadBoxes);
  head->chunks = mmInterleavedChunks(head->tracks);
  for (MmChunk& chunk : head->chunks) {
    chunk.offset = at;
    for (qsizetype s = chunk.first; s < chunk.first + chunk.count; ++s) at += head->tracks.front().samples[size_t(s)].size;
  }
  head->end = at;
  TsCursor cursor;
  std::vector<char> run;
  for (const MmChunk& chunk : head->chunks) {
    if (stopped && stopped()) return nullptr;
    if (tsWriteChunk(file, file.streams.front(), cursor, run, head->fd.get(), chunk) != 0) return nullptr;
  }
  if (mediaSourceMark(videoPath) != mark) return nullptr;
  head->mark = mark;
  return head;
}

Mp4MergeResult remuxMpegTsToMp4(const QList<MpegTsTrackSource>& sources, const QString& outputPath, const MediaTags& tags,
                                std::shared_ptr<MpegTsVideoHead> head) {
  using Kind = Mp4MergeResult::Kind;
  // The head serves a first track that is its file's first stream (its video), taken once, where
  // that file still is the one it read; the file's sound may be another track.
  const auto serves = [&] {
    if (!head || head->fd.get() < 0 || sources.isEmpty() || sources.front().stream != 0) return false;
    const QString first = sources.front().path;
    if (mediaSourceMark(first) != head->mark) return false;
    return std::none_of(sources.begin() + 1, sources.end(),
                        [&](const MpegTsTrackSource& s) { return s.path == first && s.stream == 0; });
  };
  if (!serves()) {
    head.reset();
    return remuxMpegTsToMp4(sources, outputPath, tags);
  }
  TsInputs inputs;
  std::vector<MmTrack> tracks;
  if (std::optional<Mp4MergeResult> failed = tsReadInputs(sources, 1, inputs, tracks)) return *failed;
  tracks.front() = std::move(head->tracks.front());
  head->tracks.clear();

  // The other tracks' runs after the video's, in the order the writer interleaves them.
  std::vector<MmChunk> chunks = head->chunks;
  quint64 at = head->end;
  const int out = head->fd.get();
  std::vector<TsCursor> cursors(tracks.size());
  std::vector<char> run;
  const auto fail = [](const QString& why, int error) { return Mp4MergeResult{Kind::failed, why, error}; };
  for (MmChunk chunk : mmInterleavedChunks(tracks)) {
    if (chunk.track == 0) continue;
    chunk.offset = at;
    for (qsizetype s = chunk.first; s < chunk.first + chunk.count; ++s) at += tracks[size_t(chunk.track)].samples[size_t(s)].size;
    const auto [fileIndex, streamIndex] = inputs.picked[size_t(chunk.track)];
    const TsFile& file = *inputs.files[size_t(fileIndex)];
    if (const int error = tsWriteChunk(file, file.streams[size_t(streamIndex)], cursors[size_t(chunk.track)], run, out, chunk)) {
      return fail(QStringLiteral("the media could not be copied"), error);
    }
    chunks.push_back(chunk);
  }
  const std::optional<QByteArray> moov = mmIndexFor(tracks, std::move(chunks), at > 0xffffffffu, tags);
  if (!moov) return {Kind::unsupported, QStringLiteral("tags the index cannot take"), 0};
  QByteArray front = mmFileTypeBox(tracks);
  const quint64 mediaFrom = quint64(front.size());
  if (!head->chunks.empty() && head->chunks.front().offset != mediaFrom + kHeadBoxes) {
    return {Kind::unsupported, QStringLiteral("a file type that changed with the sound"), 0};
  }
  const quint64 media = at - mediaFrom;  // the media box with both headers
  const auto put32 = [&front](quint32 value) {
    for (int shift = 24; shift >= 0; shift -= 8) front.append(char(value >> shift));
  };
  if (media - 8 <= 0xffffffffu) {
    put32(8);
    front.append("free");
    put32(quint32(media - 8));
    front.append("mdat");
  } else {
    put32(1);
    front.append("mdat");
    put32(quint32(media >> 32));
    put32(quint32(media));
  }
  if (!tsWriteAll(out, moov->constData(), moov->size(), at) || !tsWriteAll(out, front.constData(), front.size(), 0) ||
      ::ftruncate(out, off_t(at + quint64(moov->size()))) != 0) {
    return fail(QStringLiteral("the index could not be written"), errno ? errno : EIO);
  }
  if (::renameat2(AT_FDCWD, QFile::encodeName(head->headPath).constData(), AT_FDCWD, QFile::encodeName(outputPath).constData(),
                  RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error == EEXIST) return fail(QStringLiteral("the output could not be created"), error);
    // A folder on another file system, or one that cannot move without replacing: written anew.
    head.reset();
    return remuxMpegTsToMp4(sources, outputPath, tags);
  }
  head->kept = true;
  return {Kind::merged, QString(), 0};
}

Mp4MergeResult remuxMpegTsToMp4(const QList<MpegTsTrackSource>& sources, const QString& outputPath, const MediaTags& tags) {
  if (sources.isEmpty()) return {Mp4MergeResult::Kind::unsupported, QStringLiteral("no inputs"), 0};
  TsInputs inputs;
  std::vector<MmTrack> tracks;
  if (std::optional<Mp4MergeResult> failed = tsReadInputs(sources, 0, inputs, tracks)) return *failed;
  std::vector<TsCursor> cursors(tracks.size());
  std::vector<char> run;
  return mmWriteMovieFile(tracks, outputPath, tags, [&](int out, const MmChunk& chunk) {
    const TsFile& file = *inputs.files[size_t(inputs.picked[size_t(chunk.track)].first)];
    const TsStream& stream = file.streams[size_t(inputs.picked[size_t(chunk.track)].second)];
    return tsWriteChunk(file, stream, cursors[size_t(chunk.track)], run, out, chunk);
  });
}

namespace {

// The packets an MPEG-TS file's description is told from, read in order (see
// `mpegTsVideoSourceFromPackets`), so that a file can be read in one go or as it grows.
struct TsVideoProbeScan {
  int pmtPid = -1, videoPid = -1, continuity = -1;
  QByteArray programTable;
  // Whether an ADTS AAC stream beside the video is read too (by `sound`), and where the program
  // lists it.
  bool takesSound = false;
  std::unique_ptr<MpegTsSoundScan> sound;
  int soundPid = -1;
  bool soundFirst = false;
  // Whether a video PES names its length: the demuxer then hands it on without waiting for the next.
  bool boundedVideo = false;
  // The first PES's payload, where the parameter sets are; the time stamps of every PES.
  QByteArray first;
  bool firstOpen = false;
  struct Stamp {
    qint64 pts, dts, at;  // `at`: the file offset of the PES's first packet
  };
  std::vector<Stamp> stamps;

  // The packet at file offset `at`; false: the file is not described from its packets.
  bool packet(const uchar* p, qint64 at) {
    if (p[0] != 0x47 || (p[1] & 0x80)) return false;
    const int pid = ((p[1] & 0x1f) << 8) | p[2];
    if (pid == 0x1fff || pid == 0x11) return true;
    if ((p[3] & 0xc0) || ((p[3] >> 4) & 3) == 0) return false;
    if (((p[3] >> 4) & 2) && p[4] > 183) return false;
    qint64 payloadAt = 0;
    const bool payload = tsPacketPayload(p, payloadAt);
    const bool start = p[1] & 0x40;
    if (pid == 0) {
      if (!payload || !start) return true;
      const std::optional<QByteArray> pat = tsSection(p, payloadAt, 0);
      if (!pat || pat->size() != 8 + 4) return false;
      const auto* t = reinterpret_cast<const uchar*>(pat->constData());
      const int pmt = ((t[10] & 0x1f) << 8) | t[11];
      if (pmtPid >= 0 && pmt != pmtPid) return false;
      pmtPid = pmt;
      return true;
    }
    if (pid == pmtPid) {
      if (!payload || !start) return true;
      const std::optional<QByteArray> pmt = tsSection(p, payloadAt, 2);
      if (!pmt) return false;
      if (!programTable.isEmpty()) {
        if (*pmt != programTable) return false;
        return true;
      }
      // One H.264 stream without descriptors (and where the sound is taken, one ADTS stream that
      // names at most its language): nothing of them that ffprobe would tell beyond their packets.
      const auto* t = reinterpret_cast<const uchar*>(pmt->constData());
      qint64 o = 12 + (((t[10] & 0x0f) << 8) | t[11]);
      int video = -1, audio = -1;
      std::optional<QString> language;
      while (o + 5 <= pmt->size()) {
        const int streamPid = ((t[o + 1] & 0x1f) << 8) | t[o + 2];
        const int info = ((t[o + 3] & 0x0f) << 8) | t[o + 4];
        if (o + 5 + info > pmt->size()) return false;
        if (t[o] == kTsH264 && video < 0 && info == 0) {
          video = streamPid;
        } else if (t[o] == kTsAdts && takesSound && audio < 0 &&
                   MpegTsSoundScan::plainDescriptors(t + o + 5, info, language)) {
          audio = streamPid;
          soundFirst = video < 0;
        } else {
          return false;
        }
        o += 5 + info;
      }
      if (o != pmt->size() || video < 0 || video == audio) return false;
      programTable = *pmt;
      videoPid = video;
      if (audio >= 0) {
        soundPid = audio;
        sound = std::make_unique<MpegTsSoundScan>(audio, language);
      }
      return true;
    }
    if (pid == soundPid && soundPid >= 0) {
      if (((p[3] >> 4) & 2) && p[4] > 0 && (p[5] & 0x80)) return false;
      return sound->packet(p, at);
    }
    if (pid != videoPid) return false;
    if (((p[3] >> 4) & 2) && p[4] > 0 && (p[5] & 0x80)) return false;
    if (!payload) return true;
    const int counter = p[3] & 0x0f;
    if (continuity >= 0 && counter != ((continuity + 1) & 0x0f)) return false;
    continuity = counter;
    const uchar* h = p + payloadAt;
    qint64 from = payloadAt;
    if (start) {
      const qint64 room = kTsPacket - payloadAt;
      if (room < 14 || h[0] != 0 || h[1] != 0 || h[2] != 1 || (h[3] & 0xf0) != 0xe0) return false;
      if ((h[6] & 0xf0) != 0x80) return false;
      const int flags = h[7] >> 6;
      const int headerBytes = 9 + h[8];
      if (headerBytes > room || (flags & 2) == 0 || flags == 1 || headerBytes < (flags == 3 ? 19 : 14)) return false;
      const qint64 pts = tsTime(h + 9);
      stamps.push_back({pts, flags == 3 ? tsTime(h + 14) : pts, at});
      if (h[4] != 0 || h[5] != 0) boundedVideo = true;
      firstOpen = stamps.size() == 1;
      from += headerBytes;
    }
    if (firstOpen && from < kTsPacket) {
      if (first.size() > kTsMaxPesBytes) return false;
      first.append(reinterpret_cast<const char*>(p + from), qsizetype(kTsPacket - from));
    }
    return true;
  }

  // The description of the file at `path` of `size` bytes, every packet of which was passed.
  std::optional<MediaOutputSource> describe(const QString& path, qint64 size) const {
    qint64 videoEnd = 0;
    std::optional<MediaOutputSource> source = describeVideo(path, size, videoEnd);
    if (!source || soundPid < 0) return source;
    // The sound beside it: told as alone, with the bit rate its parser has reached when the
    // probe's analysis ends, which the video may end first. The video's analysis ends two
    // pictures after the one its analysed seconds end at, which the demuxer hands on once the
    // next PES begins (or, where a PES names its length, once it is whole).
    if (!sound->finish(size) || sound->lastPesAt() < size - kTsDurationTail) return std::nullopt;
    const qint64 step = stamps[1].dts - stamps[0].dts;
    size_t ending = 0;
    while (ending < stamps.size() && (qint64(ending) - 2) * step < kTsProbeAnalysedTicks) ++ending;
    std::vector<qint64> videoStops;
    for (const size_t after : boundedVideo ? std::vector<size_t>{1, 2} : std::vector<size_t>{2}) {
      videoStops.push_back(ending + after < stamps.size() ? stamps[ending + after].at : size);
    }
    // A probe reads at most 5 MB while it analyses: an analysis that would end further in is not
    // told here.
    for (const qint64 stop : videoStops) {
      if (std::min(stop, size) >= kTsProbeBytes) return std::nullopt;
    }
    const std::optional<qint64> soundRate = sound->bitRate(videoStops);
    if (!soundRate) return std::nullopt;

    // Each stream's start and duration in microseconds, as the probe rescales them; the file's
    // start the earliest, its duration to the latest end (or the longest stream).
    const qint64 videoStart = tsMicros(stamps[0].pts);
    const qint64 videoDuration = tsMicros(videoEnd - stamps[0].pts);
    const qint64 soundStart = tsMicros(sound->firstPts());
    const qint64 soundDuration = tsMicros(sound->endPts() - sound->firstPts());
    if (soundDuration <= 0) return std::nullopt;
    const qint64 start = std::min(videoStart, soundStart);
    const qint64 duration = std::max({videoDuration, soundDuration,
                                      std::max(videoStart + videoDuration, soundStart + soundDuration) - start});
    MediaOutputStream video = source->streams.front();
    MediaOutputStream audio = sound->stream(soundFirst ? 0 : 1, *soundRate);
    video.index = soundFirst ? 1 : 0;
    source->streams = soundFirst ? QList<MediaOutputStream>{audio, video} : QList<MediaOutputStream>{video, audio};
    source->startTime = double(start) / kTsMicros;
    source->duration = double(duration) / kTsMicros;
    source->bitRate = qint64(double(size) * 8.0 * kTsMicros / double(duration));
    return source;
  }

  // The video's description alone; `videoEnd` set to its end in 90 kHz ticks.
  std::optional<MediaOutputSource> describeVideo(const QString& path, qint64 size, qint64& videoEnd) const {
    if (size < kTsPacket || size % kTsPacket != 0) return std::nullopt;
    if (videoPid < 0 || stamps.size() < 2) return std::nullopt;

    // The stream starts at its first picture; its frames keep one step through the part of it a
    // probe analyses for its rates, and go on without going back or leaping. Its end is the last
    // picture shown of the PES that start in the tail a probe reads for the duration, a frame on.
    const qint64 step = stamps[1].dts - stamps[0].dts;
    std::optional<qint64> end;
    for (size_t k = 0; k < stamps.size(); ++k) {
      const Stamp& stamp = stamps[k];
      if (k > 0) {
        const qint64 gap = stamp.dts - stamps[k - 1].dts;
        if (stamp.dts - stamps[0].dts < kTsAnalysedTicks ? gap != step : (gap <= 0 || gap > kTsMaxStep))
          return std::nullopt;
      }
      if (stamp.pts < stamps[0].pts || stamp.pts < stamp.dts) return std::nullopt;
      if (stamp.at >= size - kTsDurationTail) end = std::max(end.value_or(0), stamp.pts + step);
    }
    if (!end) return std::nullopt;
    const auto rate = std::find_if(kTsFrameRates.begin(), kTsFrameRates.end(),
                                   [step](const TsFrameRate& r) { return r.step == step; });
    if (rate == kTsFrameRates.end()) return std::nullopt;

    QByteArray sps;
    const auto* data = reinterpret_cast<const uchar*>(first.constData());
    tsNalUnits(data, first.size(), [&](const uchar* nal, qint64 length) {
      if (sps.isEmpty() && length > 1 && (nal[0] & 0x1f) == 7)
        sps = QByteArray(reinterpret_cast<const char*>(nal), length);
    });
    if (sps.isEmpty()) return std::nullopt;
    const std::optional<TsPicture> picture = tsPictureOf(sps);
    // 8-bit 4:2:0 in frames of limited range, whose SPS names the rate its time stamps keep.
    if (!picture || !picture->vuiRead || picture->chroma != 1 || picture->lumaDepth != 8 || picture->chromaDepth != 8 ||
        !picture->frameOnly || picture->fullRange || picture->unitsInTick == 0 ||
        quint64(picture->timeScale) * quint64(rate->den) != 2 * quint64(picture->unitsInTick) * quint64(rate->num)) {
      return std::nullopt;
    }
    const std::optional<QString> profile = tsProfileName(*picture);
    // Level 1b is told apart by a constraint flag, which a decoder reads its own way.
    if (!profile || picture->level <= 0 || (picture->level == 11 && (picture->constraints & 0x10))) return std::nullopt;

    const qint64 startMicros = tsMicros(stamps[0].pts);
    const qint64 durationMicros = tsMicros(*end - stamps[0].pts);
    if (durationMicros <= 0) return std::nullopt;
    videoEnd = *end;
    MediaOutputStream stream;
    stream.index = 0;
    stream.codecType = QStringLiteral("video");
    stream.codecName = QStringLiteral("h264");
    stream.profile = profile;
    stream.level = picture->level;
    stream.codecTag = QStringLiteral("[27][0][0][0]");
    stream.avgFrameRate = double(rate->num) / double(rate->den);
    stream.rFrameRate = stream.avgFrameRate;
    stream.pixFmt = QStringLiteral("yuv420p");
    stream.width = picture->width;
    stream.height = picture->height;
    stream.dispositions = QSet<QString>();

    MediaOutputSource source;
    source.path = path;
    source.formatName = QStringLiteral("mpegts");
    source.streams = {stream};
    source.startTime = double(startMicros) / kTsMicros;
    source.duration = double(durationMicros) / kTsMicros;
    source.bitRate = qint64(double(size) * 8.0 * kTsMicros / double(durationMicros));
    return source;
  }
};

std::optional<MediaOutputSource> tsSourceFromPackets(const QString& path, bool takesSound) {
  const core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return std::nullopt;
  if (info.st_size < kTsPacket || info.st_size % kTsPacket != 0) return std::nullopt;
  // Mapped, not read: only the packets' headers are looked at (and the first PES's payload), so
  // the pages of the file just written are mapped from the page cache and never copied.
  void* mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  TsMap map;
  map.data = static_cast<const uchar*>(mapped);
  map.size = size_t(info.st_size);
  ::madvise(mapped, map.size, MADV_SEQUENTIAL);
  TsVideoProbeScan scan;
  scan.takesSound = takesSound;
  for (qint64 at = 0; at < info.st_size; at += kTsPacket) {
    if (!scan.packet(map.data + at, at)) return std::nullopt;
  }
  if (takesSound && scan.soundPid < 0) return std::nullopt;
  return scan.describe(path, info.st_size);
}

}  // namespace

std::optional<MediaOutputSource> mpegTsVideoSourceFromPackets(const QString& path) { return tsSourceFromPackets(path, false); }

std::optional<MediaOutputSource> mpegTsVideoAndSoundSourceFromPackets(const QString& path) {
  return tsSourceFromPackets(path, true);
}

// The bytes a follow reads at a time, whole packets.
constexpr qint64 kFollowWindow = kTsPacket * 1394;  // about 256 KiB, read while in the cache
// The head's samples written a run at a time, its runs ending at the end of a page.
constexpr size_t kFollowRun = size_t(1) << 20;
constexpr quint64 kFollowPage = 4096;
// The packets a follow reads again before a step: a file rewritten in place differs there.
constexpr qint64 kFollowCheckPackets = 8;

namespace {

// Whether a file's program lists one H.264 stream, alone or before one ADTS AAC stream.
bool tsVideoFirst(const TsFile& file) {
  return (file.streams.size() == 1 || (file.streams.size() == 2 && file.streams[1].type == kTsAdts)) &&
         file.streams.front().type == kTsH264;
}

}  // namespace

struct MpegTsVideoFollow::State {
  QString path;
  QString partPath;
  core::UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  qint64 consumed = 0;  // whole packets
  std::vector<uchar> window;
  std::vector<uchar> lastRead;  // the last packets read, from `lastReadAt`
  qint64 lastReadAt = 0;
  bool changed = false;

  TsVideoProbeScan probe;
  bool probing = true;

  std::shared_ptr<MpegTsVideoHead> head;
  TsFile file;
  TsScan scan;
  std::vector<char> pending;  // samples not yet written, from `writeAt`
  quint64 writeAt = 0;
  quint64 mediaFrom = 0;

  bool alive() const { return !changed && (probing || head); }

  void dropHead() {
    head.reset();
    file.streams = std::vector<TsStream>();
    scan.closed = nullptr;
    pending = std::vector<char>();
  }

  void fail() {
    changed = true;
    probing = false;
    dropHead();
  }

  bool open() {
    if (fd.get() >= 0) return true;
    for (const QString& name : {partPath, path}) {
      core::UniqueFd in(::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC));
      struct stat info {};
      if (in.get() < 0 || ::fstat(in.get(), &info) != 0) continue;
      if (!S_ISREG(info.st_mode)) return false;
      device = info.st_dev;
      inode = info.st_ino;
      fd = std::move(in);
      return true;
    }
    return false;
  }

  bool isOurs(const struct stat& info) const { return info.st_dev == device && info.st_ino == inode; }

  // Whether the file read so far is still there as it was: under one of its names, not shorter,
  // its last packets read the same.
  bool stillTheFile() {
    if (changed) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_size < consumed) return false;
    bool named = false;
    for (const QString& name : {partPath, path}) {
      struct stat there {};
      if (::stat(QFile::encodeName(name).constData(), &there) != 0) continue;
      if (!isOurs(there)) return false;
      named = true;
      break;
    }
    if (!named) return false;
    if (lastRead.empty()) return true;
    std::vector<uchar> again(lastRead.size());
    return ::pread(fd.get(), again.data(), again.size(), off_t(lastReadAt)) == ssize_t(again.size()) &&
           again == lastRead;
  }

  // The video's samples go to the head; the sound beside it (the file's second stream) is left to
  // the remux, which reads it from the finished file.
  std::optional<QString> sample(TsStream& stream) {
    if (!tsVideoFirst(file)) return QStringLiteral("no video first");
    if (&stream != &file.streams.front()) {
      stream.refs.clear();
      return std::nullopt;
    }
    if (stream.refs.size() != 1) return QStringLiteral("a PES that is not one picture");
    const TsSampleRef& ref = stream.refs.front();
    const size_t before = pending.size();
    for (int n = ref.firstNal; n < ref.firstNal + ref.nalCount; ++n) {
      const TsNal& nal = stream.nals[size_t(n)];
      const char length[4] = {char(nal.length >> 24), char(nal.length >> 16), char(nal.length >> 8), char(nal.length)};
      pending.insert(pending.end(), length, length + 4);
      const auto* from = reinterpret_cast<const char*>(stream.gathered.data()) + nal.offset;
      pending.insert(pending.end(), from, from + nal.length);
    }
    if (pending.size() - before != stream.sizes.back()) return QStringLiteral("a sample that does not add up");
    stream.refs.clear();
    stream.nals.clear();
    if (pending.size() >= kFollowRun && !flush(false)) return QStringLiteral("the head could not be written");
    return std::nullopt;
  }

  // Writes the samples gathered, or before the end only those up to a page's end: a page written
  // in two goes may reach the disk twice, the write-back having taken it between them.
  bool flush(bool all = true) {
    size_t bytes = pending.size();
    if (!all) bytes -= size_t((writeAt + bytes) % kFollowPage);
    if (!tsWriteAll(head->fd.get(), pending.data(), qint64(bytes), writeAt)) return false;
    writeAt += bytes;
    pending.erase(pending.begin(), pending.begin() + qsizetype(bytes));
    return true;
  }

  // Reads the whole packets there are past those read.
  void read() {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail();
    if (window.empty()) window.resize(size_t(kFollowWindow));
    while (alive() && consumed + kTsPacket <= info.st_size) {
      const qint64 want = std::min<qint64>(kFollowWindow, (info.st_size - consumed) / kTsPacket * kTsPacket);
      const ssize_t got = ::pread(fd.get(), window.data(), size_t(want), off_t(consumed));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail();
      const qint64 packets = qint64(got) / kTsPacket;
      if (packets == 0) break;  // cut short since: told at the next step
      for (qint64 k = 0; k < packets; ++k) {
        const uchar* p = window.data() + k * kTsPacket;
        const qint64 at = consumed + k * kTsPacket;
        if (probing && !probe.packet(p, at)) probing = false;
        if (head && scan.packet(file, p, at / kTsPacket)) dropHead();
      }
      const qint64 kept = std::min(packets, kFollowCheckPackets) * kTsPacket;
      lastRead.assign(window.data() + packets * kTsPacket - kept, window.data() + packets * kTsPacket);
      lastReadAt = consumed + packets * kTsPacket - kept;
      consumed += packets * kTsPacket;
      if (got < want) break;
    }
  }
};

MpegTsVideoFollow::MpegTsVideoFollow(QString path) : state_(std::make_unique<State>()) {
  state_->probe.takesSound = true;
  state_->partPath = path + QStringLiteral(".part");
  state_->path = std::move(path);
}

MpegTsVideoFollow::~MpegTsVideoFollow() = default;

std::optional<bool> MpegTsVideoFollow::holdsOneVideoStream() { return holds(false); }

std::optional<bool> MpegTsVideoFollow::holdsVideo() { return holds(true); }

std::optional<bool> MpegTsVideoFollow::holds(bool withSound) {
  State& s = *state_;
  if (s.changed) return false;
  if (!s.open()) return std::nullopt;
  std::vector<uchar> start(size_t(kTsPacket * kTsStartPackets));
  const ssize_t read = ::pread(s.fd.get(), start.data(), start.size(), 0);
  if (read < 0) return false;
  const std::optional<bool> holds = tsStartHoldsOneVideoStream(start.data(), read, withSound);
  if (holds == false) s.fail();
  return holds;
}

bool MpegTsVideoFollow::writeHead(const QString& headPath) {
  State& s = *state_;
  if (s.changed || s.consumed > 0 || s.head) return false;
  auto head = std::make_shared<MpegTsVideoHead>();
  head->fd =
      core::UniqueFd(::open(QFile::encodeName(headPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (head->fd.get() < 0) return false;
  head->headPath = headPath;
  std::vector<MmTrack> video(1);
  video.front().sampleEntry = "avc1";
  s.mediaFrom = quint64(mmFileTypeBox(video).size() + kHeadBoxes);
  s.writeAt = s.mediaFrom;
  s.head = std::move(head);
  s.scan.closed = [&s](TsStream& stream) { return s.sample(stream); };
  return true;
}

bool MpegTsVideoFollow::step() {
  State& s = *state_;
  if (!s.alive()) return false;
  if (!s.open()) return true;
  if (!s.stillTheFile()) s.fail();
  if (s.alive()) s.read();
  return s.alive();
}

std::shared_ptr<MpegTsVideoHead> MpegTsVideoFollow::finish(std::optional<MediaOutputSource>& source) {
  State& s = *state_;
  source.reset();
  const QByteArray name = QFile::encodeName(s.path);
  struct stat named {};
  if (!s.alive() || !s.open() || ::stat(name.constData(), &named) != 0 || !s.isOurs(named)) {
    s.fail();
    return nullptr;
  }
  const QString mark = mediaSourceMark(s.path);
  if (!s.stillTheFile()) s.fail();
  if (s.alive()) s.read();
  struct stat info {};
  if (!s.alive() || ::fstat(s.fd.get(), &info) != 0 || info.st_size != s.consumed || mark.isEmpty() ||
      mediaSourceMark(s.path) != mark) {
    s.fail();
    return nullptr;
  }
  if (s.probing) source = s.probe.describe(s.path, info.st_size);
  s.probing = false;
  if (!s.head) return nullptr;
  TsFile& file = s.file;
  if (info.st_size < kTsPacket || info.st_size % kTsPacket != 0 || s.scan.finish(file) || !tsVideoFirst(file) ||
      !s.flush()) {
    s.dropHead();
    return nullptr;
  }
  std::shared_ptr<MpegTsVideoHead> head = std::move(s.head);
  head->tracks.resize(1);
  const bool unreadable = tsTrack(file, file.streams.front(), 1, head->tracks.front()).has_value();
  s.dropHead();
  if (unreadable) return nullptr;
  quint64 at = s.mediaFrom;
  if (quint64(mmFileTypeBox(head->tracks).size() + kHeadBoxes) != at) return nullptr;
  head->chunks = mmInterleavedChunks(head->tracks);
  for (MmChunk& chunk : head->chunks) {
    chunk.offset = at;
    for (qsizetype c = chunk.first; c < chunk.first + chunk.count; ++c)
      at += head->tracks.front().samples[size_t(c)].size;
  }
  if (at != s.writeAt) return nullptr;
  head->end = at;
  head->mark = mark;
  return head;
}

}  // namespace app::media_output
