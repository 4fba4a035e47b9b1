// GLSL ES 3.00 sources of the nebula. The vertex shader draws one triangle that covers the
// view; the update shader advects and feeds the dye; the display shader turns dye into a
// glow layer and, with Derez, breaks it into an ordered dither.

/** Attribute location of the triangle's corner positions in every program. */
export const POSITION_LOCATION = 0;

/** One triangle that covers the whole view, as clip-space x, y pairs. */
export const FULL_VIEW_TRIANGLE = new Float32Array([-1, -1, 3, -1, -1, 3]);

export const VERTEX_SHADER = `#version 300 es
precision highp float;
layout(location = ${POSITION_LOCATION}) in vec2 a_position;
out vec2 v_uv;
void main() {
  v_uv = a_position * 0.5 + 0.5;
  gl_Position = vec4(a_position, 0.0, 1.0);
}
`;

export const UPDATE_SHADER = `#version 300 es
precision highp float;
in vec2 v_uv;
out vec4 outColor;

uniform sampler2D u_dye;
uniform float u_time;
uniform float u_curlScale;
uniform float u_dissipation;
uniform float u_inject;
uniform float u_bass;
uniform float u_bands[12];
uniform vec2 u_vortex;
uniform float u_vortexAmp;
uniform float u_readScale;
uniform float u_writeScale;
uniform float u_frameScale;

const vec3 TEAL = vec3(0.247, 0.561, 0.600);
const vec3 IVORY = vec3(0.961, 0.953, 0.878);

float hash(vec2 p) {
  return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}

float valueNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 w = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(vec2 p) {
  float sum = 0.0;
  float amplitude = 0.5;
  for (int octave = 0; octave < 4; ++octave) {
    sum += amplitude * valueNoise(p);
    p *= 2.0;
    amplitude *= 0.5;
  }
  return sum;
}

// Curl of the noise field: divergence-free, so the dye swirls instead of piling up.
vec2 curlFlow(vec2 p) {
  const float e = 0.01;
  float dNdy = fbm(p + vec2(0.0, e)) - fbm(p - vec2(0.0, e));
  float dNdx = fbm(p + vec2(e, 0.0)) - fbm(p - vec2(e, 0.0));
  return vec2(dNdy, -dNdx) / (2.0 * e);
}

void main() {
  vec2 uv = v_uv;
  vec2 vel = curlFlow(uv * u_curlScale + vec2(0.0, 0.03 * u_time));

  vec2 v = uv - u_vortex;
  float d = length(v) + 0.0001;
  vel += u_vortexAmp * vec2(-v.y, v.x) / d * exp(-30.0 * d * d);

  float stepSize = (0.0016 + 0.0026 * u_bass) * u_frameScale;
  vec3 dye = texture(u_dye, uv - vel * stepSize).rgb * u_readScale;
  dye *= pow(u_dissipation, u_frameScale);

  float fy = clamp(uv.y, 0.0, 0.999);
  // The floor keeps faint dye moving in silence.
  float energy = max(u_bands[int(fy * 12.0)], 0.06);
  float mask = smoothstep(0.45, 0.92, fbm(uv * 6.0 + vec2(0.05 * u_time)));
  vec3 color = mix(TEAL, IVORY, fy);
  dye += color * energy * mask * u_inject * u_frameScale * 0.8;

  outColor = vec4(min(dye, vec3(2.0)) * u_writeScale, 1.0);
}
`;

export const DISPLAY_SHADER = `#version 300 es
precision highp float;
in vec2 v_uv;
out vec4 outColor;

uniform sampler2D u_dye;
uniform float u_high;
uniform float u_readScale;
uniform float u_dither;
uniform float u_cell;

const float BAYER4[16] = float[16](
  0.0, 8.0, 2.0, 10.0,
  12.0, 4.0, 14.0, 6.0,
  3.0, 11.0, 1.0, 9.0,
  15.0, 7.0, 13.0, 5.0
);

void main() {
  vec3 dye = texture(u_dye, v_uv).rgb * u_readScale;
  float lum = dot(dye, vec3(0.333, 0.333, 0.333));
  float alpha = clamp(1.2 * lum, 0.0, 1.0) * (0.85 + 0.3 * u_high);
  // Left unmultiplied on a premultiplied canvas, so bright dye adds light.
  vec3 color = dye * (0.9 + 0.4 * u_high);

  if (u_dither > 0.003) {
    vec2 cell = floor(gl_FragCoord.xy / max(u_cell, 1.0));
    int row = int(mod(cell.y, 4.0));
    int column = int(mod(cell.x, 4.0));
    float threshold = (BAYER4[row * 4 + column] + 0.5) / 16.0;
    float levels = mix(48.0, 7.0, clamp(u_dither, 0.0, 1.0));
    color = floor(color * levels + threshold) / levels;
    alpha = floor(alpha * levels + threshold) / levels;
  }

  outColor = vec4(color, alpha);
}
`;
