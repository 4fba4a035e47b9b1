import { useEffect, useLayoutEffect, useRef, type CSSProperties } from 'react';
import { getSliderState, readNormalised, useJuceMeters, type Meters } from '../bridge';
import { useGraphics, type GraphicsSettings } from './graphics';
import { createDyeTargets, createPrograms, deleteDyeTarget, deletePrograms, type DyeTarget, type NebulaPrograms } from './nebulaGl';
import { bufferPixelRatio, ditherCellSize, DYE_H, DYE_READ_SCALE, DYE_W, DYE_WRITE_SCALE, FramePacer, NebulaState } from './nebulaMath';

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

/**
 * Sets up WebGL2 on the canvas and runs the drawing loop until the returned clean-up is
 * called. Nothing is drawn when WebGL2 or the set-up is missing.
 */
function startNebula(canvas: HTMLCanvasElement, { meters, graphics }: LoopInputs): () => void {
  // Checked first so that environments without WebGL (test DOMs) are not asked for a context.
  const gl =
    typeof WebGL2RenderingContext === 'undefined'
      ? null
      : canvas.getContext('webgl2', { antialias: false, alpha: true, premultipliedAlpha: true });
  if (!gl) {
    console.warn('[NebulaBackground] WebGL2 unavailable');
    return () => {};
  }

  let programs: NebulaPrograms;
  try {
    programs = createPrograms(gl);
  } catch (error) {
    console.error('[NebulaBackground] setup failed:', error);
    return () => {};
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

  const frame = (nowMs: number) => {
    frameId = requestAnimationFrame(frame);
    const settings = graphics.current;
    const k = pacer.next(nowMs, settings.bgFpsThrottle);
    if (k === 0) return;

    if (!targets) {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      return;
    }

    const t = Math.max(0, nowMs - startMs) / 1000;
    state.step(meters.current, readNormalised(derez), k, settings);

    const read = targets[readIndex];
    const write = targets[1 - readIndex];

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

    if (needsResize) resize();

    const d = programs.displayUniforms;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.useProgram(programs.display);
    gl.bindTexture(gl.TEXTURE_2D, write.texture);
    gl.uniform1i(d.u_dye, 0);
    gl.uniform1f(d.u_high, state.high * settings.highImpact);
    gl.uniform1f(d.u_readScale, DYE_READ_SCALE);
    gl.uniform1f(d.u_dither, state.derez);
    gl.uniform1f(d.u_cell, ditherCell);
    gl.drawArrays(gl.TRIANGLES, 0, 3);

    readIndex = 1 - readIndex;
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
      start();
    }
  };

  window.addEventListener('resize', onResize);
  document.addEventListener('visibilitychange', onVisibilityChange);
  start();

  return () => {
    stop();
    window.removeEventListener('resize', onResize);
    document.removeEventListener('visibilitychange', onVisibilityChange);
    deletePrograms(gl, programs);
    if (targets) targets.forEach((target) => deleteDyeTarget(gl, target));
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

  useEffect(() => startNebula(canvasRef.current!, { meters: metersRef, graphics: graphicsRef }), []);

  return <canvas ref={canvasRef} className={`nebula-background nebula-${mode}`} style={LAYER_STYLE} aria-hidden="true" />;
}
