#include "app/status_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qm {

namespace {

struct Colour {
    double r, g, b;
};

constexpr Colour kAmber{0xe8, 0xb0, 0x4b};
constexpr Colour kRed{0xe0, 0x50, 0x3c};

// The page's silver ball: a radial gradient from a highlight up and to the left.
Colour silver(double t) {
    struct Stop {
        double at;
        Colour colour;
    };
    static constexpr std::array<Stop, 4> kStops{{{0.0, {0xff, 0xff, 0xff}},
                                                 {0.18, {0xd5, 0xd9, 0xdf}},
                                                 {0.55, {0x7a, 0x80, 0x8a}},
                                                 {1.0, {0x1b, 0x1e, 0x24}}}};
    t = std::clamp(t, 0.0, 1.0);
    for (std::size_t i = 1; i < kStops.size(); ++i) {
        if (t <= kStops[i].at) {
            const double f = (t - kStops[i - 1].at) / (kStops[i].at - kStops[i - 1].at);
            const Colour& a = kStops[i - 1].colour;
            const Colour& b = kStops[i].colour;
            return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
        }
    }
    return kStops.back().colour;
}

// How much of a pixel at distance d from the centre lies inside radius r (one pixel of soft edge).
double inside(double d, double r) { return std::clamp(r - d + 0.5, 0.0, 1.0); }

std::uint32_t pixel(Colour c, double alpha) {
    const auto channel = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    return channel(alpha * 255.0) << 24 | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

}  // namespace

bool meantOn(TunnelCondition condition) { return condition != TunnelCondition::Off; }

std::string statusWords(TunnelCondition condition) {
    switch (condition) {
        case TunnelCondition::Carrying:
            return "Quillmere: the tunnel is on";
        case TunnelCondition::Due:
            return "Quillmere: the tunnel is on until the end of today (UTC); open Quillmere to renew it";
        case TunnelCondition::Renewing:
            return "Quillmere: the tunnel is being renewed";
        case TunnelCondition::Stalled:
            return "Quillmere: the tunnel is on, but nothing comes through it";
        case TunnelCondition::Blocked:
            return "Quillmere: the tunnel dropped, and nothing leaves this computer";
        case TunnelCondition::Off:
            break;
    }
    return "Quillmere: the tunnel is off";
}

std::vector<std::uint32_t> statusPicture(TunnelCondition condition, int size) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size, 0);
    const double s = size;
    const double centre = s / 2;
    const double ball = s * 0.31;
    const double ringOuter = s * 0.48, ringInner = s * 0.39;
    const double dim = condition == TunnelCondition::Off ? 0.62 : 1.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
            const double d = std::hypot(dx, dy);
            Colour colour{0, 0, 0};
            double alpha = 0;
            if (const double onBall = inside(d, ball); onBall > 0) {
                // The highlight sits 35 % across and 30 % down the ball's box.
                const double hx = centre - ball + 0.70 * ball, hy = centre - ball + 0.60 * ball;
                const double t = std::hypot(x + 0.5 - hx, y + 0.5 - hy) / (ball * 1.45);
                const Colour c = silver(t);
                colour = {c.r * dim, c.g * dim, c.b * dim};
                alpha = onBall;
            } else if (condition != TunnelCondition::Off) {
                double cover = std::min(inside(d, ringOuter), 1.0 - inside(d, ringInner));
                Colour ring = condition == TunnelCondition::Blocked ? kRed : kAmber;
                if (condition == TunnelCondition::Stalled) cover *= 0.45;
                if (condition == TunnelCondition::Renewing) {
                    // Four arcs with gaps between them, like the bead's grain turning.
                    const double turn = std::atan2(dy, dx) / (2 * std::numbers::pi) + 0.5;
                    if (std::fmod(turn * 4, 1.0) > 0.7) cover = 0;
                }
                colour = ring;
                alpha = std::max(cover, 0.0);
            }
            pixels[static_cast<std::size_t>(y) * size + x] = alpha > 0 ? pixel(colour, alpha) : 0;
        }
    }
    return pixels;
}

}  // namespace qm
