// The community footer's channels and what a click on one does. The two
// addresses are the same built-in pages the native side opens for
// "community-link".
export const PRODUCT_WEBSITE = 'https://korvane.app';
export const MEMBERSHIP_PAGE = 'https://www.patreon.com/c/KORVANE/membership';

export type ChannelId = 'website' | 'patreon' | 'youtube' | 'telegram' | 'discord';

export interface Channel {
  id: ChannelId;
  label: string;
  // None for a channel that is coming soon.
  href: string | null;
}

export const CHANNELS: readonly Channel[] = [
  { id: 'website', label: new URL(PRODUCT_WEBSITE).hostname, href: PRODUCT_WEBSITE },
  { id: 'patreon', label: 'Patreon', href: MEMBERSHIP_PAGE },
  { id: 'youtube', label: 'YouTube', href: null },
  { id: 'telegram', label: 'Telegram', href: null },
  { id: 'discord', label: 'Discord', href: null },
];

export interface ChannelClickDeps {
  insideShell: () => boolean;
  communityLink: (id: string) => Promise<unknown>;
  failureText: (failure: unknown) => string;
  onError: (text: string) => void;
}

// Inside the shell the web view never navigates: the native side opens the
// page in the user's browser. In a browser preview the link itself opens a
// new tab (the event is left alone).
export function clickChannel(channel: Channel, event: { preventDefault: () => void }, deps: ChannelClickDeps): void {
  if (channel.href === null) {
    event.preventDefault();
    return;
  }
  if (!deps.insideShell()) return;
  event.preventDefault();
  deps.communityLink(channel.id).catch((e) => deps.onError(deps.failureText(e)));
}
