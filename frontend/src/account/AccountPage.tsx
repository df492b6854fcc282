// The account page: sign-in, access, cloud catalog, plans and the purchase
// history. State and rules live in account-page.ts.
import { ExternalLink, LoaderCircle, LogIn, LogOut, RefreshCw, ShieldCheck } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useLanguage } from '../language';
import { accessSourceLabel, accountView, createAccountPage, type PageMessage } from './account-page';
import { accountDeps } from './account-deps';
import { PurchaseHistory } from './PurchaseHistory';
import './account.css';
import { OutsideText } from '../components/outside-text';

const messageText = (m: PageMessage, t: (ru: string, en: string) => string) => (typeof m === 'string' ? m : t(...m));

export function AccountPage({ onCatalogChange, onOpenCatalog }: { onCatalogChange: () => void; onOpenCatalog?: () => void }) {
  const { t } = useLanguage();
  const catalogChange = useRef(onCatalogChange);
  catalogChange.current = onCatalogChange;
  const [page] = useState(() => createAccountPage(accountDeps(() => catalogChange.current())));
  useEffect(() => {
    page.start();
    return () => page.dispose();
  }, [page]);
  const s = useSyncExternalStore(page.subscribe, page.getState, page.getState);
  const v = accountView(s);
  const account = v.account;
  const access = Array.isArray(account?.access) ? account.access : [];

  return (
    <div className="account-page">
      <section className="settings-card account-section">
        <h2>{t(...v.heading)}</h2>
        <p className="account-muted">{t('Вход открывается в браузере Patreon. Лаунчер не запрашивает ваш пароль или данные банковской карты.', 'Sign in securely on Patreon in your browser.')}</p>
        {v.checking && <p className="account-status" role="status">{t('Проверяем подключение…', 'Checking connection…')}</p>}
        {v.loginUnavailable && <p className="account-muted">{t('Вход готовится к запуску: владелец ещё не подключил OAuth-приложение Patreon.', 'Patreon sign-in is not available yet.')}</p>}
        {v.pending ? (
          <div className="account-pending" role="status">
            <LoaderCircle size={18} className="spin" />
            <p>{t('Завершите вход в браузере и вернитесь сюда. Ссылка действует 10 минут; используйте только новую вкладку входа.', 'Finish signing in in your browser, then return here. The link expires in 10 minutes; use the latest sign-in tab.')}</p>
            <button type="button" className="button button-secondary" disabled={s.busy} onClick={() => void page.cancelSignIn()}>
              {t('Отменить вход', 'Cancel sign-in')}
            </button>
          </div>
        ) : (
          <div className="account-actions">
            {v.signedIn ? (
              <>
                {v.cloudEnabled ? (
                  <span className="account-cloud-label"><ShieldCheck size={16} />{t('Облачный каталог подключён', 'Cloud catalog connected')}</span>
                ) : (
                  <button type="button" className="button button-primary" disabled={s.busy} onClick={() => void page.connectCloud()}>
                    <ShieldCheck size={16} />{t('Подключить облачный каталог', 'Connect cloud catalog')}
                  </button>
                )}
                <button type="button" className="button button-secondary" disabled={s.busy} onClick={() => void page.signOut()}>
                  <LogOut size={16} />{t('Выйти', 'Sign out')}
                </button>
              </>
            ) : (
              <button type="button" className="button button-primary" disabled={v.signInDisabled} onClick={() => void page.signIn()}>
                <LogIn size={16} />{t('Войти через Patreon', 'Sign in with Patreon')}
              </button>
            )}
            <button type="button" className={`button ${v.refreshPrimary ? 'button-primary' : 'button-secondary'}`} disabled={s.busy}
              onClick={() => void page.refreshAccess()}>
              <RefreshCw size={16} />{t('Проверить доступ', 'Refresh access')}
            </button>
          </div>
        )}
        {v.errorLine !== null && <div className="inline-alert account-error" role="alert">{messageText(v.errorLine, t)}</div>}
        {v.verificationWarning && (
          <p className="account-status tone-warning" role="status">{t('Patreon временно недоступен. Показываем независимо подтверждённый доступ; подписку проверим после восстановления связи.', 'Patreon is temporarily unavailable. Previously verified access is shown; your subscription will be checked when the connection returns.')}</p>
        )}
      </section>
      <p className="account-muted">{t('Доступ зависит от подтверждённой подписки и назначенного моду тарифа. Уровни поддержки без модов не обещают доступ к платным модам; проверьте нужный тариф в каталоге.', 'Access depends on a verified subscription and the tier assigned to each mod. Support-only tiers do not promise paid mods; check the required tier in the catalog.')}</p>
      {v.showPlans && (
        <section className="settings-card account-plans">
          <h3>{t('Подписка Patreon', 'Patreon subscription')}</h3>
          <p className="account-muted">{t('Выберите подходящий тариф нужного мода. После оформления подписки вернитесь и нажмите «Проверить доступ». Уже установленные версии остаются доступны для игры.', 'Choose the appropriate tier for your mod. After subscribing, return and choose Refresh access. Installed versions remain playable.')}</p>
          <div className="account-actions">
            <button type="button" className="button button-primary" disabled={v.subscribeDisabled} onClick={() => void page.subscribeOnPatreon()}>
              <ExternalLink size={16} />{t(...v.subscribeLabel)}
            </button>
            {onOpenCatalog && (
              <button type="button" className="button button-secondary" disabled={s.busy} onClick={onOpenCatalog}>
                {t('Выбрать мод и проверить тариф', 'Choose a mod and check its tier')}
              </button>
            )}
          </div>
        </section>
      )}
      {v.signedIn && (
        <section className="settings-card account-access">
          <h3>{t('Ваш доступ', 'Your access')}</h3>
          {access.length === 0 ? (
            <p className="account-muted">{t('Доступных модов пока нет. После оформления подписки нажмите «Проверить доступ».', 'No mods are available yet. After subscribing, choose Refresh access.')}</p>
          ) : (
            <ul className="access-list">
              {access.map((entry) => (
                <li key={`${entry.modId}:${entry.source}`}>
                  <ShieldCheck size={18} />
                  <div><strong><OutsideText text={entry.title} /></strong><span>{t(...accessSourceLabel(entry))}</span></div>
                </li>
              ))}
            </ul>
          )}
          {typeof account?.userId === 'string' && (
            <p className="account-muted">{t('ID аккаунта для поддержки: ', 'Account ID for support: ')}<OutsideText text={account.userId} /></p>
          )}
        </section>
      )}
      {v.signedIn && (
        <details className="settings-card account-history">
          <summary>{t('История прежних платежей', 'Previous payment history')}</summary>
          <PurchaseHistory userId={String(account?.userId ?? '')} onChanged={() => page.ordersChanged()} />
        </details>
      )}
      <p className="account-muted">{t('Сумму и условия подписки показывает Patreon. Возврат из браузера не подтверждает доступ — нажмите «Проверить доступ». Сессия хранится в защищённом хранилище Windows.', 'Patreon shows the subscription price and terms. Returning from the browser does not confirm access — choose Refresh access. Your session is stored securely in Windows.')}</p>
    </div>
  );
}
