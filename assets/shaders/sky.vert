#version 330 core
// A triangle over the whole screen at the far plane, drawn after everything else so that only
// the pixels nothing covers are shaded. The view direction is linear across the screen, so it
// is worked out at the corners and interpolated.
uniform vec3 uCamRight;  // camera axes scaled by the half extents of the view at distance 1
uniform vec3 uCamUp;
uniform vec3 uCamForward;
out vec3 vDir;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  vDir = uCamForward + uCamRight * p.x + uCamUp * p.y;
  gl_Position = vec4(p, 1.0, 1.0);
}
