// BGRA / scRGB / PQ to NV12 (BT.709, limited range) in two passes, plus a
// tone-map pass to 8-bit BGRA.
Texture2D srcTex : register(t0);
SamplerState srcSampler : register(s0);

cbuffer ColorParams : register(b0) {
    uint mode;
    float sdrWhiteScale;
    float pad0;
    float pad1;
};

struct VsOut {
    float4 pos : SV_Position;
};

VsOut vsMain(uint id : SV_VertexID) {
    VsOut o;
    float u = (float)((id << 1) & 2);
    float v = (float)(id & 2);
    o.pos = float4(2.0 * u - 1.0, 1.0 - 2.0 * v, 0.0, 1.0);
    return o;
}

float3 linearToSrgb(float3 c) {
    c = saturate(c);
    float3 lo = 12.92 * c;
    float3 hi = 1.055 * pow(max(c, 0.0031308), 1.0 / 2.4) - 0.055;
    return float3(c.r < 0.0031308 ? lo.r : hi.r,
                  c.g < 0.0031308 ? lo.g : hi.g,
                  c.b < 0.0031308 ? lo.b : hi.b);
}

float3 pqToLinearNits(float3 pq) {
    const float m1 = 2610.0 / 16384.0;
    const float m2 = 2523.0 / 32.0;
    const float c1 = 3424.0 / 4096.0;
    const float c2 = 2413.0 / 128.0;
    const float c3 = 2392.0 / 128.0;
    float3 np = pow(saturate(pq), 1.0 / m2);
    return pow(max(np - c1, 0.0) / max(c2 - c3 * np, 0.000001), 1.0 / m1) * 10000.0;
}

float3 toSrgb(float3 rgb) {
    if (mode == 0) {
        return rgb;
    }
    float white = max(sdrWhiteScale, 1.0);
    if (mode == 1) {
        rgb = max(rgb, 0.0) / white;
    } else {
        float3 nits = pqToLinearNits(rgb);
        float3 bt709 = float3(
            dot(float3(1.6604910, -0.5876411, -0.0728499), nits),
            dot(float3(-0.1245505, 1.1328999, -0.0083494), nits),
            dot(float3(-0.0181508, -0.1005789, 1.1187297), nits));
        rgb = max(bt709, 0.0) / (white * 80.0);
    }
    float peak = max(rgb.r, max(rgb.g, rgb.b));
    if (peak > 1.0) {
        rgb = rgb / peak;
    }
    return linearToSrgb(rgb);
}

float3 loadSrgb(int2 p) {
    return toSrgb(srcTex.Load(int3(p, 0)).rgb);
}

float psY(VsOut i) : SV_Target {
    float3 c = loadSrgb(int2(i.pos.xy));
    return saturate((16.0 + 219.0 * dot(float3(0.2126, 0.7152, 0.0722), c)) / 255.0);
}

float2 psUV(VsOut i) : SV_Target {
    uint w, h;
    srcTex.GetDimensions(w, h);
    int2 block = int2(i.pos.xy);
    float3 c;
    if (mode == 0) {
        float2 size = float2(w, h);
        float3 a = srcTex.Sample(srcSampler, float2(2 * block.x + 0, 2 * block.y + 1) / size).rgb;
        float3 b = srcTex.Sample(srcSampler, float2(2 * block.x + 1, 2 * block.y + 1) / size).rgb;
        c = 0.5 * (a + b);
    } else {
        int x0 = max(2 * block.x - 1, 0);
        int x1 = min(2 * block.x, (int)w - 1);
        int x2 = min(2 * block.x + 1, (int)w - 1);
        int y0 = min(2 * block.y, (int)h - 1);
        int y1 = min(2 * block.y + 1, (int)h - 1);
        float3 r0 = 0.25 * loadSrgb(int2(x0, y0)) + 0.5 * loadSrgb(int2(x1, y0)) +
                    0.25 * loadSrgb(int2(x2, y0));
        float3 r1 = 0.25 * loadSrgb(int2(x0, y1)) + 0.5 * loadSrgb(int2(x1, y1)) +
                    0.25 * loadSrgb(int2(x2, y1));
        c = 0.5 * (r0 + r1);
    }
    float cb = (128.0 + 224.0 * dot(float3(-0.114572, -0.385428, 0.5), c)) / 255.0;
    float cr = (128.0 + 224.0 * dot(float3(0.5, -0.454153, -0.045847), c)) / 255.0;
    return saturate(float2(cb, cr));
}

float4 psTonemap(VsOut i) : SV_Target {
    return float4(loadSrgb(int2(i.pos.xy)), 1.0);
}
