// MATTE_SANITIZED: defined in a build with AddressSanitizer or ThreadSanitizer, whose shadow memory
// and interceptors make limits on the address space or the heap meaningless, so the tests that set
// such limits skip there.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MATTE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MATTE_SANITIZED 1
#endif
#endif
