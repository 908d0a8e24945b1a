#version 330 core
// The picture of the world scaled to the window, with the camera's screen effects: creature
// vision (a tinted, darkened view with a glowing edge) and the night-vision lens (brightness
// gain in the lens colour, grain and a round vignette), blended by its amount.
in vec2 vUv;
out vec4 oColor;

uniform sampler2D uScene;
uniform float uTime;
uniform float uNightBlend;
uniform vec3 uNightColor;
uniform float uNightIntensity;
uniform float uNightNoise;
uniform int uCreature;
uniform vec3 uCreatureColor;
uniform float uCreatureIntensity;

float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }

void main() {
  vec3 c = texture(uScene, vUv).rgb;
  float lum = dot(c, vec3(0.299, 0.587, 0.114));
  float r = length(vUv - 0.5);
  if (uCreature != 0) {
    vec3 cv = uCreatureColor * (0.2 + lum * uCreatureIntensity * 1.3);
    c = mix(c, cv, 0.7) * (1.0 - 0.6 * smoothstep(0.35, 0.75, r)) + uCreatureColor * 0.25 * smoothstep(0.45, 0.8, r);
    lum = dot(c, vec3(0.299, 0.587, 0.114));
  }
  if (uNightBlend > 0.0) {
    float grain = (hash(floor(gl_FragCoord.xy) + fract(uTime * 37.0) * 101.0) - 0.5) * uNightNoise;
    vec3 nv = uNightColor * clamp(lum * uNightIntensity + grain, 0.0, 1.5);
    nv *= 1.0 - smoothstep(0.42, 0.62, r);
    c = mix(c, nv, uNightBlend);
  }
  oColor = vec4(c, 1.0);
}
