// Texts from a catalog or the service, shown as they are written. A
// publisher's title, author or version (or a service's account name) could
// hold bidirectional controls that make it read as another text, or that
// reorder the launcher's own words around it. The controls are removed
// here, and the page shows each such text isolated from its neighbours in a
// <bdi> element of its own (components/outside-text.tsx), also inside the
// launcher's own sentences. Tooltips and accessible names get the text
// without the controls.

// The embeddings and overrides (U+202A to U+202E), the isolates (U+2066 to
// U+2069), the marks (U+200E, U+200F) and the Arabic letter mark (U+061C).
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

// The text without bidirectional controls; anything but a text gives "".
export function withoutBidiControls(value: unknown): string {
  return typeof value === 'string' ? value.replace(BIDI_CONTROLS, '') : '';
}

// A sentence of the launcher's own with outside texts in it: "{0}", "{1}" …
// mark where the values go. Gives the parts in order: own text as text,
// each value as its index.
export function sentenceParts(template: string): (string | number)[] {
  const parts: (string | number)[] = [];
  let at = 0;
  for (const m of template.matchAll(/\{(\d)\}/g)) {
    if (m.index > at) parts.push(template.slice(at, m.index));
    parts.push(Number(m[1]));
    at = m.index + m[0].length;
  }
  if (at < template.length) parts.push(template.slice(at));
  return parts;
}
