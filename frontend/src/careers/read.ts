// Readers of reply values that never throw: a missing or mistyped key reads
// as empty, so a malformed or partial document still renders.
export type Dict = Record<string, unknown>;

export function asObject(value: unknown): Dict {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Dict) : {};
}
export function asArray(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}
export function asNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}
export function num(value: unknown): number {
  return asNumber(value) ?? 0;
}
export function asText(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}
// A value shown as it stands: numbers and texts, anything else empty.
export function shown(value: unknown): string {
  return typeof value === 'number' || typeof value === 'string' ? String(value) : '';
}

// The id of the latest request: a reply of an older one is dropped.
export function createRequestGate() {
  let latest = 0;
  return {
    begin(): () => boolean {
      const mine = ++latest;
      return () => mine === latest;
    },
    // Nothing sent before now counts any more (the view closed).
    close() {
      latest++;
    },
  };
}
