// The CLAP plug-in as a host drives it: the input is a sequence of host calls, made through
// clap_entry and the plug-in's own tables, with the odd values, buffers, event lists and streams
// that a careless or hostile host hands over. The plug-in's code is linked in, not loaded.
//
// Input: one byte of options, then calls. Each call is one byte, its kind (the low seven
// bits, modulo the number of kinds in kCalls) and its instance (the top bit: two instances can
// live side by side, as in a host), followed by the bytes that kind reads for itself. Reading past
// the end gives zeros. Instance 0 is created and initialised before the first call; instance 1
// only by a create call.
//
// Besides the sanitizers' reports, the host aborts when the plug-in breaks what a host relies
// on: a callback on a thread it may not be called on, a text that is not terminated within its
// capacity, a value outside its parameter's range, a malformed output event, a non-finite output
// sample. By default the host keeps CLAP's call order (it activates before processing, deactivates
// before destroying, and so on); the options' first bit makes it call regardless of the order.
#include "FuzzSupport.h"
#include "Parameters.h"

#include <clap/clap.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
#include <clap/ext/audio-ports-config.h>
#endif
#if LUMOR_CLAP_HAS_TAIL
#include <clap/ext/tail.h>
#endif
#if LUMOR_CLAP_HAS_POSIX_FD
#include <clap/ext/posix-fd-support.h>
#endif
// Only CLAP 1.1.6's headers have log.h, not Debian's older ones.
#if __has_include(<clap/ext/log.h>)
#include <clap/ext/log.h>
// Defined as 1 or 0 rather than left undefined, so the log table's declaration, its definition and
// the lookup in extension() can share one plain #if.
#define LUMOR_FUZZ_HOST_HAS_LOG 1
#else
#define LUMOR_FUZZ_HOST_HAS_LOG 0
#endif

#include <poll.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The symbol a CLAP host looks up in a plug-in's library. Here the linker resolves it to the
// plug-in code built into the same program.
extern "C" const clap_plugin_entry clap_entry;

namespace
{
namespace params = ondeval::params;

// Aborting, rather than returning an error, is what makes the fuzzer keep the input as a finding.
// The message goes out first, because abort doesn't come back.
[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "clap fuzz: %s\n", what.c_str());
    std::abort();
}

// A check that stays in release builds, unlike assert. The text is a plain pointer, so a passing
// check builds no string; a caller whose message needs numbers in it tests for itself and calls
// fail directly.
void expect (bool condition, const char* what)
{
    if (! condition)
        fail (what);
}

//==============================================================================
// The input, read from the front; zeros once it runs out.
class Input
{
public:
    // Borrows the bytes without copying them, so the fuzzer's buffer must outlive the Input.
    Input (const uint8_t* dataIn, size_t sizeIn) : data (dataIn), size (sizeIn) {}

    bool empty() const { return position >= size; }
    // The subtraction can't wrap: byte() advances only when something is left, and raw() and
    // blob() clamp their step to what is left, so position never passes size.
    size_t left() const { return size - position; }

    uint8_t byte() { return empty() ? 0 : data[position++]; }
    bool flag() { return (byte() & 1) != 0; }

    template <typename T>
    T raw()
    {
        // Zeroed first, so a value cut short by the end of the input keeps zeros in the bytes it
        // didn't get. With 34 12 (hex) left, a uint32_t reads as 0x1234 on a little-endian
        // machine.
        T value {};
        const size_t n = std::min (sizeof (T), left());
        std::memcpy (&value, data + position, n);
        position += n;
        return value;
    }

    // One of a table of values; the byte past the table's end reads a raw value instead.
    template <typename T, size_t N>
    T pick (const std::array<T, N>& table)
    {
        // One choice more than the table has entries. For a table of 18, bytes 0 to 17 name an
        // entry, 18 asks for a raw value and 19 is entry 0 again. An exhausted input reads byte 0
        // and so gets the first entry, which is why the tables start with an ordinary value.
        const size_t choice = byte() % (N + 1);
        return choice < N ? table[choice] : raw<T>();
    }

    // Two bytes of length, then that many bytes (or what is left).
    std::vector<uint8_t> blob()
    {
        // The length can ask for up to 65535 bytes, but the result is clamped: a length of 500
        // with 3 bytes left gives those 3. An exhausted input gives an empty vector.
        const size_t wanted = raw<uint16_t>();
        const size_t n = std::min (wanted, left());
        std::vector<uint8_t> bytes (data + position, data + position + n);
        position += n;
        return bytes;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Also the starting value of the variables handed to get_value and text_to_value. A plug-in that
// reports success without writing its answer leaves the NaN there, and expectInRange rejects it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Used for parameter values, velocities, tempo and the editor's scale. Both sides of a narrowing
// to float are covered: 3.4e38 still fits in one, 1e300 doesn't.
const std::array<double, 18> kOddDoubles { 0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 100.0, -100.0, 1e-300,
    std::numeric_limits<double>::denorm_min(), 1e300, -1e300, std::numeric_limits<double>::max(),
    kInf, -kInf, kNaN, -kNaN, 3.4e38 };

// Zero, negative and NaN rates fail the rate > 0.0 test in activate(), so the plug-in must refuse
// them. The positive extremes, infinity among them, pass that test, and there the plug-in may
// answer either way.
const std::array<double, 14> kOddRates { 44100.0, 48000.0, 96000.0, 1.0, 0.0, -48000.0, kNaN, kInf,
    1e-9, 8000.0, 768000.0, 1e12, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min() };

// What fill() builds its input signals from. 1e-40f is subnormal as a float, and the infinities
// and the NaN test that the output stays finite whatever comes in.
const std::array<float, 12> kOddSamples { 0.0f, 1.0f, -1.0f, 0.25f, 1e-40f, 1e30f, -1e30f,
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(), 3.0f, std::numeric_limits<float>::max() };

// A parameter's id most of the time, else an id the plug-in doesn't have.
clap_id pickParamId (Input& in)
{
    // Bytes below 0xf0, 240 of the 256, name a known parameter. 0xf0 to 0xf3 name an entry of the
    // odd table and 0xf4 to 0xff read a raw id. An exhausted input gives the first parameter.
    const uint8_t choice = in.byte();
    if (choice < 0xf0)
        return params::kClapIds[choice % params::kNumParameters];
    // Near misses and CLAP's reserved invalid id. Callers don't take these for unknown: they ask
    // rowOf, so a raw id that happens to match a parameter is still judged correctly.
    const std::array<clap_id, 4> odd { 0, CLAP_INVALID_ID, params::kClapIds[0] + 1, CLAP_INVALID_ID - 1 };
    return choice < 0xf0 + odd.size() ? odd[choice - 0xf0] : in.raw<clap_id>();
}

// The index found here also selects the row in kParameterTable, so the two tables must keep the
// same order. An id that isn't in the list gives -1.
int rowOf (clap_id id)
{
    for (size_t i = 0; i < params::kClapIds.size(); ++i)
        if (params::kClapIds[i] == id)
            return (int) i;
    return -1;
}

// The common check for a value the plug-in hands back, whether as a default, a current value, a
// parsed text or an output event. An id that isn't in the table fails too, since the plug-in must
// not report a value for it.
void expectInRange (clap_id id, double value, const char* what)
{
    const int row = rowOf (id);
    expect (row >= 0, what);
    const auto& spec = params::kParameterTable[(size_t) row];
    // Both ends of the range are allowed. The message carries the value and the parameter's id,
    // since the what text alone wouldn't tell which of them went wrong.
    if (! (std::isfinite (value) && value >= spec.start && value <= spec.end))
        fail (std::string (what) + ": " + std::to_string (value) + " for " + spec.id);
}

//==============================================================================
// The thread the host is making its current call on: the fuzzer's one thread plays both.
enum class Role { main, audio };
// Read by the host's callbacks to decide whether a call is allowed, and by the thread-check
// extension for its answer. ScopedRole changes it and puts it back; code outside such a scope
// plays the main thread.
Role currentRole = Role::main;

// Switches the role for the length of a scope. It restores the previous role rather than main, so
// scopes may nest.
struct ScopedRole
{
    // std::exchange stores the new role and yields the old one in a single step, which is what the
    // destructor puts back.
    explicit ScopedRole (Role role) : previous (std::exchange (currentRole, role)) {}
    ~ScopedRole() { currentRole = previous; }
    Role previous;
};

// What the host offers, from the options byte of the instance's creation.
struct HostOptions
{
    // The defaults describe an ordinary host without an editor extension. from() overwrites all of
    // them.
    bool params = true, threadCheck = true, timers = true, timerRegisterFails = false, fds = true,
         fdRegisterFails = false, log = true, gui = false;

    // Extensions that are normally present are switched off by a set bit, while failures and the
    // GUI are switched on by one, so a zero byte gives the ordinary host. For example 0x28 (bits 8
    // and 32) offers everything but the GUI and refuses to register timers and descriptors.
    static HostOptions from (uint8_t bits)
    {
        HostOptions o;
        o.params = (bits & 1) == 0;
        o.threadCheck = (bits & 2) == 0;
        o.timers = (bits & 4) == 0;
        o.timerRegisterFails = (bits & 8) != 0;
        o.fds = (bits & 16) == 0;
        o.fdRegisterFails = (bits & 32) != 0;
        o.log = (bits & 64) == 0;
        o.gui = (bits & 128) != 0;
        return o;
    }
};

// The host side of one instance. Requests from the plug-in are recorded as flags instead of being
// answered inside the callback, because a host serves them later from its own loop; callMainThread
// plays that part. The plug-in holds a pointer into this object, so it must not move, which is why
// Instance keeps it behind a unique_ptr.
class FakeHost
{
public:
    FakeHost (HostOptions optionsIn, clap_version version) : options (optionsIn)
    {
        // Taken from the caller rather than fixed, so that create() can present a host of a
        // development version.
        host.clap_version = version;
        // The way back from the C callbacks: they receive just the clap_host pointer, and of()
        // recovers the object from this field.
        host.host_data = this;
        host.name = "lumor fuzz host";
        host.vendor = "Vantor";
        host.url = "";
        host.version = "1";
        // Lambdas without captures convert to the plain function pointers CLAP's table needs. The
        // three request functions below check no role, since CLAP lets a plug-in call them from
        // any thread.
        host.get_extension = [] (const clap_host* h, const char* id) { return of (h).extension (id); };
        host.request_restart = [] (const clap_host* h) { of (h).restartRequested = true; };
        host.request_process = [] (const clap_host* h) { of (h).processRequested = true; };
        host.request_callback = [] (const clap_host* h) { of (h).callbackRequested = true; };
    }

    const clap_host* clapHost() const { return &host; }

    HostOptions options;
    // Registered timers, id to period in milliseconds. No clock runs behind them; callMainThread
    // fires one when the input says so. destroy() expects the map to be empty once the plug-in has
    // gone.
    std::map<clap_id, uint32_t> timers;
    // Descriptors the plug-in registered and hasn't taken back. callMainThread polls them, and
    // destroy() expects none to remain.
    std::set<int> fds;
    // Set by the callbacks. callMainThread takes the restart, callback and flush flags with
    // std::exchange, so a request is served once and one made during the service isn't lost.
    bool restartRequested = false, processRequested = false, callbackRequested = false, flushRequested = false;

private:
    static FakeHost& of (const clap_host* h) { return *static_cast<FakeHost*> (h->host_data); }

    // Fails if the plug-in makes a main-thread-only host call while the fuzzer plays the audio
    // thread, for instance from within process.
    static void onMainThreadOnly (const char* call)
    {
        if (currentRole != Role::main)
            fail (std::string ("the plug-in called the host's ") + call + " off the main thread");
    }

    // The tables are static and shared by both instances' hosts, so the instance's options are
    // applied here: a switched-off extension gets the null answer that an older or simpler host
    // would give. CLAP allows this call from any thread, hence no role check.
    const void* extension (const char* id)
    {
        expect (id != nullptr, "get_extension with no id");
        const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };
        if (is (CLAP_EXT_PARAMS) && options.params)
            return &paramsExtension;
        if (is (CLAP_EXT_THREAD_CHECK) && options.threadCheck)
            return &threadCheckExtension;
        if (is (CLAP_EXT_TIMER_SUPPORT) && options.timers)
            return &timerExtension;
#if LUMOR_CLAP_HAS_POSIX_FD
        if (is (CLAP_EXT_POSIX_FD_SUPPORT) && options.fds)
            return &fdExtension;
#endif
#if LUMOR_FUZZ_HOST_HAS_LOG
        if (is (CLAP_EXT_LOG) && options.log)
            return &logExtension;
#endif
        if (is (CLAP_EXT_GUI) && options.gui)
            return &guiExtension;
        return nullptr;
    }

    static const clap_host_params paramsExtension;
    static const clap_host_thread_check threadCheckExtension;
    static const clap_host_timer_support timerExtension;
#if LUMOR_CLAP_HAS_POSIX_FD
    static const clap_host_posix_fd_support fdExtension;
#endif
#if LUMOR_FUZZ_HOST_HAS_LOG
    static const clap_host_log logExtension;
#endif
    static const clap_host_gui guiExtension;

    // Zeroed before the constructor fills it in.
    clap_host host {};
    // Ids count up and aren't reused within one host, so a late call with an unregistered timer's
    // id can't hit a newer timer.
    clap_id nextTimerId = 1;
};

// The initialisers are positional: they must follow the order of CLAP's struct, which is rescan,
// clear, request_flush. The same holds for the extension tables below.
const clap_host_params FakeHost::paramsExtension {
    [] (const clap_host*, clap_param_rescan_flags) { onMainThreadOnly ("params.rescan"); },
    [] (const clap_host*, clap_id, clap_param_clear_flags) { onMainThreadOnly ("params.clear"); },
    [] (const clap_host* h) {
        // This one differs from its neighbours: CLAP allows request_flush on any thread except the
        // audio thread, so the test is for audio rather than for not-main.
        if (currentRole == Role::audio)
            fail ("the plug-in called params.request_flush on the audio thread");
        of (h).flushRequested = true;
    },
};

// Main thread first, then audio thread. Both answers come from the same variable, so exactly one
// of them is true at a time.
const clap_host_thread_check FakeHost::threadCheckExtension {
    [] (const clap_host*) { return currentRole == Role::main; },
    [] (const clap_host*) { return currentRole == Role::audio; },
};

const clap_host_timer_support FakeHost::timerExtension {
    [] (const clap_host* h, uint32_t period, clap_id* id) {
        onMainThreadOnly ("timer_support.register_timer");
        auto& self = of (h);
        // A refused registration leaves the plug-in's id variable untouched and records nothing,
        // so a plug-in that goes on to unregister it gets false.
        if (id == nullptr || self.options.timerRegisterFails)
            return false;
        *id = self.nextTimerId++;
        // The period is stored but not acted on; what counts for the checks is that the entry
        // exists.
        self.timers[*id] = period;
        return true;
    },
    [] (const clap_host* h, clap_id id) {
        onMainThreadOnly ("timer_support.unregister_timer");
        // erase returns how many entries it removed, so an id that is unknown or already
        // unregistered gets false.
        return of (h).timers.erase (id) > 0;
    },
};

#if LUMOR_CLAP_HAS_POSIX_FD
// Register, modify and unregister, in that order. The flags are accepted but not kept:
// callMainThread polls for reading alone.
const clap_host_posix_fd_support FakeHost::fdExtension {
    [] (const clap_host* h, int fd, clap_posix_fd_flags_t) {
        onMainThreadOnly ("posix_fd_support.register_fd");
        auto& self = of (h);
        if (self.options.fdRegisterFails || fd < 0)
            return false;
        // The second half of insert's result is false when the descriptor is already in the set,
        // so registering it twice is refused.
        return self.fds.insert (fd).second;
    },
    [] (const clap_host* h, int fd, clap_posix_fd_flags_t) {
        onMainThreadOnly ("posix_fd_support.modify_fd");
        // Nothing is stored to modify, so the answer just says whether the descriptor is
        // registered.
        return of (h).fds.count (fd) > 0;
    },
    [] (const clap_host* h, int fd) {
        onMainThreadOnly ("posix_fd_support.unregister_fd");
        return of (h).fds.erase (fd) > 0;
    },
};
#endif

#if LUMOR_FUZZ_HOST_HAS_LOG
// Logging is allowed on any thread, so the role isn't checked; the message must at least exist.
const clap_host_log FakeHost::logExtension {
    [] (const clap_host*, clap_log_severity, const char* message) { expect (message != nullptr, "log with no message"); },
};
#endif

// The requests that expect an answer are refused, so the plug-in has to cope with a host that
// won't resize, show or hide its window. What is tested is the calling thread.
const clap_host_gui FakeHost::guiExtension {
    [] (const clap_host*) { onMainThreadOnly ("gui.resize_hints_changed"); },
    [] (const clap_host*, uint32_t, uint32_t) { onMainThreadOnly ("gui.request_resize"); return false; },
    [] (const clap_host*) { onMainThreadOnly ("gui.request_show"); return false; },
    [] (const clap_host*) { onMainThreadOnly ("gui.request_hide"); return false; },
    [] (const clap_host*, bool) { onMainThreadOnly ("gui.closed"); },
};

//==============================================================================
// Events for the plug-in: each in memory of exactly the size its header claims, so that a read
// past what the plug-in checked is an overflow.
class InputEvents
{
public:
    // The list's ctx points at this object, so it must stay where it is for as long as the plug-in
    // can use the pointer from get().
    InputEvents()
    {
        list.ctx = this;
        list.size = [] (const clap_input_events* l) { return (uint32_t) of (l).events.size(); };
        list.get = [] (const clap_input_events* l, uint32_t index) -> const clap_event_header* {
            // An index past the end gets a null pointer rather than failing, which leaves the
            // plug-in to handle a null event.
            const auto& events = of (l).events;
            return index < events.size() ? reinterpret_cast<const clap_event_header*> (events[index].get()) : nullptr;
        };
    }

    const clap_input_events* get() const { return &list; }

    // Appends events to the list. The frames argument just shapes their times; a flush has no
    // block and passes 0.
    void read (Input& in, uint32_t frames)
    {
        // 0 to 15 are plain counts and 16 marks the flood.
        uint32_t count = in.byte() % 17;
        // Now and then a flood of copies of one event, past what the plug-in keeps room for.
        const bool flood = count == 16;
        // Gives 512 to 4095 events. Two bytes choose the number and one event's bytes describe
        // them all, so a small input can still produce a long list.
        if (flood)
            count = 512 + in.raw<uint16_t>() % 3584;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (flood && i > 0)
            {
                // sizes.back() is the size of the allocation, not the size in the event's header,
                // which may claim less than a header's length.
                auto copy = std::make_unique<uint8_t[]> (sizes.back());
                std::memcpy (copy.get(), events.back().get(), sizes.back());
                // The times run through the block and start over: with 64 frames, copy 63 is at 63
                // and copy 64 at 0, so the list isn't sorted by time. The max keeps the modulo
                // from dividing by zero when there are no frames.
                reinterpret_cast<clap_event_header*> (copy.get())->time = i % std::max (frames, 1u);
                events.push_back (std::move (copy));
                // Must be pushed together with the event, since the next copy takes its length
                // from here.
                sizes.push_back (sizes.back());
                continue;
            }
            readOne (in, frames);
        }
    }

private:
    static const InputEvents& of (const clap_input_events* l) { return *static_cast<const InputEvents*> (l->ctx); }

    // Builds one event in a local union, then copies it to the heap. The bytes are read in a fixed
    // order: kind, the fields of that type, size choice, space, flags, time.
    void readOne (Input& in, uint32_t frames)
    {
        // CLAP's event structs all begin with the header, so the header can be filled in after the
        // type's own fields, whichever member was used for those.
        union AnyEvent
        {
            clap_event_header header;
            clap_event_note note;
            clap_event_note_expression expression;
            clap_event_param_value value;
            clap_event_param_mod mod;
            clap_event_param_gesture gesture;
            clap_event_transport transport;
            clap_event_midi midi;
            clap_event_midi_sysex sysex;
            clap_event_midi2 midi2;
        } event {};

        const uint8_t kind = in.byte();
        const uint16_t types[] = { CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_MIDI, CLAP_EVENT_PARAM_GESTURE_BEGIN,
            CLAP_EVENT_PARAM_GESTURE_END, CLAP_EVENT_PARAM_MOD, CLAP_EVENT_NOTE_ON, CLAP_EVENT_NOTE_OFF,
            CLAP_EVENT_NOTE_EXPRESSION, CLAP_EVENT_TRANSPORT, CLAP_EVENT_MIDI_SYSEX, CLAP_EVENT_MIDI2 };
        const size_t nTypes = sizeof (types) / sizeof (types[0]);
        // There are 11 known types and 12 choices: kind 0 to 10 names a type and 11 reads a raw
        // one. Then the pattern repeats, so 12 is a parameter value again. A raw type that equals
        // a known one takes that type's case below.
        const uint16_t type = kind % (nTypes + 1) < nTypes ? types[kind % (nTypes + 1)] : in.raw<uint16_t>();
        size_t trueSize = sizeof (clap_event_header);
        switch (type)
        {
            case CLAP_EVENT_PARAM_VALUE:
            case CLAP_EVENT_PARAM_MOD:
                // Modulation events go through the value struct as well: CLAP gives both the same
                // layout, with a modulation's amount where the value is.
                trueSize = sizeof (clap_event_param_value);
                event.value.param_id = pickParamId (in);
                // The non-null cookie points into this function's frame, which is gone by the time
                // the plug-in reads the event. A plug-in that dereferences a cookie without
                // checking it reads dead memory.
                event.value.cookie = in.flag() ? nullptr : &event; // a cookie the host got wrong
                // In CLAP, -1 in the note id, port, channel and key is the wildcard: the value is
                // meant for the whole plug-in, not for one note.
                event.value.note_id = -1;
                event.value.port_index = event.value.channel = event.value.key = -1;
                event.value.value = in.pick (kOddDoubles);
                break;
            case CLAP_EVENT_PARAM_GESTURE_BEGIN:
            case CLAP_EVENT_PARAM_GESTURE_END:
                trueSize = sizeof (clap_event_param_gesture);
                event.gesture.param_id = pickParamId (in);
                break;
            case CLAP_EVENT_MIDI:
                trueSize = sizeof (clap_event_midi);
                // Port 0 for 224 of the 256 byte values, otherwise a raw port number. The three
                // data bytes that follow are unrestricted, so invalid status bytes and data above
                // 0x7f occur.
                event.midi.port_index = in.byte() < 0xe0 ? 0 : in.raw<uint16_t>();
                for (auto& b : event.midi.data)
                    b = in.byte();
                break;
            case CLAP_EVENT_MIDI_SYSEX:
                trueSize = sizeof (clap_event_midi_sysex);
                // The size is whatever the input says while the buffer stays null, so a plug-in
                // that goes by the size alone reads through a null pointer.
                event.sysex.buffer = nullptr;
                event.sysex.size = in.raw<uint32_t>();
                break;
            case CLAP_EVENT_NOTE_ON:
            case CLAP_EVENT_NOTE_OFF:
                trueSize = sizeof (clap_event_note);
                // A raw 16-bit key goes far outside MIDI's 0 to 127, and below zero too.
                event.note.key = in.raw<int16_t>();
                event.note.velocity = in.pick (kOddDoubles);
                break;
            case CLAP_EVENT_NOTE_EXPRESSION:
                trueSize = sizeof (clap_event_note_expression);
                event.expression.value = in.pick (kOddDoubles);
                break;
            case CLAP_EVENT_TRANSPORT:
                trueSize = sizeof (clap_event_transport);
                event.transport.flags = in.raw<uint32_t>();
                event.transport.tempo = in.pick (kOddDoubles);
                break;
            default:
                // Types without a case of their own, MIDI 2 among them, get the size of the
                // largest event.
                trueSize = sizeof (AnyEvent);
                break;
        }

        // The size the header claims: the type's own most of the time, else a short or odd one.
        const uint8_t sizeChoice = in.byte();
        // The header tells the truth for bytes below 0xe0, 224 of the 256 values.
        uint32_t claimed = (uint32_t) trueSize;
        if (sizeChoice >= 0xe0)
        {
            // Zero, a bare header, one byte short of the type's struct, eight bytes over, and one
            // byte short of a header. For a gesture event of 20 bytes, the third entry claims 19.
            const std::array<uint32_t, 5> odd { 0, (uint32_t) sizeof (clap_event_header), (uint32_t) trueSize - 1,
                (uint32_t) trueSize + 8, (uint32_t) sizeof (clap_event_header) - 1 };
            claimed = odd[sizeChoice % odd.size()];
        }
        event.header.size = claimed;
        event.header.type = type;
        const uint8_t space = in.byte();
        // 0xf0 to 0xff become spaces 1 to 16, so these events have a known type in a foreign
        // space, which the plug-in must not read as core events.
        event.header.space_id = space < 0xf0 ? CLAP_CORE_EVENT_SPACE_ID : (uint16_t) (space - 0xef);
        event.header.flags = in.byte() < 0xf0 ? 0 : in.raw<uint32_t>();
        const uint8_t when = in.byte();
        // With 64 frames and a byte of 200 the time is 200 % 64 = 8, inside the block. From 0xf0
        // up the time is raw and may lie far past the block's end. The frames > 0 test guards the
        // modulo for a flush.
        event.header.time = when < 0xf0 ? (frames > 0 ? when % frames : 0) : in.raw<uint32_t>();

        // The memory behind the event is what the header claims, and never less than a header.
        const size_t allocated = std::max<size_t> (claimed, sizeof (clap_event_header));
        auto bytes = std::make_unique<uint8_t[]> (allocated);
        std::memset (bytes.get(), 0, allocated);
        // Bounded on both sides: a short claim cuts the event off, and a claim longer than the
        // union leaves zeros behind it.
        std::memcpy (bytes.get(), &event, std::min (allocated, sizeof (event)));
        events.push_back (std::move (bytes));
        sizes.push_back (allocated);
    }

    // Behind unique_ptr, so the events stay at their addresses while the vector grows, and the
    // memory sanitizer sees the bounds of each one.
    std::vector<std::unique_ptr<uint8_t[]>> events;
    // Allocation sizes, index for index with events. They can't be recovered from the headers,
    // whose size field may be false.
    std::vector<size_t> sizes;
    clap_input_events list {};
};

// Takes what the plug-in pushes (and checks it), or refuses every push.
class OutputEvents
{
public:
    explicit OutputEvents (bool acceptsIn) : accepts (acceptsIn)
    {
        list.ctx = this;
        list.try_push = [] (const clap_output_events* l, const clap_event_header* event) {
            auto& self = *static_cast<OutputEvents*> (l->ctx);
            // Checked before the answer is given, so events pushed at a refusing host must be well
            // formed too.
            check (event);
            ++self.pushed;
            return self.accepts;
        };
    }

    const clap_output_events* get() const { return &list; }
    int pushed = 0;

private:
    // Parameter values and gestures in the core space are what the host lets through; an event of
    // another type, a note or MIDI for example, is a failure.
    static void check (const clap_event_header* event)
    {
        expect (event != nullptr, "a null output event");
        expect (event->space_id == CLAP_CORE_EVENT_SPACE_ID, "an output event outside the core space");
        switch (event->type)
        {
            case CLAP_EVENT_PARAM_VALUE:
            {
                // The size comes first, because the cast below reads past the header.
                expect (event->size == sizeof (clap_event_param_value), "a parameter value event of the wrong size");
                const auto& value = *reinterpret_cast<const clap_event_param_value*> (event);
                expectInRange (value.param_id, value.value, "an output parameter value");
                break;
            }
            case CLAP_EVENT_PARAM_GESTURE_BEGIN:
            case CLAP_EVENT_PARAM_GESTURE_END:
                expect (event->size == sizeof (clap_event_param_gesture), "a gesture event of the wrong size");
                // A gesture carries no value, so its parameter just has to exist.
                expect (rowOf (reinterpret_cast<const clap_event_param_gesture*> (event)->param_id) >= 0,
                        "a gesture for an unknown parameter");
                break;
            default:
                fail ("an output event of type " + std::to_string (event->type));
        }
    }

    bool accepts;
    clap_output_events list {};
};

//==============================================================================
// Streams over the bytes given, each read or write behaving as the mode says.
enum class StreamMode : uint8_t { whole, short1, shortN, zeroAtOnce, errorAtOnce, errorLater, claimsMore, endless, count };

// Serves a state to the plug-in's load. In claimsMore it copies what fits but reports more than
// was asked for, and in endless it repeats its bytes, so the plug-in needs a limit of its own.
struct InStream
{
    InStream (std::vector<uint8_t> bytesIn, StreamMode modeIn, uint32_t stepIn)
        : bytes (std::move (bytesIn)), mode (modeIn), step (std::max (stepIn, 1u))
    {
        // The stream points back at this object, so it must not be copied or moved while the
        // plug-in uses it.
        stream.ctx = this;
        stream.read = [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
            return static_cast<InStream*> (s->ctx)->read (static_cast<uint8_t*> (buffer), size);
        };
    }

    // Follows CLAP's convention for the result: the number of bytes read, 0 at the end of the
    // stream, -1 for an error.
    int64_t read (uint8_t* buffer, uint64_t size)
    {
        expect (buffer != nullptr || size == 0, "a read into no buffer");
        ++calls;
        // errorLater lets two calls through in full and fails from the third on, so the plug-in
        // may already hold part of the state when the error comes.
        if (mode == StreamMode::errorAtOnce || (mode == StreamMode::errorLater && calls > 2))
            return -1;
        if (mode == StreamMode::zeroAtOnce)
            return 0;
        if (mode == StreamMode::endless)
        {
            // Hands out its bytes again and again, well past any chunk's limit, then ends.
            if (delivered > (uint64_t) (65 << 20) || bytes.empty())
                return 0;
            // Fills the whole request by going round the bytes. With 5 bytes, 3 delivered and 10
            // wanted, the pieces are 2 from offset 3, then 5 and 3 from offset 0.
            uint64_t n = 0;
            while (n < size)
            {
                const size_t from = (size_t) ((delivered + n) % bytes.size());
                const size_t part = (size_t) std::min<uint64_t> (size - n, bytes.size() - from);
                std::memcpy (buffer + n, bytes.data() + from, part);
                n += part;
            }
            // Counts bytes across calls, for both the place in the cycle and the limit above. That
            // limit is tested before copying, so the last call may run past it.
            delivered += n;
            return (int64_t) n;
        }
        // Becomes 0 once the bytes are used up, which the plug-in sees as the end of the stream.
        uint64_t n = std::min<uint64_t> (size, bytes.size() - position);
        if (mode == StreamMode::short1)
            n = std::min<uint64_t> (n, 1);
        else if (mode == StreamMode::shortN)
            n = std::min<uint64_t> (n, step);
        // An empty vector may have a null data pointer, which memcpy must not be given even for a
        // length of 0.
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
        // Advances by what was really copied, also when the claimed number below is larger.
        position += (size_t) n;
        // The host's read says it gave more than the plug-in asked for.
        if (mode == StreamMode::claimsMore && n > 0)
            return (int64_t) (size + step);
        return (int64_t) n;
    }

    std::vector<uint8_t> bytes;
    StreamMode mode;
    // Two uses: the largest piece in shortN, and the excess reported in claimsMore. At least 1,
    // because a step of 0 would make shortN look like the end of the stream and claimsMore tell
    // the truth.
    uint32_t step;
    size_t position = 0;
    uint64_t delivered = 0;
    // Counts reads, so that errorLater knows when to start failing.
    int calls = 0;
    clap_istream stream {};
};

// Collects what the plug-in's save writes. The modes match InStream's, except that endless has no
// meaning for writing and behaves like whole.
struct OutStream
{
    OutStream (StreamMode modeIn, uint32_t stepIn) : mode (modeIn), step (std::max (stepIn, 1u))
    {
        stream.ctx = this;
        stream.write = [] (const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t {
            return static_cast<OutStream*> (s->ctx)->write (static_cast<const uint8_t*> (buffer), size);
        };
    }

    int64_t write (const uint8_t* buffer, uint64_t size)
    {
        expect (buffer != nullptr || size == 0, "a write from no buffer");
        ++calls;
        if (mode == StreamMode::errorAtOnce || (mode == StreamMode::errorLater && calls > 2))
            return -1;
        // A write that takes nothing and reports no error. A plug-in that simply retries would
        // loop forever, so it has to treat this as a failure.
        if (mode == StreamMode::zeroAtOnce)
            return 0;
        uint64_t n = size;
        if (mode == StreamMode::short1)
            n = std::min<uint64_t> (n, 1);
        else if (mode == StreamMode::shortN)
            n = std::min<uint64_t> (n, step);
        // Stores just what the result reports in the honest modes. Under shortN the plug-in must
        // send the rest again from the right offset, or the saved state comes out wrong.
        bytes.insert (bytes.end(), buffer, buffer + n);
        // The bytes are all stored, but the count exceeds the request: a write of 64 with a step
        // of 18 reports 82.
        if (mode == StreamMode::claimsMore)
            return (int64_t) (size + step);
        return (int64_t) n;
    }

    StreamMode mode;
    uint32_t step;
    std::vector<uint8_t> bytes;
    int calls = 0;
    clap_ostream stream {};
};

//==============================================================================
struct Instance
{
    // Owned here and handed to the plug-in as a raw pointer, so it must outlive the plug-in.
    // create() makes it first and destroy() lets it go last; it is null whenever plugin is.
    std::unique_ptr<FakeHost> host;
    // Not freed by the Instance itself: it goes through the plug-in's own destroy function.
    const clap_plugin* plugin = nullptr;
    // What the host believes, kept up to date from the plug-in's answers. The make... helpers use
    // these to decide which calls are still needed.
    bool initialised = false, active = false, processing = false;
    // From the last successful activation, 0 before the first. callProcess derives its block
    // lengths from it.
    uint32_t maxFrames = 0;
    // Set when the plug-in accepts the mono configuration, so that callProcess normally feeds as
    // many input channels as were selected.
    bool monoInput = false;
    std::vector<uint8_t> saved; // the last state the plug-in saved whole

    // Needs a plug-in to be there. Callers ask again for each call instead of caching the table,
    // and get null for an extension the plug-in doesn't have.
    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }
};

// Everything that belongs to one input, made anew for the next so that findings can be reproduced
// on their own.
struct Session
{
    std::array<Instance, 2> instances;
    bool keepsCallOrder = true;
    // The latest text from callTextRoundTrip, shared by both instances: one may be asked to parse
    // what the other wrote.
    std::vector<uint8_t> lastText;
};

// One instance that lives as long as the process, as in a host with a project open: JUCE and its
// message loop then stay up between inputs. Without it each input starts and stops them, at a few
// inputs a second; LUMOR_CLAP_FUZZ_NO_RESIDENT=1 leaves it out, for a fault in that start or stop.
Instance resident;

// The plug-in is there and initialised: what every call but create and destroy needs.
bool ready (const Instance& i) { return i.plugin != nullptr && i.initialised; }

// Makes a plug-in and its host but doesn't initialise it. Reads two bytes, the id choice and the
// version choice, and returns whether a plug-in exists. The instance must be empty, as its host is
// replaced here.
bool create (Instance& instance, uint8_t options, Input& in)
{
    const auto* factory = static_cast<const clap_plugin_factory*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
    expect (factory != nullptr, "no plug-in factory");
    // Index 0 is then the one valid index, and the next line checks that the first index past the
    // end gets null.
    expect (factory->get_plugin_count (factory) == 1, "not one plug-in in the factory");
    expect (factory->get_plugin_descriptor (factory, 1) == nullptr, "a second descriptor");
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    expect (descriptor != nullptr && descriptor->id != nullptr, "no descriptor");

    // Mostly our id and this version; now and then another id or a development version.
    const uint8_t idChoice = in.byte();
    // From 0xf0 up an id is used that the factory doesn't offer, with the lowest bit choosing
    // between two. One of them resembles a real id, which catches a comparison that looks only at
    // the beginning.
    const char* id = idChoice < 0xf0 ? descriptor->id : (idChoice & 1) ? "audio.vantor.the-lumo" : "";
    clap_version version = CLAP_VERSION_INIT;
    if (in.byte() >= 0xf0)
        version = { 0, 9, 0 };

    // Comes before create_plugin, which is given the host's address.
    instance.host = std::make_unique<FakeHost> (HostOptions::from (options), version);
    instance.plugin = factory->create_plugin (factory, instance.host->clapHost(), id);
    // Comparing the pointers is enough, since id is the descriptor's own pointer whenever the
    // proper id was chosen. The expectation below works in both directions: creating for a wrong
    // id or version fails just like refusing the right one.
    const bool shouldExist = id == descriptor->id && version.major >= 1;
    expect ((instance.plugin != nullptr) == shouldExist, "create_plugin's answer is wrong for its id and version");
    // Without a plug-in there is nobody to use the host, and destroy() would return early and
    // leave it behind.
    if (instance.plugin == nullptr)
        instance.host.reset();
    return instance.plugin != nullptr;
}

// Runs in the main role, so the plug-in may register timers and descriptors from within init. No
// input byte makes init's failure acceptable: even a host that offers few extensions must do.
void init (Instance& instance)
{
    instance.initialised = instance.plugin->init (instance.plugin);
    expect (instance.initialised, "init failed");
}

// Asks the plug-in to activate and returns its answer, so a refusal isn't itself a failure.
// minFrames isn't judged and may even exceed maxFrames.
bool activate (Instance& instance, double rate, uint32_t minFrames, uint32_t maxFrames)
{
    // A NaN rate fails the first comparison and so counts as unusable. The largest block that may
    // be accepted is 2^20 = 1048576 frames.
    const bool sensible = rate > 0.0 && maxFrames > 0 && maxFrames <= (1u << 20);
    const bool activated = instance.plugin->activate (instance.plugin, rate, minFrames, maxFrames);
    // A refusal leaves the plug-in as it was: still active, for a host that activated it twice.
    if (activated)
    {
        instance.active = true;
        // Stored on success alone: after a refusal the previous activation, and its size, still
        // hold.
        instance.maxFrames = maxFrames;
    }
    // A rate or size the plug-in can't use is refused, never taken on.
    if (! sensible)
        expect (! activated, "activate took a rate or size it can't use");
    return activated;
}

// CLAP makes this an audio-thread call, so the role changes for its duration. The plug-in may
// refuse, and processing records its answer.
void startProcessing (Instance& instance)
{
    const ScopedRole audio (Role::audio);
    instance.processing = instance.plugin->start_processing (instance.plugin);
}

void stopProcessing (Instance& instance)
{
    // Needed for the plug-in's own thread checks as well, which ask the host through the
    // thread-check extension.
    const ScopedRole audio (Role::audio);
    instance.plugin->stop_processing (instance.plugin);
    instance.processing = false;
}

// A main-thread call, and in CLAP's order one that comes after stop_processing; callers that keep
// the order see to that.
void deactivate (Instance& instance)
{
    instance.plugin->deactivate (instance.plugin);
    instance.active = false;
}

// What a host that keeps the call order does before a call that needs an active, processing or
// inactive plug-in.
bool makeActive (Session& s, Instance& i)
{
    // True means go ahead. A host that ignores the order goes ahead with an inactive plug-in; one
    // that keeps it activates with ordinary settings and passes on the answer.
    return i.active || ! s.keepsCallOrder || activate (i, 48000.0, 1, 512);
}

bool makeProcessing (Session& s, Instance& i)
{
    // Activation must come first, since CLAP doesn't allow start_processing on an inactive
    // plug-in.
    if (! makeActive (s, i))
        return false;
    if (! i.processing && s.keepsCallOrder)
        startProcessing (i);
    // The plug-in may have refused to start, so a host that keeps the order looks at the flag
    // again instead of assuming success.
    return i.processing || ! s.keepsCallOrder;
}

// Undoes activation in CLAP's order: stop on the audio thread, then deactivate on the main thread.
// It does nothing for a host that ignores the order, so callers can't rely on the plug-in being
// inactive afterwards.
void makeInactive (Session& s, Instance& i)
{
    if (! s.keepsCallOrder)
        return;
    if (i.processing)
        stopProcessing (i);
    if (i.active)
        deactivate (i);
}

// Ends an instance from whatever state it is in; an empty one is left alone. A host that ignores
// the order destroys the plug-in while it is still active or processing.
void destroy (Session& s, Instance& i)
{
    if (i.plugin == nullptr)
        return;
    // An uninitialised plug-in was never activated, so it goes straight to destroy.
    if (i.initialised)
        makeInactive (s, i);
    i.plugin->destroy (i.plugin);
    // Whatever the plug-in registered with its host, it takes back when it goes.
    expect (i.host->timers.empty(), "a timer left registered after destroy");
    expect (i.host->fds.empty(), "a file descriptor left registered after destroy");
    // Frees the host now that the plug-in is gone, and drops the saved state and the channel
    // choice, so the slot can be used again.
    i = Instance {};
}

//==============================================================================
// The calls. Each reads its own bytes after the call's byte.
using CallFunction = void (*) (Session&, Instance&, Input&);

void callCreate (Session&, Instance& i, Input& in)
{
    // A live plug-in still points at its host, which create() would replace.
    if (i.plugin != nullptr)
        return;
    const uint8_t options = in.byte();
    // Bytes from 0xf0 up leave the plug-in created but uninitialised, a state that callInit,
    // callGetExtension and callDestroy can then meet.
    if (create (i, options, in) && in.byte() < 0xf0)
        init (i);
}

void callInit (Session&, Instance& i, Input&)
{
    // init is made once per plug-in, even by a host that otherwise ignores the order.
    if (i.plugin != nullptr && ! i.initialised)
        init (i);
}

void callActivate (Session& s, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    // A host that ignores the order skips this and activates a second time on top of the first.
    if (i.active)
        makeInactive (s, i);
    const double rate = in.pick (kOddRates);
    // Brackets the limit in activate(): 2^20 may be taken, while 2^20 + 1 and the two far larger
    // sizes must be refused. 0 is refused as a maximum too.
    const std::array<uint32_t, 12> sizes { 512, 1, 2, 31, 64, 4096, 0, 65536, 1u << 20, (1u << 20) + 1, 0x80000000u,
                                           std::numeric_limits<uint32_t>::max() };
    const uint32_t minFrames = in.pick (sizes);
    const uint32_t maxFrames = in.pick (sizes);
    activate (i, rate, minFrames, maxFrames);
}

void callDeactivate (Session& s, Instance& i, Input&)
{
    if (! ready (i))
        return;
    // Otherwise deactivate goes out even to a plug-in that isn't active.
    if (s.keepsCallOrder && ! i.active)
        return;
    if (s.keepsCallOrder && i.processing)
        stopProcessing (i);
    deactivate (i);
}

void callStartProcessing (Session& s, Instance& i, Input&)
{
    // A second start in a row is sent just by the host that ignores the order.
    if (ready (i) && makeActive (s, i) && (! i.processing || ! s.keepsCallOrder))
        startProcessing (i);
}

void callStopProcessing (Session& s, Instance& i, Input&)
{
    if (ready (i) && (i.processing || ! s.keepsCallOrder))
        stopProcessing (i);
}

void callReset (Session& s, Instance& i, Input&)
{
    if (! ready (i) || ! makeActive (s, i))
        return;
    // CLAP makes reset an audio-thread call for an active plug-in, hence makeActive above and the
    // role here.
    const ScopedRole audio (Role::audio);
    i.plugin->reset (i.plugin);
}

// One channel's samples, in memory of exactly the block's length.
struct Channel
{
    // make_unique zeroes the samples, so output that the plug-in leaves unwritten passes the
    // finite check. A block of no frames still gets one sample, to have a real address.
    explicit Channel (uint32_t frames) : samples (std::make_unique<float[]> (std::max (frames, 1u))) {}
    std::unique_ptr<float[]> samples;
};

// A port's buffer: a number of channels, some of them missing, or no channel table at all.
struct PortBuffers
{
    // Just the channels made for this port. Shared ones stay with the input port, which must
    // therefore outlive the output port's use of them.
    std::vector<std::unique_ptr<Channel>> channels;
    std::unique_ptr<float*[]> table;
    clap_audio_buffer buffer {};

    // Fills in the buffer that goes to the plug-in. shareWith, when given, must already be made,
    // because its channel pointers are copied.
    void make (Input& in, uint32_t frames, uint32_t channelCount, const PortBuffers* shareWith)
    {
        // The high four bits choose oddities: 0x80 reads a mask of missing channels, 0x40 leaves
        // out the table, 0x20 gives a raw latency and 0x10 a raw constant mask. A zero byte gives
        // a plain buffer.
        const uint8_t shape = in.byte();
        const uint8_t nullChannels = (shape & 0x80) ? in.byte() : 0;
        table = std::make_unique<float*[]> (std::max (channelCount, 1u));
        for (uint32_t ch = 0; ch < channelCount; ++ch)
        {
            // In place: the output's channel is the input's.
            if (shareWith != nullptr && ch < shareWith->buffer.channel_count && shareWith->buffer.data32 != nullptr)
                table[ch] = shareWith->buffer.data32[ch];
            else
            {
                channels.push_back (std::make_unique<Channel> (frames));
                table[ch] = channels.back()->samples.get();
            }
            // Comes after the channel was assigned, so that it overrides shared and own memory
            // alike. A mask of 0x02 removes channel 1. The ch < 8 test reflects the mask's eight
            // bits.
            if (ch < 8 && (nullChannels >> ch) & 1)
                table[ch] = nullptr;
        }
        // The channel count stays as it was even when the table is null, so the plug-in can't go
        // by the count alone.
        buffer.data32 = (shape & 0x40) ? nullptr : table.get();
        buffer.data64 = nullptr;
        buffer.channel_count = channelCount;
        buffer.latency = (shape & 0x20) ? in.raw<uint32_t>() : 0;
        // The raw mask may call a channel constant whose samples vary.
        buffer.constant_mask = (shape & 0x10) ? in.raw<uint64_t>() : 0;
    }

    void fill (Input& in, uint32_t frames)
    {
        for (uint32_t ch = 0; ch < buffer.channel_count; ++ch)
        {
            if (buffer.data32 == nullptr || buffer.data32[ch] == nullptr)
                continue;
            // A signal of two values (odd ones among them) alternating at a chosen period.
            const float a = in.pick (kOddSamples), b = in.pick (kOddSamples);
            // 1 to 256 frames per half. With a period of 4, frames 0 to 3 hold a, frames 4 to 7
            // hold b scaled by a slow sine, and then it repeats.
            const uint32_t period = 1u + in.byte();
            for (uint32_t n = 0; n < frames; ++n)
                buffer.data32[ch][n] = (n / period) % 2 == 0 ? a : b * std::sin ((float) n * 0.01f);
        }
    }
};

// One block, from buffers and events to the checks on the result. The order in which the bytes are
// read is the input's format, so moving a read changes what existing inputs mean.
void callProcess (Session& s, Instance& i, Input& in)
{
    if (! ready (i) || ! makeProcessing (s, i))
        return;

    // At least 1, because a host that ignores the order gets here without an activation, and max -
    // 1 would wrap around.
    const uint32_t max = std::max (i.maxFrames, 1u);
    // Lengths at, around and beyond the activated maximum. For 512 they are 512, 0, 1, 511, 513,
    // 1025, 64, 31 and 1536. Activation accepts at most 2^20 frames, so 3 * max can't overflow.
    const std::array<uint32_t, 9> lengths { max, 0, 1, max - 1, max + 1, 2 * max + 1, 64, 31, 3 * max };
    // Never past 64 K frames: longer blocks only cost time.
    const uint32_t frames = std::min<uint32_t> (in.pick (lengths), 65536);

    // Bits 0 and 1 give the input ports, where 0 and 1 mean one port, 2 none and 3 two; bits 2 and
    // 3 do the same for outputs. 0x1c means one input, two outputs, in place: output 0 shares
    // input 0's channels and output 1 gets its own.
    const uint8_t layout = in.byte();
    const uint32_t inputPorts = (layout & 3) == 3 ? 2 : (layout & 3) == 2 ? 0 : 1;
    const uint32_t outputPorts = ((layout >> 2) & 3) == 3 ? 2 : ((layout >> 2) & 3) == 2 ? 0 : 1;
    const bool inPlace = (layout & 0x10) != 0;
    // Without the layout bit, the width matches the configuration chosen in callPorts. With it, 0
    // to 3 channels are passed whatever was agreed.
    const uint32_t inputChannels = (layout & 0x20) ? in.byte() % 4 : (i.monoInput ? 1 : 2);
    const uint32_t outputChannels = (layout & 0x40) ? in.byte() % 4 : 2;

    std::array<PortBuffers, 2> inputs, outputs;
    for (uint32_t p = 0; p < inputPorts; ++p)
    {
        // Inputs are made and filled before the outputs, which may take over their channel
        // pointers.
        inputs[p].make (in, frames, inputChannels, nullptr);
        inputs[p].fill (in, frames);
    }
    // With shared channels a plug-in that leaves the output alone hands back the input, odd values
    // included, and the finite check below catches it.
    for (uint32_t p = 0; p < outputPorts; ++p)
        outputs[p].make (in, frames, outputChannels, inPlace && p < inputPorts ? &inputs[p] : nullptr);
    // CLAP expects the ports' buffers side by side in an array. The copies are shallow: they point
    // at the same tables and samples, which inputs and outputs keep alive until the function ends.
    std::array<clap_audio_buffer, 2> inputTable { inputs[0].buffer, inputs[1].buffer };
    std::array<clap_audio_buffer, 2> outputTable { outputs[0].buffer, outputs[1].buffer };

    InputEvents events;
    events.read (in, frames);
    // A host that refuses output events, for bytes from 0xf0 up, must not upset processing.
    OutputEvents out (in.byte() < 0xf0);

    clap_event_transport transport {};
    // The fields are the size, time, space, type and flags, in the header's order.
    transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = in.raw<uint8_t>();
    transport.tempo = in.pick (kOddDoubles);

    clap_process block {};
    // -1 is CLAP's way to say that no steady time is available. The raw alternative may jump
    // backwards between blocks or be negative.
    block.steady_time = in.flag() ? -1 : in.raw<int64_t>();
    block.frames_count = frames;
    // A null transport is valid in CLAP and means a free-running host.
    block.transport = in.flag() ? &transport : nullptr;
    block.audio_inputs = inputPorts > 0 ? inputTable.data() : nullptr;
    block.audio_outputs = outputPorts > 0 ? outputTable.data() : nullptr;
    block.audio_inputs_count = inputPorts;
    block.audio_outputs_count = outputPorts;
    block.in_events = events.get();
    // The output list goes missing just for the host that ignores the order. The test stops early
    // for the other one, which then reads no byte here.
    block.out_events = s.keepsCallOrder || in.byte() < 0xf0 ? out.get() : nullptr;

    clap_process_status status;
    {
        // The scope ends with the call, so that what follows runs as the main thread again.
        const ScopedRole audio (Role::audio);
        status = i.plugin->process (i.plugin, &block);
    }
    // CLAP's status codes are consecutive, so two comparisons cover them. The samples are examined
    // below only when the status isn't an error, and on the first output port.
    expect (status >= CLAP_PROCESS_ERROR && status <= CLAP_PROCESS_SLEEP, "an unknown process status");

    // What the plug-in wrote must be finite, whatever came in.
    if (status != CLAP_PROCESS_ERROR && outputPorts > 0 && outputs[0].buffer.data32 != nullptr)
        for (uint32_t ch = 0; ch < outputChannels; ++ch)
            if (const float* samples = outputs[0].buffer.data32[ch])
                for (uint32_t n = 0; n < frames; ++n)
                    if (! std::isfinite (samples[n]))
                        fail ("a non-finite output sample at frame " + std::to_string (n) + " of channel " + std::to_string (ch));
}

void callParamsQueries (Session&, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    const auto* p = i.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    expect (p != nullptr, "no params extension");
    expect (p->count (i.plugin) == params::kNumParameters, "a parameter count that is not the table's");

    // The first index past the end, the one after it, and two huge ones that a signed or offset
    // calculation could get wrong.
    const std::array<uint32_t, 4> odd { params::kNumParameters, params::kNumParameters + 1, 0x7fffffffu, CLAP_INVALID_ID };
    const uint8_t indexChoice = in.byte();
    const uint32_t index = indexChoice < 0xf0 ? indexChoice % params::kNumParameters : odd[indexChoice % odd.size()];
    clap_param_info info;
    // A non-zero filler, so that a name or module path the plug-in forgot to terminate isn't
    // terminated by luck.
    std::memset (&info, 0xa5, sizeof (info));
    if (p->get_info (i.plugin, index, &info))
    {
        // The answer must agree with the index both ways: no success past the count here, and no
        // failure within it in the else branch.
        expect (index < params::kNumParameters, "get_info answered past the count");
        expect (std::memchr (info.name, 0, sizeof (info.name)) != nullptr, "a parameter name without its terminator");
        expect (std::memchr (info.module, 0, sizeof (info.module)) != nullptr, "a module path without its terminator");
        expectInRange (info.id, info.default_value, "a default value");
    }
    else
        expect (index >= params::kNumParameters, "get_info failed for a parameter that exists");

    const clap_id id = pickParamId (in);
    // Stays NaN if the plug-in reports success without writing, which the range check then
    // rejects.
    double value = kNaN;
    if (p->get_value (i.plugin, id, &value))
        expectInRange (id, value, "get_value");
    else
        expect (rowOf (id) < 0, "get_value failed for a parameter that exists");
}

void callValueToText (Session&, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    const auto* p = i.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    const clap_id id = pickParamId (in);
    const double value = in.pick (kOddDoubles);
    const std::array<uint32_t, 12> capacities { 64, 0, 1, 2, 3, 4, 5, 8, 16, 256, 1024, 4096 };
    // The cap limits raw capacities, which could otherwise ask for 4 GiB.
    const uint32_t capacity = std::min<uint32_t> (in.pick (capacities), 1u << 16);
    // Exactly the capacity, so that a write past it is an overflow.
    std::vector<char> text (capacity);
    // An empty vector may give a null pointer, and the aim is to test a capacity of 0 apart from a
    // null buffer.
    char* destination = capacity > 0 ? text.data() : reinterpret_cast<char*> (&text); // never written when 0
    // A refusal is accepted for whatever id, value or capacity; a success must leave a terminated
    // text.
    if (p->value_to_text (i.plugin, id, value, destination, capacity))
    {
        expect (capacity > 0, "value_to_text answered into no room");
        expect (std::memchr (text.data(), 0, capacity) != nullptr, "a text without its terminator within the capacity");
    }
}

void callTextToValue (Session& s, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    const auto* p = i.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    const clap_id id = pickParamId (in);
    // The host's text is whatever bytes come next, terminated: an allocation of exactly that many,
    // so that reading past the terminator is an overflow too.
    const auto bytes = in.flag() || s.lastText.empty() ? in.blob() : s.lastText;
    // The bytes may contain zeros themselves, in which case the plug-in sees a shorter text.
    auto text = std::make_unique<char[]> (bytes.size() + 1);
    if (! bytes.empty())
        std::memcpy (text.get(), bytes.data(), bytes.size());
    text[bytes.size()] = 0;
    // The plug-in may refuse the text, but a value it accepts must be finite, within the range and
    // for a known parameter.
    double value = kNaN;
    if (p->text_to_value (i.plugin, id, text.get(), &value))
        expectInRange (id, value, "text_to_value");
}

// The text value_to_text gives, given back: the round trip a host's text field makes.
void callTextRoundTrip (Session& s, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    const auto* p = i.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    const clap_id id = pickParamId (in);
    char text[256] {};
    if (! p->value_to_text (i.plugin, id, in.pick (kOddDoubles), text, sizeof (text)))
        return;
    // Stored without the terminator, which callTextToValue adds again when it uses the text.
    s.lastText.assign (text, text + std::strlen (text));
    double value = kNaN;
    if (p->text_to_value (i.plugin, id, text, &value))
        expectInRange (id, value, "text_to_value of the plug-in's own text");
}

void callFlush (Session& s, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    const auto* p = i.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    // Flush is the audio thread's while the plug-in is active, and never beside process.
    InputEvents events;
    // With no frames the events are at time 0, apart from those with a raw time.
    events.read (in, 0);
    OutputEvents out (in.byte() < 0xf0);
    const bool outMissing = ! s.keepsCallOrder && in.byte() >= 0xf0;
    // This flush answers the pending request. Cleared before the call, so that a request made
    // during it is kept for callMainThread.
    i.host->flushRequested = false;
    // Set last, so that just the plug-in's flush runs under it. While active, a request_flush from
    // inside the flush counts as one from the audio thread and fails.
    const ScopedRole role (i.active ? Role::audio : Role::main);
    p->flush (i.plugin, events.get(), outMissing ? nullptr : out.get());
}

void callStateSave (Session&, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    const auto* state = i.extension<clap_plugin_state> (CLAP_EXT_STATE);
    expect (state != nullptr, "no state extension");
    const auto mode = (StreamMode) (in.byte() % (uint8_t) StreamMode::count);
    // Steps of 1 to 4336 bytes, for shortN and claimsMore.
    OutStream stream (mode, 1u + in.byte() * 17u);
    const bool saved = state->save (i.plugin, &stream.stream);
    // Short writes aren't errors, so these three modes must give a complete state. errorLater
    // isn't judged in either branch, because a plug-in that needs at most two writes succeeds.
    if (mode == StreamMode::whole || mode == StreamMode::short1 || mode == StreamMode::shortN)
    {
        expect (saved, "save failed on a stream that takes every byte");
        // Kept for callStateLoad, which expects the plug-in to take it back.
        i.saved = stream.bytes;
    }
    else if (mode == StreamMode::zeroAtOnce || mode == StreamMode::errorAtOnce || mode == StreamMode::claimsMore)
        expect (! saved, "save claimed success on a stream that failed");
}

void callStateLoad (Session& s, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    const auto* state = i.extension<clap_plugin_state> (CLAP_EXT_STATE);
    const auto mode = (StreamMode) (in.byte() % (uint8_t) StreamMode::count);
    // 1 to 64006 bytes.
    const uint32_t step = 1u + in.byte() * 251u;
    // The instance's own last save, the other instance's, or bytes from the input.
    const uint8_t source = in.byte() % 4;
    // Source 0 is this instance's save, 1 the other's, and 2 and 3 both read from the input.
    // Either save is empty if nothing has been saved yet.
    std::vector<uint8_t> bytes = source == 0   ? i.saved
                                 : source == 1 ? s.instances[&i == &s.instances[0] ? 1 : 0].saved
                                               : in.blob();
    // Worked out before the bytes are moved into the stream. An empty save is no state, so the
    // plug-in may refuse it.
    const bool wasOwn = source == 0 && ! bytes.empty();
    InStream stream (std::move (bytes), mode, step);
    // The result is held to an expectation where the outcome is certain: its own state over an
    // honest stream must load, and a failing or endless stream must not. Foreign bytes may go
    // either way, and so may errorLater, as a short state can be through in two reads.
    const bool loaded = state->load (i.plugin, &stream.stream);
    if (wasOwn && (mode == StreamMode::whole || mode == StreamMode::short1 || mode == StreamMode::shortN))
        expect (loaded, "the plug-in refused its own saved state");
    if (mode == StreamMode::errorAtOnce || mode == StreamMode::zeroAtOnce || mode == StreamMode::claimsMore
        || mode == StreamMode::endless)
        expect (! loaded, "load claimed success on a stream that failed");
}

void callPorts (Session& s, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    const auto* ports = i.extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
    expect (ports != nullptr, "no audio-ports extension");
    const bool isInput = in.flag();
    // Usually the first port, else a raw index, for which a successful answer must still lie below
    // the count.
    const uint32_t index = in.byte() < 0xf0 ? 0 : in.raw<uint32_t>();
    clap_audio_port_info info {};
    if (ports->get (i.plugin, index, isInput, &info))
        expect (index < ports->count (i.plugin, isInput) && info.channel_count >= 1 && info.channel_count <= 2,
                "an audio port past the count, or of an odd width");

#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
    const auto* configs = i.extension<clap_plugin_audio_ports_config> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    expect (configs != nullptr, "no audio-ports-config extension");
    // 0 and 1 are the configurations on offer, 1 being the one with a mono input; the others must
    // be refused.
    const std::array<clap_id, 4> ids { 0, 1, 2, CLAP_INVALID_ID };
    const clap_id config = in.pick (ids);
    clap_audio_ports_config described {};
    configs->get (i.plugin, config, &described);
    // Selecting is for an inactive plug-in.
    if (i.active)
        makeInactive (s, i);
    // With a host that ignores the order the plug-in may still be active here, and then even a
    // valid configuration must be refused.
    if (configs->select (i.plugin, config))
    {
        expect (config <= 1 && ! i.active, "select took a configuration it should refuse");
        // Makes callProcess pass one input channel from now on.
        i.monoInput = config == 1;
    }
    else if (! i.active)
        expect (config > 1, "select refused a configuration it offers");
#endif
}

void callGetExtension (Session&, Instance& i, Input& in)
{
    // Asks just for a plug-in, not for an initialised one, unlike most of the calls here.
    if (i.plugin == nullptr)
        return;
    // Ids that the CLAP headers in use may not define are spelled out as text, so that they are
    // asked for in every build.
    const std::array<const char*, 16> ids { CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_NOTE_PORTS,
        CLAP_EXT_LATENCY, CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_THREAD_CHECK, "clap.log", "",
        "clap.params.draft/0", "clap.audio-ports-config", "clap.tail", "clap.posix-fd-support", "clap.render",
        "clap.state-context/2" };
    const uint8_t choice = in.byte();
    // Not taken modulo the size: bytes 0 to 15 name an entry, and the remaining 240 go on to a raw
    // id and the queries below.
    if (choice < ids.size())
    {
        i.plugin->get_extension (i.plugin, ids[choice]);
        return;
    }
    // Raw bytes as the id.
    const auto bytes = in.blob();
    // The plug-in sees the id up to its first zero byte, if there is one.
    std::string id (bytes.begin(), bytes.end());
    i.plugin->get_extension (i.plugin, id.c_str());

    // The ones that need no instance state.
    if (const auto* latency = i.extension<clap_plugin_latency> (CLAP_EXT_LATENCY))
        latency->get (i.plugin);
#if LUMOR_CLAP_HAS_TAIL
    if (const auto* tail = i.extension<clap_plugin_tail> (CLAP_EXT_TAIL))
        tail->get (i.plugin);
#endif
    if (const auto* notes = i.extension<clap_plugin_note_ports> (CLAP_EXT_NOTE_PORTS))
    {
        clap_note_port_info info {};
        // Up to two ports past the first, so indexes beyond the plug-in's count come up.
        const uint32_t index = in.byte() % 3;
        const bool isInput = in.flag();
        notes->get (i.plugin, index, isInput, &info);
    }
    // No editor is made (there is no display), but what needs none may be asked.
    if (const auto* gui = i.extension<clap_plugin_gui> (CLAP_EXT_GUI))
    {
        const char* api = nullptr;
        bool floating = true;
        gui->get_preferred_api (i.plugin, &api, &floating);
        // One windowing API the CLAP headers name and one plain string; the plug-in's answers are
        // ignored, as the point is that asking is harmless.
        const char* askedApi = in.flag() ? CLAP_WINDOW_API_X11 : "wayland";
        const bool askedFloating = in.flag();
        gui->is_api_supported (i.plugin, askedApi, askedFloating);
        uint32_t w = 0, h = 0;
        gui->get_size (i.plugin, &w, &h);
        // Scales such as 0, negative numbers and NaN reach the plug-in with no editor open.
        gui->set_scale (i.plugin, in.pick (kOddDoubles));
        gui->show (i.plugin);
        gui->hide (i.plugin);
    }
}

// The host's main thread: due timers, ready descriptors, a requested callback or flush.
void callMainThread (Session& s, Instance& i, Input& in)
{
    if (! ready (i))
        return;
    // One bit per job: 1 fires a timer, 2 gives it a raw id, 4 serves ready descriptors, 8 adds an
    // unregistered one, 16 calls on_main_thread unasked and 32 fires the resident's timer. So 5
    // means a registered timer, if there is one, and the descriptors.
    const uint8_t what = in.byte();
    if ((what & 1) != 0)
    {
        if (const auto* timer = i.extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT))
        {
            // A registered timer, or one the host got wrong.
            const clap_id id = i.host->timers.empty() || (what & 2) ? in.raw<clap_id>() : i.host->timers.begin()->first;
            timer->on_timer (i.plugin, id);
        }
    }
#if LUMOR_CLAP_HAS_POSIX_FD
    if ((what & 4) != 0)
    {
        if (const auto* fd = i.extension<clap_plugin_posix_fd_support> (CLAP_EXT_POSIX_FD_SUPPORT))
        {
            // Only what is ready, as a host's poll would say; and now and then a descriptor never registered.
            const std::set<int> registered = i.host->fds;
            // Goes through a copy, because on_fd may register or unregister descriptors and so
            // change the host's set during the loop.
            for (const int d : registered)
            {
                pollfd p { d, POLLIN, 0 };
                // A timeout of 0 makes poll return at once, so a quiet descriptor doesn't hold up
                // the fuzzer.
                if (poll (&p, 1, 0) > 0 && (p.revents & POLLIN))
                    fd->on_fd (i.plugin, d, CLAP_POSIX_FD_READ);
            }
            // 1000 to 1255, numbers well above those a small process usually has open.
            if ((what & 8) != 0)
                fd->on_fd (i.plugin, 1000 + in.byte(), CLAP_POSIX_FD_READ);
        }
    }
#endif
    // The resident instance's timer, which serves JUCE's messages for a host that drives no loop.
    if ((what & 32) != 0 && ready (resident) && ! resident.host->timers.empty())
        resident.extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT)->on_timer (resident.plugin, resident.host->timers.begin()->first);
    // The exchange stands first so that the flag is cleared even when bit 16 would be enough.
    // Clearing it before the call keeps a request that the plug-in makes from within
    // on_main_thread.
    if (std::exchange (i.host->callbackRequested, false) || (what & 16))
        i.plugin->on_main_thread (i.plugin);
    // The flag is cleared in either case. While processing, a host that keeps the order makes no
    // separate flush, since process carries parameter events itself.
    if (std::exchange (i.host->flushRequested, false) && (! i.processing || ! s.keepsCallOrder))
    {
        OutputEvents out (true);
        // A flush without input, so that the plug-in just gets the chance to push its own changes.
        InputEvents none;
        const ScopedRole role (i.active ? Role::audio : Role::main);
        i.extension<clap_plugin_params> (CLAP_EXT_PARAMS)->flush (i.plugin, none.get(), out.get());
    }
    // A restart is a deactivation followed by an activation of the same block size. Processing
    // isn't resumed here; the next process call starts it. For an inactive plug-in the request is
    // simply dropped.
    if (std::exchange (i.host->restartRequested, false) && i.active && s.keepsCallOrder)
    {
        const double rate = 48000.0;
        const uint32_t maxFrames = i.maxFrames;
        makeInactive (s, i);
        activate (i, rate, 1, maxFrames);
    }
}

void callDestroy (Session& s, Instance& i, Input& in)
{
    // Harmless on an empty instance, and the call may then still create one. With the input
    // exhausted the next byte reads as 0, which does create.
    destroy (s, i);
    // Often a new one at once, as a host that reloads a plug-in does.
    if (in.byte() < 0x80)
        callCreate (s, i, in);
}

// The name serves the trace output alone; the choice of a call goes by position.
struct CallKind
{
    const char* name;
    CallFunction run;
};

// The position of an entry is part of the input format, so inserting, removing or reordering
// entries gives existing inputs another meaning.
const CallKind kCalls[] = {
    { "create", callCreate },
    { "init", callInit },
    { "activate", callActivate },
    { "deactivate", callDeactivate },
    { "start_processing", callStartProcessing },
    { "stop_processing", callStopProcessing },
    { "reset", callReset },
    { "process", callProcess },
    { "params", callParamsQueries },
    { "params.value_to_text", callValueToText },
    { "params.text_to_value", callTextToValue },
    { "params text round trip", callTextRoundTrip },
    { "params.flush", callFlush },
    { "state.save", callStateSave },
    { "state.load", callStateLoad },
    { "audio ports", callPorts },
    { "get_extension", callGetExtension },
    { "main thread", callMainThread },
    { "destroy", callDestroy },
};
// With 19 kinds, a call byte of 0x87 is kind 7, process, on instance 1, and 0x14 is 20 % 19 = 1,
// init, on instance 0.
constexpr size_t kNumCalls = sizeof (kCalls) / sizeof (kCalls[0]);

// LUMOR_CLAP_FUZZ_TRACE=1 names each call on stderr, for reading a finding.
const bool trace = std::getenv ("LUMOR_CLAP_FUZZ_TRACE") != nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // CLAP requires this before get_factory. The path is the argument a host would pass.
    expect (clap_entry.init ("/usr/lib/clap/THE LUMOR.clap"), "clap_entry.init failed");
    if (std::getenv ("LUMOR_CLAP_FUZZ_NO_RESIDENT") == nullptr)
    {
        // An empty input reads as zeros, which selects the ordinary host, the plug-in's own id and
        // the current version.
        Input nothing (nullptr, 0);
        if (create (resident, 0, nothing))
            init (resident);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Input in (data, size);
    // The lowest bit chooses whether the call order is kept, and the bits from the third up
    // describe instance 0's host.
    const uint8_t options = in.byte();
    expect (clap_entry.get_factory ("clap.plugin-factory.draft") == nullptr, "a factory for an unknown id");

    Session session;
    session.keepsCallOrder = (options & 1) == 0;
    // The shift leaves at most 63 for the host options, so this first host always offers the log
    // option and never the GUI. An instance made by a create call gets a whole byte and can have
    // either.
    auto& first = session.instances[0];
    if (create (first, (uint8_t) (options >> 2), in))
        init (first);

    // A bound on calls, so that an input of nothing but calls can't run for long.
    for (int calls = 0; ! in.empty() && calls < 256; ++calls)
    {
        const uint8_t call = in.byte();
        // The low seven bits choose the kind and the top bit the instance, so the same kind has
        // several byte values, which makes it easier for a mutation to hit.
        const auto& kind = kCalls[(call & 0x7f) % kNumCalls];
        auto& instance = session.instances[call >> 7];
        if (trace)
            std::fprintf (stderr, "clap fuzz: %s on instance %d\n", kind.name, call >> 7);
        kind.run (session, instance, in);
    }

    // Both instances are destroyed whatever the calls left behind, so the check for leftover
    // timers and descriptors covers them too and nothing but the resident carries over.
    for (auto& instance : session.instances)
        destroy (session, instance);
    // Zero tells libFuzzer that the input may join its corpus.
    return 0;
}
