import { describe, expect, it } from 'vitest';
import { createBusyGuard, createLatestRequest } from './request-guards';

const deferred = () => {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
};

describe('createBusyGuard', () => {
  it('drops a second call while the first runs and accepts one after it settled', async () => {
    const changes: boolean[] = [];
    const guard = createBusyGuard((b) => changes.push(b));
    const first = deferred();
    let runs = 0;
    const running = guard.run(async () => {
      runs += 1;
      await first.promise;
    });
    expect(guard.busy).toBe(true);
    expect(await guard.run(async () => void (runs += 1))).toBe(false);
    first.resolve();
    expect(await running).toBe(true);
    expect(guard.busy).toBe(false);
    expect(await guard.run(async () => void (runs += 1))).toBe(true);
    expect(runs).toBe(2);
    expect(changes).toEqual([true, false, true, false]);
  });

  it('is free again after a failure, which reaches the caller', async () => {
    const guard = createBusyGuard();
    const failing = deferred();
    const run = guard.run(() => failing.promise);
    failing.reject(new Error('refused'));
    await expect(run).rejects.toThrow('refused');
    expect(guard.busy).toBe(false);
    expect(await guard.run(async () => undefined)).toBe(true);
  });
});

describe('createLatestRequest', () => {
  it('keeps only the newest ticket current, and none after cancel', () => {
    const latest = createLatestRequest();
    const a = latest.next();
    expect(a()).toBe(true);
    const b = latest.next();
    expect([a(), b()]).toEqual([false, true]);
    latest.cancel();
    expect(b()).toBe(false);
    const c = latest.next();
    expect([a(), b(), c()]).toEqual([false, false, true]);
  });

  it('drops the reply of a superseded request even when it arrives last', async () => {
    const latest = createLatestRequest();
    const applied: string[] = [];
    const ask = async (name: string, reply: Promise<void>) => {
      const current = latest.next();
      await reply;
      if (current()) applied.push(name);
    };
    const slow = deferred();
    const fast = deferred();
    const first = ask('slow', slow.promise);
    const second = ask('fast', fast.promise);
    fast.resolve();
    await second;
    slow.resolve();
    await first;
    expect(applied).toEqual(['fast']);
  });
});
