#version 330 core
in vec2 vNdc;
out vec4 oColor;

uniform vec3 uCamRight;  // camera axes scaled by the half extents of the view at distance 1
uniform vec3 uCamUp;
uniform vec3 uCamForward;
uniform vec3 uZenith;
uniform vec3 uHorizon;
uniform vec3 uGround;
uniform vec3 uSunDir;
uniform vec3 uSunColor;

void main() {
  vec3 d = normalize(uCamForward + uCamRight * vNdc.x + uCamUp * vNdc.y);
  vec3 c;
  if (d.y >= 0.0) c = mix(uHorizon, uZenith, pow(d.y, 0.6));
  else c = mix(uHorizon, uGround, clamp(-d.y * 4.0, 0.0, 1.0));
  float sun = max(dot(d, uSunDir), 0.0);
  c += uSunColor * (pow(sun, 900.0) * 4.0 + pow(sun, 12.0) * 0.12);
  oColor = vec4(c, 1.0);
}
