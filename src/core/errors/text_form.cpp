#include "core/errors/text_form.h"

#include <cxxabi.h>

#include <cstdlib>

namespace app::core::detail {

QString demangledTypeName(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  QString name = (status == 0 && readable) ? QString::fromUtf8(readable) : QString::fromUtf8(mangled);
  std::free(readable);
  return name;
}

}  // namespace app::core::detail
