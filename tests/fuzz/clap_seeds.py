#!/usr/bin/env python3
"""Writes the CLAP fuzz target's seeds (tests/fuzz/seeds/clap/): call sequences in the byte
layout ClapFuzzTarget.cpp reads, some carrying the state seeds as what a host loads.
    python3 tests/fuzz/clap_seeds.py
The call numbers are the rows of kCalls; change both together."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out_dir = os.path.join(here, "seeds", "clap")

(CREATE, INIT, ACTIVATE, DEACTIVATE, START, STOP, RESET, PROCESS, PARAMS, VALUE_TO_TEXT, TEXT_TO_VALUE,
 TEXT_ROUND_TRIP, FLUSH, SAVE, LOAD, PORTS, GET_EXTENSION, MAIN_THREAD, DESTROY) = range(19)
SECOND = 0x80  # the call's instance bit

# Indices into the target's tables of odd values.
RATE_48K, RATE_NAN, RATE_ZERO = 1, 6, 4
SIZE_512, SIZE_1, SIZE_64, SIZE_0, SIZE_HUGE = 0, 1, 4, 6, 11
DOUBLE_ZERO, DOUBLE_ONE, DOUBLE_HALF, DOUBLE_100, DOUBLE_INF, DOUBLE_NAN = 0, 2, 4, 6, 13, 15
SAMPLE_QUARTER, SAMPLE_NAN, SAMPLE_BIG = 3, 9, 5
FRAMES_MAX, FRAMES_0, FRAMES_PAST_MAX = 0, 1, 5
STREAM = dict(whole=0, short1=1, shortN=2, zero=3, error=4, error_later=5, claims_more=6, endless=7)


def blob(data):
    return struct.pack("<H", len(data)) + data


class Calls:
    def __init__(self, options=0):
        # options: bit 0 ignores the call order; bits 2..7 what instance 0's host leaves out.
        self.data = bytearray([options, 0, 0])  # then create's id and version choices

    def call(self, kind, *parts, second=False):
        self.data.append(kind | (SECOND if second else 0))
        for part in parts:
            self.data += bytes([part]) if isinstance(part, int) else part
        return self

    def activate(self, rate=RATE_48K, min_frames=SIZE_1, max_frames=SIZE_512, **kw):
        return self.call(ACTIVATE, rate, min_frames, max_frames, **kw)

    @staticmethod
    def param_event(row, value_choice, time=0):
        # kind 0 (param value), id row, cookie flag, value, own size, core space, no flags, time
        return bytes([0, row, 0, value_choice, 0, 0, 0, time])

    @staticmethod
    def midi_event(status, d1, d2, time=0):
        return bytes([1, 0, status, d1, d2, 0, 0, 0, time])

    @staticmethod
    def gesture_event(begin, row):
        return bytes([2 if begin else 3, row, 0, 0, 0, 0])

    def process(self, frames=FRAMES_MAX, events=(), layout=0, samples=(SAMPLE_QUARTER, 0, 7), channels=2,
                in_channels=2, out_channels=2, **kw):
        # layout 0: one input and one stereo output, not in place; 0x20 and 0x40 give the widths.
        parts = [frames, layout]
        if layout & 0x20:
            parts.append(in_channels)
            channels = in_channels
        if layout & 0x40:
            parts.append(out_channels)
        parts += [0] + list(samples) * channels  # the input port's shape, then each channel's signal
        parts += [0]  # the output port's shape
        parts += [len(events)] + list(events)
        parts += [0, 0, DOUBLE_100, 1, 0]  # outputs accepted, transport flags and tempo, steady time, no transport
        return self.call(PROCESS, *parts, **kw)

    def text_to_value(self, row, text, **kw):
        return self.call(TEXT_TO_VALUE, row, 1, blob(text), **kw)

    def load(self, data, mode="whole", step=0, **kw):
        return self.call(LOAD, STREAM[mode], step, 2, blob(data), **kw)

    def save(self, mode="whole", step=0, **kw):
        return self.call(SAVE, STREAM[mode], step, **kw)

    def write(self, name):
        with open(os.path.join(out_dir, name + ".bin"), "wb") as f:
            f.write(self.data)


def main():
    os.makedirs(out_dir, exist_ok=True)
    state_dir = os.path.join(here, "seeds", "state")
    states = {name[:-4]: open(os.path.join(state_dir, name), "rb").read() for name in sorted(os.listdir(state_dir))}

    # A session: play with automation and MIDI, read and type parameter values, save and load.
    c = Calls().activate().call(START)
    c.process(events=[Calls.gesture_event(True, 0), Calls.param_event(0, DOUBLE_HALF), Calls.gesture_event(False, 0),
                      Calls.midi_event(0xB0, 7, 100, 3), Calls.midi_event(0x90, 60, 100, 5)])
    c.process(frames=FRAMES_PAST_MAX, events=[Calls.param_event(7, DOUBLE_ONE, 10)])
    for row in (0, 3, 9, 17, 29):
        c.call(PARAMS, row, row).call(VALUE_TO_TEXT, row, DOUBLE_HALF, 0).call(TEXT_ROUND_TRIP, row, DOUBLE_HALF)
    for row, text in ((0, b"50 %"), (2, b"12.5 dB"), (6, b"Off"), (7, b"On"), (10, b"-inf dB"), (12, b"440 Hz"),
                      (14, b"1.5e3"), (20, b"0.25"), (25, b"  7 ms  "), (1, b"9" * 40)):
        c.text_to_value(row, text)
    c.save().call(STOP).call(DEACTIVATE).call(LOAD, 0, 0, 0).call(DESTROY, 0xff)
    c.write("session")

    # Each saved state, loaded whole into an active plug-in, then played, saved and loaded again.
    for name in ("fresh", "midi-mappings", "random-parameters", "editor-size", "old-without-order",
                 "finding-utf8-lead-swallows-quote", "hand-written", "attack-entity-recursion"):
        c = Calls().activate().load(states[name]).process().save().call(LOAD, 0, 0, 0).process()
        c.write("state-" + name)

    # The same state through streams that read a little at a time, fail, or claim too much.
    for mode, step in (("short1", 0), ("shortN", 3), ("error_later", 0), ("claims_more", 1), ("endless", 0)):
        Calls().load(states["fresh"], mode, step).process().write("load-" + mode.replace("_", "-"))
    c = Calls()
    for mode in ("short1", "shortN", "zero", "error", "error_later", "claims_more"):
        c.save(mode, 5)
    c.write("save-failing-streams")

    # Two instances, the second on a host without timers or descriptors; states swapped.
    c = Calls().call(CREATE, 0b00010100, 0, 0, 0, second=True)
    c.activate().activate(second=True).process().process(second=True)
    c.save().call(LOAD, 0, 0, 1, second=True).call(MAIN_THREAD, 0x15).call(MAIN_THREAD, 0x14, second=True)
    c.call(DESTROY, 0x00, 0, 0, 0, 0).process()
    c.write("two-instances")

    # Odd activations, then odd blocks: mono configuration, in place, missing channels, odd lengths.
    c = Calls().activate(RATE_NAN).activate(RATE_ZERO).activate(max_frames=SIZE_0).activate(max_frames=SIZE_HUGE)
    c.call(PORTS, 1, 0, 1).activate(max_frames=SIZE_64)
    c.process(layout=0x10, channels=1).process(frames=FRAMES_0, channels=1)
    c.process(layout=0x20 | 0x40, in_channels=3, out_channels=1).process(frames=FRAMES_PAST_MAX, channels=1)
    c.process(samples=(SAMPLE_NAN, SAMPLE_BIG, 1), channels=1).call(RESET).call(PORTS, 0, 0, 0)
    c.write("odd-shapes")

    # A host that ignores the call order.
    c = Calls(options=1).process().call(RESET).call(START).process().call(DEACTIVATE).process().call(FLUSH, 0, 0, 0xff)
    c.write("out-of-order")

    # Flushes with parameter values while inactive and while active, then the main thread's turn.
    c = Calls().call(FLUSH, 2, *Calls.param_event(4, DOUBLE_INF), *Calls.param_event(5, DOUBLE_ONE), 0)
    c.activate().call(FLUSH, 1, *Calls.param_event(4, DOUBLE_ZERO), 0).call(MAIN_THREAD, 0x15)
    c.call(GET_EXTENSION, 0).call(GET_EXTENSION, 0xff, blob(b"clap.gui"), 0, 0, 1, 0, DOUBLE_ONE)
    c.write("flush-and-main-thread")


if __name__ == "__main__":
    main()
