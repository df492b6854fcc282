// Catches a failure while drawing the screen and shows, in Russian and
// with inline styles (the style sheet may be what failed), a reload button
// and the stack for support. The window has no system frame, so the error
// screen keeps a bar of its own with the window buttons and the drag
// region; it does not reuse the title bar, which may be what failed.
import { Copy, Minus, Square, X } from 'lucide-react';
import { Component, useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { pickText } from '../language';
import { isInsideShell, windowCommands } from '../shell';

interface State {
  failure: unknown;
}

const BAR: CSSProperties = {
  display: 'flex', alignItems: 'center', justifyContent: 'space-between', height: 48, paddingLeft: 14,
  background: '#fafafa', borderBottom: '1px solid #ececec', userSelect: 'none', fontFamily: 'system-ui, sans-serif',
};
const CONTROL: CSSProperties = {
  width: 46, height: 48, border: 'none', background: 'transparent', color: '#5c5c5c', display: 'grid', placeItems: 'center', cursor: 'pointer',
};

// The window buttons work only inside the shell; a failed command is
// written to the console, as the title bar does.
function run(command: () => Promise<unknown>, failure: readonly [string, string], then?: () => void) {
  if (!isInsideShell()) return;
  command().then(then, (e) => console.error(pickText(...failure), e));
}

export function ErrorScreenTitlebar() {
  const [maximized, setMaximized] = useState(false);
  const readMaximized = () => {
    if (isInsideShell()) windowCommands.isMaximized().then(setMaximized, () => undefined);
  };
  useEffect(readMaximized, []);
  return (
    <header className="error-screen-titlebar" data-kvn-drag-region style={BAR}>
      <span style={{ fontSize: 13, color: '#0a0a0a' }}><strong>KORVANE</strong> <span style={{ color: '#5c5c5c' }}>Launcher</span></span>
      <div role="group" aria-label={pickText('Управление окном', 'Window controls')} data-kvn-no-drag style={{ display: 'flex', height: '100%' }}>
        <button type="button" style={CONTROL} aria-label={pickText('Свернуть окно', 'Minimize window')} title={pickText('Свернуть', 'Minimize')}
          onClick={() => run(windowCommands.minimize, ['Не удалось свернуть окно лаунчера.', 'Could not minimize the launcher.'])}>
          <Minus size={16} strokeWidth={1.6} />
        </button>
        <button type="button" style={CONTROL}
          aria-label={maximized ? pickText('Восстановить окно', 'Restore window') : pickText('Развернуть окно', 'Maximize window')}
          title={maximized ? pickText('Восстановить', 'Restore') : pickText('Развернуть', 'Maximize')}
          onClick={() => run(windowCommands.toggleMaximize, ['Не удалось изменить размер окна лаунчера.', 'Could not resize the launcher.'], readMaximized)}>
          {maximized ? <Copy size={13} strokeWidth={1.5} /> : <Square size={13} strokeWidth={1.5} />}
        </button>
        <button type="button" style={CONTROL} aria-label={pickText('Закрыть окно', 'Close window')} title={pickText('Закрыть', 'Close')}
          onClick={() => run(windowCommands.close, ['Не удалось закрыть окно лаунчера.', 'Could not close the launcher.'])}>
          <X size={17} strokeWidth={1.6} />
        </button>
      </div>
    </header>
  );
}

export class LauncherErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failure: null };

  static getDerivedStateFromError(failure: unknown): State {
    return { failure: failure ?? new Error('unknown') };
  }

  componentDidCatch(failure: unknown) {
    console.error('Launcher interface error', failure);
  }

  render() {
    const { failure } = this.state;
    if (failure === null) return this.props.children;
    const stack = failure instanceof Error ? (failure.stack ?? failure.message) : String(failure);
    return (
      <div style={{ height: '100vh', display: 'flex', flexDirection: 'column', overflow: 'hidden' }}>
        <ErrorScreenTitlebar />
        <div style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
          <div role="alert" style={{ padding: 32, fontFamily: 'system-ui, sans-serif', color: '#0a0a0a', maxWidth: 640 }}>
            <h1 style={{ fontSize: 20, margin: '0 0 8px' }}>Интерфейс лаунчера не смог отобразиться</h1>
            <p style={{ color: '#5c5c5c', margin: '0 0 16px' }}>
              Игра и запуск не затронуты. Нажмите «Перезагрузить»; если ошибка повторится, передайте текст ниже в поддержку.
            </p>
            <button type="button" onClick={() => window.location.reload()}
              style={{ height: 40, padding: '0 18px', border: 'none', borderRadius: 10, background: '#0a0a0a', color: '#fff', fontWeight: 600, fontSize: 14, cursor: 'pointer' }}>
              Перезагрузить
            </button>
            <pre style={{ marginTop: 16, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontSize: 12, color: '#5c5c5c' }}>{stack}</pre>
          </div>
        </div>
      </div>
    );
  }
}
