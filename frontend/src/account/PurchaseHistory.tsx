// The history of earlier payments; polls while mounted (see purchase-history.ts).
import { OutsideText } from '../components/outside-text';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useLanguage } from '../language';
import { historyDeps } from './account-deps';
import { createPurchaseHistory, orderLine, orderStatusLabel } from './purchase-history';

export function PurchaseHistory({ userId, onChanged }: { userId: string; onChanged: () => Promise<unknown> | unknown }) {
  const { t } = useLanguage();
  const changed = useRef(onChanged);
  changed.current = onChanged;
  const [history] = useState(() => createPurchaseHistory(historyDeps(() => changed.current())));
  useEffect(() => {
    history.start();
    return () => history.dispose();
  }, [history, userId]);
  const s = useSyncExternalStore(history.subscribe, history.getState, history.getState);
  return (
    <div className="purchase-history">
      <h3>{t('История прежних платежей', 'Previous payment history')}</h3>
      <p className="account-muted">{t('Только сохранённые заказы. Новых разовых продаж сейчас нет.', 'Saved orders only. New one-time sales are currently unavailable.')}</p>
      {s.error !== '' && <div className="inline-alert" role="alert">{s.error}</div>}
      {s.orders.length === 0 ? (
        <p className="account-muted">{t('Сохранённых заказов нет', 'No saved orders')}</p>
      ) : (
        <ul className="purchase-list">
          {s.orders.map((order) => {
            const line = orderLine(order);
            return (
              <li key={`${line.provider}:${line.id}`}>
                <strong><OutsideText text={line.title} /></strong>
                <span><OutsideText text={t(...orderStatusLabel(order.status))} /> · <OutsideText text={line.provider} /> · <OutsideText text={line.id} /></span>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
