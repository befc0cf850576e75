import { describe, expect, it } from 'vitest';
import {
  DONE_AFTER_MS, GALLOP_BOX, LABEL_FROM, REARING_BOX, discsAt, ease, flightDuration, flightGeometry, flightParticles, lcg, legOf,
  pairParticles, phaseAt, samplePoints,
} from './flight';

describe('send animation', () => {
  it.each([
    [1000, 800, 120, 160, 840],
    [600, 400, 72, 112, 488],
  ])('on a window %i px wide the discs have radius %i and stand at %i and %i', (w, h, u, sx, ex) => {
    const g = flightGeometry(w, h);
    expect(g.u).toBeCloseTo(u);
    expect(g.start.x).toBeCloseTo(sx);
    expect(g.end.x).toBeCloseTo(ex);
    expect(g.y0).toBeCloseTo(0.42 * h);
    expect(g.d).toBeCloseTo(((u * 2) / 512) * 1.9);
  });

  it.each([
    [false, 1300, 3200, 2752, 3700],
    [true, 500, 1400, 1204, 1900],
  ])('reduced motion %s: %i particles, %i ms, the label from %i ms, done at %i ms', (reduced, n, d, label, done) => {
    expect(flightParticles(reduced)).toBe(n);
    expect(flightDuration(reduced)).toBe(d);
    expect(LABEL_FROM * d).toBeCloseTo(label);
    expect(d + DONE_AFTER_MS).toBe(done);
  });

  it('the generator is the stated LCG, so two runs sample the same points', () => {
    const r = lcg(1);
    expect(r()).toBeCloseTo((1664525 + 1013904223) / 2 ** 32, 12);
    const inside = (x: number, y: number) => (x - 256) ** 2 + (y - 262) ** 2 < 80 ** 2;
    const a = samplePoints(REARING_BOX, inside, 200, 1);
    expect(a).toHaveLength(200);
    expect(samplePoints(REARING_BOX, inside, 200, 1)).toEqual(a);
    expect(samplePoints(REARING_BOX, inside, 200, 2)).not.toEqual(a);
    // an outline that holds nothing stops after 40 × N candidates
    expect(samplePoints(REARING_BOX, () => false, 10, 1)).toEqual([]);
  });

  it('legs by zone of the galloping horse; delays repeat every 89 particles', () => {
    const b = GALLOP_BOX;
    expect(legOf(b.x + 0.5 * b.w, b.y + 0.5 * b.h)).toBe(0);
    expect(legOf(b.x + 0.1 * b.w, b.y + 0.9 * b.h)).toBe(1);
    expect(legOf(b.x + 0.4 * b.w, b.y + 0.9 * b.h)).toBe(2);
    expect(legOf(b.x + 0.6 * b.w, b.y + 0.9 * b.h)).toBe(3);
    expect(legOf(b.x + 0.9 * b.w, b.y + 0.9 * b.h)).toBe(4);
    const pts = Array.from({ length: 100 }, (_, i): [number, number] => [256 + Math.cos(i) * 50, 262 + Math.sin(i) * 50]);
    const p = pairParticles(pts, pts.slice(0, 95), 1, () => 0.5);
    expect(p).toHaveLength(95);
    expect(p[89].delay).toBe(0);
    expect(p[88].delay).toBeCloseTo((88 / 89) * 0.35);
    expect(p[0]).toMatchObject({ len: 3, light: false });
  });

  it.each([
    [0, 'rearing-start', 1, 0, 0, 0],
    [0.09, 'rearing-start', 0.9, 0, 0, 0],
    [0.17, 'morph-start', 0.1, 0, 0, 0],
    [0.5, 'gallop', 0, 0, 0, 0],
    [0.83, 'morph-end', 0, 0.1, 0, 0],
    [0.92, 'rearing-end', 0, 1, 0.5, 0.6],
    [1, 'rearing-end', 0, 1, 1, 1],
  ])('at %f: %s, discs %f / %f, arc %f, label %f', (t, phase, start, end, arc, label) => {
    expect(phaseAt(t).phase).toBe(phase);
    const s = discsAt(t);
    expect(s.startAlpha).toBeCloseTo(start);
    expect(s.endAlpha).toBeCloseTo(end);
    expect(s.endArc).toBeCloseTo(arc);
    expect(s.labelAlpha).toBeCloseTo(label);
  });

  it('ease runs from 0 through 0.5 to 1', () => {
    expect([ease(0), ease(0.25), ease(0.5), ease(1)]).toEqual([0, 0.0625, 0.5, 1]);
  });
});
