#version 330 core
in vec3 vDir;
out vec4 oColor;

uniform vec3 uZenith;
uniform vec3 uHorizon;
uniform vec3 uGround;
uniform vec3 uSunDir;
uniform vec3 uSunColor;

void main() {
  vec3 d = normalize(vDir);
  vec3 c = d.y >= 0.0 ? mix(uHorizon, uZenith, sqrt(d.y)) : mix(uHorizon, uGround, min(-d.y * 4.0, 1.0));
  // The sun: a bright disc and a soft glow around it.
  float s = max(dot(d, uSunDir) - 0.9, 0.0) * 10.0;
  float s2 = s * s, s4 = s2 * s2;
  c += uSunColor * (0.12 * s4 + (s > 0.998 ? 3.0 : 0.0));
  oColor = vec4(c, 1.0);
}
