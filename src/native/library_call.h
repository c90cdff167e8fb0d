#pragma once

// A call into a library that is loaded on first use through a table of its functions. `Load`
// loads the library once and returns its table, or null when it cannot be loaded or lacks a call.
// Without the table every call returns what the library's own calls return on a failure: nothing,
// a null pointer or a zero status; each table's header says why its callers cope with that.
// Qt-free, as the native core that shares it.

#include <type_traits>

namespace app::library_call {

template <typename Table, const Table* (*Load)(), auto Table::*Member>
struct Call {
  template <typename... Args>
  auto operator()(Args... args) const {
    const Table* calls = Load();
    using Result = decltype((calls->*Member)(args...));
    if (calls == nullptr) {
      if constexpr (std::is_void_v<Result>) return;
      else return Result{};
    }
    return (calls->*Member)(args...);
  }
};

}  // namespace app::library_call
