#version 330 core
#include "shadow.glsl"

in vec4 vColor;
in vec3 vAmbient;
in vec3 vSun;
in float vFog;
in vec3 vShadow;
out vec4 oColor;

uniform int uXray;  // 1: the see-through pass of an x-ray camera

void main() {
  if (uXray != 0) {
    oColor = vec4(0.25, 0.9, 1.0, 0.35);
    return;
  }
  vec3 c = vColor.rgb * (vAmbient + vSun * sunVisibility(vShadow));
  oColor = vec4(mix(c, uFogColor, vFog), 1.0);
}
