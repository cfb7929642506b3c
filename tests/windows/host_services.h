// Control calls of the host's services DLL of host_test (host_services.cpp).
#pragma once

#include "services/error_service.h"

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every buffer, count and report.
MATTE_SERVICE_API void HostReset(void) MATTE_SERVICE_NOEXCEPT;
// While nonzero, LockBuffer fails.
MATTE_SERVICE_API void HostRefuseLocks(int refuse) MATTE_SERVICE_NOEXCEPT;
// Calls served of the service function with this name since the last reset.
MATTE_SERVICE_API int HostCallCount(const char* function) MATTE_SERVICE_NOEXCEPT;
// The six arguments of the last ReportError, context as an int; 0 when there was none.
MATTE_SERVICE_API int HostLastReport(intptr_t report[6]) MATTE_SERVICE_NOEXCEPT;

#ifdef __cplusplus
}
#endif
