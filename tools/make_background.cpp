// make_background [out.png]: draws the window's background picture, a 1536 x 1024 view of deep
// space, and writes it as an 8-bit RGB PNG (resources/bg_space.png by default when run from the
// repository root). The picture is fully determined by the code: no clock, no system randomness.
//
// The window anchors the picture at one point, the centre of an eclipsed star at
// (0.8278, 0.2834) of the picture's size, whose corona is 6.99 % of the picture wide; the
// window's top-right corner sits on that centre. Everything else is a backdrop that stays dark
// towards the left and the bottom, where the window's controls are.
//
// Build: g++ -O2 -std=c++20 tools/make_background.cpp -lz -o make_background
// (or the CMake target make_background).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int width = 1536;
constexpr int height = 1024;

constexpr float anchorX = 0.8278f * width;
constexpr float anchorY = 0.2834f * height;
constexpr float coronaRadius = 0.5f * 0.0699f * width;

struct Rgb
{
    float r = 0, g = 0, b = 0;
};

Rgb operator+ (Rgb a, Rgb b) { return { a.r + b.r, a.g + b.g, a.b + b.b }; }
Rgb operator* (Rgb a, float k) { return { a.r * k, a.g * k, a.b * k }; }

Rgb fromHex (uint32_t rgb)
{
    return { (float) ((rgb >> 16) & 0xff) / 255.0f, (float) ((rgb >> 8) & 0xff) / 255.0f, (float) (rgb & 0xff) / 255.0f };
}

Rgb mix (Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }

float smoothstep (float edge0, float edge1, float x)
{
    const float t = std::clamp ((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// A 64-bit mixing function: the same bits on every machine, so the picture never changes.
uint64_t hash64 (uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

float unitFromBits (uint64_t bits) { return (float) (bits >> 40) / (float) (1u << 24); }

float latticeValue (int ix, int iy, uint64_t seed)
{
    return unitFromBits (hash64 (seed ^ ((uint64_t) (uint32_t) ix << 32) ^ (uint64_t) (uint32_t) iy));
}

float valueNoise (float x, float y, uint64_t seed)
{
    const float fx = std::floor (x), fy = std::floor (y);
    const int ix = (int) fx, iy = (int) fy;
    const float tx = x - fx, ty = y - fy;
    const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
    const float top = latticeValue (ix, iy, seed) * (1.0f - sx) + latticeValue (ix + 1, iy, seed) * sx;
    const float bottom = latticeValue (ix, iy + 1, seed) * (1.0f - sx) + latticeValue (ix + 1, iy + 1, seed) * sx;
    return top * (1.0f - sy) + bottom * sy;
}

float fractalNoise (float x, float y, uint64_t seed, int octaves)
{
    float sum = 0, amplitude = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o)
    {
        sum += amplitude * valueNoise (x, y, seed + (uint64_t) o * 0x9e3779b97f4a7c15ULL);
        norm += amplitude;
        x = x * 2.03f + 17.1f;
        y = y * 2.03f - 9.7f;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

struct Canvas
{
    std::vector<Rgb> pixels = std::vector<Rgb> ((size_t) width * height);

    Rgb& at (int x, int y) { return pixels[(size_t) y * width + (size_t) x]; }

    // Adds a round Gaussian spot; sigma in pixels.
    void addSpot (float cx, float cy, float sigma, Rgb colour)
    {
        const int reach = (int) std::ceil (sigma * 4.0f);
        const int x0 = std::max (0, (int) cx - reach), x1 = std::min (width - 1, (int) cx + reach);
        const int y0 = std::max (0, (int) cy - reach), y1 = std::min (height - 1, (int) cy + reach);
        const float k = -0.5f / (sigma * sigma);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const float dx = (float) x + 0.5f - cx, dy = (float) y + 0.5f - cy;
                at (x, y) = at (x, y) + colour * std::exp ((dx * dx + dy * dy) * k);
            }
    }
};

// Deep blue near the eclipse, fading to the window's own near-black far from it and at the bottom.
void drawSky (Canvas& canvas)
{
    const Rgb deep = fromHex (0x05070d), glow = fromHex (0x0d1424), haze = fromHex (0x16233d);
    const float reach = std::hypot (anchorX, (float) height - anchorY);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float d = std::hypot ((float) x - anchorX, (float) y - anchorY) / reach;
            Rgb c = mix (glow, deep, smoothstep (0.0f, 1.0f, d));
            c = c + haze * (0.55f * std::exp (-d * d * 9.0f));
            canvas.at (x, y) = c;
        }
}

// Two colour layers of cloud along a band that runs from the lower left up to the eclipse.
void drawNebula (Canvas& canvas)
{
    const Rgb blue = fromHex (0x8cc8ff), green = fromHex (0x76ecb0), violet = fromHex (0x6b5bd6);
    const float bandDx = anchorX - 0.1f * width, bandDy = anchorY - 0.95f * height;
    const float bandLength = std::hypot (bandDx, bandDy);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float px = (float) x, py = (float) y;
            // distance from the band's centre line, and position along it (0 lower left, 1 eclipse)
            const float rx = px - 0.1f * width, ry = py - 0.95f * height;
            const float along = (rx * bandDx + ry * bandDy) / (bandLength * bandLength);
            const float across = std::abs (rx * bandDy - ry * bandDx) / bandLength;
            const float warp = 120.0f * (fractalNoise (px / 300.0f, py / 300.0f, 11, 3) - 0.5f);
            const float band = std::exp (-std::pow ((across + warp) / 210.0f, 2.0f))
                               * smoothstep (-0.1f, 0.45f, along) * (1.0f - 0.6f * smoothstep (0.9f, 1.3f, along));

            const float cloud = smoothstep (0.38f, 0.85f, fractalNoise (px / 180.0f, py / 180.0f, 23, 6));
            const float wisps = smoothstep (0.5f, 0.95f, fractalNoise (px / 70.0f + 5.0f, py / 110.0f, 37, 5));
            const float hue = fractalNoise (px / 420.0f, py / 420.0f, 41, 3);

            const Rgb tint = mix (mix (violet, blue, smoothstep (0.3f, 0.55f, hue)), green, smoothstep (0.55f, 0.8f, hue));
            const float amount = band * (0.16f * cloud + 0.07f * wisps * cloud);
            canvas.at (x, y) = canvas.at (x, y) + tint * amount;
        }
}

void drawStars (Canvas& canvas)
{
    uint64_t state = 0x7a3d5eedULL;
    const auto next = [&state]
    {
        state = hash64 (state + 0x9e3779b97f4a7c15ULL);
        return unitFromBits (state);
    };

    const Rgb warm = fromHex (0xffe2c4), cool = fromHex (0xcfe4ff), white = fromHex (0xf2f5fa);
    for (int i = 0; i < 2600; ++i)
    {
        const float x = next() * width, y = next() * height;
        const float size = next(), brightness = next(), tint = next();
        const Rgb colour = tint < 0.2f ? warm : (tint < 0.55f ? cool : white);
        // most stars are faint points; the brightness falls off towards the bottom of the picture
        const float level = (0.08f + 0.5f * brightness * brightness * brightness) * (1.0f - 0.45f * (y / height));
        canvas.addSpot (x, y, 0.45f + 0.35f * size, colour * level);
    }

    for (int i = 0; i < 28; ++i)
    {
        const float x = next() * width, y = next() * height;
        const float level = 0.35f + 0.5f * next();
        const Rgb colour = next() < 0.5f ? cool : white;
        canvas.addSpot (x, y, 0.8f, colour * level);
        canvas.addSpot (x, y, 3.5f, colour * (0.06f * level));
    }
}

// A star eclipsed by a dark body: black disc, thin bright rim, a corona that fades over the
// detail's width, and a soft bloom beyond it.
void drawEclipse (Canvas& canvas)
{
    const float discRadius = 0.62f * coronaRadius;
    const Rgb rim = fromHex (0xf2f5fa), corona = fromHex (0x8cc8ff), bloom = fromHex (0x3a5a8c);
    const Rgb body = fromHex (0x04060b);
    const int reach = (int) (coronaRadius * 6.0f);

    for (int y = std::max (0, (int) anchorY - reach); y < std::min (height, (int) anchorY + reach); ++y)
        for (int x = std::max (0, (int) anchorX - reach); x < std::min (width, (int) anchorX + reach); ++x)
        {
            const float dx = (float) x + 0.5f - anchorX, dy = (float) y + 0.5f - anchorY;
            const float r = std::hypot (dx, dy);
            const float angle = std::atan2 (dy, dx);
            Rgb& p = canvas.at (x, y);

            const float outside = std::max (0.0f, r - discRadius);
            const float streaks = 0.75f + 0.25f * valueNoise (angle * 5.0f + 40.0f, outside / 14.0f, 53);
            const float light = 1.2f * std::exp (-outside / 2.2f)
                                + 0.5f * streaks * std::exp (-outside / (0.22f * coronaRadius))
                                + 0.12f * std::exp (-outside / coronaRadius);
            const float ring = std::exp (-std::pow ((r - discRadius) / 1.1f, 2.0f));

            const float inside = 1.0f - smoothstep (discRadius - 1.0f, discRadius + 0.5f, r);
            p = mix (p, body, inside);
            p = p + (corona * light + rim * (0.9f * ring)) * (1.0f - inside)
                  + bloom * (0.35f * std::exp (-r / (1.6f * coronaRadius)));
        }
}

// PNG writing: signature, IHDR, one IDAT, IEND. Rows use the Sub filter, which suits gradients.
void appendChunk (std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    const auto put32 = [&out] (uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back ((uint8_t) (v >> shift));
    };
    put32 ((uint32_t) data.size());
    const size_t typeAt = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), data.begin(), data.end());
    put32 ((uint32_t) crc32 (0, out.data() + typeAt, (uInt) (out.size() - typeAt)));
}

std::vector<uint8_t> encodePng (const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> filtered;
    filtered.reserve ((size_t) height * (width * 3 + 1));
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* row = rgb.data() + (size_t) y * width * 3;
        filtered.push_back (1);
        for (int i = 0; i < width * 3; ++i)
            filtered.push_back ((uint8_t) (row[i] - (i >= 3 ? row[i - 3] : 0)));
    }

    uLongf packedSize = compressBound ((uLong) filtered.size());
    std::vector<uint8_t> packed (packedSize);
    if (compress2 (packed.data(), &packedSize, filtered.data(), (uLong) filtered.size(), 9) != Z_OK)
        return {};
    packed.resize (packedSize);

    std::vector<uint8_t> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::vector<uint8_t> header;
    for (uint32_t v : { (uint32_t) width, (uint32_t) height })
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back ((uint8_t) (v >> shift));
    header.insert (header.end(), { 8, 2, 0, 0, 0 }); // 8-bit, RGB, deflate, adaptive filters, no interlace
    appendChunk (png, "IHDR", header);
    appendChunk (png, "IDAT", packed);
    appendChunk (png, "IEND", {});
    return png;
}

// Light is added in linear terms and squeezed softly into 0..1, then dithered so that the dark
// gradients do not band.
std::vector<uint8_t> quantise (const Canvas& canvas)
{
    std::vector<uint8_t> rgb ((size_t) width * height * 3);
    uint64_t state = 0x5eed;
    for (size_t i = 0; i < canvas.pixels.size(); ++i)
    {
        const Rgb p = canvas.pixels[i];
        const std::array<float, 3> channels { p.r, p.g, p.b };
        for (size_t c = 0; c < 3; ++c)
        {
            state = hash64 (state + 1);
            const float dither = unitFromBits (state) + unitFromBits (state << 24) - 1.0f;
            const float v = channels[c];
            const float shaped = v < 0.7f ? v : 0.7f + 0.3f * std::tanh ((v - 0.7f) / 0.3f);
            rgb[i * 3 + c] = (uint8_t) std::clamp (std::lround (shaped * 255.0f + 0.5f * dither), 0L, 255L);
        }
    }
    return rgb;
}

} // namespace

int main (int argc, char** argv)
{
    const std::string outPath = argc > 1 ? argv[1] : "resources/bg_space.png";

    Canvas canvas;
    drawSky (canvas);
    drawNebula (canvas);
    drawStars (canvas);
    drawEclipse (canvas);

    const auto png = encodePng (quantise (canvas));
    if (png.empty())
    {
        std::fprintf (stderr, "make_background: compression failed\n");
        return 1;
    }

    FILE* file = std::fopen (outPath.c_str(), "wb");
    if (file == nullptr || std::fwrite (png.data(), 1, png.size(), file) != png.size() || std::fclose (file) != 0)
    {
        std::fprintf (stderr, "make_background: cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::printf ("%s  %d x %d, 8-bit RGB, %zu bytes\n", outPath.c_str(), width, height, png.size());
    return 0;
}
