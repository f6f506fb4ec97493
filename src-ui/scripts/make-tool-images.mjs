#!/usr/bin/env node
// Draws the program's own tool images (the Linux terminal mark and the
// personality-test mark) as 64-pixel PNG files into public/icons/tools.
// Run once; the PNGs are committed.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

const out = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "..",
  "public",
  "icons",
  "tools",
);
const N = 64;
const SS = 4; // samples per axis

function crc32(buf) {
  let c;
  const table = [];
  for (let n = 0; n < 256; n++) {
    c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  let crc = 0xffffffff;
  for (const b of buf) crc = table[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

/** shade(x, y) -> [r, g, b, a] or null, in a 0..64 coordinate space. */
function png(shade) {
  const raw = Buffer.alloc(N * (N * 4 + 1));
  for (let y = 0; y < N; y++) {
    raw[y * (N * 4 + 1)] = 0;
    for (let x = 0; x < N; x++) {
      let r = 0,
        g = 0,
        b = 0,
        a = 0;
      for (let sy = 0; sy < SS; sy++)
        for (let sx = 0; sx < SS; sx++) {
          const c = shade(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS);
          if (!c) continue;
          const al = c[3] / 255;
          r += c[0] * al;
          g += c[1] * al;
          b += c[2] * al;
          a += al;
        }
      const o = y * (N * 4 + 1) + 1 + x * 4;
      if (a > 0) {
        raw[o] = Math.round(r / a);
        raw[o + 1] = Math.round(g / a);
        raw[o + 2] = Math.round(b / a);
      }
      raw[o + 3] = Math.round((a / (SS * SS)) * 255);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(N, 0);
  ihdr.writeUInt32BE(N, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const inRounded = (x, y, x0, y0, x1, y1, r) => {
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
};
const segDist = (px, py, ax, ay, bx, by) => {
  const dx = bx - ax,
    dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
};

// Linux terminal: a dark window with a prompt chevron and cursor.
writeFileSync(
  path.join(out, "terminal-linux.png"),
  png((x, y) => {
    if (!inRounded(x, y, 4, 8, 60, 56, 8)) return null;
    if (y < 16) return [70, 72, 78, 255];
    const chevron = Math.min(segDist(x, y, 16, 26, 26, 34), segDist(x, y, 26, 34, 16, 42));
    if (chevron <= 2.6) return [126, 215, 126, 255];
    if (x >= 30 && x <= 46 && y >= 40 && y <= 44) return [230, 230, 230, 255];
    return [36, 38, 43, 255];
  }),
);

// Personality test: two interlocking halves of a circle on a violet tile.
writeFileSync(
  path.join(out, "lumzid.png"),
  png((x, y) => {
    if (!inRounded(x, y, 2, 2, 62, 62, 14)) return null;
    const d = Math.hypot(x - 32, y - 32);
    if (d <= 20) {
      const upper = Math.hypot(x - 32, y - 22) <= 10;
      const lower = Math.hypot(x - 32, y - 42) <= 10;
      const light = (x < 32 || upper) && !lower;
      if (Math.hypot(x - 32, y - 22) <= 3) return [124, 92, 224, 255];
      if (Math.hypot(x - 32, y - 42) <= 3) return [250, 248, 255, 255];
      return light ? [250, 248, 255, 255] : [124, 92, 224, 255];
    }
    if (d <= 22) return [250, 248, 255, 255];
    return [92, 64, 196, 255];
  }),
);
console.log("wrote terminal-linux.png and lumzid.png");
