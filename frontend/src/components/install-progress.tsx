// The running operation's views: the install stage with percent and
// mebibytes, the launch stage with its hint and bar, the technical details
// box, and the panel at the top of the page that holds one of them.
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
      <div className="install-progress-head" role="status">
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
      <div role="status">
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

export function OperationPanel({ title, action, progress, stage, message }: PanelProps) {
  const { t } = useLanguage();
  return (
    <section className="operation-panel" aria-label={t('Текущая операция', 'Current operation')}>
      <h2>{title ?? t('Подготовка мода', 'Preparing mod')}</h2>
      {action === 'install'
        ? <InstallProgressView progress={progress} />
        : <LaunchProgress stage={stage ?? 'verifying'} message={message} />}
    </section>
  );
}
