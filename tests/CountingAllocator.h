// Replaces the program's allocation functions to count every call made on a thread while it
// counts (CountAllocations). Include it in exactly one file of a test program. Shared libraries
// the program loads allocate through these too, since the program's definitions take their place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocationsWhileCounting { 0 };
std::atomic<int> mallocsWhileCounting { 0 };

void* allocate (std::size_t size, std::size_t alignment = 0)
{
    if (countingThisThread)
        allocationsWhileCounting.fetch_add (1, std::memory_order_relaxed);

    void* p = nullptr;
    if (alignment > alignof (std::max_align_t))
        p = std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
    else
        p = __libc_malloc (size == 0 ? 1 : size); // not counted twice by the malloc below

    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

struct CountAllocations
{
    CountAllocations() { countingThisThread = true; }
    ~CountAllocations() { countingThisThread = false; }
};
} // namespace

// JUCE's own containers (HeapBlock, Array, MidiBuffer) allocate with malloc and realloc, past
// operator new, so those are counted as well. The sanitizers bring allocators of their own.
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
extern "C" void* malloc (std::size_t size)
{
    if (countingThisThread)
        mallocsWhileCounting.fetch_add (1, std::memory_order_relaxed);
    return __libc_malloc (size);
}
extern "C" void* calloc (std::size_t count, std::size_t size)
{
    if (countingThisThread)
        mallocsWhileCounting.fetch_add (1, std::memory_order_relaxed);
    return __libc_calloc (count, size);
}
extern "C" void* realloc (void* p, std::size_t size)
{
    if (countingThisThread)
        mallocsWhileCounting.fetch_add (1, std::memory_order_relaxed);
    return __libc_realloc (p, size);
}
#endif

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
