// The pages the first screen does not show (account, settings, careers),
// each loaded when it is first opened. The window's first paint then parses
// only the root screen's script; a page's chunk comes from the same origin
// as the rest of the page.
import { lazy, Suspense, type ComponentProps, type ComponentType, type ReactNode } from 'react';
import type { AccountPage as AccountView } from './account/AccountPage';
import type { CareersPage as CareersView } from './pages/careers-page';

// What the caller draws below a page (`below`) waits for the page with it:
// drawn before, it would stand where the page arrives and be pushed down
// under the pointer.
function onDemand<P extends object>(load: () => Promise<ComponentType<P>>) {
  const Page = lazy(async () => ({ default: await load() }));
  return function OnDemandPage({ below, ...props }: P & { below?: ReactNode }) {
    return (
      <Suspense fallback={<div className="page-loading" aria-busy="true" />}>
        <Page {...(props as P)} />
        {below}
      </Suspense>
    );
  };
}

export const AccountPage = onDemand<ComponentProps<typeof AccountView>>(() =>
  import('./account/AccountPage').then((m) => m.AccountPage));
export const ClientSettingsPage = onDemand<object>(() =>
  import('./settings/ClientSettingsPage').then((m) => m.ClientSettingsPage));
export const CareersPage = onDemand<ComponentProps<typeof CareersView>>(() =>
  import('./pages/careers-page').then((m) => m.CareersPage));
