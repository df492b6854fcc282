// A transport for the page stores' tests: every call waits until the test
// answers or refuses it, oldest first per action.
import { vi } from 'vitest';

export interface PendingCall {
  action: string;
  request: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export function scriptedCalls() {
  const calls: PendingCall[] = [];
  const settled = new Set<PendingCall>();
  const call = (action: string, request: Record<string, unknown> = {}) =>
    new Promise<unknown>((resolve, reject) => calls.push({ action, request, resolve, reject }));
  const of = (action: string) => calls.filter((c) => c.action === action);
  const open = (action: string) => of(action).filter((c) => !settled.has(c));
  const take = (action: string, match?: (r: Record<string, unknown>) => boolean) => {
    const c = open(action).find((x) => !match || match(x.request));
    if (!c) throw new Error(`no pending ${action}`);
    settled.add(c);
    return c;
  };
  return {
    calls, call, of, open,
    count: (action: string) => of(action).length,
    async reply(action: string, value: unknown, match?: (r: Record<string, unknown>) => boolean) {
      take(action, match).resolve(value);
      await vi.advanceTimersByTimeAsync(0);
    },
    async refuse(action: string, message: string, match?: (r: Record<string, unknown>) => boolean) {
      take(action, match).reject(message);
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}
