import { useCallback, useRef, useState } from 'react';
import { useJuceBackendEvent, type Meters } from '../bridge';

const MAX_LINES = 6;

/** Counts "meters" ticks and lists the latest MIDI-learn notices from the plug-in. */
export default function EventLog() {
  const [meterCount, setMeterCount] = useState(0);
  const [lastSpectrumLength, setLastSpectrumLength] = useState<number | null>(null);
  const [lines, setLines] = useState<Array<{ key: number; text: string }>>([]);
  const nextKey = useRef(0);

  const append = useCallback((text: string) => {
    const key = nextKey.current++;
    setLines((prev) => [{ key, text }, ...prev].slice(0, MAX_LINES));
  }, []);

  useJuceBackendEvent<Meters>('meters', (m) => {
    setMeterCount((n) => n + 1);
    setLastSpectrumLength(Array.isArray(m.spectrum) ? m.spectrum.length : null);
  });
  useJuceBackendEvent('midiMappings', (p) => append(`midiMappings ${JSON.stringify(p)}`));
  useJuceBackendEvent('midiLearnState', (p) => append(`midiLearnState ${JSON.stringify(p)}`));

  return (
    <div className="event-log" aria-label="backend events">
      <div className="event-meters">
        meters: {meterCount}
        {lastSpectrumLength !== null ? ` · spectrum ${lastSpectrumLength}` : ''}
      </div>
      <ol className="event-lines">
        {lines.map((line) => (
          <li key={line.key}>{line.text}</li>
        ))}
      </ol>
    </div>
  );
}
