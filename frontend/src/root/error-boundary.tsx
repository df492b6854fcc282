// Catches a failure while drawing the screen and shows, in Russian and
// with inline styles (the style sheet may be what failed), a reload button
// and the stack for support.
import { Component, type ReactNode } from 'react';

interface State {
  failure: unknown;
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
      <div role="alert" style={{ padding: 32, fontFamily: 'system-ui, sans-serif', color: '#0a0a0a', maxWidth: 640 }}>
        <h1 style={{ fontSize: 20, margin: '0 0 8px' }}>Интерфейс лаунчера не смог отобразиться</h1>
        <p style={{ color: '#5c5c5c', margin: '0 0 16px' }}>
          Игра и запуск не затронуты. Нажмите «Перезагрузить»; если ошибка повторится, передайте текст ниже в поддержку.
        </p>
        <button type="button" onClick={() => window.location.reload()}
          style={{ height: 40, padding: '0 18px', border: 'none', borderRadius: 10, background: '#0a0a0a', color: '#fff', fontWeight: 600, fontSize: 14, cursor: 'pointer' }}>
          Перезагрузить
        </button>
        <pre style={{ marginTop: 16, whiteSpace: 'pre-wrap', fontSize: 12, color: '#5c5c5c' }}>{stack}</pre>
      </div>
    );
  }
}
