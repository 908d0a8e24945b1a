// The sun's shadow in the fragment shaders: how much of the sun reaches a point whose place in
// the shadow map (0..1, orthographic) is `p`.
uniform sampler2DShadow uShadowMap;
uniform float uShadowStrength;  // 0: no shadows
uniform float uShadowTexel;
uniform int uShadowSoft;
uniform vec3 uFogColor;

float sunVisibility(vec3 p) {
  if (uShadowStrength <= 0.0) return 1.0;
  if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) return 1.0;
  float bias = 0.0015;
  // Each lookup compares four texels (linear filtering); soft shadows take four lookups.
  float lit;
  if (uShadowSoft != 0) {
    vec2 o = vec2(uShadowTexel * 0.75);
    lit = 0.25 * (texture(uShadowMap, vec3(p.xy + vec2(-o.x, -o.y), p.z - bias)) +
                  texture(uShadowMap, vec3(p.xy + vec2(o.x, -o.y), p.z - bias)) +
                  texture(uShadowMap, vec3(p.xy + vec2(-o.x, o.y), p.z - bias)) +
                  texture(uShadowMap, vec3(p.xy + vec2(o.x, o.y), p.z - bias)));
  } else {
    lit = texture(uShadowMap, vec3(p.xy, p.z - bias));
  }
  return 1.0 - uShadowStrength * (1.0 - lit);
}
