#include "features/conversion/queue/conversion_output_check.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QtEndian>

#include <optional>

namespace app::conversion {

namespace {

// A movie box larger than this is left to ffprobe rather than read into memory.
constexpr qint64 kMovieBoxReadLimit = 64LL * 1024 * 1024;

struct Box {
  QByteArray type;
  qint64 start = 0;   // where its header starts
  qint64 body = 0;    // where its contents start
  qint64 end = 0;     // one past its last byte
};

// The box whose header lies at `at` in a span ending at `limit`, read through `header`; nothing
// when the header does not fit or the box would run past the span.
template <typename HeaderAt>
std::optional<Box> boxAt(qint64 at, qint64 limit, const HeaderAt& header) {
  if (limit - at < 8) return std::nullopt;
  const QByteArray head = header(at, 16);
  if (head.size() < 8) return std::nullopt;
  Box box;
  box.type = head.mid(4, 4);
  box.start = at;
  const quint32 size = qFromBigEndian<quint32>(head.constData());
  if (size == 1) {
    if (head.size() < 16) return std::nullopt;
    const quint64 large = qFromBigEndian<quint64>(head.constData() + 8);
    if (large < 16 || large > quint64(limit - at)) return std::nullopt;
    box.body = at + 16;
    box.end = at + qint64(large);
  } else if (size == 0) {
    // Reaches to the end of the span.
    box.body = at + 8;
    box.end = limit;
  } else {
    if (size < 8 || qint64(size) > limit - at) return std::nullopt;
    box.body = at + 8;
    box.end = at + qint64(size);
  }
  return box;
}

// The boxes filling [from, to) exactly; nothing when they do not.
template <typename HeaderAt>
std::optional<QList<Box>> childrenOf(qint64 from, qint64 to, const HeaderAt& header) {
  QList<Box> boxes;
  qint64 at = from;
  while (at < to) {
    const std::optional<Box> box = boxAt(at, to, header);
    if (!box) return std::nullopt;
    boxes.append(*box);
    at = box->end;
  }
  return boxes;
}

const Box* firstOf(const QList<Box>& boxes, const char* type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// Inside the movie box, held in memory: every track with the boxes a player needs to read it.
bool movieIsWhole(const QByteArray& movie, const Box& moov) {
  const auto header = [&movie, &moov](qint64 at, qint64 length) { return movie.mid(at - moov.start, length); };
  const auto inside = [&header](const Box& box) { return childrenOf(box.body, box.end, header); };
  const std::optional<QList<Box>> top = inside(moov);
  if (!top || !firstOf(*top, "mvhd")) return false;
  int tracks = 0;
  for (const Box& trak : *top) {
    if (trak.type != "trak") continue;
    ++tracks;
    const std::optional<QList<Box>> inTrack = inside(trak);
    if (!inTrack || !firstOf(*inTrack, "tkhd")) return false;
    const Box* mdia = firstOf(*inTrack, "mdia");
    if (!mdia) return false;
    const std::optional<QList<Box>> inMedia = inside(*mdia);
    if (!inMedia || !firstOf(*inMedia, "mdhd") || !firstOf(*inMedia, "hdlr")) return false;
    const Box* minf = firstOf(*inMedia, "minf");
    if (!minf) return false;
    const std::optional<QList<Box>> inInfo = inside(*minf);
    if (!inInfo) return false;
    const Box* stbl = firstOf(*inInfo, "stbl");
    if (!stbl) return false;
    const std::optional<QList<Box>> inTable = inside(*stbl);
    if (!inTable || !firstOf(*inTable, "stsd")) return false;
  }
  return tracks > 0;
}

}  // namespace

bool isWholeIsoMediaFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 length = file.size();
  const auto header = [&file](qint64 at, qint64 count) {
    if (!file.seek(at)) return QByteArray();
    return file.read(count);
  };
  const std::optional<QList<Box>> top = childrenOf(0, length, header);
  if (!top || top->isEmpty() || top->first().type != "ftyp") return false;
  const Box* moov = firstOf(*top, "moov");
  if (!moov || moov->end - moov->start > kMovieBoxReadLimit) return false;
  // Media data, in one box or in fragments; an empty one holds nothing to play.
  bool data = false;
  for (const Box& box : *top) data = data || (box.type == "mdat" && box.end > box.body);
  if (!data) return false;
  if (!file.seek(moov->start)) return false;
  const QByteArray movie = file.read(moov->end - moov->start);
  if (movie.size() != moov->end - moov->start) return false;
  return movieIsWhole(movie, *moov);
}

}  // namespace app::conversion
