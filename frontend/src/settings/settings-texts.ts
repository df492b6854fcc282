// The settings page's own texts: the native check messages in English (the
// Russian text is the message itself) and the page's message pairs.
import type { TextPair } from '../texts';

// The game check builds three of its messages with the edition's
// executable and display name; each edition gets them the same way.
const EDITION_MESSAGES: Readonly<Record<string, string>> = Object.fromEntries(
  ['24', '25', '26', '27'].flatMap((n) => [
    [`В выбранной папке не найден ZARO${n}.exe.`, `ZARO${n}.exe was not found in the selected folder.`],
    [`ZARO${n}.exe найден, но структура игры выглядит неполной или повреждённой.`, `ZARO${n}.exe was found, but game data is incomplete or damaged.`],
    [`Установка OLVO ZARO ${n} подтверждена.`, `OLVO ZARO ${n} installation verified.`],
  ]),
);

// By the whole message text; a message without an entry is shown as it is.
const CHECK_MESSAGES: Readonly<Record<string, string>> = {
  ...EDITION_MESSAGES,
  'Выбранный путь не является папкой.': 'The selected path is not a folder.',
  'Папка не существует или сейчас недоступна.': 'The folder does not exist or is unavailable.',
  'Укажите отдельную папку для хранения модов.': 'Choose a separate mod storage folder.',
  'Путь для модов должен указывать на папку.': 'The mod path must point to a folder.',
  'Папка для модов не существует или сейчас недоступна.': 'The mod folder does not exist or is unavailable.',
  'Хранилище модов должно находиться вне папки игры.': 'Mod storage must be outside the game folder.',
  'Папка существует и доступна для записи.': 'The folder is writable.',
  'Нет доступа на запись в выбранную папку.': 'The selected folder is not writable.',
  'Olvo app / реестр': 'Olvo app / registry',
  'Типовая папка': 'Standard folder',
  'Текущая настройка': 'Saved path',
  'Глубокий поиск': 'Drive scan',
};

export function checkMessagePair(message: string): TextPair {
  return [message, Object.hasOwn(CHECK_MESSAGES, message) ? CHECK_MESSAGES[message] : message];
}

export const SAVED: TextPair = [
  'Настройки сохранены. При смене папки моды скопированы с проверкой; исходная библиотека сохранена как резервная копия.',
  'Settings saved. When changing folders, mods are copied and verified; the original library is retained as a backup.',
];
export const MOVED_BACK: TextPair = [
  'Библиотека находится в папке лаунчера. Исходные файлы сохранены как резервная копия.',
  'The library is now in the launcher folder. Original files were kept as a backup.',
];
// A failure raised by the page, in its text form.
export const PASTE_PATH: TextPair = [
  'Error: В браузере вставьте путь вручную. Выбор папки доступен в приложении Windows.',
  'Error: Paste the path manually in the browser. Folder selection is available in the Windows app.',
];
export const DIALOG_TITLE: TextPair = ['Выберите папку', 'Choose folder'];
