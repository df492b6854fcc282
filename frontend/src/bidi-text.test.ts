import { describe, expect, it } from 'vitest';
import { sentenceParts, withoutBidiControls } from './bidi-text';

describe('texts from outside without bidirectional controls', () => {
  it.each([
    ['a right-to-left override', '\u202eNUL title1', 'NUL title1'],
    ['a left-to-right override closed by its pop', 'v\u202d1.2\u202c', 'v1.2'],
    ['both embeddings', '\u202aA\u202c \u202bB\u202c', 'A B'],
    ['the isolates', '\u2066a\u2069\u2067b\u2069\u2068c\u2069', 'abc'],
    ['the marks', 'x\u200ey\u200fz', 'xyz'],
    ['the Arabic letter mark', 'a\u061cb', 'ab'],
    ['right-to-left letters stay', 'שלום עולם', 'שלום עולם'],
    ['joiners and other format characters stay', 'a\u200db\u200cc\u00ad', 'a\u200db\u200cc\u00ad'],
    ['a plain text', 'Premier Season 26', 'Premier Season 26'],
  ])('%s', (_name, value, expected) => {
    expect(withoutBidiControls(value)).toBe(expected);
  });

  it('anything but a text gives an empty text', () => {
    for (const value of [null, undefined, 26, {}, ['a']]) expect(withoutBidiControls(value)).toBe('');
  });

  it('a sentence splits into its own words and the places of its values', () => {
    expect(sentenceParts('Удалить «{0}» с компьютера?')).toEqual(['Удалить «', 0, '» с компьютера?']);
    expect(sentenceParts('{0} is built for Title Update {1}, but your {2}')).toEqual([0, ' is built for Title Update ', 1, ', but your ', 2]);
    expect(sentenceParts('No values')).toEqual(['No values']);
  });
});
