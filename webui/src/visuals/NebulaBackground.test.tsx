import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { act, mount } from '../bridge/testing/render';
import { loadBridge } from '../bridge/testing/loadBridge';

/**
 * A WebGL2 context that records calls. Constants read as distinct numbers, `create*` calls
 * hand out fresh objects, and every check passes unless `overrides` says otherwise.
 */
function fakeWebGl2(overrides: Record<string, unknown> = {}) {
  const calls: Array<[string, unknown[]]> = [];
  const methods = new Map<string, Mock>();
  let nextObject = 0;
  const constant = (name: string) => [...name].reduce((h, ch) => (h * 31 + ch.charCodeAt(0)) | 0, 7);
  const defaults: Record<string, (...args: unknown[]) => unknown> = {
    getShaderParameter: () => true,
    getProgramParameter: () => true,
    getShaderInfoLog: () => '',
    getProgramInfoLog: () => '',
    getUniformLocation: (_p, name) => ({ uniform: name }),
    checkFramebufferStatus: () => constant('FRAMEBUFFER_COMPLETE'),
  };
  const gl = new Proxy({} as Record<string, unknown>, {
    get(_, prop) {
      if (typeof prop !== 'string') return undefined;
      if (/^[A-Z0-9_]+$/.test(prop)) return constant(prop);
      if (!methods.has(prop)) {
        const impl = (overrides[prop] ?? defaults[prop]) as ((...args: unknown[]) => unknown) | undefined;
        methods.set(
          prop,
          vi.fn((...args: unknown[]) => {
            calls.push([prop, args]);
            if (impl) return impl(...args);
            return prop.startsWith('create') ? { object: prop, id: nextObject++ } : undefined;
          }),
        );
      }
      return methods.get(prop);
    },
  });
  const named = (name: string) => calls.filter(([n]) => n === name).map(([, args]) => args);
  return { gl, calls, named };
}

/** Animation frames run by hand, with the timestamps the test chooses. */
function manualFrames() {
  let pending = new Map<number, FrameRequestCallback>();
  let nextId = 1;
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    pending.set(nextId, cb);
    return nextId++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => pending.delete(id));
  return {
    get pending() {
      return pending.size;
    },
    run(nowMs: number) {
      const due = pending;
      pending = new Map();
      act(() => due.forEach((cb) => cb(nowMs)));
    },
  };
}


/**
 * Mounts the nebula on a fresh bridge, with `gl` as what the canvas hands out for WebGL2; with
 * `inStage`, as the page shows it: in a design-sized stage scaled to the window's width.
 */
async function mountWith(gl: object | null, { inStage = false } = {}) {
  const { fake, bridge } = await loadBridge();
  act(() => fake.flush());
  vi.stubGlobal('WebGL2RenderingContext', class {});
  const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(gl as RenderingContext | null);
  // Imported after the bridge so both share the freshly loaded bridge module.
  const NebulaBackground = (await import('./NebulaBackground')).default;
  const ScaledStage = (await import('../controls/ScaledStage')).default;
  const nebula = <NebulaBackground mode="layer" />;
  const view = mount(inStage ? <ScaledStage designWidth={376} designHeight={442} background={nebula} /> : nebula);
  return { fake, bridge, getContext, view };
}

let warn: Mock;
let error: Mock;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {}) as unknown as Mock;
  error = vi.spyOn(console, 'error').mockImplementation(() => {}) as unknown as Mock;
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('BackgroundHost', () => {
  it('without WebGL2 logs it and still shows the painted image and the veil', async () => {
    await loadBridge();
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext');
    const BackgroundHost = (await import('./BackgroundHost')).default;
    const { container } = mount(<BackgroundHost />);

    expect(warn).toHaveBeenCalledWith('[NebulaBackground] WebGL2 unavailable');
    expect(getContext).not.toHaveBeenCalled();

    const host = container.firstElementChild as HTMLElement;
    expect(host.style.background).toMatch(/#181617|rgb\(24, 22, 23\)/);
    expect(host.style.position).toBe('absolute');
    const [paint, veil, canvas] = Array.from(host.children) as HTMLElement[];
    expect(paint.style.backgroundImage).toContain('ondeval-bg-paint');
    expect(paint.style.backgroundSize).toBe('cover');
    expect(paint.style.backgroundPosition).toBe('center');
    expect(veil.style.background).toMatch(/#101010|rgb\(16, 16, 16\)/);
    expect(veil.style.opacity).toBe('0.22');
    expect(canvas.tagName).toBe('CANVAS');
    expect(canvas.style.mixBlendMode).toBe('overlay');
    for (const layer of [host, paint, veil, canvas]) expect(layer.style.pointerEvents).toBe('none');
  });
});

describe('the painting', () => {
  it.each([
    // box width, height, device pixel ratio, copy shown
    [376, 442, 1, 1000],
    [376, 442, 2, 1000],
    [752, 884, 1, 1000],
    [752, 884, 2, 2000],
    [752, 884, 3, 4000],
    [1600, 500, 1, 2000], // a wide box: 'cover' scales by width
    [376, 442, 0, 1000], // an unknown ratio counts as 1
    [4000, 4000, 1, 4000], // larger than any copy: the largest
  ])('a %i×%i box at ratio %f shows the %i-pixel-tall copy', async (width, height, ratio, copyHeight) => {
    const { PAINTINGS, paintingFor } = await import('./OndevalBackground');
    expect(paintingFor(width, height, ratio)).toBe(PAINTINGS.find((p) => p.height === copyHeight)!.url);
  });
});

describe('NebulaBackground set-up', () => {
  it('asks for WebGL2 without antialiasing, with alpha, premultiplied', async () => {
    const { gl } = fakeWebGl2();
    manualFrames();
    const { getContext } = await mountWith(gl);
    expect(getContext).toHaveBeenCalledWith('webgl2', { antialias: false, alpha: true, premultipliedAlpha: true });
  });

  it.each([
    ['createShader', { createShader: () => null }, 'createShader failed'],
    [
      'compile',
      { getShaderParameter: () => false, getShaderInfoLog: () => "ERROR: 0:12: 'u_bands' : undeclared" },
      "Shader compile failed: ERROR: 0:12: 'u_bands' : undeclared",
    ],
    ['createProgram', { createProgram: () => null }, 'createProgram failed'],
    ['link', { getProgramParameter: () => false, getProgramInfoLog: () => 'varying mismatch' }, 'Program link failed: varying mismatch'],
    ['createBuffer', { createBuffer: () => null }, 'createBuffer failed'],
  ])('stops with nothing drawn when %s fails', async (_, overrides, message) => {
    const { gl, named } = fakeWebGl2(overrides);
    const frames = manualFrames();
    await mountWith(gl);
    expect(error).toHaveBeenCalledWith('[NebulaBackground] setup failed:', expect.objectContaining({ message }));
    expect(frames.pending).toBe(0);
    expect(named('drawArrays')).toEqual([]);
  });

  it.each([
    ['createTexture', { createTexture: () => null }, 'createTexture failed'],
    ['createFramebuffer', { createFramebuffer: () => null }, 'createFramebuffer failed'],
    ['the framebuffer check', { checkFramebufferStatus: () => 0 }, 'FBO incomplete'],
  ])('keeps only clearing to transparent when %s fails', async (_, overrides, message) => {
    const { gl, named } = fakeWebGl2(overrides);
    const frames = manualFrames();
    await mountWith(gl);
    expect(error).toHaveBeenCalledWith('[NebulaBackground] FBO build failed', expect.objectContaining({ message }));
    named('clearColor').length = 0;
    frames.run(100);
    frames.run(200);
    expect(frames.pending).toBe(1);
    expect(named('drawArrays')).toEqual([]);
    expect(named('clearColor').at(-1)).toEqual([0, 0, 0, 0]);
  });

  it('builds two 320×240 10-bit dye textures, linear and clamped, cleared to opaque black', async () => {
    const { gl, named } = fakeWebGl2();
    manualFrames();
    await mountWith(gl);
    const c = gl as unknown as Record<string, number>;
    const images = named('texImage2D');
    expect(images).toHaveLength(2);
    for (const args of images) expect(args).toEqual([c.TEXTURE_2D, 0, c.RGB10_A2, 320, 240, 0, c.RGBA, c.UNSIGNED_INT_2_10_10_10_REV, null]);
    const params = named('texParameteri').map(([, name, value]) => [name, value]);
    expect(params).toEqual(
      expect.arrayContaining([
        [c.TEXTURE_MIN_FILTER, c.LINEAR],
        [c.TEXTURE_MAG_FILTER, c.LINEAR],
        [c.TEXTURE_WRAP_S, c.CLAMP_TO_EDGE],
        [c.TEXTURE_WRAP_T, c.CLAMP_TO_EDGE],
      ]),
    );
    expect(named('createFramebuffer')).toHaveLength(2);
    expect(named('clearColor')).toEqual([
      [0, 0, 0, 1],
      [0, 0, 0, 1],
    ]);
    expect(named('bufferData')[0][1]).toEqual(new Float32Array([-1, -1, 3, -1, -1, 3]));
  });
});

describe('NebulaBackground loop', () => {
  /** The value last given to a uniform, by name. */
  const lastUniform = (named: ReturnType<typeof fakeWebGl2>['named'], setter: string, uniform: string) =>
    named(setter).filter(([loc]) => (loc as { uniform?: string })?.uniform === uniform).at(-1)?.slice(1);

  it('reads the newest meters and the Derez position each drawn frame without setting up again', async () => {
    const { gl, named } = fakeWebGl2();
    const frames = manualFrames();
    const { fake, getContext } = await mountWith(gl);

    frames.run(1000);
    expect(lastUniform(named, 'uniform1f', 'u_dither')).toEqual([0]);
    expect(lastUniform(named, 'uniform1f', 'u_frameScale')).toEqual([1]);

    act(() => {
      fake.emit('meters', { inRms: 0, outRms: 0, inL: 0, inR: 0, outL: 0, outR: 0, bass: 1, mid: 0, high: 1, spectrum: Array(60).fill(0.5) });
      fake.setParameterFromHost('derez', 1);
      fake.flush();
    });
    frames.run(1000 + 1000 / 30);
    expect(lastUniform(named, 'uniform1f', 'u_frameScale')![0]).toBeCloseTo(2, 9);
    expect(lastUniform(named, 'uniform1f', 'u_dither')![0]).toBeCloseTo(0.36, 6); // 1 − 0.8²
    const bands = lastUniform(named, 'uniform1fv', 'u_bands')![0] as Float32Array;
    expect(bands[0]).toBeCloseTo(0.5 * (1 - 0.82 ** 2), 6);
    expect(lastUniform(named, 'uniform1f', 'u_high')![0]).toBeGreaterThan(0);

    expect(getContext).toHaveBeenCalledTimes(1);
    expect(named('createProgram')).toHaveLength(2);
  });

  it('skips frames closer than the 30 Hz spacing and draws two passes per drawn frame', async () => {
    const { gl, named } = fakeWebGl2();
    const frames = manualFrames();
    await mountWith(gl);
    for (let i = 0; i < 8; ++i) frames.run(1000 + (i * 1000) / 60);
    expect(named('drawArrays')).toHaveLength(2 * 4);
  });

  it('alternates the dye textures: each frame reads what the last one wrote', async () => {
    const { gl, named, calls } = fakeWebGl2();
    const frames = manualFrames();
    await mountWith(gl);
    const [texA, texB] = named('createTexture').map((_, i) => (gl.createTexture as Mock).mock.results[i].value);
    calls.length = 0;
    for (let i = 0; i < 3; ++i) frames.run(1000 + i * 50);
    // Per frame: bind the read texture for the update pass, then the written one for display.
    const bound = named('bindTexture').map(([, tex]) => tex);
    expect(bound).toEqual([texA, texB, texB, texA, texA, texB]);
  });

  it('stops while hidden and restarts at one reference frame when shown again', async () => {
    const { gl, named } = fakeWebGl2();
    const frames = manualFrames();
    await mountWith(gl);
    frames.run(1000);
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(frames.pending).toBe(0);

    hidden.mockReturnValue(false);
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(frames.pending).toBe(1);
    frames.run(60_000);
    expect(lastUniform(named, 'uniform1f', 'u_frameScale')).toEqual([1]);
  });

  it('sizes the drawing buffer to its on-screen box, capped at one buffer pixel per CSS pixel', async () => {
    const { gl, named } = fakeWebGl2();
    const frames = manualFrames();
    vi.stubGlobal('devicePixelRatio', 2);
    vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 752.6, height: 884.9 } as DOMRect);
    const { view } = await mountWith(gl);
    frames.run(1000);
    const canvas = view.container.querySelector('canvas')!;
    expect([canvas.width, canvas.height]).toEqual([752, 884]);
    expect(named('viewport').at(-1)).toEqual([0, 0, 752, 884]);
    expect(lastUniform(named, 'uniform1f', 'u_cell')).toEqual([2]);
  });

  it('on unmount cancels its frame, drops its listeners and deletes what it made', async () => {
    const { gl, named } = fakeWebGl2();
    const frames = manualFrames();
    const { view } = await mountWith(gl);
    frames.run(1000);
    view.unmount();
    expect(frames.pending).toBe(0);
    expect(named('deleteProgram')).toHaveLength(2);
    expect(named('deleteFramebuffer')).toHaveLength(2);
    expect(named('deleteTexture')).toHaveLength(2);
    expect(named('deleteBuffer')).toHaveLength(1);

    // A visibility change after unmount must not bring the loop back.
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(frames.pending).toBe(0);
  });
});

/** The desktop's reduced-motion setting as matchMedia reports it, switched by the test. */
function fakeReducedMotion(initially: boolean) {
  let matches = initially;
  const listeners = new Set<(event: Event) => void>();
  const list = {
    get matches() {
      return matches;
    },
    media: '(prefers-reduced-motion: reduce)',
    addEventListener: (type: string, listener: (event: Event) => void) => type === 'change' && listeners.add(listener),
    removeEventListener: (type: string, listener: (event: Event) => void) => type === 'change' && listeners.delete(listener),
  };
  const other = { matches: false, addEventListener() {}, removeEventListener() {} };
  vi.stubGlobal('matchMedia', (query: string) => (query === list.media ? list : { ...other, media: query }));
  return {
    get listeners() {
      return listeners.size;
    },
    set(on: boolean) {
      matches = on;
      act(() => listeners.forEach((listener) => listener(new Event('change'))));
    },
  };
}

describe('NebulaBackground with reduced motion', () => {
  /** Draw calls into the dye textures (update) and onto the canvas (display), in order. */
  function passes(calls: ReturnType<typeof fakeWebGl2>['calls']) {
    const drawn = { update: 0, display: 0 };
    let onCanvas = true;
    for (const [name, args] of calls) {
      if (name === 'bindFramebuffer') onCanvas = args[1] === null;
      if (name === 'drawArrays') drawn[onCanvas ? 'display' : 'update']++;
    }
    return drawn;
  }
  const frameScales = (named: ReturnType<typeof fakeWebGl2>['named']) =>
    named('uniform1f')
      .filter(([loc]) => (loc as { uniform?: string })?.uniform === 'u_frameScale')
      .map(([, k]) => k);
  const lastDither = (named: ReturnType<typeof fakeWebGl2>['named']) =>
    named('uniform1f').filter(([loc]) => (loc as { uniform?: string })?.uniform === 'u_dither').at(-1)?.[1];

  it('draws one still picture on mount and again only on showing and when Derez moves', async () => {
    const motion = fakeReducedMotion(true);
    const { gl, calls, named } = fakeWebGl2();
    const frames = manualFrames();
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'performance', 'Date'] });
    vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 376, height: 442 } as DOMRect);
    const { fake } = await mountWith(gl);

    // The dye is clean at first: it flows 120 reference frames in steps of 3 before the one picture.
    expect(frames.pending).toBe(0);
    expect(passes(calls)).toEqual({ update: 40, display: 1 });
    expect(frameScales(named)).toEqual(Array(40).fill(3));
    expect(named('viewport').at(-1)).toEqual([0, 0, 376, 442]);

    // Time passing, meters arriving and Derez's echo of the same value draw nothing.
    act(() => {
      vi.advanceTimersByTime(10_000);
      fake.emit('meters', { inRms: 0, outRms: 0, inL: 0, inR: 0, outL: 0, outR: 0, bass: 1, mid: 0, high: 1, spectrum: Array(60).fill(0.5) });
      fake.setParameterFromHost('derez', 0);
      fake.flush();
    });
    frames.run(20_000);
    expect(passes(calls)).toEqual({ update: 40, display: 1 });

    // Derez shows at once, without the easing the loop gives it.
    act(() => {
      fake.setParameterFromHost('derez', 1);
      fake.flush();
    });
    expect(passes(calls)).toEqual({ update: 40, display: 2 });
    expect(lastDither(named)).toBe(1);

    // Hidden, not even Derez draws; shown again, one picture.
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
      fake.setParameterFromHost('derez', 0.5);
      fake.flush();
    });
    expect(passes(calls)).toEqual({ update: 40, display: 2 });
    hidden.mockReturnValue(false);
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(passes(calls)).toEqual({ update: 40, display: 3 });
    expect(lastDither(named)).toBe(0.5);
    expect(frames.pending).toBe(0);
    expect(motion.listeners).toBe(1);
  });

  it('draws again at the new size once the stage has taken the new window width', async () => {
    fakeReducedMotion(true);
    const { gl, calls, named } = fakeWebGl2();
    manualFrames();
    vi.stubGlobal('innerWidth', 376);
    // The design-sized canvas on screen at the stage's scale, which follows the window's width.
    const stageScale = () => {
      const transform = /scale\(([\d.]+)\)/.exec(document.querySelector<HTMLElement>('.stage-background')!.style.transform);
      return transform ? Number(transform[1]) : Number(document.querySelector<HTMLElement>('.stage-background')!.style.zoom || 1);
    };
    vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockImplementation(
      () => ({ width: 376 * stageScale(), height: 442 * stageScale() }) as DOMRect,
    );
    const { view } = await mountWith(gl, { inStage: true });
    expect(passes(calls).display).toBe(1);

    vi.stubGlobal('innerWidth', 752);
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(passes(calls)).toEqual({ update: 40, display: 2 });
    expect(named('viewport').at(-1)).toEqual([0, 0, 752, 884]);
    const canvas = view.container.querySelector('canvas')!;
    expect([canvas.width, canvas.height]).toEqual([752, 884]);

    // Only the height changed: the stage keeps its scale and the picture its size.
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(passes(calls).display).toBe(2);
  });

  it('stops the loop where the glow stands when the setting comes on, and resumes it when it goes', async () => {
    const motion = fakeReducedMotion(false);
    const { gl, calls, named } = fakeWebGl2();
    const frames = manualFrames();
    await mountWith(gl);
    // 45 frames, one every 50 ms: 135 reference frames, more flow than a still picture needs.
    for (let i = 0; i < 45; ++i) frames.run(1000 + i * 50);
    expect(passes(calls)).toEqual({ update: 45, display: 45 });

    motion.set(true);
    expect(frames.pending).toBe(0);
    expect(passes(calls)).toEqual({ update: 45, display: 46 });

    motion.set(false);
    expect(frames.pending).toBe(1);
    // The first frame after the still spell stands for one reference frame, then the 30 Hz pace.
    frames.run(60_000);
    expect(frameScales(named).at(-1)).toBe(1);
    for (let i = 1; i <= 4; ++i) frames.run(60_000 + (i * 1000) / 60);
    expect(passes(calls)).toEqual({ update: 48, display: 49 });
    expect(frames.pending).toBe(1);

    // On again early: the picture is drawn from the dye as it stands, with no flow added.
    motion.set(true);
    expect(frames.pending).toBe(0);
    expect(passes(calls)).toEqual({ update: 48, display: 50 });
  });

  it('tops a barely started dye up to a full picture when the setting comes on', async () => {
    const motion = fakeReducedMotion(false);
    const { gl, calls } = fakeWebGl2();
    const frames = manualFrames();
    await mountWith(gl);
    frames.run(1000); // one reference frame of flow
    motion.set(true);
    // 119 reference frames to go: 40 steps of 3.
    expect(passes(calls)).toEqual({ update: 41, display: 2 });
  });

  it('only clears the canvas, once, when the dye textures failed', async () => {
    fakeReducedMotion(true);
    const { gl, named } = fakeWebGl2({ createFramebuffer: () => null });
    const frames = manualFrames();
    await mountWith(gl);
    expect(frames.pending).toBe(0);
    expect(named('drawArrays')).toEqual([]);
    expect(named('clearColor').at(-1)).toEqual([0, 0, 0, 0]);
    expect(named('clear')).toHaveLength(1);
  });

  it('lets go of the setting on unmount, after which no change draws or starts the loop', async () => {
    const motion = fakeReducedMotion(true);
    const { gl, calls } = fakeWebGl2();
    const frames = manualFrames();
    const { view } = await mountWith(gl);
    expect(motion.listeners).toBe(1);
    view.unmount();
    expect(motion.listeners).toBe(0);
    const before = calls.length;
    motion.set(false);
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(frames.pending).toBe(0);
    expect(calls.slice(before).filter(([name]) => name === 'drawArrays')).toEqual([]);
  });
});
