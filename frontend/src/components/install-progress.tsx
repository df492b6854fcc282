// The running operation's views: the install stage with percent and
// mebibytes, the launch stage with its hint and bar, the technical details
// box, and the panel at the top of the page that holds one of them.
import { joinedAnnouncement } from '../announce/announcer';
import { useAnnouncement } from '../announce/live-regions';
import { useLanguage } from '../language';
import {
  downloadedMebibytes, downloadPercent, installCaption, launchView, type InstallProgress,
} from '../progress';

export function InstallProgressView({ progress }: { progress: InstallProgress | null }) {
  const { t } = useLanguage();
  const caption = t(...installCaption(progress));
  const percent = downloadPercent(progress);
  const mib = downloadedMebibytes(progress);
  return (
    <div className="install-progress">
      <div className="install-progress-head">
        <span>{caption}</span>
        <strong>{percent !== null ? `${percent}%` : t('В процессе…', 'Working…')}</strong>
      </div>
      <progress className="progress-bar" max={100} aria-label={caption} {...(percent !== null ? { value: percent } : {})} />
      {mib !== null && <small className="install-progress-size">{mib} {t('МБ', 'MB')}</small>}
    </div>
  );
}

export function LaunchDiagnostics({ text }: { text: string }) {
  const { t } = useLanguage();
  return (
    <details className="launch-diagnostics">
      <summary>{t('Технические сведения', 'Technical details')}</summary>
      <pre>{text}</pre>
    </details>
  );
}

export function LaunchProgress({ stage, message }: { stage: string; message: string | null }) {
  const { t } = useLanguage();
  const view = launchView(stage, message);
  const caption = t(...view.caption);
  return (
    <div className="launch-progress">
      <div className="launch-progress-head">
        <strong>{caption}</strong>
        {view.line !== null && <p>{typeof view.line === 'string' ? view.line : t(...view.line)}</p>}
      </div>
      {view.bar && <progress className="progress-bar" aria-label={caption} />}
      {view.details !== null && <LaunchDiagnostics text={view.details} />}
    </div>
  );
}

interface PanelProps {
  title: string | null;
  action: 'install' | 'launch';
  progress: InstallProgress | null;
  stage: string | null;
  message: string | null;
}

// What the panel tells a screen reader: each new install stage's caption
// (the percent is the bar's value, not told at every step) and each launch
// stage's caption with its line. The card's copy of the install view tells
// nothing, so an operation is heard once.
function useOperationAnnouncement({ action, progress, stage, message }: PanelProps) {
  const { t } = useLanguage();
  const install = action === 'install';
  const launch = launchView(stage ?? 'verifying', message);
  const line = launch.line === null ? null : typeof launch.line === 'string' ? launch.line : t(...launch.line);
  const caption = install ? t(...installCaption(progress)) : t(...launch.caption);
  const key = install ? `install:${progress?.stage ?? 'download'}` : `launch:${stage ?? 'verifying'}:${typeof launch.line === 'string' ? launch.line : ''}`;
  useAnnouncement(key, install ? caption : joinedAnnouncement(caption, line));
}

export function OperationPanel(props: PanelProps) {
  const { title, action, progress, stage, message } = props;
  const { t } = useLanguage();
  useOperationAnnouncement(props);
  return (
    <section className="operation-panel" aria-label={t('Текущая операция', 'Current operation')}>
      <h2>{title ?? t('Подготовка мода', 'Preparing mod')}</h2>
      {action === 'install'
        ? <InstallProgressView progress={progress} />
        : <LaunchProgress stage={stage ?? 'verifying'} message={message} />}
    </section>
  );
}
