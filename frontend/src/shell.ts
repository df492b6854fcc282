// The desktop shell's side of the page: whether the page runs inside it,
// and the shell's bridge (`invoke`, channels, window events). Outside the
// shell none of these exist and callers take a browser's way instead.

export interface ShellChannel<T> {
  id: number;
  onmessage: ((message: T) => void) | null;
  close(): void;
  toJSON(): unknown;
}

interface ShellBridge {
  // `read` turns the reply's text into its envelope (JSON.parse when left out).
  invoke(command: string, args?: unknown, read?: (text: string) => unknown): Promise<unknown>;
  Channel: new <T>(onmessage?: (message: T) => void) => ShellChannel<T>;
  listen(event: string, callback: (e: { event: string; payload: unknown }) => void): Promise<() => Promise<unknown>>;
}

declare global {
  interface Window {
    __KVN_SHELL__?: boolean;
    __KVN_BRIDGE__?: ShellBridge;
  }
}

// True when the shell's marker is present and true; looked at on each call.
export function isInsideShell(): boolean {
  return (globalThis as { __KVN_SHELL__?: unknown }).__KVN_SHELL__ === true;
}

function bridge(): ShellBridge {
  const b = (globalThis as { __KVN_BRIDGE__?: ShellBridge }).__KVN_BRIDGE__;
  if (!b) throw new Error('The launcher shell is not available.');
  return b;
}

// Invokes a command of the shell or of the application. A rejection is the
// native side's message text as it stands. `read`, when given, reads the
// reply's text in place of JSON.parse (a poll's repeat reader).
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}, read?: (text: string) => unknown): Promise<T> {
  const b = bridge();
  return (read ? b.invoke(command, args, read) : b.invoke(command, args)) as Promise<T>;
}

export function createChannel<T>(onmessage: (message: T) => void): ShellChannel<T> {
  const B = bridge().Channel;
  return new B<T>(onmessage);
}

export function listen(event: string, callback: (payload: unknown) => void): Promise<() => Promise<unknown>> {
  return bridge().listen(event, (e) => callback(e.payload));
}

export const windowCommands = {
  minimize: () => invoke('plugin:window|minimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  close: () => invoke('plugin:window|close'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  appVersion: () => invoke<string>('plugin:app|version'),
  // The folder picker: the chosen folder, or null when cancelled. An empty
  // start folder is left out.
  pickFolder: (title: string, defaultPath?: string) =>
    invoke<string | null>('plugin:dialog|open', {
      options: { directory: true, multiple: false, ...(defaultPath ? { defaultPath } : {}), title },
    }),
};
