// Lighting and fog shared by the world's shaders: a trilight ambient (sky above, equator at the
// horizon, ground below), one directional sun with an optional shadow map, up to four point or
// spot lights, and the fog of the world's render settings (the same formulas as
// engine::RenderSettings::FogAmount).

uniform vec3 uCameraPos;
uniform vec3 uSunDir;     // towards the light
uniform vec3 uSunColor;   // colour x intensity; zero without a sun
uniform vec3 uAmbientSky;
uniform vec3 uAmbientEquator;
uniform vec3 uAmbientGround;
uniform int uFogMode;     // 0 none, 1 linear, 2 exponential, 3 exponential squared
uniform vec3 uFogParams;  // density, start, end
uniform vec3 uFogColor;
uniform int uLightCount;
uniform vec4 uLightPos[4];    // position, range
uniform vec4 uLightColor[4];  // colour x intensity, cosine of half the spot cone (-1: point)
uniform vec3 uLightDir[4];
uniform sampler2DShadow uShadowMap;
uniform mat4 uShadowMatrix;
uniform float uShadowStrength;  // 0: no shadows
uniform float uShadowTexel;
uniform int uShadowSoft;

vec3 ambientLight(vec3 n) {
  float up = n.y;
  return up >= 0.0 ? mix(uAmbientEquator, uAmbientSky, up) : mix(uAmbientEquator, uAmbientGround, -up);
}

float sunVisibility(vec3 worldPos, vec3 n) {
  if (uShadowStrength <= 0.0) return 1.0;
  vec4 s = uShadowMatrix * vec4(worldPos + n * 0.05, 1.0);
  vec3 p = s.xyz / s.w * 0.5 + 0.5;
  if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) return 1.0;
  float bias = 0.0015;
  float lit = 0.0;
  if (uShadowSoft != 0) {
    for (int x = -1; x <= 1; ++x)
      for (int y = -1; y <= 1; ++y)
        lit += texture(uShadowMap, vec3(p.xy + vec2(x, y) * uShadowTexel, p.z - bias));
    lit /= 9.0;
  } else {
    lit = texture(uShadowMap, vec3(p.xy, p.z - bias));
  }
  return 1.0 - uShadowStrength * (1.0 - lit);
}

vec3 shade(vec3 albedo, vec3 n, vec3 worldPos) {
  float ndl = max(dot(n, uSunDir), 0.0);
  vec3 light = ambientLight(n);
  if (ndl > 0.0) light += uSunColor * ndl * sunVisibility(worldPos, n);
  for (int i = 0; i < uLightCount; ++i) {
    vec3 l = uLightPos[i].xyz - worldPos;
    float d = length(l);
    if (d >= uLightPos[i].w || d <= 1e-4) continue;
    l /= d;
    float fall = 1.0 - d / uLightPos[i].w;
    float spot = 1.0;
    if (uLightColor[i].w > -1.0) spot = smoothstep(uLightColor[i].w, mix(uLightColor[i].w, 1.0, 0.2), dot(-l, uLightDir[i]));
    light += uLightColor[i].rgb * max(dot(n, l), 0.0) * fall * fall * spot;
  }
  return albedo * light;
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

vec3 applyFog(vec3 c, vec3 worldPos) {
  return mix(c, uFogColor, fogAmount(distance(worldPos, uCameraPos)));
}
