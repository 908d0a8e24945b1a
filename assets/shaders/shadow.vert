#version 330 core
// Depth from the sun, instanced like world.vert (uInstanced = 0 for the terrain, already in
// world space).
layout(location = 0) in vec3 aPosition;
layout(location = 3) in mat4 iModel;
uniform mat4 uLightViewProj;
uniform int uInstanced;
void main() {
  vec4 w = uInstanced != 0 ? iModel * vec4(aPosition, 1.0) : vec4(aPosition, 1.0);
  gl_Position = uLightViewProj * w;
}
