// Hosts call the plug-in from several threads at once: the audio thread processes while the
// host saves or restores state and the editor arms and cancels MIDI learn. Run under
// ThreadSanitizer in its own build, this proves the shared cells are used without races.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace lumor::test;

TEST (Threads, ProcessingWhileStateAndLearnChangeElsewhere)
{
    OndevalMiniProcessor processor;
    processor.prepareToPlay (48000.0, 32);
    processor.ccToParamIndex[1].store (6);

    std::atomic<bool> audioDone { false };
    std::atomic<int> blocks { 0 };
    bool outputFinite = true;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        MusicSource source (48000.0);
        for (int block = 0; block < 12000; ++block)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1 + block % 3, block % 128), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (2, 74, (block * 7) % 128), 16);
            source.fill (buffer);
            processor.processBlock (buffer, midi);
            outputFinite = outputFinite && std::isfinite (buffer.getSample (0, 31)) && std::isfinite (buffer.getSample (1, 31));
            blocks.fetch_add (1, std::memory_order_relaxed);
        }
        audioDone = true;
    });

    std::thread host ([&] {
        juce::MemoryBlock state;
        for (int round = 0; ! audioDone; ++round)
        {
            processor.getStateInformation (state);
            if (round % 2 == 0)
                processor.setStateInformation (state.getData(), (int) state.getSize());
            processor.apvts.getParameter ("char_order")->setValueNotifyingHost ((float) (round % 6) / 5.0f);
            std::this_thread::yield();
        }
    });

    std::thread editor ([&] {
        for (int round = 0; ! audioDone; ++round)
        {
            processor.armMidiLearn (round % 30);
            if (round % 3 == 0)
                processor.cancelMidiLearn();
            if (round % 5 == 0)
                processor.unlearnMidi ((round / 5) % 30);
            (void) processor.getMidiMappingSnapshot();
            processor.midiMappingsChanged.exchange (false);
            std::this_thread::yield();
        }
    });

    // The processor's own timer work, as the message thread does it.
    while (! audioDone)
    {
        processor.applyPendingControllerValues();
        (void) processor.inL.load (std::memory_order_relaxed);
        (void) processor.spectrum[10].load (std::memory_order_relaxed);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    audio.join();
    host.join();
    editor.join();

    EXPECT_EQ (blocks.load(), 12000);
    EXPECT_TRUE (outputFinite);
    for (const auto& cell : processor.ccToParamIndex)
        EXPECT_TRUE (cell.load() >= -1 && cell.load() < 30);
}

// What validators do from the message thread: gestures and values on all thirty parameters and
// state saves, with the processor's timers running in between, while the audio thread processes
// blocks of thirty-two samples. Every sample stays sound, and the audio thread ends on the last
// values.
TEST (Threads, AutomationFromTheMessageThreadWhileSmallBlocksRun)
{
    OndevalMiniProcessor p;
    p.prepareToPlay (48000.0, 32);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> outputSound { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 32);
        MusicSource source (48000.0);
        while (! stop.load())
        {
            source.fill (buffer);
            process (p, buffer);
            if (! soundOutput (buffer))
                outputSound = false;
            blocks.fetch_add (1);
        }
    });

    juce::Random random (11);
    juce::MemoryBlock state;
    for (int round = 0; round < 300; ++round)
    {
        for (auto* param : p.orderedParams)
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost (randomNormalised (random));
            param->endChangeGesture();
        }
        if (round % 25 == 0)
            p.getStateInformation (state);
        pumpFor (1);
    }

    // The audio thread takes the last values within a few blocks.
    const int blocksBefore = blocks.load();
    while (blocks.load() < blocksBefore + 8)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE (outputSound.load());
    EXPECT_GT (blocks.load(), 300);

    const auto raw = [&p] (const char* id) { return p.apvts.getRawParameterValue (id)->load(); };
    const auto& s = p.engine.snapshot;
    for (const auto& row : kChainParameters)
        EXPECT_EQ (s.*row.value, raw (row.id)) << row.id;
    EXPECT_EQ ((float) s.order, raw ("char_order"));
}
