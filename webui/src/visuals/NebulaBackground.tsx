import { useEffect, useLayoutEffect, useRef, type CSSProperties } from 'react';
import { getSliderState, readNormalised, useJuceMeters, useJuceSlider, type Meters } from '../bridge';
import { useUiScale } from '../controls/ScaledStage';
import { useGraphics, type GraphicsSettings } from './graphics';
import { createDyeTargets, createPrograms, deleteDyeTarget, deletePrograms, type DyeTarget, type NebulaPrograms } from './nebulaGl';
import {
  BASE_FRAME_MS,
  bufferPixelRatio,
  ditherCellSize,
  DYE_H,
  DYE_READ_SCALE,
  DYE_W,
  DYE_WRITE_SCALE,
  FramePacer,
  MAX_FRAME_SCALE,
  NebulaState,
} from './nebulaMath';
import { usePrefersReducedMotion } from './usePrefersReducedMotion';

/** "layer": a transparent glow blended over what lies below; the only mode the page uses. */
export type NebulaMode = 'layer';

const LAYER_STYLE: CSSProperties = {
  position: 'absolute',
  inset: 0,
  width: '100%',
  height: '100%',
  display: 'block',
  mixBlendMode: 'overlay',
  pointerEvents: 'none',
};

interface LoopInputs {
  meters: { current: Meters };
  graphics: { current: Readonly<GraphicsSettings> };
}

/** The glow on its canvas, as the component drives it. */
interface Nebula {
  /** Runs the drawing loop, from one reference frame; nothing happens while it already runs. */
  animate(): void;
  /**
   * Stops the loop and draws one still picture with Derez at this normalised position, at the
   * canvas's on-screen size; it is drawn again when the page is shown again, never on a timer.
   */
  holdStill(derezPosition: number): void;
  dispose(): void;
}

const NO_NEBULA: Nebula = { animate: () => {}, holdStill: () => {}, dispose: () => {} };

/** A still picture shows the dye after at least this much flow (in reference frames)... */
const STILL_FLOW_FRAMES = 120;
/** ...moved in steps this long, so that it takes 40 update passes from clean dye. */
const STILL_FRAME_SCALE = MAX_FRAME_SCALE;

/**
 * Sets up WebGL2 on the canvas; the component then runs the drawing loop or holds a still
 * picture until it disposes of it. Nothing is drawn when WebGL2 or the set-up is missing.
 */
function startNebula(canvas: HTMLCanvasElement, { meters, graphics }: LoopInputs): Nebula {
  // Checked first so that environments without WebGL (test DOMs) are not asked for a context.
  const gl =
    typeof WebGL2RenderingContext === 'undefined'
      ? null
      : canvas.getContext('webgl2', { antialias: false, alpha: true, premultipliedAlpha: true });
  if (!gl) {
    console.warn('[NebulaBackground] WebGL2 unavailable');
    return NO_NEBULA;
  }

  let programs: NebulaPrograms;
  try {
    programs = createPrograms(gl);
  } catch (error) {
    console.error('[NebulaBackground] setup failed:', error);
    return NO_NEBULA;
  }

  let targets: [DyeTarget, DyeTarget] | null = null;
  try {
    targets = createDyeTargets(gl);
  } catch (error) {
    console.error('[NebulaBackground] FBO build failed', error);
  }

  const derez = getSliderState('derez');
  const state = new NebulaState();
  const pacer = new FramePacer();
  const startMs = performance.now();
  let readIndex = 0;
  let needsResize = true;
  let ditherCell = 2;
  let frameId = 0;
  let running = false;
  // Reference frames of flow the dye has been through.
  let flowed = 0;
  let motion: 'none' | 'animated' | 'still' = 'none';
  let stillDerez = 0;

  const resize = () => {
    const ratio = bufferPixelRatio(window.devicePixelRatio, graphics.current.dprCap);
    // The on-screen box, so the stage's scaling transform counts.
    const box = canvas.getBoundingClientRect();
    const width = Math.floor(box.width * ratio);
    const height = Math.floor(box.height * ratio);
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    ditherCell = ditherCellSize(ratio);
    needsResize = false;
  };

  const clearView = () => {
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
  };

  /** The update pass: the dye flows for k reference frames, with the flow field at t seconds. */
  const flow = (dye: [DyeTarget, DyeTarget], t: number, k: number) => {
    const settings = graphics.current;
    state.step(meters.current, readNormalised(derez), k, settings);

    const read = dye[readIndex];
    const write = dye[1 - readIndex];

    const u = programs.updateUniforms;
    gl.useProgram(programs.update);
    gl.bindFramebuffer(gl.FRAMEBUFFER, write.framebuffer);
    gl.viewport(0, 0, DYE_W, DYE_H);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, read.texture);
    gl.uniform1i(u.u_dye, 0);
    gl.uniform1f(u.u_time, t);
    gl.uniform1f(u.u_curlScale, 2 * settings.nebulaCurlScale);
    gl.uniform1f(u.u_dissipation, settings.nebulaDissipation);
    gl.uniform1f(u.u_inject, settings.nebulaInject);
    gl.uniform1f(u.u_bass, state.bass * settings.lowImpact);
    gl.uniform1fv(u.u_bands, state.bands);
    gl.uniform2f(u.u_vortex, state.vortexX, state.vortexY);
    gl.uniform1f(u.u_vortexAmp, state.vortexAmp);
    gl.uniform1f(u.u_readScale, DYE_READ_SCALE);
    gl.uniform1f(u.u_writeScale, DYE_WRITE_SCALE);
    gl.uniform1f(u.u_frameScale, k);
    gl.drawArrays(gl.TRIANGLES, 0, 3);

    readIndex = 1 - readIndex;
    flowed += k;
  };

  /** The display pass: the newest dye onto the canvas, sized to its box first when that changed. */
  const display = (dye: [DyeTarget, DyeTarget]) => {
    if (needsResize) resize();

    const settings = graphics.current;
    const d = programs.displayUniforms;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.useProgram(programs.display);
    gl.bindTexture(gl.TEXTURE_2D, dye[readIndex].texture);
    gl.uniform1i(d.u_dye, 0);
    gl.uniform1f(d.u_high, state.high * settings.highImpact);
    gl.uniform1f(d.u_readScale, DYE_READ_SCALE);
    gl.uniform1f(d.u_dither, state.derez);
    gl.uniform1f(d.u_cell, ditherCell);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  };

  const frame = (nowMs: number) => {
    frameId = requestAnimationFrame(frame);
    const k = pacer.next(nowMs, graphics.current.bgFpsThrottle);
    if (k === 0) return;

    if (!targets) {
      clearView();
      return;
    }

    flow(targets, Math.max(0, nowMs - startMs) / 1000, k);
    display(targets);
  };

  // The glow as it stands, or as the loop would show it after a couple of seconds when the dye
  // is still (nearly) clean; Derez as it is, without its easing. Nothing while the page is hidden:
  // showing it again draws.
  const drawStill = () => {
    if (document.hidden) return;
    if (!targets) {
      clearView();
      return;
    }
    while (flowed < STILL_FLOW_FRAMES) flow(targets, (flowed * BASE_FRAME_MS) / 1000, STILL_FRAME_SCALE);
    state.settleDerez(stillDerez);
    display(targets);
  };

  const start = () => {
    if (running) return;
    running = true;
    frameId = requestAnimationFrame(frame);
  };

  const stop = () => {
    running = false;
    cancelAnimationFrame(frameId);
  };

  const onResize = () => {
    needsResize = true;
  };

  const onVisibilityChange = () => {
    if (document.hidden) {
      stop();
      // The first frame after showing again stands for one reference frame, with no catch-up.
      pacer.forget();
    } else {
      needsResize = true;
      if (motion === 'still') drawStill();
      else start();
    }
  };

  window.addEventListener('resize', onResize);
  document.addEventListener('visibilitychange', onVisibilityChange);

  return {
    animate() {
      if (motion === 'animated') return;
      motion = 'animated';
      // After a still picture, too, the first frame stands for one reference frame.
      pacer.forget();
      start();
    },
    holdStill(derezPosition) {
      motion = 'still';
      stillDerez = derezPosition;
      stop();
      drawStill();
    },
    dispose() {
      motion = 'none';
      stop();
      window.removeEventListener('resize', onResize);
      document.removeEventListener('visibilitychange', onVisibilityChange);
      deletePrograms(gl, programs);
      if (targets) targets.forEach((target) => deleteDyeTarget(gl, target));
    },
  };
}

/** The audio-stirred dye glow of the page's background. */
export default function NebulaBackground({ mode = 'layer' }: { mode?: NebulaMode }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const meters = useJuceMeters();
  const graphics = useGraphics();
  // The loop reads these on its next frame; a new payload never restarts it.
  const metersRef = useRef(meters);
  const graphicsRef = useRef(graphics);
  useLayoutEffect(() => {
    metersRef.current = meters;
    graphicsRef.current = graphics;
  });

  const nebulaRef = useRef<Nebula | null>(null);
  useEffect(() => {
    const nebula = startNebula(canvasRef.current!, { meters: metersRef, graphics: graphicsRef });
    nebulaRef.current = nebula;
    return () => {
      nebulaRef.current = null;
      nebula.dispose();
    };
  }, []);

  // When the desktop asks for reduced motion the glow holds still: drawn once, and again only
  // when Derez moves or the stage is shown at a new scale (the window resized; the stage has
  // laid out at the new scale by the time this effect runs, unlike at the resize event). The
  // loop comes back when the setting goes.
  const reducedMotion = usePrefersReducedMotion();
  const derez = useJuceSlider('derez').normalised;
  const scale = useUiScale();
  useEffect(() => {
    if (reducedMotion) nebulaRef.current?.holdStill(derez);
    else nebulaRef.current?.animate();
  }, [reducedMotion, derez, scale]);

  return <canvas ref={canvasRef} className={`nebula-background nebula-${mode}`} style={LAYER_STYLE} aria-hidden="true" />;
}
