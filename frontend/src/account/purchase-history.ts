// The purchase history's poll as a plain store: once at start, every 10 s
// and on window focus, skipped while a request is in flight or the page is
// hidden; a change of the orders' ids or statuses (never on the first
// reply after a start) awaits onChanged.
import { createLatestRequest } from '../request-guards';
import type { TextPair } from '../texts';
import { createStateStore } from '../state-store';
import { readOrders, type Order } from './account-reply';

export type { Order } from './account-reply';

export interface HistoryState {
  orders: Order[];
  error: string;
}

export interface HistoryDeps {
  call: (action: string, request: Record<string, unknown>) => Promise<unknown>;
  failureText: (failure: unknown) => string;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  isVisible: () => boolean;
  onFocus: (fn: () => void) => () => void;
  onChanged: () => Promise<unknown> | unknown;
}

export const HISTORY_POLL_MS = 10_000;

export const orderId = (o: Order): string | undefined => o.id ?? o.orderId;

export function orderSignature(orders: readonly Order[]): string {
  return JSON.stringify(orders.map((o) => [orderId(o), o.status]));
}

const STATUS_LABELS: Readonly<Record<string, TextPair>> = {
  pending: ['Прежний незавершённый заказ', 'Previous incomplete order'],
  processing: ['Прежняя незавершённая проверка', 'Previous incomplete verification'],
  paid: ['Оплачено ранее', 'Previously paid'],
  expired: ['Оплата не завершена', 'Payment incomplete'],
  cancelled: ['Оплата не завершена', 'Payment incomplete'],
  refunded: ['Возврат', 'Refunded'],
  dispute_lost: ['Спор проигран — право покупки отозвано', 'Dispute lost — purchase access revoked'],
  disputed: ['Платёжный спор — доступ приостановлен', 'Disputed — purchase access suspended'],
};

export function orderStatusLabel(status: unknown): TextPair {
  const text = typeof status === 'string' ? status : String(status ?? '');
  return Object.hasOwn(STATUS_LABELS, text) ? STATUS_LABELS[text] : [text, text];
}

export function orderLine(order: Order) {
  return {
    title: order.title ?? order.modId ?? '',
    provider: order.provider ?? 'Patreon',
    id: orderId(order) ?? '',
  };
}

export function createPurchaseHistory(deps: HistoryDeps) {
  const store = createStateStore<HistoryState>({ orders: [], error: '' });
  let mounted = false;
  let inFlight = false;
  let signature = '';
  // Each start is one run; a reply of an earlier run is dropped.
  const runs = createLatestRequest();
  let current = runs.next();
  let interval: unknown = null;
  let unfocus: (() => void) | null = null;

  const set = (patch: Partial<HistoryState>) => {
    if (!mounted) return;
    store.set(patch);
  };

  async function poll() {
    if (!mounted || inFlight || !deps.isVisible()) return;
    const mine = current;
    inFlight = true;
    try {
      const reply = await deps.call('account-orders', {});
      if (!mounted || !mine()) return;
      const orders = readOrders((reply as { orders?: unknown } | null)?.orders);
      const next = orderSignature(orders);
      set({ orders, error: '' });
      if (signature !== '' && next !== signature) await deps.onChanged();
      if (mine()) signature = next;
    } catch (e) {
      if (mounted && mine()) set({ error: deps.failureText(e) });
    } finally {
      if (mine()) inFlight = false;
    }
  }

  function stop() {
    current = runs.next();
    inFlight = false;
    if (interval !== null) deps.clearInterval(interval);
    interval = null;
    unfocus?.();
    unfocus = null;
  }

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    // (Re)starts for an account: the first reply after this never fires onChanged.
    start() {
      stop();
      mounted = true;
      signature = '';
      interval = deps.setInterval(() => void poll(), HISTORY_POLL_MS);
      unfocus = deps.onFocus(() => void poll());
      void poll();
    },
    dispose() {
      stop();
      mounted = false;
    },
    poll,
  };
}
