#version 330 core
#include "shadow.glsl"

in vec3 vAlbedo;
in vec2 vDetail;
in vec3 vAmbient;
in vec3 vSun;
in float vFog;
in vec3 vShadow;
out vec4 oColor;

uniform sampler2D uDetail;  // tiling grey noise standing in for the layers' pictures

void main() {
  // Detail at the scale of the layers' tiles (two octaves).
  float detail = 0.72 + 0.34 * texture(uDetail, vDetail * 0.25).r + 0.12 * texture(uDetail, vDetail * 1.7).r;
  vec3 c = vAlbedo * detail * (vAmbient + vSun * sunVisibility(vShadow));
  oColor = vec4(mix(c, uFogColor, vFog), 1.0);
}
