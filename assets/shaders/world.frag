#version 330 core
#include "lighting.glsl"

in vec3 vWorld;
in vec3 vNormal;
in vec4 vColor;
out vec4 oColor;

uniform int uXray;  // 1: the see-through pass of an x-ray camera

void main() {
  vec3 n = normalize(vNormal);
  if (uXray != 0) {
    float rim = 1.0 - abs(dot(n, normalize(uCameraPos - vWorld)));
    oColor = vec4(vec3(0.25, 0.9, 1.0) * (0.35 + 0.65 * rim), 0.45);
    return;
  }
  vec3 c = shade(vColor.rgb, n, vWorld);
  oColor = vec4(applyFog(c, vWorld), 1.0);
}
