import { useEffect, useRef, useState, type KeyboardEvent, type SyntheticEvent } from 'react';

export interface KnobValueInputProps {
  formatted: string;
  parse(text: string): number | null;
  onCommit(value: number): void;
  disabled?: boolean;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

/** The value text under a knob; a click turns it into a field for typing a value. */
export default function KnobValueInput({ formatted, parse, onCommit, disabled }: KnobValueInputProps) {
  const [editing, setEditing] = useState<{ initial: string } | null>(null);
  const [text, setText] = useState('');
  const done = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!editing) return;
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [editing]);

  const open = (e: SyntheticEvent) => {
    e.stopPropagation();
    e.preventDefault();
    if (disabled) return;
    const initial = /\d/.test(formatted) ? formatted : '';
    done.current = false;
    setText(initial);
    setEditing({ initial });
  };

  // Once per opening: Enter, then the blur that closing causes, must not send twice.
  const finish = (confirm: boolean) => {
    if (done.current || !editing) return;
    done.current = true;
    if (confirm && text !== editing.initial) {
      const value = parse(text);
      if (value !== null && Number.isFinite(value)) onCommit(value);
    }
    setEditing(null);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter' || e.key === 'Escape') {
      e.preventDefault();
      finish(e.key === 'Enter');
    }
  };

  if (!editing) {
    return (
      <div className="knob-value" data-disabled={disabled || undefined} onClick={open} onDoubleClick={stop} onPointerDown={stop}>
        {formatted}
      </div>
    );
  }

  return (
    <input
      ref={inputRef}
      className="knob-value-input"
      type="text"
      size={9}
      value={text}
      spellCheck={false}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onKeyUp={stop}
      onKeyPress={stop}
      onBlur={() => finish(true)}
      onPointerDown={stop}
      onMouseDown={stop}
      onClick={stop}
      onDoubleClick={stop}
    />
  );
}
