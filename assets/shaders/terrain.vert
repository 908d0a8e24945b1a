#version 330 core
// The terrain, already in world space, with the weights of its first four paint layers.
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aWeights;

uniform mat4 uViewProj;

out vec3 vWorld;
out vec3 vNormal;
out vec4 vWeights;

void main() {
  vWorld = aPosition;
  vNormal = aNormal;
  vWeights = aWeights;
  gl_Position = uViewProj * vec4(aPosition, 1.0);
}
