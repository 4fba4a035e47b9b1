// The CLAP build's audio thread must never allocate: this program counts every allocation made
// inside process() while a host's parameter events, MIDI, odd block sizes and the plug-in's own
// changes (a learned controller, sent back to the host as events) go through it. The module is
// loaded with dlopen; the allocation functions below take the place of its own.
#include "CountingAllocator.h"

#include <clap/clap.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Holds one block's input events. The two typed vectors own the events, while order holds pointers
// to their headers in the sequence the plug-in sees. Those pointers go stale when either typed
// vector is cleared or grows, so order is filled last. The ctx pointer is this object's own
// address, so the object must stay where it was built.
struct EventList
{
    std::vector<clap_event_param_value> values;
    std::vector<clap_event_midi> midi;
    std::vector<const clap_event_header*> order;

    clap_input_events events { this, [] (const clap_input_events* list) -> uint32_t {
                                  return (uint32_t) static_cast<const EventList*> (list->ctx)->order.size();
                              },
                               [] (const clap_input_events* list, uint32_t i) {
                                   return static_cast<const EventList*> (list->ctx)->order[i];
                               } };
};

// Counts what the plug-in sends out. Whatever is not a parameter value lands in gestures, so an
// event of an unexpected type would upset the two-to-one comparison at the end of the test.
struct Received
{
    int values = 0, gestures = 0;
    clap_output_events events { this, [] (const clap_output_events* list, const clap_event_header* header) {
                                   auto* self = static_cast<Received*> (list->ctx);
                                   if (header->type == CLAP_EVENT_PARAM_VALUE)
                                       ++self->values;
                                   else
                                       ++self->gestures;
                                   return true;
                               } };
};

const clap_host_params hostParams { [] (const clap_host*, clap_param_rescan_flags) {},
                                    [] (const clap_host*, clap_id, clap_param_clear_flags) {},
                                    [] (const clap_host*) {} };

// Answers only the params extension and gives null for the rest. The request callbacks do nothing,
// so nothing here calls on_main_thread on the plug-in's behalf.
const clap_host host { CLAP_VERSION_INIT, nullptr, "lumor-clap-realtime", "Vantor", "", "1",
                       [] (const clap_host*, const char* id) -> const void* {
                           return std::strcmp (id, CLAP_EXT_PARAMS) == 0 ? &hostParams : nullptr;
                       },
                       [] (const clap_host*) {}, [] (const clap_host*) {}, [] (const clap_host*) {} };

class Module
{
public:
    // RTLD_NOW resolves the module's symbols during loading, so a missing function fails here and
    // not in the middle of a process call. Each step depends on the one before it, and a failure
    // leaves factory null.
    Module() : library (dlopen (LUMOR_CLAP_FILE, RTLD_NOW | RTLD_LOCAL))
    {
        if (library != nullptr)
            entry = static_cast<const clap_plugin_entry*> (dlsym (library, "clap_entry"));
        if (entry != nullptr && entry->init (LUMOR_CLAP_FILE))
            factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }
    ~Module()
    {
        if (factory != nullptr)
            entry->deinit();
    }

    const clap_plugin* create() const
    {
        // A failed load, an id the factory doesn't know and a failed init all end as null, so the
        // test needs one check only.
        auto* plugin = factory != nullptr ? factory->create_plugin (factory, &host, "audio.vantor.the-lumor") : nullptr;
        return plugin != nullptr && plugin->init (plugin) ? plugin : nullptr;
    }

private:
    void* library;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
};

template <typename Extension>
const Extension* extension (const clap_plugin* plugin, const char* id)
{
    return static_cast<const Extension*> (plugin->get_extension (plugin, id));
}

// The plug-in's own chunk with controller 74 mapped to Lumor: the document's text edited in place
// and its length (after the 4-byte magic) written again.
bool learnController74 (const clap_plugin* plugin)
{
    const auto* state = extension<clap_plugin_state> (plugin, CLAP_EXT_STATE);
    std::vector<char> chunk;
    clap_ostream out { &chunk, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                          auto* bytes = static_cast<std::vector<char>*> (s->ctx);
                          bytes->insert (bytes->end(), static_cast<const char*> (data), static_cast<const char*> (data) + size);
                          return (int64_t) size;
                      } };
    // Nine bytes is the least that can hold the 8-byte header and the closing byte around the
    // text.
    if (state == nullptr || ! state->save (plugin, &out) || chunk.size() < 9)
        return false;

    // In a 100-byte chunk the text is the 91 bytes from offset 8 to 98; the last byte is left out
    // and added again below.
    std::string text (chunk.begin() + 8, chunk.end() - 1);
    const std::string empty = "<MidiMappings/>";
    const auto at = text.find (empty);
    // A state that already has mappings is written differently and isn't found, which fails the
    // test early.
    if (at == std::string::npos)
        return false;
    text.replace (at, empty.size(), R"(<MidiMappings><Map cc="74" param="lumor"/></MidiMappings>)");

    std::vector<char> edited (chunk.begin(), chunk.begin() + 8);
    const auto length = (uint32_t) text.size();
    // The text grows from 15 to 57 characters at this spot, 42 more, so the old length would cut
    // the document short. The closing zero isn't counted.
    std::memcpy (edited.data() + 4, &length, 4);
    edited.insert (edited.end(), text.begin(), text.end());
    edited.push_back (0);

    struct Reader
    {
        const std::vector<char>* bytes;
        size_t position = 0;
    } reader { &edited };
    clap_istream in { &reader, [] (const clap_istream* s, void* data, uint64_t size) -> int64_t {
                         auto& r = *static_cast<Reader*> (s->ctx);
                         // At the end of the data this gives 0, which CLAP reads as end of stream.
                         const auto n = std::min<uint64_t> (size, r.bytes->size() - r.position);
                         std::memcpy (data, r.bytes->data() + r.position, n);
                         r.position += n;
                         return (int64_t) n;
                     } };
    return state->load (plugin, &in);
}
} // namespace

TEST (ClapAudioThread, ProcessNeverAllocates)
{
    Module module;
    const auto* plugin = module.create();
    ASSERT_NE (plugin, nullptr) << "the plug-in loads from " << LUMOR_CLAP_FILE;
    const auto* params = extension<clap_plugin_params> (plugin, CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    ASSERT_TRUE (learnController74 (plugin));

    std::vector<clap_param_info> infos (params->count (plugin));
    for (uint32_t i = 0; i < infos.size(); ++i)
        ASSERT_TRUE (params->get_info (plugin, i, &infos[i]));

    constexpr uint32_t maxFrames = 512;
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, maxFrames));
    ASSERT_TRUE (plugin->start_processing (plugin));

    std::vector<float> left (maxFrames), right (maxFrames);
    float* channels[2] = { left.data(), right.data() };
    // Input and output share the same channel pointers, so the plug-in processes in place and the
    // sine must be written afresh before each block.
    clap_audio_buffer input { channels, nullptr, 2, 0, 0 }, output { channels, nullptr, 2, 0, 0 };
    EventList in;
    Received received;
    // A block uses 3 values, 4 MIDI events and 7 pointers, so these vectors never grow in the
    // loop.
    in.values.reserve (64);
    in.midi.reserve (64);
    in.order.reserve (128);

    double phase = 0.0;
    bool allFinite = true;
    for (int block = 0; block < 600; ++block)
    {
        // Every seventh block has an odd length between 1 and 512: block 0 has 1 frame, block 7
        // has 1 + 259 = 260, and block 14 has 1 + 518 % 512 = 7.
        const uint32_t frames = block % 7 == 0 ? 1 + (uint32_t) (block * 37) % maxFrames : maxFrames;
        for (uint32_t i = 0; i < frames; ++i)
        {
            left[i] = right[i] = (float) (0.4 * std::sin (phase));
            phase += 2.0 * M_PI * 220.0 / 48000.0;
        }

        in.values.clear();
        in.midi.clear();
        in.order.clear();
        for (int k = 0; k < 3; ++k)
        {
            const auto& info = infos[(size_t) (block * 7 + k * 11) % infos.size()];
            clap_event_param_value event {};
            event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            event.param_id = info.id;
            // In CLAP, -1 matches everything, so the value addresses the whole parameter and not a
            // single voice.
            event.note_id = event.port_index = event.channel = event.key = -1;
            // The remainder runs from 0 to 100, so both ends of the range can occur. Block 1 with
            // k = 2 gives 13 + 58 = 71, a point 71 percent of the way up.
            event.value = info.min_value + (info.max_value - info.min_value) * ((block * 13 + k * 29) % 101) / 100.0;
            in.values.push_back (event);
        }
        for (uint32_t k = 0; k < 4; ++k)
        {
            clap_event_midi event {};
            // Clamping keeps each time inside the block: 7 frames give times 0, 6, 6 and 6.
            event.header = { sizeof (event), std::min (k * 100, frames - 1), CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
            event.port_index = 0;
            event.data[0] = 0xb0;
            event.data[1] = k == 0 ? 74 : (uint8_t) (20 + k);
            // For a given controller the value moves by 3 from block to block, so the learned one
            // brings a real change each time.
            event.data[2] = (uint8_t) ((block * 3 + (int) k) % 128);
            in.midi.push_back (event);
        }
        // CLAP wants events sorted by time. The values are all at time 0 and the MIDI times never
        // fall, so appending in this order is enough.
        for (auto& event : in.values)
            in.order.push_back (&event.header);
        for (auto& event : in.midi)
            in.order.push_back (&event.header);

        clap_process process {};
        process.steady_time = -1;
        process.frames_count = frames;
        process.audio_inputs = &input;
        process.audio_outputs = &output;
        process.audio_inputs_count = process.audio_outputs_count = 1;
        process.in_events = &in.events;
        process.out_events = &received.events;
        {
            // The inner braces end the count right after process, which keeps the test's own work
            // out of it.
            CountAllocations counting;
            plugin->process (plugin, &process);
        }
        for (uint32_t i = 0; i < frames; ++i)
            allFinite = allFinite && std::isfinite (left[i]) && std::isfinite (right[i]);

        // The learned controller reaches the parameter on the message thread, which then queues
        // the change for the host; give that thread a moment now and then.
        if (block % 50 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
    }

    // CLAP requires this order. The module was declared first and is destroyed last, so deinit
    // runs after the plug-in is gone.
    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
    plugin->destroy (plugin);

    EXPECT_EQ (allocationsWhileCounting.load(), 0);
    EXPECT_EQ (mallocsWhileCounting.load(), 0);
    EXPECT_TRUE (allFinite);
    // Shows that the plug-in's own changes did go through process to the host.
    EXPECT_GT (received.values, 0);
    // Each value is expected between a gesture begin and a gesture end, hence two gestures for
    // each value.
    EXPECT_EQ (received.gestures, 2 * received.values);
}
