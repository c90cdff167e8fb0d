#pragma once

// The name of QCoro's task type without QCoro's headers, for headers that only declare tasks; the
// units that await them include QCoro themselves.

namespace QCoro {
template <typename T>
class Task;
}  // namespace QCoro
