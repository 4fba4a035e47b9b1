import { describe, expect, it, vi } from 'vitest';
import { loadBridge } from './testing/loadBridge';

describe('initialisation data', () => {
  it.each([
    ['a one-element array gives its element', ['x'], 'x'],
    ['several elements give the first', [{ a: 1 }, { a: 2 }], { a: 1 }],
    ['an empty array comes back as it is', [], []],
    ['a value that is not an array comes back as it is', 'plain', 'plain'],
  ])('%s', async (_name, stored, expected) => {
    const { bridge } = await loadBridge({ rawInitialisationData: { __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [], key: stored } });
    expect(bridge.getInitialisationData('key')).toEqual(expected);
  });

  it('reads the values the editor hands over', async () => {
    const { bridge } = await loadBridge({ initialisation: { pluginVersion: '1.0.0', systemDpr: 2, midiMappings: { drive: 7 } } });
    expect(bridge.getInitialisationData('pluginVersion')).toBe('1.0.0');
    expect(bridge.getInitialisationData('systemDpr')).toBe(2);
    expect(bridge.getInitialisationData('midiMappings')).toEqual({ drive: 7 });
    expect(bridge.getInitialisationData('paramIndices')).toMatchObject({ mix: 0, lumor: 7, char_order: 29 });
  });

  it('without a plug-in: missing keys read as nothing and the library still loads with empty lists', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge } = await loadBridge(null);
    expect(bridge.getInitialisationData('pluginVersion')).toBeUndefined();
    expect(bridge.getInitialisationData('__juce__sliders')).toEqual([]);
    delete window.__JUCE__!.initialisationData;
    expect(bridge.getInitialisationData('pluginVersion')).toBeUndefined();
  });
});

describe('events', () => {
  it('sends the JSON of {eventId, payload} through postMessage', async () => {
    const { fake, bridge } = await loadBridge();
    const post = vi.spyOn(window.__JUCE__ as { postMessage: (t: string) => void }, 'postMessage');
    bridge.emitToBackend('midiLearnArm', 'lumor');
    bridge.emitToBackend('midiLearnCancel', null);
    expect(post.mock.calls.map(([text]) => JSON.parse(text))).toEqual([
      { eventId: 'midiLearnArm', payload: 'lumor' },
      { eventId: 'midiLearnCancel', payload: null },
    ]);
    expect(fake.sentTo('midiLearnArm')).toEqual(['lumor']);
  });

  it('hands listeners the parsed payload, in the order sent, and stops after removal', async () => {
    const { fake, bridge } = await loadBridge();
    const heard: unknown[] = [];
    const remove = bridge.addBackendEventListener('midiLearnState', (p) => heard.push(p));
    fake.emit('midiLearnState', 'lumor');
    fake.emit('midiLearnState', null);
    fake.flush();
    // JUCE 8.0.6's removeEventListener removes nothing; the page must go quiet all the same.
    remove!();
    fake.emit('midiLearnState', 'drive');
    fake.flush();
    expect(heard).toEqual(['lumor', null]);
  });

  it('does nothing without a backend object', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge } = await loadBridge(null);
    delete window.__JUCE__!.backend;
    expect(() => bridge.emitToBackend('logDpr', '{}')).not.toThrow();
    expect(bridge.addBackendEventListener('meters', () => {})).toBeNull();
  });
});
