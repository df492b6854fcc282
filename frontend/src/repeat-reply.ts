// The polls ask for the same reply again and again ("state" every 15 s,
// "account-status" every 10 s), and at rest the answer is the same text
// each time. Parsing and comparing it item by item costs in proportion to
// the catalog; comparing the text costs next to nothing. So a polled reply
// is read only when its text differs from the last one's; the same text
// gives back the very value read from it before, which the screens then
// recognise as what they already hold.
//
// The values handed out are shared between replies: nothing may change them
// (the screens read replies, they never write into them).

export interface RepeatReader {
  // The value of `text`: `parse(text)` for a new text, the value of the last
  // text when it is the same.
  read(text: string): unknown;
}

export function createRepeatReader(parse: (text: string) => unknown = (text) => JSON.parse(text)): RepeatReader {
  let lastText: string | null = null;
  let lastValue: unknown;
  return {
    read(text) {
      if (text === lastText) return lastValue;
      // A text that fails to parse is no reply: the last one stays remembered.
      const value = parse(text);
      lastText = text;
      lastValue = value;
      return value;
    },
  };
}
