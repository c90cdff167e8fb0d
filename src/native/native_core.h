#pragma once

// C interface of the native core. The bridge checks the version before it calls anything else.
#ifdef __cplusplus
extern "C" {
#endif

#define NATIVE_CORE_API __attribute__((visibility("default")))

NATIVE_CORE_API int native_core_version(void);

#ifdef __cplusplus
}
#endif
