// Lighting and fog of the world's vertex shaders, worked out per vertex as on phones: a
// trilight ambient (sky above, equator at the horizon, ground below), one directional sun, up
// to four point or spot lights, and the fog of the world's render settings (the same formulas
// as engine::RenderSettings::FogAmount). The sun's part is kept apart so that the fragment
// shader can put its shadow on it (shadow.glsl).

uniform vec3 uCameraPos;
uniform vec3 uSunDir;     // towards the light
uniform vec3 uSunColor;   // colour x intensity; zero without a sun
uniform vec3 uAmbientSky;
uniform vec3 uAmbientEquator;
uniform vec3 uAmbientGround;
uniform int uFogMode;     // 0 none, 1 linear, 2 exponential, 3 exponential squared
uniform vec3 uFogParams;  // density, start, end
uniform int uLightCount;
uniform vec4 uLightPos[4];    // position, range
uniform vec4 uLightColor[4];  // colour x intensity, cosine of half the spot cone (-1: point)
uniform vec3 uLightDir[4];
uniform mat4 uShadowMatrix;

vec3 ambientLight(vec3 n) {
  float up = n.y;
  return up >= 0.0 ? mix(uAmbientEquator, uAmbientSky, up) : mix(uAmbientEquator, uAmbientGround, -up);
}

float fogAmount(float d) {
  if (uFogMode == 1) {
    float span = uFogParams.z - uFogParams.y;
    if (span <= 1e-6) return d >= uFogParams.z ? 1.0 : 0.0;
    return clamp((d - uFogParams.y) / span, 0.0, 1.0);
  }
  if (uFogMode == 2) return clamp(1.0 - exp(-uFogParams.x * d), 0.0, 1.0);
  if (uFogMode == 3) {
    float k = uFogParams.x * d;
    return clamp(1.0 - exp(-k * k), 0.0, 1.0);
  }
  return 0.0;
}

// The light reaching a vertex without the sun (ambient and local lights), the sun's own part,
// the fog over it, and where it falls in the sun's shadow map.
void lightVertex(vec3 worldPos, vec3 n, out vec3 ambient, out vec3 sun, out float fog, out vec3 shadowPos) {
  ambient = ambientLight(n);
  for (int i = 0; i < uLightCount; ++i) {
    vec3 l = uLightPos[i].xyz - worldPos;
    float d = length(l);
    if (d >= uLightPos[i].w || d <= 1e-4) continue;
    l /= d;
    float fall = 1.0 - d / uLightPos[i].w;
    float spot = 1.0;
    if (uLightColor[i].w > -1.0) spot = smoothstep(uLightColor[i].w, mix(uLightColor[i].w, 1.0, 0.2), dot(-l, uLightDir[i]));
    ambient += uLightColor[i].rgb * max(dot(n, l), 0.0) * fall * fall * spot;
  }
  sun = uSunColor * max(dot(n, uSunDir), 0.0);
  fog = fogAmount(distance(worldPos, uCameraPos));
  shadowPos = (uShadowMatrix * vec4(worldPos + n * 0.05, 1.0)).xyz * 0.5 + 0.5;
}
