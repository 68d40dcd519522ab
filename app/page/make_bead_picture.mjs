// Draws the face of the bead: a dark disc on transparent corners, set with rings of small silver
// beads, lit from the upper left. Writes a 512 x 512 RGBA PNG (8 bits per channel, not
// interlaced) to the path given as the one argument. The same node gives the same bytes every
// time: nothing here is random or read from the clock.
//
//   node make_bead_picture.mjs OUT.png
import { writeFileSync, renameSync } from "node:fs";
import { encodePng } from "./png.mjs";

const SIZE = 512;
const CENTRE = SIZE / 2;
const DISC = 254; // radius of the dark disc
const PITCH = 15.5; // distance between rings, and between beads along a ring
const BEAD = 6.4; // radius of one small bead
const LIGHT = normalise([-0.5, -0.62, 0.62]);

function normalise([x, y, z]) {
    const length = Math.hypot(x, y, z);
    return [x / length, y / length, z / length];
}

const clamp = (v, low, high) => Math.min(high, Math.max(low, v));

// A small fixed generator, so that each bead gets its own slight tint and the picture is still
// the same on every run.
function* lcg(seed) {
    let s = seed >>> 0;
    for (;;) {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        yield s / 4294967296;
    }
}

// The rings: ring k lies k pitches from the centre and holds as many beads as fit round it.
const rings = [];
{
    const tint = lcg(0x51ee7);
    for (let k = 0; k * PITCH + BEAD <= DISC - 9; k++) {
        const radius = k * PITCH;
        const count = k === 0 ? 1 : Math.floor((2 * Math.PI * radius) / PITCH);
        const phase = (k % 2) * (Math.PI / Math.max(count, 1));
        const shades = [];
        for (let j = 0; j < count; j++) shades.push(0.88 + 0.12 * tint.next().value);
        rings.push({ radius, count, phase, shades });
    }
}

// The centre of the bead nearest to (x, y) relative to the disc's centre, with its tint.
function nearestBead(x, y) {
    const r = Math.hypot(x, y);
    const theta = Math.atan2(y, x);
    let best = null;
    const k0 = Math.round(r / PITCH);
    for (let k = Math.max(0, k0 - 1); k <= Math.min(rings.length - 1, k0 + 1); k++) {
        const ring = rings[k];
        const step = (2 * Math.PI) / ring.count;
        const j0 = Math.round((theta - ring.phase) / step);
        for (let j = j0 - 1; j <= j0 + 1; j++) {
            const angle = ring.phase + j * step;
            const bx = ring.radius * Math.cos(angle);
            const by = ring.radius * Math.sin(angle);
            const d = Math.hypot(x - bx, y - by);
            if (!best || d < best.d) {
                const index = ((j % ring.count) + ring.count) % ring.count;
                best = { d, bx, by, shade: ring.shades[index] };
            }
        }
    }
    return best;
}

function pixel(px, py) {
    const x = px + 0.5 - CENTRE;
    const y = py + 0.5 - CENTRE;
    const r = Math.hypot(x, y);
    const cover = clamp(DISC + 0.5 - r, 0, 1);
    if (cover === 0) return [0, 0, 0, 0];

    // The disc itself: near-black with a green cast, a little lighter towards the upper left and
    // darker at the rim, so the whole face reads as a ball.
    const u = r / DISC;
    const toLight = clamp(1 - Math.hypot(x + 80, y + 95) / (DISC * 1.6), 0, 1);
    let base = [14, 18, 16].map((c) => c * (0.7 + 0.6 * toLight) * (1 - 0.35 * u * u));

    const bead = nearestBead(x, y);
    // A soft shadow under each bead, falling to the lower right.
    const shadowDistance = Math.hypot(x - bead.bx - 1.6, y - bead.by - 2.2);
    const shadow = clamp((BEAD + 1.8 - shadowDistance) / 2.4, 0, 1) * 0.7;
    base = base.map((c) => c * (1 - shadow));

    let colour = base;
    const edge = clamp(BEAD + 0.5 - bead.d, 0, 1);
    if (edge > 0) {
        const nx = (x - bead.bx) / BEAD;
        const ny = (y - bead.by) / BEAD;
        const nz = Math.sqrt(Math.max(0, 1 - nx * nx - ny * ny));
        const diffuse = Math.max(0, nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2]);
        // Reflection of the light about the normal, seen from straight ahead.
        const dot = nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2];
        const shine = Math.pow(Math.max(0, 2 * dot * nz - LIGHT[2]), 28);
        // The beads dim towards the rim and away from the light, like the disc under them.
        const place = (0.7 + 0.5 * toLight) * (1 - 0.28 * u * u) * bead.shade;
        const silver = [196, 202, 212].map(
            (c) => c * (0.14 + 0.95 * diffuse) * place + 255 * 0.9 * shine * place,
        );
        // A faint cool rim light on the side away from the lamp keeps each bead round.
        const rim = Math.pow(1 - nz, 3) * 0.18 * Math.max(0, nx * 0.6 + ny * 0.8);
        const lit = silver.map((c, i) => c + [120, 130, 150][i] * rim);
        colour = base.map((c, i) => c + (lit[i] - c) * edge);
    }

    // A thin dark ring just inside the edge so the disc ends cleanly on any background.
    const lip = clamp(1 - Math.abs(DISC - 2.5 - r) / 2.5, 0, 1) * 0.5;
    colour = colour.map((c) => c * (1 - lip));
    return [...colour.map((c) => Math.round(clamp(c, 0, 255))), Math.round(cover * 255)];
}

// Paeth predictor: the filter that suits a picture with smooth shading best.
function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a);
    const pb = Math.abs(p - b);
    const pc = Math.abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

function scanlines() {
    const stride = SIZE * 4;
    const image = Buffer.alloc(stride * SIZE);
    for (let py = 0; py < SIZE; py++) {
        for (let px = 0; px < SIZE; px++) {
            image.set(pixel(px, py), py * stride + px * 4);
        }
    }
    const out = Buffer.alloc((stride + 1) * SIZE);
    for (let py = 0; py < SIZE; py++) {
        const row = py * (stride + 1);
        out[row] = 4;
        for (let i = 0; i < stride; i++) {
            const a = i >= 4 ? image[py * stride + i - 4] : 0;
            const b = py > 0 ? image[(py - 1) * stride + i] : 0;
            const c = i >= 4 && py > 0 ? image[(py - 1) * stride + i - 4] : 0;
            out[row + 1 + i] = (image[py * stride + i] - paeth(a, b, c)) & 0xff;
        }
    }
    return out;
}

function png() {
    return encodePng(SIZE, SIZE, scanlines(), { level: 9, memLevel: 9 });
}

const target = process.argv[2];
if (!target || process.argv.length > 3) {
    process.stderr.write("usage: node make_bead_picture.mjs OUT.png\n");
    process.exit(2);
}
// Written beside the target and renamed, so a build that stops halfway leaves no broken picture.
const partial = `${target}.new`;
writeFileSync(partial, png());
renameSync(partial, target);
