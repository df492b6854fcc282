// What a release's main button is and does, from four facts: whether the
// same build is installed, whether the cloud catalog is on, whether the
// account may download it, and its store fields. Also the three list rules
// every catalog and library view shares (one item per project, the
// installed entry of a release, the update offered for an installed one)
// and the library card's update button. Everything is recomputed from the
// latest replies at each rendering; nothing is stored.
import { withoutBidiControls } from '../bidi-text';
import type { Language } from '../language';
import type { InstalledEntry, OperationSlot, PageId, Release } from '../root/controller';

export type ActionKind = 'play' | 'install' | 'account' | 'subscribe';

export interface ReleaseAction {
  kind: ActionKind;
  label: string;
}

const pick = (language: Language, ru: string, en: string) => (language === 'en' ? en : ru);

// One item per project, the first in reply order; later builds of a
// project are never shown, offered or counted.
export function dedupeByProject<T extends { id: string; projectId?: unknown }>(releases: readonly T[]): T[] {
  const seen = new Set<unknown>();
  return releases.filter((r) => {
    const key = r.projectId ?? r.id;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

// The first installed entry of the same project and build; the release id
// is not compared.
export function findInstalledBuild(release: Release, installed: readonly InstalledEntry[]): InstalledEntry | null {
  return installed.find((e) => e.release.projectId === release.projectId && e.release.buildId === release.buildId) ?? null;
}

// The project's catalog item when it is another build that is not
// installed itself.
export function findUpdateCandidate(installedRelease: Release, catalog: readonly Release[], installed: readonly InstalledEntry[]): Release | null {
  const item = catalog.find((r) => r.projectId === installedRelease.projectId);
  if (!item || item.buildId === installedRelease.buildId || findInstalledBuild(item, installed)) return null;
  return item;
}

const MAX_EXACT = 2 ** 53 - 1;

export function formatSubscriptionLabel(release: Release, language: Language = 'ru'): string {
  const unavailable = pick(language, 'Тариф недоступен', 'Plan unavailable');
  if (release.canSubscribe === false) return unavailable;
  if (!Object.prototype.hasOwnProperty.call(release, 'amountCents')) return pick(language, 'Подписаться на Patreon', 'Subscribe on Patreon');
  const cents = release.amountCents;
  const currency = release.currency;
  if (typeof cents !== 'number' || !Number.isInteger(cents) || Math.abs(cents) > MAX_EXACT || cents <= 0) return unavailable;
  if (typeof currency !== 'string' || currency === '') return unavailable;
  const digits = cents % 100 === 0 ? 0 : 2;
  let amount: string;
  try {
    amount = new Intl.NumberFormat(language === 'en' ? 'en-US' : 'ru-RU', {
      style: 'currency', currency, minimumFractionDigits: digits, maximumFractionDigits: digits,
    }).format(cents / 100);
  } catch {
    return unavailable;
  }
  return pick(language, `Подписка · ${amount} / месяц`, `Subscribe · ${amount} / month`);
}

export function describeReleaseAction(release: Release, installed: readonly InstalledEntry[], cloudEnabled: boolean, language: Language = 'ru'): ReleaseAction {
  if (findInstalledBuild(release, installed)) return { kind: 'play', label: pick(language, 'Играть', 'Play') };
  if (!cloudEnabled || release.canDownload === true) {
    const update = installed.some((e) => e.release.projectId === release.projectId);
    return {
      kind: 'install',
      label: update ? pick(language, 'Обновить', 'Update') : pick(language, 'Скачать и установить', 'Download & install'),
    };
  }
  if (release.accessMode === 'free') return { kind: 'account', label: pick(language, 'Войти и скачать', 'Sign in & download') };
  return { kind: 'subscribe', label: formatSubscriptionLabel(release, language) };
}

// What the buttons read from the root screen at a rendering.
export interface ActionContext {
  installed: readonly InstalledEntry[];
  cloudEnabled: boolean;
  language: Language;
  operation: OperationSlot | null;
  // The followed launch status has the stage "running".
  launchRunning: boolean;
  // Whether the release's Title Update check blocks downloads.
  blocksDownloads: (release: Release) => boolean;
}

export type ButtonIcon = 'spinner' | 'play' | 'arrow' | 'download';

export interface ActionButtonView {
  kind: ActionKind;
  label: string;
  style: 'play' | 'primary';
  icon: ButtonIcon;
  disabled: boolean;
  blocked: boolean;
}

export function releaseButtonView(release: Release, libraryMode: boolean, ctx: ActionContext): ActionButtonView {
  const action = describeReleaseAction(release, ctx.installed, ctx.cloudEnabled, ctx.language);
  const playLike = libraryMode || action.kind === 'play';
  const blocked = !playLike && (action.kind === 'subscribe' || action.kind === 'install') && ctx.blocksDownloads(release);
  const disabled = ctx.operation !== null || blocked || (!playLike && action.kind === 'subscribe' && release.canSubscribe === false);
  const mine = ctx.operation?.id === release.id ? ctx.operation : null;
  const icon: ButtonIcon = mine ? 'spinner' : playLike ? 'play' : action.kind === 'subscribe' ? 'arrow' : 'download';
  const l = ctx.language;
  let label = libraryMode ? pick(l, 'Играть', 'Play') : action.label;
  if (mine?.action === 'launch') label = ctx.launchRunning ? pick(l, 'Игра запущена', 'Game running') : pick(l, 'Запускаем…', 'Launching…');
  else if (mine?.action === 'uninstall') label = pick(l, 'Удаляем…', 'Removing…');
  else if (mine?.action === 'install') label = pick(l, 'Устанавливаем…', 'Installing…');
  return { kind: action.kind, label, style: playLike ? 'play' : 'primary', icon, disabled, blocked };
}

// What a click starts, read at the moment of the click.
export interface RunDeps {
  installed: () => readonly InstalledEntry[];
  cloudEnabled: () => boolean;
  signedIn: () => boolean;
  launchRelease: (release: Release) => void;
  installRelease: (release: Release) => void;
  navigate: (page: PageId) => void;
  startCheckout: (option: string, releaseId: string) => Promise<unknown>;
  failureNotice: (failure: unknown) => void;
}

export async function runReleaseAction(release: Release, deps: RunDeps): Promise<void> {
  const installed = deps.installed();
  const { kind } = describeReleaseAction(release, installed, deps.cloudEnabled());
  if (kind === 'play') {
    const entry = findInstalledBuild(release, installed);
    if (entry) deps.launchRelease(entry.release);
    return;
  }
  if (kind === 'install') return deps.installRelease(release);
  if (kind === 'account' || !deps.signedIn()) return deps.navigate('account');
  try {
    await deps.startCheckout('subscription', release.id);
  } catch (e) {
    deps.failureNotice(e);
  }
}

export interface UpdateButtonView {
  candidate: Release;
  text: string;
  tooltip: string | null;
  disabled: boolean;
}

// The library card's update button for installed release R, or none when
// the catalog offers no other build of its project.
export function libraryUpdateView(
  installedRelease: Release, catalog: readonly Release[], ctx: ActionContext, titleUpdateText: (release: Release) => string | null,
): UpdateButtonView | null {
  const u = findUpdateCandidate(installedRelease, catalog, ctx.installed);
  if (!u) return null;
  const version = withoutBidiControls(u.version);
  let text = pick(ctx.language, `Обновление v${version}`, `Update v${version}`);
  if (ctx.cloudEnabled && u.canDownload !== true) text += ` · ${formatSubscriptionLabel(u, ctx.language)}`;
  const disabled = ctx.operation !== null || ctx.blocksDownloads(u) || (ctx.cloudEnabled && u.canSubscribe === false && u.canDownload !== true);
  return { candidate: u, text, tooltip: titleUpdateText(u), disabled };
}
