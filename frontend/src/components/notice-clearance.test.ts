// How far the notice reaches into the page and how far a control scrolls clear of it.
import { describe, expect, it } from 'vitest';
import { coveredStrip, scrollToClear, type Box } from './notice-clearance';

const b = (top: number, bottom: number, left: number, right: number): Box => ({ top, bottom, left, right });
// The content column's scroll area at 900 × 620 and a notice at its bottom right.
const area = b(120, 573, 72, 900);
const notice = b(450, 556, 460, 880);

describe('the strip the notice covers', () => {
  it.each([
    ['over the bottom of the area', notice, 573 - 450 + 12],
    ['beside the area', b(450, 556, 0, 70), 0],
    ['below the area', b(580, 610, 460, 880), 0],
    ['above the area', b(40, 110, 460, 880), 0],
  ])('%s', (_what, n, expected) => {
    expect(coveredStrip(area, n)).toBe(expected);
  });
});

describe('scrolling a control clear', () => {
  it.each([
    ['a button under the notice', b(500, 542, 600, 760), 542 - (450 - 12)],
    ['a button reaching into the gap above it', b(400, 442, 600, 760), 442 - 438],
    ['a button above the gap', b(380, 430, 600, 760), 0],
    ['a button left of the notice', b(500, 542, 200, 455), 0],
    ['a button below the notice', b(560, 590, 600, 760), 0],
  ])('%s', (_what, target, expected) => {
    expect(scrollToClear(target, notice)).toBe(expected);
  });
});
