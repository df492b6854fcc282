import { describe, expect, it } from 'vitest';
import { createFreshLoader, createKeepingLoader } from './loaders';

// A call whose replies the test settles by hand, in any order.
function heldCall() {
  const pending: { action: string; request: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const call = (action: string, request: unknown) =>
    new Promise<unknown>((resolve, reject) => pending.push({ action, request, resolve, reject }));
  return { call, pending };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('keeping loader (list of saves, European places)', () => {
  it('a reload keeps the old data until the reply; a failure keeps it under the error', async () => {
    const { call, pending } = heldCall();
    const list = createKeepingLoader(call, 'careers');
    expect(list.getState()).toEqual({ data: null, error: null, loading: true });
    void list.load();
    pending[0].resolve({ directory: 'D', careers: [] });
    await settle();
    expect(list.getState()).toEqual({ data: { directory: 'D', careers: [] }, error: null, loading: false });
    void list.load();
    expect(list.getState()).toMatchObject({ data: { directory: 'D' }, loading: true });
    pending[1].reject('Не найдена папка LOCALAPPDATA.');
    await settle();
    expect(list.getState()).toEqual({ data: { directory: 'D', careers: [] }, error: 'Не найдена папка LOCALAPPDATA.', loading: false });
    void list.load();
    expect(list.getState().error).toBeNull();
    expect(pending.map((p) => [p.action, p.request])).toEqual([['careers', {}], ['careers', {}], ['careers', {}]]);
  });
});

describe('fresh loader (one career, one journal season)', () => {
  it('each send clears data and error; only the latest reply counts', async () => {
    const { call, pending } = heldCall();
    const career = createFreshLoader(call, 'career');
    void career.load({ id: 'A' });
    void career.load({ id: 'B' });
    pending[1].resolve({ id: 'B' });
    pending[0].resolve({ id: 'A' });
    await settle();
    expect(career.getState().data).toEqual({ id: 'B' });
    void career.load({ id: 'C' });
    expect(career.getState()).toEqual({ data: null, error: null, loading: true });
    // A native refusal arrives as its bare message and reads so.
    pending[2].reject('Сохранение карьеры не найдено. Возможно, оно удалено.');
    await settle();
    expect(career.getState().error).toBe('Сохранение карьеры не найдено. Возможно, оно удалено.');
  });
  it('nothing arrives after the view closed', async () => {
    const { call, pending } = heldCall();
    const career = createFreshLoader(call, 'career');
    void career.load({ id: 'A' });
    career.close();
    pending[0].resolve({ id: 'A' });
    await settle();
    expect(career.getState().data).toBeNull();
  });
});
