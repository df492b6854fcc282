// The account service's answers ("account-status" and "account-orders") as
// the page can draw them, read item by item like the catalog state
// (root/catalog-reply.ts): an account, access item or order of the wrong
// shape is left out and the rest is shown, so one malformed item never takes
// the page or the window down nor shows as half a line.

export interface AccessEntry {
  modId?: string;
  title?: string;
  source?: string;
  expiresAt?: number;
  [key: string]: unknown;
}
export interface AccountInfo {
  displayName?: string;
  userId?: string;
  role?: string;
  access?: AccessEntry[];
  verificationWarning?: unknown;
  [key: string]: unknown;
}
export interface AccountStatusReply {
  platform?: { loginEnabled?: boolean; subscription?: { url?: string | null } | null } | null;
  account?: AccountInfo | null;
  cloudEnabled?: boolean;
  error?: string | null;
  [key: string]: unknown;
}

export interface Order {
  id?: string;
  orderId?: string;
  status?: string;
  title?: string;
  modId?: string;
  provider?: string;
  [key: string]: unknown;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
// A key that is absent (or null) or holds a text.
const textOrNone = (v: unknown) => v === undefined || v === null || isText(v);

// Unix seconds that make a date the page can write.
const isDateSeconds = (v: unknown) => typeof v === 'number' && Number.isFinite(v) && Math.abs(v * 1000) <= 8.64e15;

export function readAccessEntry(value: unknown): AccessEntry | null {
  if (!isObject(value) || !isText(value.modId) || !isText(value.title) || !textOrNone(value.source)) return null;
  const entry: AccessEntry = { modId: value.modId, title: value.title };
  if (isText(value.source)) entry.source = value.source;
  if (entry.source === 'owner_override') {
    if (!isDateSeconds(value.expiresAt)) return null;
    entry.expiresAt = value.expiresAt as number;
  }
  return entry;
}

// The signed-in account, or none: an account without a text name is left
// out, as the title bar does, so the whole window tells the same state.
export function readAccount(value: unknown): AccountInfo | null {
  if (!isObject(value) || !isText(value.displayName)) return null;
  const account: AccountInfo = { displayName: value.displayName };
  if (isText(value.userId)) account.userId = value.userId;
  if (isText(value.role)) account.role = value.role;
  account.access = Array.isArray(value.access)
    ? value.access.map(readAccessEntry).filter((e): e is AccessEntry => e !== null)
    : [];
  if (value.verificationWarning !== undefined) account.verificationWarning = value.verificationWarning;
  return account;
}

export function readAccountStatus(reply: unknown): AccountStatusReply {
  const r = isObject(reply) ? reply : {};
  const status: AccountStatusReply = { account: readAccount(r.account) };
  if (isObject(r.platform)) {
    const subscription = isObject(r.platform.subscription) ? r.platform.subscription : null;
    status.platform = {
      loginEnabled: r.platform.loginEnabled === true,
      subscription: subscription ? { url: isText(subscription.url) ? subscription.url : null } : null,
    };
  }
  if (typeof r.cloudEnabled === 'boolean') status.cloudEnabled = r.cloudEnabled;
  if (isText(r.error)) status.error = r.error;
  return status;
}

export function readOrder(value: unknown): Order | null {
  if (!isObject(value)) return null;
  const byOrderId = value.id === undefined || value.id === null;
  const id = byOrderId ? value.orderId : value.id;
  if (!isText(id) || !textOrNone(value.status) || !textOrNone(value.title) || !textOrNone(value.modId) || !textOrNone(value.provider)) return null;
  const order: Order = byOrderId ? { orderId: id } : { id };
  for (const key of ['status', 'title', 'modId', 'provider'] as const) if (isText(value[key])) order[key] = value[key];
  return order;
}

export function readOrders(list: unknown): Order[] {
  return Array.isArray(list) ? list.map(readOrder).filter((o): o is Order => o !== null) : [];
}
