// WebGL2 resources of the nebula: the two programs with their uniform locations, the
// full-view triangle, and the pair of dye targets used in turn.
import { DYE_H, DYE_W } from './nebulaMath';
import { DISPLAY_SHADER, FULL_VIEW_TRIANGLE, POSITION_LOCATION, UPDATE_SHADER, VERTEX_SHADER } from './shaders';

const UPDATE_UNIFORMS = [
  'u_dye',
  'u_time',
  'u_curlScale',
  'u_dissipation',
  'u_inject',
  'u_bass',
  'u_bands',
  'u_vortex',
  'u_vortexAmp',
  'u_readScale',
  'u_writeScale',
  'u_frameScale',
] as const;
const DISPLAY_UNIFORMS = ['u_dye', 'u_high', 'u_readScale', 'u_dither', 'u_cell'] as const;

type Uniforms<Names extends readonly string[]> = Record<Names[number], WebGLUniformLocation | null>;

export interface NebulaPrograms {
  update: WebGLProgram;
  display: WebGLProgram;
  updateUniforms: Uniforms<typeof UPDATE_UNIFORMS>;
  displayUniforms: Uniforms<typeof DISPLAY_UNIFORMS>;
  triangle: WebGLBuffer;
}

export interface DyeTarget {
  texture: WebGLTexture;
  framebuffer: WebGLFramebuffer;
}

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error('createShader failed');
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader) ?? '';
    gl.deleteShader(shader);
    throw new Error('Shader compile failed: ' + log);
  }
  return shader;
}

function link(gl: WebGL2RenderingContext, vertex: WebGLShader, fragment: WebGLShader): WebGLProgram {
  const program = gl.createProgram();
  if (!program) throw new Error('createProgram failed');
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program) ?? '';
    gl.deleteProgram(program);
    throw new Error('Program link failed: ' + log);
  }
  return program;
}

function locations<Names extends readonly string[]>(gl: WebGL2RenderingContext, program: WebGLProgram, names: Names): Uniforms<Names> {
  const found = {} as Uniforms<Names>;
  for (const name of names) found[name as Names[number]] = gl.getUniformLocation(program, name);
  return found;
}

/** Compiles and links both programs and uploads the triangle; throws with the failure's text. */
export function createPrograms(gl: WebGL2RenderingContext): NebulaPrograms {
  const shaders: WebGLShader[] = [];
  const programs: WebGLProgram[] = [];
  try {
    const vertex = compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER);
    shaders.push(vertex);
    const updateFragment = compile(gl, gl.FRAGMENT_SHADER, UPDATE_SHADER);
    shaders.push(updateFragment);
    const displayFragment = compile(gl, gl.FRAGMENT_SHADER, DISPLAY_SHADER);
    shaders.push(displayFragment);
    const update = link(gl, vertex, updateFragment);
    programs.push(update);
    const display = link(gl, vertex, displayFragment);
    programs.push(display);

    const triangle = gl.createBuffer();
    if (!triangle) throw new Error('createBuffer failed');
    gl.bindBuffer(gl.ARRAY_BUFFER, triangle);
    gl.bufferData(gl.ARRAY_BUFFER, FULL_VIEW_TRIANGLE, gl.STATIC_DRAW);
    // Both programs read the same attribute, so the default vertex array state serves both.
    gl.enableVertexAttribArray(POSITION_LOCATION);
    gl.vertexAttribPointer(POSITION_LOCATION, 2, gl.FLOAT, false, 0, 0);

    return {
      update,
      display,
      updateUniforms: locations(gl, update, UPDATE_UNIFORMS),
      displayUniforms: locations(gl, display, DISPLAY_UNIFORMS),
      triangle,
    };
  } catch (error) {
    programs.forEach((p) => gl.deleteProgram(p));
    throw error;
  } finally {
    // Linked programs keep what they need; the shader objects are no longer wanted.
    shaders.forEach((s) => gl.deleteShader(s));
  }
}

export function deletePrograms(gl: WebGL2RenderingContext, programs: NebulaPrograms): void {
  gl.deleteProgram(programs.update);
  gl.deleteProgram(programs.display);
  gl.deleteBuffer(programs.triangle);
}

function createDyeTarget(gl: WebGL2RenderingContext): DyeTarget {
  const texture = gl.createTexture();
  if (!texture) throw new Error('createTexture failed');
  gl.bindTexture(gl.TEXTURE_2D, texture);
  // 10 bits per channel keep the slow fade smooth where 8 bits would band.
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB10_A2, DYE_W, DYE_H, 0, gl.RGBA, gl.UNSIGNED_INT_2_10_10_10_REV, null);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);

  const framebuffer = gl.createFramebuffer();
  if (!framebuffer) {
    gl.deleteTexture(texture);
    throw new Error('createFramebuffer failed');
  }
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) {
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(framebuffer);
    gl.deleteTexture(texture);
    throw new Error('FBO incomplete');
  }
  gl.viewport(0, 0, DYE_W, DYE_H);
  gl.clearColor(0, 0, 0, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  return { texture, framebuffer };
}

export function deleteDyeTarget(gl: WebGL2RenderingContext, target: DyeTarget): void {
  gl.deleteFramebuffer(target.framebuffer);
  gl.deleteTexture(target.texture);
}

/** Both dye targets, cleared to black; throws with the failure's text. */
export function createDyeTargets(gl: WebGL2RenderingContext): [DyeTarget, DyeTarget] {
  const first = createDyeTarget(gl);
  try {
    return [first, createDyeTarget(gl)];
  } catch (error) {
    deleteDyeTarget(gl, first);
    throw error;
  }
}
