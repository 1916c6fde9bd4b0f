// Counts every heap allocation, deallocation and mutex lock made by the thread that has armed
// the guard. Linked into its own test program: it replaces the global allocation functions and
// interposes malloc and pthread_mutex_lock for the whole process.

#include "AudioThreadGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <new>

// Every override below forwards to these glibc entry points rather than to malloc and free
// themselves, which here are the counting wrappers and would recurse into themselves.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
// Thread-local, so only the thread that called arm counts anything. Allocations made by other
// threads at the same time never reach these counts.
thread_local bool armed = false;
thread_local AudioThreadGuard::Counts counts;

void countAllocation()
{
    if (armed)
        ++counts.allocations;
}

void countDeallocation (void* p)
{
    // free(nullptr) is not counted, so every counted deallocation matches a real block.
    if (armed && p != nullptr)
        ++counts.deallocations;
}
} // namespace

void AudioThreadGuard::arm()
{
    // Counts start again from zero on each arm. disarm returns the counts of the thread that calls
    // it, so arm and disarm must be called on the same thread.
    counts = {};
    armed = true;
}

AudioThreadGuard::Counts AudioThreadGuard::disarm()
{
    armed = false;
    return counts;
}

extern "C"
{
    void* malloc (size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        countAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        // Counted as one allocation whatever realloc does with p, so even a call that only shrinks
        // a block shows up.
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        countAllocation();
        *out = __libc_memalign (alignment, size);
        // posix_memalign reports failure through its return value, ENOMEM here, rather than
        // through errno.
        return *out != nullptr ? 0 : ENOMEM;
    }

    void free (void* p)
    {
        countDeallocation (p);
        __libc_free (p);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        using LockFunction = int (*) (pthread_mutex_t*);
        // RTLD_NEXT finds the next definition of the symbol in load order, which is the real lock.
        // The static is resolved once, on the first call.
        static auto real = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        if (armed)
            ++counts.locks;
        return real (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        using LockFunction = int (*) (pthread_mutex_t*);
        static auto real = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
        // A trylock counts as a lock even when it fails, because the audio thread still touched a
        // mutex.
        if (armed)
            ++counts.locks;
        return real (mutex);
    }
}

void* operator new (size_t size)
{
    countAllocation();
    // A request for 0 bytes becomes 1. operator new must return a distinct non-null pointer, and
    // malloc(0) may return null, which would throw bad_alloc here.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    // The array forms forward to the single-object forms, so each call is counted exactly once.
    return operator new (size);
}
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}
void operator delete (void* p) noexcept
{
    // Every delete form goes through the interposed free, so deallocations are counted there,
    // once. The size and alignment arguments are ignored because blocks from memalign are released
    // by the same free.
    free (p);
}
void operator delete[] (void* p) noexcept
{
    free (p);
}
void operator delete (void* p, size_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    free (p);
}
void* operator new (size_t size, std::align_val_t alignment)
{
    countAllocation();
    if (void* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    free (p);
}
void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    free (p);
}
