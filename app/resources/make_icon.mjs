// Makes the program's icon from the bead picture: seven PNG-compressed 32-bit images, 16 to 256
// pixels square, in one .ico file (Windows), or as the freedesktop hicolor theme's files
// SIZExSIZE/apps/quillmere.png under a folder (Linux).
//   node make_icon.mjs BEAD.png OUT.ico
//   node make_icon.mjs BEAD.png --hicolor FOLDER
import { readFileSync, writeFileSync, renameSync, mkdirSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { encodePng } from "../page/png.mjs";

const SIZES = [16, 24, 32, 48, 64, 128, 256];

// Reads an 8-bit RGBA PNG that is not interlaced: what the bead picture is.
function readPng(file) {
    const data = readFileSync(file);
    let at = 8;
    let width = 0;
    let height = 0;
    const idat = [];
    while (at < data.length) {
        const length = data.readUInt32BE(at);
        const type = data.toString("latin1", at + 4, at + 8);
        const body = data.subarray(at + 8, at + 8 + length);
        if (type === "IHDR") {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) {
                throw new Error(`${file}: not an 8-bit RGBA PNG without interlacing`);
            }
        } else if (type === "IDAT") {
            idat.push(body);
        }
        at += 12 + length;
    }
    const raw = inflateSync(Buffer.concat(idat));
    const stride = width * 4;
    const pixels = Buffer.alloc(stride * height);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; x++) {
            const a = x >= 4 ? pixels[y * stride + x - 4] : 0;
            const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
            const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
            let value = line[x];
            if (filter === 1) value += a;
            else if (filter === 2) value += b;
            else if (filter === 3) value += (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const pa = Math.abs(p - a);
                const pb = Math.abs(p - b);
                const pc = Math.abs(p - c);
                value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            pixels[y * stride + x] = value & 0xff;
        }
    }
    return { width, height, pixels };
}

// Averages the source over each target pixel's square, weighting colour by coverage.
function shrink({ width, height, pixels }, size) {
    const out = Buffer.alloc(size * size * 4);
    const scale = width / size;
    for (let ty = 0; ty < size; ty++) {
        for (let tx = 0; tx < size; tx++) {
            let r = 0, g = 0, b = 0, a = 0, n = 0;
            const y0 = Math.floor(ty * scale), y1 = Math.min(height, Math.ceil((ty + 1) * scale));
            const x0 = Math.floor(tx * scale), x1 = Math.min(width, Math.ceil((tx + 1) * scale));
            for (let y = y0; y < y1; y++) {
                for (let x = x0; x < x1; x++) {
                    const i = (y * width + x) * 4;
                    const alpha = pixels[i + 3];
                    r += pixels[i] * alpha;
                    g += pixels[i + 1] * alpha;
                    b += pixels[i + 2] * alpha;
                    a += alpha;
                    n++;
                }
            }
            const o = (ty * size + tx) * 4;
            if (a > 0) {
                out[o] = Math.round(r / a);
                out[o + 1] = Math.round(g / a);
                out[o + 2] = Math.round(b / a);
            }
            out[o + 3] = Math.round(a / n);
        }
    }
    return out;
}

function writePng(size, rgba) {
    const raw = Buffer.alloc(size * (size * 4 + 1));
    for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
    return encodePng(size, size, raw, { level: 9 });
}

const [source, target, folder] = process.argv.slice(2);
if (!source || !target || (target === "--hicolor" && !folder)) {
    console.error("usage: node make_icon.mjs BEAD.png OUT.ico | BEAD.png --hicolor FOLDER");
    process.exit(2);
}
const picture = readPng(source);
// At 16 and 24 pixels the shrunken bead is a plain dark disc: those two are drawn instead, as the
// bead's outline, a light ring round a dark face, which reads on light and dark panels alike.
function ring(size) {
    const out = Buffer.alloc(size * size * 4);
    const samples = 8;
    const centre = size / 2;
    const outer = size / 2 - 0.5;
    const inner = outer - Math.max(2, size / 9);
    for (let y = 0; y < size; y++) {
        for (let x = 0; x < size; x++) {
            let light = 0, dark = 0;
            for (let sy = 0; sy < samples; sy++) {
                for (let sx = 0; sx < samples; sx++) {
                    const d = Math.hypot(x + (sx + 0.5) / samples - centre, y + (sy + 0.5) / samples - centre);
                    if (d <= inner) dark++;
                    else if (d <= outer) light++;
                }
            }
            const n = samples * samples;
            const o = (y * size + x) * 4;
            const a = (light + dark) / n;
            if (a === 0) continue;
            // Chalk for the ring, the bead's own dark for its face.
            const t = light / (light + dark);
            out[o] = Math.round(0xee * t + 0x1b * (1 - t));
            out[o + 1] = Math.round(0xf1 * t + 0x1e * (1 - t));
            out[o + 2] = Math.round(0xfb * t + 0x24 * (1 - t));
            out[o + 3] = Math.round(255 * a);
        }
    }
    return out;
}
const images = SIZES.map((size) => writePng(size, size <= 24 ? ring(size) : shrink(picture, size)));
if (target === "--hicolor") {
    images.forEach((png, i) => {
        const apps = `${folder}/${SIZES[i]}x${SIZES[i]}/apps`;
        mkdirSync(apps, { recursive: true });
        writeFileSync(`${apps}/quillmere.png`, png);
    });
    process.exit(0);
}
const directory = Buffer.alloc(6 + 16 * images.length);
directory.writeUInt16LE(0, 0);
directory.writeUInt16LE(1, 2); // an icon
directory.writeUInt16LE(images.length, 4);
let offset = directory.length;
images.forEach((png, i) => {
    const entry = 6 + 16 * i;
    const size = SIZES[i];
    directory[entry] = size === 256 ? 0 : size; // 0 means 256
    directory[entry + 1] = size === 256 ? 0 : size;
    directory.writeUInt16LE(1, entry + 4); // planes
    directory.writeUInt16LE(32, entry + 6); // bits per pixel
    directory.writeUInt32LE(png.length, entry + 8);
    directory.writeUInt32LE(offset, entry + 12);
    offset += png.length;
});
writeFileSync(target + ".partial", Buffer.concat([directory, ...images]));
renameSync(target + ".partial", target);
