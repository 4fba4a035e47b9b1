// The audio thread must never allocate: this program replaces the global allocation functions
// and counts every call made while a block is being processed.
#include "TestSupport.h"
#include "dsp/VectorMath.h"
#include "OndevalEditor.h"

#include "CountingAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <thread>

TEST (AudioThread, ProcessBlockNeverAllocates)
{
    OndevalMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.ccToParamIndex[20].store (7);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    // Every vector-maths target the CPU has takes its turn, the scalar one included.
    const auto targets = ondeval::vmath::availableTargets();
    const auto chosen = ondeval::vmath::activeTarget();
    lumor::test::MusicSource source (48000.0);

    int processed = 0;
    for (int block = 0; block < 400; ++block)
    {
        ondeval::vmath::setTarget (targets[(size_t) block % targets.size()]);

        // Controller traffic, including a capture while armed.
        midi.clear();
        for (int i = 0; i < 8; ++i)
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, 20, (block + i) % 128), i * 60);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 5);
        if (block == 50)
            processor.armMidiLearn (28);

        // Order changes, parameter moves, oversampling and a deferred reset from a restore, all
        // taken on the audio side.
        if (block % 60 == 10)
            processor.apvts.getParameter ("char_order")->setValueNotifyingHost ((float) (block % 6) / 5.0f);
        if (block % 25 == 0)
            processor.apvts.getParameter ("derez")->setValueNotifyingHost ((float) (block % 3) / 2.0f);
        // Every oversampling factor, switched to on the audio side with its fades.
        if (block % 40 == 5)
            processor.setOversampling (kOversamplingFactors[(size_t) (block / 40 + 1) % kOversamplingFactors.size()], 0);
        if (block == 200)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (state.getData(), (int) state.getSize());
            ASSERT_TRUE (processor.engineResetPending.load());
        }

        source.fill (buffer);

        const int blockSize = block % 7 == 0 ? 1 + block % 511 : 512; // odd sizes too
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, blockSize);
        {
            // The host's bypass on and off, with its fades.
            CountAllocations scope;
            if (block % 90 >= 60)
                processor.processBlockBypassed (view, midi);
            else
                processor.processBlock (view, midi);
        }
        processed += blockSize;
        processor.applyPendingControllerValues();
    }

    ondeval::vmath::setTarget (chosen);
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

// The host's own audio thread with automation delivered on it before each block (as JUCE's
// VST3 and LV2 wrappers deliver it), a mono input, and empty, odd and oversized blocks, first
// without an editor and then with the editor open on the message thread reading the meters;
// then the first blocks after a release and after a new prepare. The delivery counts too: with
// the editor open, a change on the audio thread must not post a message (JUCE's own attachment
// would, and its message queue grows with realloc under a lock).
TEST (AudioThread, NeverAllocatesUnderAutomationOnTheAudioThreadWithOrWithoutTheEditor)
{
    ::unsetenv ("DISPLAY"); // the editor without its web view: a plain program cannot host one
    allocationsWhileCounting = 0;
    mallocsWhileCounting = 0;

    OndevalMiniProcessor processor;
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add (juce::AudioChannelSet::mono());
    monoIn.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (monoIn));
    processor.prepareToPlay (48000.0, 512);
    processor.ccToParamIndex[1].store (6);

    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    lumor::test::MusicSource source (48000.0);
    const auto processBlock = [&] (int n, int block, bool automate, bool countDelivery) {
        source.fill (buffer, n);
        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, block % 128), 0);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);

        {
            std::optional<CountAllocations> scope;
            if (countDelivery)
                scope.emplace();
            for (int k = 0; automate && k < 3; ++k)
            {
                auto* param = processor.orderedParams[(size_t) ((block * 7 + k * 11) % OndevalMiniProcessor::kNumParams)];
                const float value = (float) ((block * 13 + k * 29) % 101) / 100.0f;
                param->setValue (value);
                param->sendValueChangedMessageToListeners (value);
            }
        }
        CountAllocations scope;
        processor.processBlock (view, midi);
    };

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    for (const bool withEditor : { false, true })
    {
        SCOPED_TRACE (withEditor ? "editor open" : "no editor");
        if (withEditor)
            editor.reset (processor.createEditorIfNeeded());
        auto* ondevalEditor = dynamic_cast<OndevalMiniEditor*> (editor.get());

        std::atomic<bool> audioDone { false };
        std::thread audio ([&] {
            const int sizes[] = { 512, 0, 1, 700, 33, 1024, 511 }; // past the prepared size too
            for (int block = 0; block < 700; ++block)
            {
                processBlock (sizes[block % 7], block, true, true);
                if (block % 4 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1)); // let the message thread run
            }
            audioDone = true;
        });

        // The message thread: the attachments' updates, both timers, and the meters as the editor reads them.
        while (! audioDone)
        {
            lumor::test::pumpFor (1);
            if (ondevalEditor != nullptr)
                (void) ondevalEditor->buildMetersPayload();
        }
        audio.join();

        EXPECT_EQ (allocationsWhileCounting.load(), 0);
       #if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
        EXPECT_EQ (mallocsWhileCounting.load(), 0);
       #endif
    }

    // The first blocks after a release and after a new prepare.
    processor.releaseResources();
    processBlock (512, 0, false, false);
    processor.prepareToPlay (44100.0, 256);
    processBlock (256, 1, false, false);
    EXPECT_EQ (allocationsWhileCounting.load(), 0);

   #if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    EXPECT_EQ (mallocsWhileCounting.load(), 0);
    {
        CountAllocations scope;
        void* volatile p = std::malloc (16);
        std::free (p);
    }
    EXPECT_EQ (mallocsWhileCounting.load(), 1); // the counter itself works
   #endif
    editor.reset();
}
