#pragma once

// Result<T>: what fallible repository, use-case and service calls return instead of letting an
// exception cross a layer. A success holds data (T may be void: a result of nothing); a failure
// holds an exception value (ExceptionPtr), never a bare text.
//
//   Result<QString> r = Result<QString>::success(path);
//   Result<QString> f = Result<QString>::failure(AppException::storage("Disk full", path));
//   r.fold([](const ExceptionPtr& e) { ... }, [](const QString& data) { ... });
//   QCoro::Task<Result<int>> t = runCatching([&]() -> QCoro::Task<int> { co_return co_await work(); });

#include "core/errors/any_value.h"
#include "core/errors/app_exception.h"
#include "core/errors/exception.h"
#include "core/errors/text_form.h"

#include <QCoro/QCoroTask>

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace app::core {

// The data of a result of nothing. Prints as "null".
struct Unit {
  static QString typeName() { return QStringLiteral("void"); }
  QString toString() const { return QStringLiteral("null"); }
  std::size_t hash() const { return 0; }
  friend bool operator==(Unit, Unit) { return true; }
};

namespace detail {
template <typename T>
struct NullableOf {
  using type = std::optional<T>;
};
// An optional datum is already nullable: a success holding null reads as null, like a failure.
template <typename T>
struct NullableOf<std::optional<T>> {
  using type = std::optional<T>;
};
}  // namespace detail

template <typename T>
class [[nodiscard]] Result {
public:
  using Data = std::conditional_t<std::is_void_v<T>, Unit, T>;
  using Nullable = typename detail::NullableOf<Data>::type;

  struct Success {
    Data data;
  };
  struct Failure {
    ExceptionPtr exception;
  };

  static Result success(Data data = Data{}) { return Result(Success{std::move(data)}); }
  // A null pointer is stored as a PlainException("null"): a failure always holds an exception.
  static Result failure(ExceptionPtr exception) {
    if (!exception) exception = std::make_shared<const PlainException>(QStringLiteral("null"));
    return Result(Failure{std::move(exception)});
  }
  // Any exception value, also through a base reference: the copy keeps the dynamic type.
  template <typename E>
    requires std::derived_from<std::decay_t<E>, Exception>
  static Result failure(const E& exception) {
    return failure(exception.clone());
  }

  static QString typeName() { return QStringLiteral("Result<") + TypeName<Data>::name() + QLatin1Char('>'); }

  bool isSuccess() const noexcept { return std::holds_alternative<Success>(state_); }
  bool isFailure() const noexcept { return std::holds_alternative<Failure>(state_); }

  // The data of a success; nothing for a failure (and for a success whose data is itself null).
  Nullable dataOrNull() const {
    if (const auto* success = std::get_if<Success>(&state_)) return Nullable(success->data);
    return std::nullopt;
  }

  // The data of a success; a failure throws its held exception (as ThrownException, which
  // runCatching and exceptionFromCurrent unwrap to the same value).
  const Data& dataOrThrow() const& {
    if (const auto* success = std::get_if<Success>(&state_)) return success->data;
    raise(std::get<Failure>(state_).exception);
  }
  Data dataOrThrow() && {
    if (auto* success = std::get_if<Success>(&state_)) return std::move(success->data);
    raise(std::get<Failure>(state_).exception);
  }

  // The held exception of a failure; null for a success.
  ExceptionPtr exceptionOrNull() const {
    if (const auto* failure = std::get_if<Failure>(&state_)) return failure->exception;
    return nullptr;
  }

  // onFailure(exception) for a failure, onSuccess(data) for a success (onSuccess() is also
  // accepted for a result of nothing).
  template <typename OnFailure, typename OnSuccess>
  decltype(auto) fold(OnFailure&& onFailure, OnSuccess&& onSuccess) const {
    return when(std::forward<OnSuccess>(onSuccess), std::forward<OnFailure>(onFailure));
  }

  // Exhaustive dispatch, one function per case in declaration order.
  template <typename OnSuccess, typename OnFailure>
  decltype(auto) when(OnSuccess&& onSuccess, OnFailure&& onFailure) const {
    if (const auto* success = std::get_if<Success>(&state_)) {
      if constexpr (std::is_invocable_v<OnSuccess, const Data&>) {
        return std::invoke(std::forward<OnSuccess>(onSuccess), success->data);
      } else {
        return std::invoke(std::forward<OnSuccess>(onSuccess));
      }
    }
    return std::invoke(std::forward<OnFailure>(onFailure), std::get<Failure>(state_).exception);
  }

  QString toString() const {
    if (const auto* success = std::get_if<Success>(&state_)) {
      return typeName() + QLatin1String(".success(data: ") + textOf(success->data) + QLatin1Char(')');
    }
    return typeName() + QLatin1String(".failure(exception: ") + std::get<Failure>(state_).exception->toString() +
           QLatin1Char(')');
  }

  std::size_t hash() const {
    if (const auto* success = std::get_if<Success>(&state_)) return hashCombine(0x5375, hashOf(success->data));
    return hashCombine(0x4661, std::get<Failure>(state_).exception->hash());
  }

  friend bool operator==(const Result& lhs, const Result& rhs) {
    if (lhs.state_.index() != rhs.state_.index()) return false;
    if (const auto* success = std::get_if<Success>(&lhs.state_)) {
      return success->data == std::get<Success>(rhs.state_).data;
    }
    return sameException(std::get<Failure>(lhs.state_).exception, std::get<Failure>(rhs.state_).exception);
  }

private:
  explicit Result(Success success) : state_(std::move(success)) {}
  explicit Result(Failure failure) : state_(std::move(failure)) {}

  std::variant<Success, Failure> state_;
};

namespace detail {
template <typename R>
struct BodyValue {
  using type = R;
  static constexpr bool isTask = false;
};
template <typename X>
struct BodyValue<QCoro::Task<X>> {
  using type = X;
  static constexpr bool isTask = true;
};
template <typename F>
using BodyValueOf = BodyValue<std::invoke_result_t<F&>>;
}  // namespace detail

// Calls `body` (returning T) and turns what it throws into a failure. Never throws.
template <typename F>
  requires(!detail::BodyValueOf<F>::isTask)
Result<typename detail::BodyValueOf<F>::type> runCatchingSync(F&& body) {
  using T = typename detail::BodyValueOf<F>::type;
  try {
    if constexpr (std::is_void_v<T>) {
      std::invoke(body);
      return Result<T>::success();
    } else {
      return Result<T>::success(std::invoke(body));
    }
  } catch (...) {
    return Result<T>::failure(exceptionFromCurrent());
  }
}

// Calls `body` (returning T or QCoro::Task<T>), waits for its value and turns what it throws,
// synchronously or from the task, into a failure: exception values unchanged, anything else as a
// PlainException of its text. Nothing is rethrown and nothing is logged. `body` is kept alive in
// the coroutine frame until it completes.
template <typename F>
QCoro::Task<Result<typename detail::BodyValueOf<F>::type>> runCatching(F body) {
  using Traits = detail::BodyValueOf<F>;
  using T = typename Traits::type;
  ExceptionPtr caught;
  try {
    if constexpr (Traits::isTask) {
      if constexpr (std::is_void_v<T>) {
        co_await std::invoke(body);
        co_return Result<T>::success();
      } else {
        co_return Result<T>::success(co_await std::invoke(body));
      }
    } else {
      if constexpr (std::is_void_v<T>) {
        std::invoke(body);
        co_return Result<T>::success();
      } else {
        co_return Result<T>::success(std::invoke(body));
      }
    }
  } catch (...) {
    caught = exceptionFromCurrent();
  }
  co_return Result<T>::failure(std::move(caught));
}

}  // namespace app::core

template <typename T>
struct std::hash<app::core::Result<T>> {
  std::size_t operator()(const app::core::Result<T>& result) const { return result.hash(); }
};
