// The maths of the pixel background: edition palettes, the seed hash, the
// integer noise, the colour blobs and the colour of every cell. Pure
// functions, so the exact values are tested without a canvas.

export type Rgb = readonly [r: number, g: number, b: number];
export type Rgba = readonly [r: number, g: number, b: number, a: number];

const GREEN: Rgb = [31, 203, 99];
const BLUE: Rgb = [30, 155, 240];
const VIOLET: Rgb = [124, 92, 245];
const ORANGE: Rgb = [255, 168, 38];
const PINK: Rgb = [240, 98, 146];

const PALETTES: Record<string, readonly Rgb[]> = {
  ZARO27: [GREEN, BLUE],
  ZARO26: [BLUE, VIOLET],
  ZARO25: [ORANGE, GREEN],
  ZARO24: [PINK, VIOLET],
};

export const DEFAULT_CELL_SIZE = 31;
export const TICK_MS = 1400;

// The palette of an edition; any text that is not one of the four codes
// (after removing white space and upper-casing) gets the newest edition's.
export function editionPalette(edition: string | null | undefined): readonly Rgb[] {
  const key = (edition ?? '').replace(/\s+/g, '').toUpperCase();
  return PALETTES[key] ?? PALETTES.ZARO27;
}

// h × 31 + c over the UTF-16 code units, wrapping as a signed 32-bit value;
// the absolute value is taken in a wider number, so the lowest value gives
// 2147483648.
export function seedHash(seed: string): number {
  let h = 0;
  for (let i = 0; i < seed.length; i++) h = (Math.imul(h, 31) + seed.charCodeAt(i)) | 0;
  return Math.abs(h);
}

// A value from 0 to 1 for three integers.
export function noise(a: number, b: number, c: number): number {
  let f = (a * 374761393 + b * 668265263 + c * 1442695041) | 0;
  f = Math.imul(f ^ (f >>> 13), 1274126177);
  return ((f ^ (f >>> 16)) >>> 0) / 4294967295;
}

// Cells covering a box of W × H CSS pixels; none while either side is 0.
export function gridSize(width: number, height: number, cellSize: number): { columns: number; rows: number } | null {
  if (!(width > 0) || !(height > 0) || !(cellSize > 0)) return null;
  return { columns: Math.max(1, Math.ceil(width / cellSize)), rows: Math.max(1, Math.ceil(height / cellSize)) };
}

export interface Blob {
  x: number;
  y: number;
  rx: number;
  ry: number;
  color: Rgb;
}

// One blob per colour, side by side across the width by their weights.
export function pixelBlobs(columns: number, rows: number, palette: readonly Rgb[], weights: readonly number[] | undefined, hash: number): Blob[] {
  const n = palette.length;
  const ry = Math.max(3, rows * 0.9);
  let u = 0;
  return palette.map((color, i) => {
    const w = weights?.[i] ?? 1 / n;
    const blob = {
      x: columns * (u + w / 2),
      y: rows * (0.25 + noise(i, 0, hash) * 0.5),
      rx: Math.max(3, columns * w * 0.8),
      ry,
      color,
    };
    u += w;
    return blob;
  });
}

export interface FieldInput {
  columns: number;
  rows: number;
  palette: readonly Rgb[];
  weights?: readonly number[];
  seed?: string;
  intensity?: number;
  tick?: number;
}

// The colour of every cell, row by row from the top left.
export function pixelColors(input: FieldInput): Rgba[] {
  const { columns, rows, palette } = input;
  const hash = seedHash(input.seed ?? '');
  const intensity = input.intensity ?? 1;
  const t = input.tick ?? 0;
  const blobs = pixelBlobs(columns, rows, palette, input.weights, hash);
  const out: Rgba[] = [];
  if (blobs.length === 0) return out;
  for (let y = 0; y < rows; y++)
    for (let x = 0; x < columns; x++) {
      let best = blobs[0];
      let score = 0;
      for (const b of blobs) {
        const s = 1 - Math.hypot((x - b.x) / b.rx, (y - b.y) / b.ry);
        if (s > 0 && s > score) {
          best = b;
          score = s;
        }
      }
      const raw = Math.round((score + (noise(x, y, hash + t) - 0.5) * 0.22) * 6) / 6;
      const level = Math.min(1, Math.max(0, raw));
      const strength = level * level * intensity;
      const [r, g, bl] = best.color;
      out.push([
        Math.round(255 + (r - 255) * strength),
        Math.round(255 + (g - 255) * strength),
        Math.round(255 + (bl - 255) * strength),
        1,
      ]);
    }
  return out;
}
