import { describe, expect, it } from 'vitest';
import { removedEdition } from './RemoveModDialog';
import { removeDialogError } from './RootDialogs';

describe('removedEdition', () => {
  it.each([['ZARO26', 'ZARO 26'], ['ZARO 27', 'ZARO 27'], ['zaro25', 'ZARO 25'], ['', 'ZARO 26'], [null, 'ZARO 26'], ['OTHER', 'ZARO 26']])(
    '%j → %s', (game, edition) => {
      expect(removedEdition(game)).toBe(edition);
    });
});

describe('removeDialogError', () => {
  const en = (_ru: string, e: string) => e;
  it('shows a failure notice, never a success', () => {
    expect(removeDialogError(null, en)).toBeNull();
    expect(removeDialogError({ message: 'Перед удалением закройте игру и Play.exe.', success: false }, en)).toBe('Перед удалением закройте игру и Play.exe.');
    expect(removeDialogError({ message: ['Ошибка', 'Failure'], success: false }, en)).toBe('Failure');
    expect(removeDialogError({ message: ['«X» удалён с ПК.', 'X was removed from this PC.'], success: true }, en)).toBeNull();
  });
});
