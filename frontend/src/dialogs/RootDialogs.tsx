// The root screen's three release dialogs, each shown while its target is
// set: the changes of a project, the Title Update help and the removal of
// an installed release (whose failure is shown inside it, not as the banner).
import { pickText, useLanguage } from '../language';
import type { AppNotice, Release, RootController, RootState } from '../root/controller';
import { normalizeProductName } from '../root/view';
import { TitleUpdateHelpDialog } from '../titleupdate/TitleUpdateHelpDialog';
import type { TitleUpdateCheck } from '../titleupdate/title-update';
import { ModChangesDialog } from './ModChangesDialog';
import { projectChangeVersions } from './release-changes';
import { RemoveModDialog } from './RemoveModDialog';

// The failure the remove dialog shows: the notice's text unless it is a success.
export function removeDialogError(notice: AppNotice | null, pick: (ru: string, en: string) => string = pickText): string | null {
  if (!notice || notice.success) return null;
  return typeof notice.message === 'string' ? notice.message : pick(...notice.message);
}

export function RootDialogs({ state, root, releases }: { state: RootState; root: RootController; releases: readonly Release[] }) {
  const { t } = useLanguage();
  const changes = state.changesTarget;
  const help = state.helpTarget as { title: string; check: TitleUpdateCheck } | null;
  const remove = state.removeTarget;
  const error = removeDialogError(state.notice, t);
  return (
    <>
      {changes && (
        <ModChangesDialog title={normalizeProductName(typeof changes.title === 'string' ? changes.title : '')}
          versions={projectChangeVersions(changes, releases)} onClose={() => root.setChangesTarget(null)} />
      )}
      {help && help.check.status === 'mismatch' && (
        <TitleUpdateHelpDialog title={help.title} check={help.check} onClose={() => root.setHelpTarget(null)} />
      )}
      {remove && (
        <RemoveModDialog release={remove.release} directory={remove.directory} busy={state.operation?.action === 'uninstall'}
          error={error} onCancel={root.closeRemoveDialog} onConfirm={() => void root.uninstallRelease()} />
      )}
    </>
  );
}
