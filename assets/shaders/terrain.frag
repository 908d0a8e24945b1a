#version 330 core
#include "lighting.glsl"

in vec3 vWorld;
in vec3 vNormal;
in vec4 vWeights;
out vec4 oColor;

uniform vec3 uLayerColor[4];
uniform float uLayerTile[4];  // tile size of each layer's texture, in world units

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float noise(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1, 0)), u.x), mix(hash(i + vec2(0, 1)), hash(i + vec2(1, 1)), u.x), u.y);
}

void main() {
  vec3 albedo = vec3(0.0);
  for (int i = 0; i < 4; ++i) {
    // Detail at the scale of the layer's tiles stands in for its picture.
    vec2 p = vWorld.xz / max(uLayerTile[i], 0.5);
    float detail = 0.82 + 0.22 * noise(p * 4.0) + 0.08 * noise(p * 16.0);
    albedo += vWeights[i] * uLayerColor[i] * detail;
  }
  vec3 c = shade(albedo, normalize(vNormal), vWorld);
  oColor = vec4(applyFog(c, vWorld), 1.0);
}
