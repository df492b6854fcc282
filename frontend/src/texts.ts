// Every text of the page is a (Russian, English) pair, picked with `t` or
// pickText at its place of use.
export type TextPair = readonly [ru: string, en: string];
