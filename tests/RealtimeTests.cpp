// The audio thread must never allocate: this program replaces the global allocation functions
// and counts every call made while a block is being processed.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocationsWhileCounting { 0 };

void* allocate (std::size_t size, std::size_t alignment = 0)
{
    if (countingThisThread)
        allocationsWhileCounting.fetch_add (1, std::memory_order_relaxed);

    void* p = nullptr;
    if (alignment > alignof (std::max_align_t))
        p = std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
    else
        p = std::malloc (size == 0 ? 1 : size);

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

TEST (AudioThread, ProcessBlockNeverAllocates)
{
    OndevalMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.ccToParamIndex[20].store (7);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    int processed = 0;
    for (int block = 0; block < 400; ++block)
    {
        // Controller traffic, including a capture while armed.
        midi.clear();
        for (int i = 0; i < 8; ++i)
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, 20, (block + i) % 128), i * 60);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 5);
        if (block == 50)
            processor.armMidiLearn (28);

        // Order changes, parameter moves and a deferred reset from a restore, all taken on the audio side.
        if (block % 60 == 10)
            processor.apvts.getParameter ("char_order")->setValueNotifyingHost ((float) (block % 6) / 5.0f);
        if (block % 25 == 0)
            processor.apvts.getParameter ("derez")->setValueNotifyingHost ((float) (block % 3) / 2.0f);
        if (block == 200)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (state.getData(), (int) state.getSize());
            ASSERT_TRUE (processor.engineResetPending.load());
        }

        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.5f * std::sin (0.031f * (float) (block * 512 + i + ch)));

        const int blockSize = block % 7 == 0 ? 1 + block % 511 : 512; // odd sizes too
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, blockSize);
        {
            CountAllocations scope;
            processor.processBlock (view, midi);
        }
        processed += blockSize;
        processor.applyPendingControllerValues();
    }

    EXPECT_FALSE (processor.engineResetPending.load());
    EXPECT_GT (processed, 2048 * 50); // many analysis frames ran inside the counted scope
    EXPECT_EQ (allocationsWhileCounting.load(), 0);

    // The counter itself works.
    {
        CountAllocations scope;
        delete new int (1);
    }
    EXPECT_EQ (allocationsWhileCounting.load(), 1);
}
