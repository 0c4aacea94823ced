#pragma once
// CRASH_TESTING_SANITIZED is defined in AddressSanitizer and ThreadSanitizer builds (with either
// compiler): they bring their own allocator and interceptors, which the crash tests and the crash
// child have to step around.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CRASH_TESTING_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CRASH_TESTING_SANITIZED 1
#endif
