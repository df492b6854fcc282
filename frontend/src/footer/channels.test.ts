import { describe, expect, it, vi } from 'vitest';
import { CHANNELS, clickChannel, type ChannelClickDeps } from './channels';

const deps = (inside: boolean, reply: Promise<unknown>) => {
  const d = {
    insideShell: () => inside,
    communityLink: vi.fn(() => reply),
    failureText: (e: unknown) => (typeof e === 'string' ? e : String(e)),
    onError: vi.fn(),
  } satisfies ChannelClickDeps;
  return d;
};

describe('community footer channels', () => {
  it('lists the site, Patreon and three channels that are coming soon', () => {
    expect(CHANNELS.map((c) => [c.id, c.label, c.href])).toEqual([
      ['website', 'korvane.app', 'https://korvane.app'],
      ['patreon', 'Patreon', 'https://www.patreon.com/c/KORVANE/membership'],
      ['youtube', 'YouTube', null],
      ['telegram', 'Telegram', null],
      ['discord', 'Discord', null],
    ]);
  });

  it('inside the shell: no navigation, "community-link" with the id, a refusal as the notice text', async () => {
    const d = deps(true, Promise.reject('Could not open your browser.'));
    const event = { preventDefault: vi.fn() };
    clickChannel(CHANNELS[1], event, d);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(d.communityLink).toHaveBeenCalledWith('patreon');
    await vi.waitFor(() => expect(d.onError).toHaveBeenCalledWith('Could not open your browser.'));
  });

  it('inside the shell a success shows nothing', async () => {
    const d = deps(true, Promise.resolve({ opened: true }));
    clickChannel(CHANNELS[0], { preventDefault: () => undefined }, d);
    await Promise.resolve();
    await Promise.resolve();
    expect(d.communityLink).toHaveBeenCalledWith('website');
    expect(d.onError).not.toHaveBeenCalled();
  });

  it('in a browser the link opens its tab by itself; coming-soon entries send nothing', () => {
    const d = deps(false, Promise.resolve(null));
    const event = { preventDefault: vi.fn() };
    clickChannel(CHANNELS[0], event, d);
    expect(event.preventDefault).not.toHaveBeenCalled();
    const inside = deps(true, Promise.resolve(null));
    clickChannel(CHANNELS[2], { preventDefault: () => undefined }, inside);
    expect(inside.communityLink).not.toHaveBeenCalled();
  });
});
