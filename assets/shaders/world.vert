#version 330 core
// Lit meshes drawn once per instance: a model matrix and a colour per instance.
#include "lighting.glsl"

layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColor;
layout(location = 3) in mat4 iModel;  // locations 3..6
layout(location = 7) in vec4 iColor;

uniform mat4 uViewProj;

out vec4 vColor;
out vec3 vAmbient;
out vec3 vSun;
out float vFog;
out vec3 vShadow;

void main() {
  vec4 w = iModel * vec4(aPosition, 1.0);
  // The model's axes are orthogonal (a rotation times a scale), so the inverse transpose is
  // the model with each axis divided by its squared length.
  mat3 m = mat3(iModel);
  vec3 s2 = vec3(dot(m[0], m[0]), dot(m[1], m[1]), dot(m[2], m[2]));
  vec3 n = normalize(m * (aNormal / max(s2, vec3(1e-12))));
  vColor = aColor * iColor;
  lightVertex(w.xyz, n, vAmbient, vSun, vFog, vShadow);
  gl_Position = uViewProj * w;
}
