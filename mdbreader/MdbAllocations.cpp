#include "mdbreader/MdbAllocations.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <initializer_list>

#include <unistd.h>

namespace {

volatile sig_atomic_t refused = 0;
volatile sig_atomic_t exitStatus = 0;

void afterSignal(int signal) {
    if (refused)
        _exit(exitStatus);
    ::raise(signal); // the default action again, as the handler was installed for one call
}

} // namespace

// AddressSanitizer brings its own allocator, which this one would stand in the way of.
#if defined(__SANITIZE_ADDRESS__)
#define KFZ_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KFZ_OWN_ALLOCATOR 0
#endif
#endif
#ifndef KFZ_OWN_ALLOCATOR
#define KFZ_OWN_ALLOCATOR 1
#endif

#if KFZ_OWN_ALLOCATOR
namespace {

void* noted(void* memory, bool asked) {
    if (!memory && asked)
        refused = 1;
    return memory;
}

} // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
    return noted(__libc_malloc(size), size != 0);
}

void* calloc(size_t count, size_t size) {
    return noted(__libc_calloc(count, size), count != 0 && size != 0);
}

void* realloc(void* memory, size_t size) {
    return noted(__libc_realloc(memory, size), size != 0);
}

void* memalign(size_t alignment, size_t size) {
    return noted(__libc_memalign(alignment, size), size != 0);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return noted(__libc_memalign(alignment, size), size != 0);
}

int posix_memalign(void** memory, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* got = noted(__libc_memalign(alignment, size), size != 0);
    if (!got && size != 0)
        return ENOMEM;
    *memory = got;
    return 0;
}
}
#endif

#ifdef KFZ_SANITIZER_REPORTS
// The sanitizers' settings for the reader, which gets no environment: reports go to files the tests look
// for, since the importer would take the reader's end after one for just another damaged file.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:log_path=" KFZ_SANITIZER_REPORTS "/reader";
}

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1:log_path=" KFZ_SANITIZER_REPORTS "/reader";
}
#endif

namespace records::allocations {

bool failed() {
    return refused != 0;
}

void exitOnFailure(int status) {
    exitStatus = status;
    struct sigaction action{};
    action.sa_handler = afterSignal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGTRAP, SIGILL, SIGFPE})
        sigaction(signal, &action, nullptr);
}

} // namespace records::allocations
