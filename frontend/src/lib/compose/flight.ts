// The send animation's numbers: its geometry from the window's size, the seeded sampling of the
// two horse outlines into paired particles, and its timeline.

// The seal's rearing horse (as the logo draws it), placed in the animation's design square of 512
// units by RISE: it then lies within x 141–373 and y 167–388.
export const REARING_PATH =
  'M184.4 218.0 Q181.4 214.0 185.3 205.0 Q189.2 196.0 198.0 185.0 Q206.8 174.0 211.7 168.0 Q216.6 162.0 218.5 156.0 Q220.4 150.0 223.9 156.0 Q227.3 162.0 230.7 165.0 Q234.1 168.0 240.9 173.0 Q247.8 178.0 253.6 185.0 Q259.4 192.0 263.4 200.0 Q267.2 208.0 269.2 213.0 Q271.1 218.0 277.0 227.0 Q282.9 236.0 287.7 243.0 Q292.6 250.0 298.4 255.0 Q304.3 260.0 307.2 263.0 Q310.1 266.0 317.0 270.0 Q323.8 274.0 329.6 282.0 Q335.5 290.0 337.4 301.0 Q339.4 312.0 335.5 322.0 Q331.6 332.0 329.6 323.0 Q327.7 314.0 323.8 305.0 Q319.9 296.0 314.0 289.0 Q308.2 282.0 307.2 283.0 Q306.2 284.0 304.3 290.0 Q302.4 296.0 304.3 306.0 Q306.2 316.0 303.3 324.0 Q300.4 332.0 300.9 339.5 Q301.4 347.0 294.1 347.0 Q286.8 347.0 288.7 339.5 Q290.6 332.0 292.6 324.0 Q294.5 316.0 291.6 306.0 Q288.7 296.0 285.8 300.0 Q282.9 304.0 283.8 312.0 Q284.8 320.0 282.9 328.0 Q280.9 336.0 281.4 341.5 Q281.9 347.0 274.6 347.0 Q267.2 347.0 269.2 339.5 Q271.1 332.0 272.1 324.0 Q273.1 316.0 271.1 307.0 Q269.2 298.0 263.4 291.0 Q257.5 284.0 251.7 276.0 Q245.8 268.0 241.9 264.0 Q238.0 260.0 227.3 261.5 Q216.6 263.0 219.0 269.5 Q221.4 276.0 223.4 280.5 Q225.3 285.0 220.4 286.0 Q215.6 287.0 213.1 279.5 Q210.7 272.0 208.8 265.0 Q206.8 258.0 212.7 254.0 Q218.5 250.0 222.4 248.0 Q226.3 246.0 214.6 244.5 Q202.9 243.0 202.4 249.5 Q201.9 256.0 203.9 260.5 Q205.8 265.0 200.9 266.0 Q196.1 267.0 193.6 259.5 Q191.2 252.0 192.2 245.0 Q193.2 238.0 203.9 235.0 Q214.6 232.0 220.4 231.0 Q226.3 230.0 225.3 222.0 Q224.3 214.0 219.5 210.0 Q214.6 206.0 207.8 212.0 Q200.9 218.0 194.1 220.0 Q187.3 222.0 184.4 218.0Z';
// scale about (256, 262) and shift: the seal's horse grown to the animation's box
export const RISE = { scale: 1.11, dx: -5, dy: 30 };

export const REARING_BOX = { x: 141, y: 167, w: 232, h: 221 };
export const CENTRE = { x: 256, y: 262 };

// The galloping horse in its own coordinates (box x 30.005, y 61.558, 2,499.995 × 1,692.959),
// drawn as one outline: tail, back, neck and head, then the legs in the air.
const GALLOP_OWN = { x: 30.005, y: 61.558, w: 2499.995, h: 1692.959 };
const GALLOP_POINTS: Array<[number, number]> = [
  [0, 30], [5, 20], [12, 16], [25, 14], [45, 16], [55, 14], [62, 8], [70, 2], [74, 0], [78, 1], [92, 10], [99, 16],
  [97, 20], [88, 19], [80, 16], [74, 22], [72, 30], [78, 36], [90, 42], [99, 44], [100, 48], [92, 48], [80, 44],
  [72, 40], [68, 42], [70, 54], [72, 64], [68, 68], [64, 66], [64, 54], [60, 40], [50, 38], [40, 38], [38, 44],
  [32, 54], [30, 66], [26, 68], [24, 64], [26, 52], [28, 40], [22, 38], [14, 46], [4, 54], [1, 52], [8, 42],
  [14, 32], [10, 26], [4, 32],
];
export const GALLOP_PATH =
  GALLOP_POINTS.map(([x, y], i) => `${i ? 'L' : 'M'}${(GALLOP_OWN.x + (x / 100) * GALLOP_OWN.w).toFixed(1)} ${(GALLOP_OWN.y + (y / 68) * GALLOP_OWN.h).toFixed(1)}`).join(' ') + 'Z';

// The galloping horse placed in the design square: 270 units wide, left edge at 121, its
// vertical centre at 262.
export const GALLOP_SCALE = 270 / GALLOP_OWN.w;
export const GALLOP_BOX = {
  x: 121,
  y: 262 - (GALLOP_OWN.h * GALLOP_SCALE) / 2,
  w: 270,
  h: GALLOP_OWN.h * GALLOP_SCALE,
};
export const toGallopOwn = (x: number, y: number): [number, number] => [
  GALLOP_OWN.x + (x - GALLOP_BOX.x) / GALLOP_SCALE,
  GALLOP_OWN.y + (y - GALLOP_BOX.y) / GALLOP_SCALE,
];
export const toSealOwn = (x: number, y: number): [number, number] => [
  (x - RISE.dx - CENTRE.x) / RISE.scale + CENTRE.x,
  (y - RISE.dy - CENTRE.y) / RISE.scale + CENTRE.y,
];

export interface FlightGeometry {
  u: number;
  d: number;
  y0: number;
  start: { x: number; y: number };
  end: { x: number; y: number };
}

export function flightGeometry(width: number, height: number): FlightGeometry {
  const u = Math.min(120, 0.12 * width);
  const y0 = 0.42 * height;
  return { u, d: ((u * 2) / 512) * 1.9, y0, start: { x: u + 40, y: y0 }, end: { x: width - u - 40, y: y0 } };
}

export const flightParticles = (reducedMotion: boolean) => (reducedMotion ? 500 : 1300);
export const flightDuration = (reducedMotion: boolean) => (reducedMotion ? 1400 : 3200);
export const DONE_AFTER_MS = 500;
// The label starts to show past this part of the timeline.
export const LABEL_FROM = 0.86;

// x ← (1,664,525 x + 1,013,904,223) mod 2³², r = x / 2³²
export function lcg(seed: number): () => number {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(1664525, x) + 1013904223) >>> 0;
    return x / 4294967296;
  };
}

type Box = { x: number; y: number; w: number; h: number };

// Up to n points inside an outline, drawn from its box with a seeded generator.
export function samplePoints(box: Box, inside: (x: number, y: number) => boolean, n: number, seed: number): Array<[number, number]> {
  const next = lcg(seed);
  const out: Array<[number, number]> = [];
  for (let tries = 0; out.length < n && tries < 40 * n; tries++) {
    const x = box.x + next() * box.w;
    const y = box.y + next() * box.h;
    if (inside(x, y)) out.push([x, y]);
  }
  return out;
}

export interface Particle {
  ax: number;
  ay: number;
  bx: number;
  by: number;
  leg: number;
  delay: number;
  len: number;
  light: boolean;
}

// Which part of the galloping horse a point (in design units) belongs to: 0 the body, 1–4 a leg.
export function legOf(x: number, y: number, b: Box = GALLOP_BOX): number {
  if (y < b.y + 0.56 * b.h) return 0;
  if (x < b.x + 0.47 * b.w) return x < b.x + 0.27 * b.w ? 1 : 2;
  return x < b.x + 0.72 * b.w ? 3 : 4;
}

// The points where the legs swing, in design units.
export const LEG_PIVOTS = {
  hind: { x: GALLOP_BOX.x + 0.3 * GALLOP_BOX.w, y: GALLOP_BOX.y + 0.55 * GALLOP_BOX.h },
  front: { x: GALLOP_BOX.x + 0.7 * GALLOP_BOX.w, y: GALLOP_BOX.y + 0.52 * GALLOP_BOX.h },
};

// Pairs the two point sets by the angle around the reference centre, in pixels of scale d.
export function pairParticles(rearing: Array<[number, number]>, gallop: Array<[number, number]>, d: number, random: () => number = Math.random): Particle[] {
  const byAngle = (pts: Array<[number, number]>) =>
    pts
      .map(([x, y]) => ({ x, y, ox: (x - CENTRE.x) * d, oy: (y - CENTRE.y) * d }))
      .sort((p, q) => Math.atan2(p.oy, p.ox) - Math.atan2(q.oy, q.ox));
  const a = byAngle(rearing);
  const b = byAngle(gallop);
  const n = Math.min(a.length, b.length);
  const out: Particle[] = [];
  for (let i = 0; i < n; i++) {
    out.push({
      ax: a[i].ox,
      ay: a[i].oy,
      bx: b[i].ox,
      by: b[i].oy,
      leg: legOf(b[i].x, b[i].y),
      delay: ((i % 89) / 89) * 0.35,
      len: 1.5 + 3 * random(),
      light: random() > 0.6,
    });
  }
  return out;
}

export const ease = (x: number) => (x < 0.5 ? 4 * x * x * x : 1 - (-2 * x + 2) ** 3 / 2);
export const clamp01 = (x: number) => Math.max(0, Math.min(1, x));

export type FlightPhase = 'rearing-start' | 'morph-start' | 'gallop' | 'morph-end' | 'rearing-end';

// What the frame at progress t shows of the horse, with the progress inside that phase.
export function phaseAt(t: number): { phase: FlightPhase; p: number } {
  if (t < 0.1) return { phase: 'rearing-start', p: 0 };
  if (t < 0.24) return { phase: 'morph-start', p: (t - 0.1) / 0.14 };
  if (t < 0.76) return { phase: 'gallop', p: (t - 0.24) / 0.52 };
  if (t < 0.9) return { phase: 'morph-end', p: 1 - (t - 0.76) / 0.14 };
  return { phase: 'rearing-end', p: 1 };
}

// The discs' opacity and arc, and the label's opacity, at progress t.
export function discsAt(t: number): { startAlpha: number; endAlpha: number; endArc: number; labelAlpha: number } {
  const startAlpha = t < 0.08 ? 1 : clamp01(1 - (t - 0.08) / 0.1);
  const endAlpha = t < 0.82 ? 0 : clamp01((t - 0.82) / 0.1);
  const endArc = t < 0.84 ? 0 : clamp01((t - 0.84) / 0.16);
  const labelAlpha = t > LABEL_FROM ? clamp01((t - LABEL_FROM) / 0.1) : 0;
  return { startAlpha, endAlpha, endArc, labelAlpha };
}
