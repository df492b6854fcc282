// The page's icon set: one stroke family, 16 px by default, drawn in the
// current text colour.
export {
  Minus as IconMinimize,
  Square as IconMaximize,
  Copy as IconRestore,
  X as IconClose,
  RefreshCw as IconRefresh,
  LoaderCircle as IconBusy,
  Gamepad2 as IconGame,
  Library as IconLibrary,
  Trophy as IconCareers,
  UserRound as IconAccount,
  Settings as IconSettings,
  Download as IconDownload,
  Play as IconPlay,
  Trash2 as IconRemove,
  FolderOpen as IconFolder,
  Info as IconInfo,
  TriangleAlert as IconWarning,
  CircleCheck as IconOk,
} from 'lucide-react';
