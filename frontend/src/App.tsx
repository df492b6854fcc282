// The root screen of this build: the frameless window's title bar (brand,
// version, language switch, window buttons) and the catalog "state" reply.
import { useCallback, useEffect, useState } from 'react';
import { IconClose, IconMaximize, IconMinimize, IconRefresh, IconRestore } from './icons';
import { useLanguage } from './language';
import { isInsideShell, listen, windowCommands } from './shell';
import { texts } from './texts';
import { failureText, loadCatalogState } from './transport';

export const APP_VERSION = '0.1.33';

type StateView = { kind: 'loading' } | { kind: 'reply'; value: unknown } | { kind: 'failed'; message: string };

function TitleBar() {
  const { language, setLanguage, t } = useLanguage();
  const [version, setVersion] = useState(APP_VERSION);
  const [maximized, setMaximized] = useState(false);
  const inShell = isInsideShell();

  useEffect(() => {
    if (!inShell) return;
    windowCommands.appVersion().then(setVersion, (e) => console.error(failureText(e)));
    const refresh = () => windowCommands.isMaximized().then(setMaximized, () => undefined);
    refresh();
    let unlisten: (() => Promise<unknown>) | null = null;
    let gone = false;
    listen('kvn://resize', refresh).then((u) => {
      if (gone) void u();
      else unlisten = u;
    }, (e) => console.error(failureText(e)));
    return () => {
      gone = true;
      if (unlisten) void unlisten();
    };
  }, [inShell]);

  return (
    <header className="window-titlebar" data-kvn-drag-region>
      <div className="window-brand" data-kvn-drag-region>
        <img src="/assets/brand/korv.svg" alt="" width={24} height={24} />
        <span>KORVANE Launcher</span>
      </div>
      <div className="window-version-status" title={t(...texts.version)}>
        <span className="window-version-dot" />
        <span>{version}</span>
      </div>
      <div className="window-titlebar-right">
        <div className="language-switch" role="group" aria-label={t(...texts.language)}>
          {(['ru', 'en'] as const).map((code) => (
            <button key={code} type="button" aria-pressed={language === code} onClick={() => setLanguage(code)}>
              {code.toUpperCase()}
            </button>
          ))}
        </div>
        {inShell && (
          <div className="window-titlebar-controls">
            <button type="button" className="window-control" aria-label={t(...texts.minimize)}
              onClick={() => void windowCommands.minimize()}>
              <IconMinimize size={16} />
            </button>
            <button type="button" className="window-control"
              aria-label={maximized ? t(...texts.restore) : t(...texts.maximize)}
              onClick={() => void windowCommands.toggleMaximize()}>
              {maximized ? <IconRestore size={14} /> : <IconMaximize size={14} />}
            </button>
            <button type="button" className="window-control window-control-close" aria-label={t(...texts.close)}
              onClick={() => void windowCommands.close()}>
              <IconClose size={16} />
            </button>
          </div>
        )}
      </div>
    </header>
  );
}

export function App() {
  const { t } = useLanguage();
  const [state, setState] = useState<StateView>({ kind: 'loading' });

  const refresh = useCallback(() => {
    setState({ kind: 'loading' });
    loadCatalogState().then(
      (value) => setState({ kind: 'reply', value }),
      (e) => setState({ kind: 'failed', message: failureText(e) }),
    );
  }, []);
  useEffect(refresh, [refresh]);

  return (
    <div className="launcher-shell">
      <TitleBar />
      <main className="launcher-content">
        <section className="settings-card catalog-state" aria-live="polite">
          <div className="card-head">
            <h1>{t(...texts.catalogState)}</h1>
            <button type="button" className="button button-secondary" onClick={refresh}>
              <IconRefresh size={16} /> {t(...texts.refresh)}
            </button>
          </div>
          {state.kind === 'loading' && <p className="muted" data-testid="state-loading">{t(...texts.loading)}</p>}
          {state.kind === 'failed' && (
            <div className="inline-alert" role="alert" data-testid="state-error">
              <strong>{t(...texts.failed)}</strong>
              <p>{state.message}</p>
            </div>
          )}
          {state.kind === 'reply' && (
            <pre className="state-reply" data-testid="state-reply">{JSON.stringify(state.value, null, 2)}</pre>
          )}
        </section>
      </main>
    </div>
  );
}
