// Every thread started in this process (the application's std::threads, QThreads, the thread
// pools behind QtConcurrent, and those of the libraries it loads) gets its own signal stack before
// it runs anything, once the fatal-signal handler is armed: without one, a thread that overflows
// its stack cannot run the handler and dies without a report. Linked into the executable, this
// definition of pthread_create comes before the C library's for every module of the process.

#include "core/reporting/fatal_signal_handler.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

using ThreadStart = void* (*)(void*);
using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, ThreadStart, void*);

// The address sanitizer's own thread start, present only in a sanitized build: a thread must be
// started through it for the sanitizer to know the thread.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, ThreadStart, void*) __attribute__((weak));

namespace {

struct SignalStackedStart {
  ThreadStart start;
  void* argument;
};

void* startWithSignalStack(void* raw) {
  const SignalStackedStart begin = *static_cast<SignalStackedStart*>(raw);
  std::free(raw);
  app::reporting::armThreadSignalStack();
  return begin.start(begin.argument);
}

CreateThread nextThreadCreator() {
  if (__interceptor_pthread_create != nullptr) return __interceptor_pthread_create;
  static const auto next = reinterpret_cast<CreateThread>(::dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, ThreadStart start, void* argument) noexcept {
  const CreateThread create = nextThreadCreator();
  if (create == nullptr) return EAGAIN;
  if (!app::reporting::fatalSignalHandlerArmed()) return create(thread, attributes, start, argument);
  auto* begin = static_cast<SignalStackedStart*>(std::malloc(sizeof(SignalStackedStart)));
  if (begin == nullptr) return create(thread, attributes, start, argument);
  *begin = {start, argument};
  const int result = create(thread, attributes, startWithSignalStack, begin);
  if (result != 0) std::free(begin);
  return result;
}
