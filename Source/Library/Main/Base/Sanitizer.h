// What the sanitizer builds change in the engine: the compilers' own marks, and
// KOVRA_SANITIZE_ADDRESS, which the build defines for the files of the AddressSanitizer build that
// it builds without the address checks (the heap's).
#pragma once

#if defined(KOVRA_SANITIZE_ADDRESS) || defined(__SANITIZE_ADDRESS__)
#define KOVRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVRA_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KOVRA_ADDRESS_SANITIZER
#define KOVRA_ADDRESS_SANITIZER 0
#endif

#if KOVRA_ADDRESS_SANITIZER || defined(__SANITIZE_THREAD__)
#define KOVRA_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOVRA_SANITIZER_RUNTIME 1
#endif
#endif
#ifndef KOVRA_SANITIZER_RUNTIME
#define KOVRA_SANITIZER_RUNTIME 0
#endif
