// @vitest-environment jsdom
// The changes dialog's lines: each text of the release stands isolated in a
// <bdi> of its own, the launcher's words and arrows outside, so a
// right-to-left name keeps "from → to" in its order.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { ModChangesDialog } from './ModChangesDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// The test document has no modal dialogs of its own.
HTMLDialogElement.prototype.showModal ??= function showModal(this: HTMLDialogElement) {
  this.setAttribute('open', '');
};

it('isolates each side of a change, the player, the rating and the team', async () => {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const changes = {
    notes: ['ملاحظة'], snapshot: { from: 'نسخة أ', to: '2026.03' }, titleUpdate: { from: null, to: '1.6.6' },
    transfers: [{ player: 'سالم', rating: 81, from: 'نجم الوادي', to: 'Westmere' }, { player: 'B. Kerrow', rating: 77, from: '', to: 'نادي' }],
    managers: [{ team: 'فريق السهل', from: 'P. Old', to: 'Q. New' }],
  };
  await act(async () => root.render(<ModChangesDialog title="Mod" versions={[{ id: 'r', version: '2.0', changes }]} onClose={() => undefined} />));
  const lines = [...host.querySelectorAll('.mod-changes-section li')].map((li) => li.innerHTML);
  expect(lines).toEqual([
    '<bdi>ملاحظة</bdi>',
    'Снапшот: <bdi>نسخة أ</bdi> → <bdi>2026.03</bdi>',
    'Title Update: <bdi>не указан</bdi> → <bdi>1.6.6</bdi>',
    '<bdi>سالم</bdi> · <bdi>81</bdi>: <bdi>نجم الوادي</bdi> → <bdi>Westmere</bdi>',
    '<bdi>B. Kerrow</bdi> · <bdi>77</bdi>: новый игрок в <bdi>نادي</bdi>',
    '<bdi>فريق السهل</bdi>: <bdi>P. Old</bdi> → <bdi>Q. New</bdi>',
  ]);
  await act(async () => root.unmount());
  host.remove();
});
