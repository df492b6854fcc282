// The pages the first screen does not show (account, settings, careers),
// each loaded when it is first opened. The window's first paint then parses
// only the root screen's script; a page's chunk comes from the same origin
// as the rest of the page.
import { lazy, Suspense, type ComponentProps, type ComponentType } from 'react';
import type { AccountPage as AccountView } from './account/AccountPage';
import type { CareersPage as CareersView } from './pages/careers-page';

function onDemand<P extends object>(load: () => Promise<ComponentType<P>>) {
  const Page = lazy(async () => ({ default: await load() }));
  return function OnDemandPage(props: P) {
    return (
      <Suspense fallback={<div className="page-loading" aria-busy="true" />}>
        <Page {...props} />
      </Suspense>
    );
  };
}

export const AccountPage = onDemand<ComponentProps<typeof AccountView>>(() =>
  import('./account/AccountPage').then((m) => m.AccountPage));
export const ClientSettingsPage = onDemand<Record<string, never>>(() =>
  import('./settings/ClientSettingsPage').then((m) => m.ClientSettingsPage));
export const CareersPage = onDemand<ComponentProps<typeof CareersView>>(() =>
  import('./pages/careers-page').then((m) => m.CareersPage));
