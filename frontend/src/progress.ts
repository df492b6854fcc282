// What the user reads while an install or a launch runs: stage captions,
// the download percent and mebibytes, and the fixed advice that a launch
// failure turns into (the raw text is always kept as details).
import type { TextPair } from './texts';

export interface InstallProgress {
  releaseId: string;
  stage: string;
  received: number;
  total: number;
  error?: string;
}

export interface LaunchSessionStatus {
  stage: string;
  message: string | null;
  session: string;
  releaseId: string;
  active: boolean;
}

export const installStageCaptions: Record<string, TextPair> = {
  relocate: ['Подготовка папки и перенос библиотеки', 'Preparing folder and migrating library'],
  download: ['Скачивание мода', 'Downloading mod'],
  verify: ['Проверка архива и подписи', 'Checking archive and signature'],
  extract: ['Распаковка файлов', 'Extracting files'],
  validate: ['Проверка установленных файлов', 'Verifying installed files'],
  finalize: ['Завершение установки', 'Finishing installation'],
  installed: ['Мод установлен', 'Mod installed'],
  failed: ['Установка прервана', 'Installation interrupted'],
};
// A stage the native side does not write today still gets a caption.
export const unknownInstallStage: TextPair = ['Установка мода', 'Installing mod'];

export function installCaption(progress: InstallProgress | null | undefined): TextPair {
  if (!progress) return installStageCaptions.download;
  return Object.hasOwn(installStageCaptions, progress.stage) ? installStageCaptions[progress.stage] : unknownInstallStage;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function downloadPercent(p: InstallProgress | null | undefined): number | null {
  if (!p || p.stage !== 'download' || !finite(p.total) || p.total <= 0 || !finite(p.received)) return null;
  return Math.min(100, Math.max(0, Math.floor((p.received / p.total) * 100)));
}

// "512.0 / 1024.0": mebibytes with one decimal and a full stop in both languages.
export function downloadedMebibytes(p: InstallProgress | null | undefined): string | null {
  if (!p || p.stage !== 'download' || !finite(p.total) || p.total <= 0) return null;
  const mib = (bytes: number) => (bytes / 1048576).toFixed(1);
  return `${mib(finite(p.received) ? p.received : 0)} / ${mib(p.total)}`;
}

export const launchStageCaptions: Record<string, TextPair> = {
  verifying: ['Проверяем файлы мода…', 'Verifying mod files…'],
  preparing: ['Подготавливаем мод…', 'Preparing mod…'],
  installing_runtime: ['Подготавливаем компоненты запуска…', 'Preparing launch components…'],
  configuring_runtime: ['Настраиваем первый запуск…', 'Configuring first launch…'],
  waiting_auth: ['Подтвердите вход Live Editor', 'Sign in to Live Editor'],
  waiting_editor: ['Ожидаем готовности Live Editor…', 'Waiting for Live Editor…'],
  launcher_opened: ['Live Editor открыт', 'Live Editor is open'],
  starting_game: ['Запускаем игру…', 'Starting the game…'],
  running: ['Игра запущена', 'Game is running'],
  unconfirmed: ['Проверьте окно игры', 'Check the game window'],
  finished: ['Игра закрыта', 'Game closed'],
  failed: ['Не удалось запустить игру', 'Could not launch the game'],
};

export const launchStageHints: Record<string, TextPair> = {
  installing_runtime: [
    'Лаунчер подготовит компоненты автоматически. Отдельные установщики и запуск файлов вручную не нужны.',
    'The launcher prepares the components automatically. No separate installer or manually opened files are needed.',
  ],
  configuring_runtime: [
    'Первый запуск настраивается автоматически и может занять немного больше времени. Если Windows запросит разрешение, подтвердите его, чтобы продолжить.',
    'First launch is configured automatically and may take a little longer. If Windows requests permission, approve it to continue.',
  ],
  waiting_auth: [
    'Если Live Editor запросит свой аккаунт, войдите в открывшемся окне. После подтверждения запуск продолжится автоматически. Это отдельный вход, не Patreon KORVANE.',
    'If Live Editor requests its own account, sign in in the window that opened. Launch will continue automatically after confirmation. This is a separate sign-in, not KORVANE Patreon.',
  ],
  waiting_editor: [
    'Если включено предупреждение, подтвердите его в окне Live Editor. Дальше лаунчер продолжит сам.',
    'If the disclaimer is enabled, confirm it in the Live Editor window. The launcher will then continue automatically.',
  ],
  unconfirmed: [
    'Команда запуска отправлена, но подтвердить работу игры или подключение Live Editor не удалось. Проверьте окно игры.',
    'The launch command was sent, but the game or Live Editor connection could not be confirmed. Check the game window.',
  ],
};

const IN_PROGRESS = new Set([
  'verifying', 'preparing', 'installing_runtime', 'configuring_runtime', 'waiting_auth', 'waiting_editor',
  'launcher_opened', 'starting_game',
]);

export function isLaunchInProgress(stage: string): boolean {
  return IN_PROGRESS.has(stage);
}

export interface LaunchView {
  caption: TextPair;
  // The one line below the caption: the runner's message or the stage's hint.
  line: TextPair | string | null;
  bar: boolean;
  // The message when it was not shown as the line.
  details: string | null;
}

export function launchView(stage: string, message: string | null | undefined): LaunchView {
  const known = Object.hasOwn(launchStageCaptions, stage);
  const caption = known ? launchStageCaptions[stage] : launchStageCaptions.preparing;
  const m = message ?? '';
  let line: TextPair | string | null = null;
  let messageShown = false;
  if ((stage === 'launcher_opened' || stage === 'starting_game') && m !== '') {
    line = m;
    messageShown = true;
  } else if (Object.hasOwn(launchStageHints, stage)) {
    line = launchStageHints[stage];
  }
  return { caption, line, bar: isLaunchInProgress(stage), details: m !== '' && !messageShown ? m : null };
}

export const launchErrorAdvice: Record<string, TextPair> = {
  KVN_RUNTIME_OVERLAY: [
    'Для запуска мода отключите оверлей Steam только для ZARO 26: Steam → Библиотека → OLVO ZARO 26 → Свойства → Общие → «Включить оверлей Steam в игре». Затем нажмите «Играть» снова. Если оверлей уже выключен, перезапустите Steam.',
    'To launch the mod, disable the Steam overlay for ZARO 26: Steam → Library → OLVO ZARO 26 → Properties → General → Enable the Steam Overlay while in-game. Then click Play again. If it is already disabled, restart Steam.',
  ],
  KVN_RUNTIME_OVERLAYCHECK: [
    'Не удалось проверить оверлей Steam. Откройте Steam с аккаунтом, на котором играете в ZARO 26, отключите оверлей в свойствах игры и повторите запуск. Если ошибка повторится, передайте технические сведения поддержке.',
    'The Steam overlay setting could not be checked. Open Steam with the account you use for ZARO 26, disable the overlay in the game properties, and retry. If it happens again, share the technical details with support.',
  ],
  KVN_RUNTIME_GRAPHICS: [
    'Игра завершилась ошибкой DirectX: потеряно графическое устройство. Возможная причина — NVIDIA «Плавное движение» (Smooth Motion). Если у вас видеокарта NVIDIA, откройте NVIDIA App → Графика → Программные настройки → OLVO ZARO 26 → Параметры драйвера → «Плавное движение» и выберите «Выкл.», затем запустите мод снова. Если параметра нет или ошибка повторяется, проверьте внутриигровые оверлеи и передайте журнал запуска и технические сведения поддержке.',
    'The game ended with a DirectX error: the graphics device was lost. NVIDIA Smooth Motion may be a cause. If you have an NVIDIA GPU, open NVIDIA App → Graphics → Program Settings → OLVO ZARO 26 → Driver Settings → Smooth Motion and select Off, then launch the mod again. If the setting is unavailable or the error persists, check in-game overlays and share the launch log and technical details with support.',
  ],
  KVN_RUNTIME_EXITED: [
    'ZARO 26 завершился до подтверждения запуска. Проверьте окно Steam или Olvo App и технические сведения, затем повторите запуск.',
    'ZARO 26 exited before startup could be confirmed. Check Steam or Olvo App and the technical information, then retry.',
  ],
  KVN_RUNTIME_CONFIG: [
    'Не удалось автоматически настроить запуск. Существующие настройки сохранены. Нажмите «Играть» снова; если ошибка повторится, передайте технические сведения поддержке.',
    'Launch could not be configured automatically. Existing settings were preserved. Click Play again; if it happens again, share the technical details with support.',
  ],
  KVN_RUNTIME_UNSUPPORTED: [
    'Версия Live Editor в этом моде не поддерживает автоматическую настройку. Проверьте обновления мода; автору нужно обновить его компоненты запуска.',
    'This mod’s Live Editor version does not support automatic setup. Check for a mod update; its author needs to update the launch components.',
  ],
  KVN_RUNTIME_LAYOUT: [
    'Автоматическая настройка не поддерживает текущие нестандартные пути Live Editor. Передайте технические сведения поддержке, чтобы проверить установку.',
    'Automatic setup does not support the current nonstandard Live Editor paths. Share the technical details with support to review the installation.',
  ],
  KVN_RUNTIME_AUTH: [
    'Live Editor запрашивает собственный вход или отдельное право доступа. Выполните его требования в окне Live Editor, затем нажмите «Играть» снова. Подписка KORVANE в Patreon не предоставляет доступ к Live Editor.',
    'Live Editor is requesting its own sign-in or separate access. Follow its requirements in the Live Editor window, then click Play again. A KORVANE Patreon subscription does not grant Live Editor access.',
  ],
  KVN_RUNTIME_INSTALL: [
    'Не удалось установить компоненты запуска. Проверьте свободное место и доступ к папке Live Editor, затем нажмите «Играть» снова. Если ошибка повторится, передайте технические сведения поддержке.',
    'Launch components could not be installed. Check free space and access to the Live Editor folder, then click Play again. If it happens again, share the technical details with support.',
  ],
};

const classAdvice: TextPair[] = [
  launchErrorAdvice.KVN_RUNTIME_GRAPHICS,
  [
    'Разрешение Windows не получено. Нажмите «Играть» ещё раз и подтвердите запрос Windows, чтобы продолжить.',
    'Windows permission was not granted. Click Play again and approve the Windows prompt to continue.',
  ],
  [
    'Windows не разрешила подготовить запуск. Проверьте доступ к папкам игры и модов, затем нажмите «Играть» снова. Защиту Windows отключать не нужно.',
    'Windows did not allow launch preparation. Check access to the game and mod folders, then click Play again. You do not need to disable Windows security.',
  ],
  [
    'Другой запуск ещё работает. Закройте игру и окна Live Editor, дождитесь завершения и нажмите «Играть» снова.',
    'Another launch is still active. Close the game and Live Editor windows, wait for them to finish, then click Play again.',
  ],
  [
    'Папка ZARO 26 не подтверждена. Выберите установленную игру в «Настройках», сохраните путь и нажмите «Играть» снова.',
    'The ZARO 26 folder could not be verified. Select your installed game in Settings, save the path, then click Play again.',
  ],
  [
    'Файлы мода не прошли проверку. Переустановите мод из каталога и повторите запуск. Если ошибка повторится, передайте сведения об ошибке поддержке.',
    'The mod files did not pass verification. Reinstall the mod from the catalog and retry. If it happens again, share the error details with support.',
  ],
  [
    'Live Editor не удалось подготовить к игре. Проверьте его открытое окно и подтвердите предупреждение, если оно появилось. Если запуск прерван, закройте Live Editor и нажмите «Играть» снова.',
    'Live Editor could not be prepared for the game. Check its open window and confirm any disclaimer. If launch has stopped, close Live Editor and click Play again.',
  ],
];

export const genericLaunchAdvice: TextPair = [
  'Не удалось запустить игру. Закройте окна игры и повторите запуск кнопкой «Играть». Если ошибка повторится, передайте сведения об ошибке поддержке.',
  'The game could not be launched. Close the game windows and retry with Play. If it happens again, share the error details with support.',
];

// Case-insensitive patterns, one list per class in order; [^\n]* keeps the
// "x then y" pairs on one line.
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const then = (x: string, y: string) => `${escape(x)}[^\\n]*${escape(y)}`;
const any = (...parts: string[]) => new RegExp(parts.join('|'), 'iu');
const classes: RegExp[] = [
  any(escape('DXGI_ERROR_'), escape('DirectX'), escape('DX12 Error')),
  any(escape('os error 1223'), escape('operation was canceled'), then('операция', 'отменена')),
  any(then('access', 'denied'), escape('permission denied'), 'os error 5(?![\\p{L}\\p{N}_])', escape('отказано в доступе'),
    escape('нет доступа')),
  any(...['сначала закройте', 'сначала завершите', 'уже работает', 'уже выполняется', 'текущего запуска', 'already running']
    .map(escape)),
  any(then('не найден', 'ZARO26'), then('выберите', 'ZARO26'), then('путь', 'ZARO26'), then('ZARO26', 'не найден'),
    then('game', 'not found')),
  any(then('файл', 'изменен'), then('файл', 'изменён'), then('изменен', 'файл'), then('изменён', 'файл'),
    ...['хеш', 'подпись', 'подписи', 'hash', 'signature', 'checksum', 'в комплекте отсутствует'].map(escape)),
  any(escape('Live Editor'), escape('le_config'), 'first[^\\n]launch', escape('инициализац')),
];

export interface LaunchAdvice {
  message: TextPair;
  details: string;
}

export function classifyLaunchError(failure: unknown): LaunchAdvice {
  const text = failure instanceof Error ? failure.message : String(failure);
  const code = /(?<![\p{L}\p{N}_])KVN_RUNTIME_[A-Z]+(?![\p{L}\p{N}_])/u.exec(text);
  if (code && Object.hasOwn(launchErrorAdvice, code[0])) return { message: launchErrorAdvice[code[0]], details: text };
  for (let i = 0; i < classes.length; i++) if (classes[i].test(text)) return { message: classAdvice[i], details: text };
  return { message: genericLaunchAdvice, details: text };
}

// The network library's own (English) words for a transfer that broke off
// before the whole file arrived. The player reads what happened in the
// page's language; the raw text goes into the technical details.
const CUT_OFF: readonly RegExp[] = [
  /transfer closed with \d+ bytes remaining to read/i,
  /transfer closed with outstanding read data remaining/i,
  /end of response with \d+ bytes missing/i,
  /transferred a partial file/i,
  /failure when receiving data from the peer/i,
  /recv failure: connection reset by peer/i,
  /HTTP\/2 stream \d+ was not closed cleanly/i,
  /operation timed out after \d+ milliseconds with [1-9]\d* (out of -?\d+ )?bytes received/i,
];

export const DOWNLOAD_CUT_OFF: TextPair = [
  'Загрузка прервалась: соединение оборвалось до конца файла. Проверьте подключение к интернету и повторите.',
  'The download was cut off: the connection broke before the whole file arrived. Check your internet connection and try again.',
];

export function isCutOffTransfer(text: string): boolean {
  return CUT_OFF.some((p) => p.test(text));
}
