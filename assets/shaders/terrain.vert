#version 330 core
// The terrain, already in world space, with the weights of its first four paint layers.
#include "lighting.glsl"

layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aWeights;

uniform mat4 uViewProj;
uniform vec3 uLayerColor[4];
uniform vec4 uLayerTile;  // tile size of each layer's texture, in world units

out vec3 vAlbedo;
out vec2 vDetail;
out vec3 vAmbient;
out vec3 vSun;
out float vFog;
out vec3 vShadow;

void main() {
  vAlbedo = uLayerColor[0] * aWeights.x + uLayerColor[1] * aWeights.y + uLayerColor[2] * aWeights.z + uLayerColor[3] * aWeights.w;
  vDetail = aPosition.xz / max(dot(aWeights, uLayerTile), 0.5);
  lightVertex(aPosition, aNormal, vAmbient, vSun, vFog, vShadow);
  gl_Position = uViewProj * vec4(aPosition, 1.0);
}
