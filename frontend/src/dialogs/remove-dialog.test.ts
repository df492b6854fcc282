import { describe, expect, it } from 'vitest';
import { removedEdition } from './RemoveModDialog';

describe('removedEdition', () => {
  it.each([['ZARO26', 'ZARO 26'], ['ZARO 27', 'ZARO 27'], ['zaro25', 'ZARO 25'], ['', 'ZARO 26'], [null, 'ZARO 26'], ['OTHER', 'ZARO 26']])(
    '%j → %s', (game, edition) => {
      expect(removedEdition(game)).toBe(edition);
    });
});
