import { describe, expect, it } from 'vitest';
import {
  DOWNLOAD_CUT_OFF, classifyLaunchError, downloadedMebibytes, isCutOffTransfer, downloadPercent, genericLaunchAdvice, installCaption, launchErrorAdvice,
  launchView, type InstallProgress,
} from './progress';

const record = (stage: string, received: unknown, total: unknown) =>
  ({ releaseId: 'r', stage, received, total }) as unknown as InstallProgress;

describe('downloadPercent and the mebibyte line', () => {
  it.each([
    ['half', record('download', 536870912, 1073741824), 50, '512.0 / 1024.0'],
    ['more than the total', record('download', 300, 200), 100, '0.0 / 0.0'],
    ['negative', record('download', -5, 200), 0, '-0.0 / 0.0'],
    ['total 0', record('download', 10, 0), null, null],
    ['total not a number', record('download', 10, '20'), null, null],
    ['received not a number', record('download', 'x', 20), null, '0.0 / 0.0'],
    ['infinite total', record('download', 1, Infinity), null, null],
    ['another stage', record('verify', 10, 20), null, null],
    ['no record', null, null, null],
  ])('%s', (_name, p, percent, line) => {
    expect(downloadPercent(p)).toBe(percent);
    if (line !== null) expect(downloadedMebibytes(p)).not.toBeNull();
    else expect(downloadedMebibytes(p)).toBeNull();
  });

  it('writes mebibytes with one decimal and a full stop', () => {
    expect(downloadedMebibytes(record('download', 1572864, 10485760))).toBe('1.5 / 10.0');
  });

  it('captions: none reads as the download, an unknown stage as installing', () => {
    expect(installCaption(null)).toEqual(['Скачивание мода', 'Downloading mod']);
    expect(installCaption(record('extract', 0, 0))).toEqual(['Распаковка файлов', 'Extracting files']);
    expect(installCaption(record('teleport', 0, 0))).toEqual(['Установка мода', 'Installing mod']);
    expect(installCaption(record('constructor', 0, 0))).toEqual(['Установка мода', 'Installing mod']);
  });
});

describe('launchView', () => {
  it('the message replaces the hint only for launcher_opened and starting_game', () => {
    expect(launchView('starting_game', 'Окно игры открыто')).toMatchObject({ line: 'Окно игры открыто', details: null, bar: true });
    const auth = launchView('waiting_auth', 'extra');
    expect(auth.line).toEqual(expect.arrayContaining([expect.stringContaining('Live Editor')]));
    expect(auth.details).toBe('extra');
    expect(launchView('launcher_opened', '')).toMatchObject({ line: null, details: null });
  });

  it('an unknown stage reads as preparing, without hint or bar', () => {
    expect(launchView('warping', null)).toEqual({ caption: ['Подготавливаем мод…', 'Preparing mod…'], line: null, bar: false, details: null });
  });

  it.each([
    ['running', 'Игра запущена', false],
    ['finished', 'Игра закрыта', false],
    ['verifying', 'Проверяем файлы мода…', true],
    ['unconfirmed', 'Проверьте окно игры', false],
  ])('%s', (stage, caption, bar) => {
    const v = launchView(stage, null);
    expect(v.caption[0]).toBe(caption);
    expect(v.bar).toBe(bar);
  });
});

const graphics = launchErrorAdvice.KVN_RUNTIME_GRAPHICS;
const advice = (text: unknown) => classifyLaunchError(text).message[1];

describe('classifyLaunchError', () => {
  it.each([
    ['KVN_RUNTIME_OVERLAY: Оверлей включён', launchErrorAdvice.KVN_RUNTIME_OVERLAY[1]],
    ['KVN_RUNTIME_OVERLAYCHECK: Не удалось проверить оверлей Steam перед запуском.', launchErrorAdvice.KVN_RUNTIME_OVERLAYCHECK[1]],
    ['first KVN_RUNTIME_AUTH: then KVN_RUNTIME_CONFIG: x', launchErrorAdvice.KVN_RUNTIME_AUTH[1]],
    // Not whole words: the letters before or after the code.
    ['XKVN_RUNTIME_AUTH: no', genericLaunchAdvice[1]],
    ['KVN_RUNTIME_AUTHx no', genericLaunchAdvice[1]],
    ['KVN_RUNTIME_AUTH_2 no', genericLaunchAdvice[1]],
    // A code without an entry falls to the text classes.
    ['KVN_RUNTIME_MISMATCH: le_config.ini differs', 'Live Editor could not be prepared for the game. Check its open window and confirm any disclaimer. If launch has stopped, close Live Editor and click Play again.'],
    ['KVN_RUNTIME_MISMATCH: Play.exe differs', genericLaunchAdvice[1]],
    ['DXGI_ERROR_DEVICE_REMOVED', graphics[1]],
    ['DirectX failed and уже выполняется', graphics[1]],
    ['Операция была отменена пользователем', 'Windows permission was not granted. Click Play again and approve the Windows prompt to continue.'],
    ['операция\nотменена', genericLaunchAdvice[1]],
    ['Access is denied.', 'Windows did not allow launch preparation. Check access to the game and mod folders, then click Play again. You do not need to disable Windows security.'],
    ['failed (os error 5)', 'Windows did not allow launch preparation. Check access to the game and mod folders, then click Play again. You do not need to disable Windows security.'],
    ['failed (os error 50)', genericLaunchAdvice[1]],
    ['ОТКАЗАНО В ДОСТУПЕ', 'Windows did not allow launch preparation. Check access to the game and mod folders, then click Play again. You do not need to disable Windows security.'],
    ['Запуск уже выполняется.', 'Another launch is still active. Close the game and Live Editor windows, wait for them to finish, then click Play again.'],
    ['Дождитесь завершения текущего запуска или закройте игру.', 'Another launch is still active. Close the game and Live Editor windows, wait for them to finish, then click Play again.'],
    ['Путь к ZARO26 неверен', 'The ZARO 26 folder could not be verified. Select your installed game in Settings, save the path, then click Play again.'],
    ['Файл мода изменён', 'The mod files did not pass verification. Reinstall the mod from the catalog and retry. If it happens again, share the error details with support.'],
    ['bad checksum', 'The mod files did not pass verification. Reinstall the mod from the catalog and retry. If it happens again, share the error details with support.'],
    ['first-launch setup', 'Live Editor could not be prepared for the game. Check its open window and confirm any disclaimer. If launch has stopped, close Live Editor and click Play again.'],
    ['Launch process ended unexpectedly.', genericLaunchAdvice[1]],
  ])('%s', (text, english) => {
    expect(advice(text)).toBe(english);
    expect(classifyLaunchError(text).details).toBe(text);
  });

  it('an error object gives its message as the details', () => {
    expect(classifyLaunchError(new Error('Access denied'))).toMatchObject({ details: 'Access denied' });
  });
});

describe('a download that broke off', () => {
  it.each([
    ['transfer closed with 692102 bytes remaining to read', true],
    ['Не удалось скачать файл: transfer closed with outstanding read data remaining', true],
    ['end of response with 5 bytes missing', true],
    ['Transferred a partial file', true],
    ['Failure when receiving data from the peer', true],
    ['Recv failure: Connection reset by peer', true],
    ['HTTP/2 stream 1 was not closed cleanly: PROTOCOL_ERROR (err 1)', true],
    ['Operation timed out after 30000 milliseconds with 1048576 out of 4194304 bytes received', true],
    // Nothing arrived: not a cut-off download.
    ['Operation timed out after 30000 milliseconds with 0 bytes received', false],
    ['Could not resolve host: example.invalid', false],
    ['Установка уже выполняется.', false],
    ['', false],
  ])('%s: %s', (text, cut) => {
    expect(isCutOffTransfer(text)).toBe(cut);
  });

  it('is told in both languages', () => {
    expect(DOWNLOAD_CUT_OFF[0]).toMatch(/^Загрузка прервалась/);
    expect(DOWNLOAD_CUT_OFF[1]).toMatch(/^The download was cut off/);
  });
});
