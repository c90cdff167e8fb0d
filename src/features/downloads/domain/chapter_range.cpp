#include "features/downloads/domain/chapter_range.h"

#include "core/errors/text_form.h"

namespace app::downloads {

std::size_t ChapterRange::hash() const {
  return core::hashCombine(core::hashOf(start.count()), core::hashOf(end.count()));
}

}  // namespace app::downloads
